-- Bitmaps made and loaded by the host are objects that the plug-in's
-- LBitmapData methods accept, with the pixels and palette the host wrote.
local folder = assert(arg[1], "usage: plugin_bitmaps.lua FOLDER")

local rgb = CreateBitmap(5, 3, 3, 300)
assert(rgb:Width() == 5 and rgb:Height() == 3 and rgb:Stride() == 16)
assert(rgb:Bpp() == 24 and rgb:Resolution() == 300 and rgb:IsRGB())
WriteBytes(rgb, 16 + 3, string.char(10, 20, 30))  -- pixel (1, 1)
local c = rgb:GetColor(1, 1)
assert(c[1] == 10 and c[2] == 20 and c[3] == 30)

local indexed = CreateBitmap(2, 1, 8)
SetPalette(indexed, {{0, 0, 0}, {200, 100, 50}})
WriteBytes(indexed, 1, string.char(1))
c = indexed:GetColor(1, 0)
assert(indexed:IsIndexed() and c[1] == 200 and c[2] == 100 and c[3] == 50)

local bw = CreateBitmap(10, 1, 6)
WriteBytes(bw, 1, string.char(0x40))  -- pixel 9 white, the rest black
assert(bw:IsBW() and bw:GetColor(9, 0)[1] == 255 and bw:GetColor(8, 0)[1] == 0)

-- Every PNM kind comes back with the same pixel bytes.
local gray = CreateBitmap(3, 2, 5)
WriteBytes(gray, 0, "abc\0def\0")
for _, case in ipairs({{rgb, "rgb.ppm"}, {gray, "gray.pgm"}, {bw, "bw.pbm"}}) do
  local source, path = case[1], folder .. "/plugin_bitmaps_" .. case[2]
  assert(SaveBitmap(source, path))
  local loaded = assert(LoadBitmap(path))
  local bytes = source:Stride() * source:Height()
  assert(loaded:Width() == source:Width() and loaded:Height() == source:Height(), path)
  assert(loaded:Stride() == source:Stride() and loaded:Resolution() == 0, path)
  assert(ReadBytes(loaded, 0, bytes) == ReadBytes(source, 0, bytes), path)
  os.remove(path)
end

-- An object emptied by the plug-in's Delete is refused by the host.
rgb:Delete()
assert(rgb:Width() == nil)
local ok, err = pcall(WriteBytes, rgb, 0, "x")
assert(not ok and err:find("no image", 1, true), err)
local saved, message = SaveBitmap(rgb, folder .. "/plugin_bitmaps_deleted.ppm")
assert(saved == nil and message:find("no image", 1, true), message)
