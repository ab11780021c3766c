-- check.lua: a tiny assertion helper for the plug-in's script tests.
--
-- Every check records a failure instead of stopping, so one run shows every
-- broken case; check.finish() then raises when any check failed, which makes
-- `defringe run` exit non-zero.
local check = {}

local failures = 0
local checks = 0

local function show(value)
  if type(value) == "string" then return string.format("%q", value) end
  return tostring(value)
end

local function fail(what, text)
  failures = failures + 1
  io.stderr:write("FAILED: ", what or "(check)", ": ", text, "\n")
end

function check.eq(actual, expected, what)
  checks = checks + 1
  if actual ~= expected then
    fail(what, "got " .. show(actual) .. ", expected " .. show(expected))
    return false
  end
  return true
end

function check.truthy(value, what)
  checks = checks + 1
  if not value then fail(what, "got " .. show(value)) end
end

-- Two arrays of plain values, element by element.
function check.list(actual, expected, what)
  checks = checks + 1
  local n = math.max(#actual, #expected)
  for i = 1, n do
    if actual[i] ~= expected[i] then
      fail(what, string.format("element %d of %d/%d: got %s, expected %s", i, #actual,
                               #expected, show(actual[i]), show(expected[i])))
      return false
    end
  end
  return true
end

-- f(...) must raise an error whose text contains `pattern` (plain text).
function check.raises(pattern, what, f, ...)
  checks = checks + 1
  local ok, err = pcall(f, ...)
  if ok then
    fail(what, "no error raised")
  elseif not string.find(tostring(err), pattern, 1, true) then
    fail(what, "error " .. show(err) .. " does not mention " .. show(pattern))
  end
end

-- The number of values that a call returned, and the values as an array.
function check.results(...)
  return select("#", ...), { ... }
end

-- Installs a CallBack that keeps every message; take() returns and clears them.
function check.recorder()
  local messages = {}
  CallBack = function(m) messages[#messages + 1] = m end
  return {
    take = function()
      local out = messages
      messages = {}
      CallBack = function(m) messages[#messages + 1] = m end
      return out
    end,
    install = function()
      CallBack = function(m) messages[#messages + 1] = m end
    end,
  }
end

function check.finish()
  io.stderr:write(string.format("%d checks, %d failed\n", checks, failures))
  if failures > 0 then error(string.format("%d of %d checks failed", failures, checks), 0) end
end

return check
