-- save_ok.lua: SaveBitmap of a small gray bitmap to PATH must succeed, and
-- the file must load back.
--
--   defringe run save_ok.lua PATH
local path = assert(arg[1], "usage: save_ok.lua PATH")
assert(SaveBitmap(CreateBitmap(3, 2, 5, 300), path))
local loaded = assert(LoadBitmap(path))
assert(loaded:Width() == 3 and loaded:Height() == 2, "the saved file did not load back")
