-- fringe_realign.lua: the FringeRealign command as a script sees it, beside
-- FringeRemoval on one bitmap. Arguments: a scan (PPM), the tool's output
-- of it in the realigning mode and in the rule's mode, all at 300 DPI.
local dir = arg[0]:match("^(.*)[/\\]") or "."
package.path = dir .. "/lib/?.lua;" .. package.path
local check = require("check")
local fixture = require("fixture")

local scanFile, realignedFile, ruleFile = arg[1], arg[2], arg[3]
local rec = check.recorder()
local NAME = "FringeRealign"
local OK, FAIL = NAME .. ":OK", NAME .. ":FAIL"
local function progress(p) return NAME .. ":%" .. p end

local function bytesOf(b) return ReadBytes(b, 0, b:Height() * b:Stride()) end
local function load(path)
  local b, err = LoadBitmap(path, 300)
  check.truthy(b, "load " .. path .. ": " .. tostring(err))
  return b
end

-- Both commands on one bitmap: the rule's bytes, then the tool's realigned
-- bytes; the source is only read.
do
  local scan = load(scanFile)
  local before = bytesOf(scan)
  local rule = FringeRemoval(scan)
  rec.take()
  local realigned = FringeRealign(scan)
  local messages = rec.take()
  check.truthy(rule and realigned, "both commands answer a bitmap")
  check.eq(bytesOf(rule), bytesOf(load(ruleFile)), "FringeRemoval: the rule's bytes")
  check.eq(bytesOf(realigned), bytesOf(load(realignedFile)), "FringeRealign: the tool's bytes")
  check.truthy(bytesOf(realigned) ~= before, "the scan has fringes to realign")
  check.eq(bytesOf(scan), before, "source unchanged")
  check.eq(realigned:Resolution(), 300, "resolution kept")
  check.truthy(tostring(realigned) ~= tostring(scan), "a new object")
  check.eq(messages[#messages], OK, "ends on OK")
  local last = -1
  for k = 1, #messages - 1 do
    local p = tonumber(messages[k]:match("^FringeRealign:%%(%d+)$"))
    check.truthy(p and p > last and p < 100, "whole, rising percentages: " .. messages[k])
    last = p or last
  end
end

-- The fixture's padded lines at several heights: a copy comes back whose
-- fill bytes are kept, the same for one strip as for fifty.
do
  for _, h in ipairs({ 0, 1, 7, 8, 400, 1010 }) do
    local src = fixture.make(h, 200)
    local out = FringeRealign(src)
    local messages = rec.take()
    check.truthy(out, "height " .. h .. ": a result")
    check.eq(messages[#messages], OK, "height " .. h .. ": OK")
    if out then
      check.eq(out:Height(), h, "height " .. h)
      check.eq(out:Stride(), fixture.stride, "height " .. h .. ": stride")
      for y = 0, h - 1 do
        if ReadBytes(out, y * fixture.stride + 45, 3) ~= "\171\171\171" then
          check.truthy(false, "height " .. h .. ": fill bytes of line " .. y)
          break
        end
      end
    end
  end
end

-- Refusals: each sends one message and answers no value.
do
  local cases = {
    { "no resolution", CreateBitmap(8, 8, 3, 0), NAME .. ":FAIL - No resolution" },
    { "gray", CreateBitmap(8, 8, 5, 300), NAME .. ":FAIL - Only RGB images supported." },
  }
  for _, c in ipairs(cases) do
    check.eq(check.results(FringeRealign(c[2])), 0, c[1] .. ": no value")
    check.list(rec.take(), { c[3] }, c[1])
  end
  check.raises("userdata expected, got number", "a number", FringeRealign, 5)
  check.raises("userdata expected, got no value", "no argument", FringeRealign)
  check.list(rec.take(), {}, "argument errors send nothing")
  -- Any stride of at least a line will do: the filter steps by the bitmap's.
  check.truthy(FringeRealign(CreateBitmap(10, 6, 3, 300, 31)), "stride 31")
  local messages = rec.take()
  check.eq(messages[#messages], OK, "stride 31")
end

-- A CallBack that raises, or none at all: the run still ends with a result.
do
  local src = fixture.make(400, 300)
  for _, callBack in ipairs({ false, function() error("boom") end }) do
    CallBack = callBack or nil
    local out = FringeRealign(src)
    check.truthy(out and out:Height() == 400, "CallBack " .. tostring(callBack))
  end
  rec.install()
end

-- A CallBack that deletes the source, or the result (reached on the
-- command's frame): the run fails without touching freed memory.
do
  local NO_IMAGE = NAME .. ":FAIL - No image"
  local src
  local deleters = {
    source = function() src:Delete() end,
    result = function()
      for level = 2, 4 do
        for i = 1, 8 do
          local _, value = debug.getlocal(level, i)
          if type(value) == "userdata" and not rawequal(value, src) then value:Delete() end
        end
      end
    end,
  }
  for what, delete in pairs(deleters) do
    src = fixture.make(400, 300)
    local seen = {}
    CallBack = function(m)
      seen[#seen + 1] = m
      if m == progress(4) then delete() end
    end
    check.eq(check.results(FringeRealign(src)), 0, "deleted " .. what .. ": no value")
    check.eq(seen[#seen], NO_IMAGE, "deleted " .. what)
  end
  rec.install()
end

-- Cancelled before the first strip and from CallBack in the middle.
do
  local src = fixture.make(1000, 300)
  check.truthy(RequestCancel(), "RequestCancel")
  check.eq(check.results(FringeRealign(src)), 0, "cancelled at once: no value")
  check.list(rec.take(), { NAME .. ":FALSE" }, "cancelled at once")
  CallBack = function(m)
    rec.seen = rec.seen or {}
    rec.seen[#rec.seen + 1] = m
    if m == progress(10) then RequestCancel() end
  end
  check.eq(check.results(FringeRealign(src)), 0, "cancelled in the middle: no value")
  check.eq(rec.seen[#rec.seen], NAME .. ":FALSE", "cancelled in the middle")
  check.eq(rec.seen[#rec.seen - 1], progress(10), "cancelled at the next poll")
  rec.install()
end

collectgarbage("collect")
check.finish()
