-- fringe_removal.lua: the FringeRemoval command as a script sees it: the
-- worked runs with their messages and output, the failure rows, the
-- progress de-duplication across runs, and CallBacks that are missing or
-- raise. The order of the runs matters: the last reported percentage is
-- process-wide and starts at 0.
local dir = arg[0]:match("^(.*)[/\\]") or "."
package.path = dir .. "/lib/?.lua;" .. package.path
local check = require("check")
local fixture = require("fixture")

local rec = check.recorder()

local function progress(p) return "FringeRemoval:%" .. p end
local OK = "FringeRemoval:OK"
local FAIL = "FringeRemoval:FAIL"
local NOT_RGB = "FringeRemoval:FAIL - Only RGB images supported."

-- progress(first), progress(first + step), ..., progress(last), then `tail`.
local function progressList(head, first, last, step, tail)
  local out = {}
  for _, m in ipairs(head) do out[#out + 1] = m end
  for p = first, last, step do out[#out + 1] = progress(p) end
  for _, m in ipairs(tail) do out[#out + 1] = m end
  return out
end

-- Worked runs at 200 DPI, in this order. A 0 % report is sent only when the
-- run before ended on another percentage.
local runs = {
  { height = 0, messages = { OK } },
  { height = 1, messages = { OK } },
  { height = 7, messages = { OK } },
  { height = 399, messages = { OK } },
  { height = 400, messages = progressList({}, 2, 96, 2, { OK }) },
  { height = 401, messages = progressList({ progress(0) }, 1, 97, 2, { OK }) },
  { height = 1000, messages = progressList({ progress(0) }, 2, 96, 2, { OK }) },
  { height = 1010, messages = progressList({ progress(0) }, 1, 97, 2, { OK }) },
}
for _, run in ipairs(runs) do
  local h = run.height
  local what = "height " .. h
  local src = fixture.make(h, 200)
  local before = ReadBytes(src, 0, h * fixture.stride)
  local n, results = check.results(FringeRemoval(src))
  local out = results[1]
  check.eq(n, 1, what .. ": one result")
  check.list(rec.take(), run.messages, what .. ": messages")
  if out then
    check.eq(out:Width(), fixture.width, what .. ": width")
    check.eq(out:Height(), h, what .. ": height")
    check.eq(out:Stride(), fixture.stride, what .. ": stride")
    check.eq(out:Resolution(), 200, what .. ": resolution")
    check.truthy(out:IsRGB(), what .. ": RGB")
    check.truthy(tostring(out) ~= tostring(src), what .. ": a new object")
    check.eq(fixture.wrongLines(out, h, function(y) return fixture.filteredLine(y, h) end), 0,
             what .. ": lines differing from the known output")
  end
  check.eq(ReadBytes(src, 0, h * fixture.stride), before, what .. ": source unchanged")
end

-- The same source filtered twice gives equal results.
do
  local src = fixture.make(1010, 600)
  local a, b = FringeRemoval(src), FringeRemoval(src)
  rec.take()
  check.truthy(a and b and a:IsEqual(b), "two runs of one source agree")
  -- Lines the filter never changes at 600 DPI: the first and last four.
  local changed = 0
  for _, y in ipairs({ 0, 1, 2, 3, 1006, 1007, 1008, 1009 }) do
    if ReadBytes(a, y * fixture.stride, fixture.stride) ~= fixture.line(y) then
      changed = changed + 1
    end
  end
  check.eq(changed, 0, "border lines at 600 DPI")
end

-- The last reported percentage carries over from run to run.
do
  local small = fixture.make(10, 300)
  FringeRemoval(small)
  check.list(rec.take(), { progress(0), OK }, "after a run that ended on 97")
  FringeRemoval(small)
  check.list(rec.take(), { OK }, "after a run that ended on 0")
end

-- Failure rows; the last reported percentage is 0 here.
do
  local cases = {
    { "number", 5, "userdata expected, got number" },
    { "table", {}, "userdata expected, got table" },
    { "file handle", io.stdout, "LBitmapData expected" },
  }
  for _, c in ipairs(cases) do
    check.raises(c[3], "argument " .. c[1], FringeRemoval, c[2])
  end
  check.raises("userdata expected, got no value", "no argument", FringeRemoval)
  check.list(rec.take(), {}, "argument errors send nothing")

  for _, format in ipairs({ -1, 0, 1, 2, 4, 5, 6, 7, 8, 9 }) do
    local n = check.results(FringeRemoval(CreateBitmap(8, 8, format, 300)))
    check.eq(n, 0, "format " .. format .. ": no value")
    check.list(rec.take(), { NOT_RGB }, "format " .. format)
  end

  local emptied = fixture.make(8, 300)
  emptied:Delete()
  check.eq(check.results(FringeRemoval(emptied)), 0, "emptied: no value")
  check.list(rec.take(), { NOT_RGB }, "emptied")

  check.eq(check.results(FringeRemoval(CreateBitmap(0, 5, 3, 300))), 0, "width 0: no value")
  check.list(rec.take(), { FAIL }, "width 0: the filter refuses the strip")

  -- Stride 31 for 30 bytes of pixels: the filter would step lines by 30.
  check.eq(check.results(FringeRemoval(CreateBitmap(10, 6, 3, 300, 31))), 0, "stride 31")
  check.list(rec.take(), { "FringeRemoval:FAIL - Unsupported line layout" }, "stride 31")
  local exact = FringeRemoval(CreateBitmap(10, 6, 3, 300, 30))
  check.truthy(exact, "stride 30 without fill bytes")
  check.list(rec.take(), { OK }, "stride 30")
end

-- With several arguments the last one is filtered.
do
  local gray = CreateBitmap(4, 4, 5, 300)
  local src = fixture.make(12, 200)
  local out = FringeRemoval(gray, src)
  check.truthy(out and out:IsEqual(FringeRemoval(src)), "FringeRemoval(a, b) filters b")
  rec.take()
end

-- A missing CallBack, a raising one, or one that is no function.
do
  local src = fixture.make(400, 300)
  for _, callBack in ipairs({ false, function() error("boom") end, 42 }) do
    CallBack = callBack or nil
    local out = FringeRemoval(src)
    check.truthy(out and out:Height() == 400, "CallBack " .. tostring(callBack))
  end
  rec.install()
end

collectgarbage("collect")
check.finish()
