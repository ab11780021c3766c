-- save_refused.lua: SaveBitmap of a 400 × 300 RGB bitmap (360 000 bytes of
-- pixels) to PATH must be refused with nil and a reason; the script fails
-- when it is not.
--
--   defringe run save_refused.lua PATH
local path = assert(arg[1], "usage: save_refused.lua PATH")
local saved, why = SaveBitmap(CreateBitmap(400, 300, 3, 300), path)
assert(saved == nil and type(why) == "string", "SaveBitmap did not refuse " .. path)
io.stderr:write("defringe: ", why, "\n")
