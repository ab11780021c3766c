-- FringeRemoval on host bitmaps: the messages a replaced CallBack receives,
-- cancellation through RequestCancel, and the file road.
local folder = assert(arg[1], "usage: plugin_fringe.lua FOLDER")
local messages = {}
function CallBack(message)
  messages[#messages + 1] = message
end
local function last()
  return messages[#messages]
end

-- A plain black page has no fringes: the copy equals the source.
local source = CreateBitmap(16, 8, 3, 300)
local result = FringeRemoval(source)
assert(result and result ~= source and result:IsRGB(), table.concat(messages, ", "))
assert(last() == "FringeRemoval:OK", table.concat(messages, ", "))
assert(result:IsEqual(source))

-- A cancellation asked for before the run stops it at its first poll.
messages = {}
assert(RequestCancel() == true)
assert(FringeRemoval(source) == nil)
assert(last() == "FringeRemoval:FALSE", table.concat(messages, ", "))

-- The plug-in reset the event when it saw it, so the next run completes.
messages = {}
assert(FringeRemoval(source))
assert(last() == "FringeRemoval:OK", table.concat(messages, ", "))

-- A CallBack may cancel part way: the run stops at its next poll.
function CallBack(message)
  messages[#messages + 1] = message
  local percent = tonumber(message:match(":%%(%d+)$"))
  if percent and percent >= 50 then
    RequestCancel()
  end
end
messages = {}
assert(FringeRemoval(CreateBitmap(8, 400, 3)) == nil)
assert(last() == "FringeRemoval:FALSE", table.concat(messages, ", "))
assert(messages[#messages - 1] == "FringeRemoval:%50", table.concat(messages, ", "))

messages = {}
assert(FringeRemoval(CreateBitmap(4, 4, 5)) == nil)
assert(last() == "FringeRemoval:FAIL - Only RGB images supported.", last())

-- File in, filter, file out.
local path = folder .. "/plugin_fringe.ppm"
assert(SaveBitmap(source, path))
local filtered = assert(FringeRemoval(assert(LoadBitmap(path))))
assert(SaveBitmap(filtered, path))
assert(assert(LoadBitmap(path)):Width() == 16)
os.remove(path)
