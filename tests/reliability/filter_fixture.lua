-- filter_fixture.lua: filters a small page with colour fringes and saves
-- the result, for the log and file fault runs.
--
--   defringe run filter_fixture.lua OUTPUT.ppm
--
-- The page: 15 pixels wide, 40 lines, 200 DPI; column 0 names its line,
-- then white, white, dark gray, reddish, white, white, white repeat.
local output = assert(arg[1], "usage: filter_fixture.lua OUTPUT.ppm")
local width, height, stride = 15, 40, 48
local page = CreateBitmap(width, height, 3, 200, stride)
local group = { "\255\255\255", "\255\255\255", "\40\40\40", "\200\60\60",
                "\255\255\255", "\255\255\255", "\255\255\255" }
for y = 0, height - 1 do
  local parts = { string.char(y, 0, 7) }
  for x = 1, width - 1 do parts[#parts + 1] = group[(x - 1) % 7 + 1] end
  WriteBytes(page, y * stride, table.concat(parts))
end
local clean = assert(FringeRemoval(page), "FringeRemoval failed")
assert(not clean:IsEqual(page), "nothing was corrected")
assert(SaveBitmap(clean, output))
