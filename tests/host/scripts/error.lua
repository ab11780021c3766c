-- A script error ends the program with status 1 and a traceback.
local function fail()
  error("deliberate failure")
end
fail()
