-- cancellation.lua: the host's cancellation event, signalled before a run
-- and from inside CallBack in the middle of one. Once the event exists,
-- every progress report waits up to 40 ms on it, so this script is slower.
local dir = arg[0]:match("^(.*)[/\\]") or "."
package.path = dir .. "/lib/?.lua;" .. package.path
local check = require("check")
local fixture = require("fixture")

local rec = check.recorder()
local function progress(p) return "FringeRemoval:%" .. p end
local CANCELLED = "FringeRemoval:FALSE"

local src = fixture.make(1000, 300)
local before = ReadBytes(src, 0, 1000 * fixture.stride)

-- Signalled before the call: the first report answers false, no strip runs.
check.truthy(RequestCancel(), "RequestCancel")
check.eq(check.results(FringeRemoval(src)), 0, "cancelled before the first strip: no value")
check.list(rec.take(), { CANCELLED }, "cancelled before the first strip")

-- The poll reset the signal: the next run goes through.
local small = fixture.make(10, 300)
check.truthy(FringeRemoval(small), "run after a cancellation")
check.list(rec.take(), { "FringeRemoval:OK" }, "run after a cancellation")

-- Signalled from CallBack on the 10 % message: the next poll sees it.
CallBack = function(m)
  rec.seen = rec.seen or {}
  rec.seen[#rec.seen + 1] = m
  if m == progress(10) then RequestCancel() end
end
check.eq(check.results(FringeRemoval(src)), 0, "cancelled in the middle: no value")
check.list(rec.seen, { progress(2), progress(4), progress(6), progress(8), progress(10), CANCELLED },
           "cancelled in the middle")
rec.install()

check.eq(ReadBytes(src, 0, 1000 * fixture.stride), before, "source unchanged")
collectgarbage("collect")
check.finish()
