-- bitmap_methods.lua: the LBitmapData methods as a script sees them: the
-- getters and kind tests, emptied objects, argument errors, the pixel
-- readers of every interpreted format and the comparison.
local dir = arg[0]:match("^(.*)[/\\]") or "."
package.path = dir .. "/lib/?.lua;" .. package.path
local check = require("check")

local rec = check.recorder()

-- b:name(...) must return exactly the values in `expected`.
local function returns(expected, what, b, name, ...)
  local n, values = check.results(b[name](b, ...))
  check.eq(n, #expected, what .. ": " .. name .. " result count")
  check.list(values, expected, what .. ": " .. name)
end

-- Getters and kind tests by format: bits per pixel, IsRGB, IsGray,
-- IsIndexed, IsBW.
local formats = {
  { 0, 32, false, false, false, false }, { 1, 32, false, false, false, false },
  { 2, 32, false, false, false, false }, { 3, 24, true, false, false, false },
  { 4, 24, false, false, false, false }, { 5, 8, false, true, false, false },
  { 6, 1, false, false, false, true }, { 7, 0, false, false, false, false },
  { 8, 8, false, false, true, false }, { 9, 0, false, false, false, false },
}
for _, f in ipairs(formats) do
  local what = "format " .. f[1]
  local b = CreateBitmap(5, 2, f[1], 150)
  returns({ f[2] }, what, b, "Bpp")
  returns({ f[3] }, what, b, "IsRGB")
  returns({ f[4] }, what, b, "IsGray")
  returns({ f[5] }, what, b, "IsIndexed")
  returns({ f[6] }, what, b, "IsBW")
end

do
  local b = CreateBitmap(10, 3, 3, 600)
  returns({ 10 }, "rgb", b, "Width")
  returns({ 3 }, "rgb", b, "Height")
  returns({ 32 }, "rgb", b, "Stride")
  returns({ 600 }, "rgb", b, "Resolution")
  returns({ 3 }, "rgb 30 bytes in 32", b, "Padding")
  returns({ 1 }, "rgb 36 bytes in 36", CreateBitmap(12, 1, 3, 0, 36), "Padding")
  returns({ 4 }, "1-bit 10 pixels in 4 bytes", CreateBitmap(10, 1, 6, 0, 4), "Padding")
end

-- An emptied object answers nothing, reports nothing and keeps its name.
do
  local b = CreateBitmap(4, 4, 3, 300)
  local name = tostring(b)
  check.truthy(name:match("^LBitmapData: "), "tostring")
  returns({}, "Delete", b, "Delete")
  for _, m in ipairs({ "Width", "Height", "Padding", "Stride", "Bpp", "Resolution", "IsRGB",
                       "IsGray", "IsIndexed", "IsBW", "Delete" }) do
    returns({}, "emptied", b, m)
  end
  check.list(rec.take(), {}, "emptied getters report nothing")
  check.eq(tostring(b), name, "tostring after Delete")

  returns({}, "emptied", b, "GetColor", 0, 0)
  check.list(rec.take(), { "Error in function GetColor - No image" }, "GetColor on emptied")
  local full = CreateBitmap(4, 4, 3, 300)
  returns({ false }, "emptied receiver", b, "IsEqual", full)
  check.list(rec.take(), { "Error in function IsEqual - No image" }, "IsEqual, emptied receiver")
  returns({ false }, "emptied argument", full, "IsEqual", b)
  check.list(rec.take(), { "Error in function IsEqual - No image" }, "IsEqual, emptied argument")
end

-- Argument errors.
do
  local b = CreateBitmap(4, 4, 3, 300)
  check.raises("userdata expected, got number", "Width on a number", b.Width, 5)
  check.raises("LBitmapData expected", "Width on a file", b.Width, io.stdout)
  check.raises("userdata expected, got number", "Delete checks its last argument", b.Delete, b, 5)
  check.eq(b:Width(), 4, "a refused Delete releases nothing")
  check.raises("got no value", "IsEqual with one bitmap", b.IsEqual, b)
  check.raises("number expected, got string", "GetColor y", b.GetColor, b, 1, "y")
  check.raises("number expected, got userdata", "GetColor without y", b.GetColor, b, 1)
  check.list(rec.take(), {}, "argument errors report nothing")
end

-- Pixel readers: a case is a bitmap, the bytes written at an offset, a
-- palette, and the colour expected at (x, y).
local readers = {
  { "rgb", 3, 3, 2, 18, "\10\20\30", nil, 2, 1, { 10, 20, 30 } },
  { "rgb memory order", 3, 3, 2, 0, "\1\2\3\4\5\6", nil, 1, 0, { 4, 5, 6 } },
  { "gray", 5, 3, 2, 5, "\99", nil, 1, 1, { 99, 99, 99 } },
  { "1-bit x=0", 6, 16, 1, 0, "\128\0", nil, 0, 0, { 255, 255, 255 } },
  { "1-bit x=1", 6, 16, 1, 0, "\128\0", nil, 1, 0, { 0, 0, 0 } },
  { "1-bit x=9", 6, 16, 1, 0, "\0\64", nil, 9, 0, { 255, 255, 255 } },
  { "indexed", 8, 3, 1, 0, "\0\1\2", { { 1, 2, 3 }, { 4, 5, 6 } }, 1, 0, { 4, 5, 6 } },
  { "indexed past the count", 8, 3, 1, 0, "\0\1\2", { { 1, 2, 3 } }, 2, 0, { 0, 0, 0 } },
  { "32-bit", 0, 2, 1, 0, "\9\9\9\9", nil, 0, 0, { 0, 0, 0 } },
  { "24-bit code 4", 4, 2, 1, 0, "\9\9\9", nil, 0, 0, { 0, 0, 0 } },
}
for _, c in ipairs(readers) do
  local what, format, w, h, offset, bytes, palette, x, y, rgb = unpack(c)
  local b = CreateBitmap(w, h, format, 300)
  WriteBytes(b, offset, bytes)
  if palette then SetPalette(b, palette) end
  local n, values = check.results(b:GetColor(x, y))
  check.eq(n, 1, what .. ": one result")
  check.list(values[1] or {}, rgb, what)
end
check.list(rec.take(), {}, "readers report nothing")

do
  local b = CreateBitmap(3, 2, 3, 300)
  for _, xy in ipairs({ { 3, 0 }, { 0, 2 }, { -1, 0 }, { 0, -1 } }) do
    returns({}, "outside " .. xy[1] .. "," .. xy[2], b, "GetColor", xy[1], xy[2])
    check.list(rec.take(), { "Error in function GetColor - Position outside the image" },
               "GetColor outside " .. xy[1] .. "," .. xy[2])
  end
end

-- IsEqual: one change to a copy per case, and the answer both ways.
local function rgbPair()
  local a, b = CreateBitmap(3, 2, 3, 300), CreateBitmap(3, 2, 3, 300)
  for _, x in ipairs({ a, b }) do WriteBytes(x, 0, "\1\2\3\4\5\6\7\8\9") end
  return a, b
end
local comparisons = {
  { "equal contents", rgbPair, function() end, true, true },
  { "a fill byte differs", rgbPair, function(_, b) WriteBytes(b, 11, "\1") end, false, false },
  { "resolution differs", function()
      local a = CreateBitmap(3, 2, 3, 300)
      return a, CreateBitmap(3, 2, 3, 301)
    end, function() end, false, false },
  { "stride differs", function()
      return CreateBitmap(3, 2, 3, 300, 9), CreateBitmap(3, 2, 3, 300, 12)
    end, function() end, false, false },
  { "palettes of gray bitmaps", function()
      return CreateBitmap(3, 2, 5, 300), CreateBitmap(3, 2, 5, 300)
    end, function(_, b) SetPalette(b, { { 9, 9, 9 } }) end, true, true },
  { "indexed, the receiver's count decides", function()
      return CreateBitmap(3, 2, 8, 300), CreateBitmap(3, 2, 8, 300)
    end, function(a, b)
      SetPalette(a, { { 1, 1, 1 } })
      SetPalette(b, { { 1, 1, 1 }, { 2, 2, 2 } })
    end, true, false },
}
for _, c in ipairs(comparisons) do
  local what, make, change, ab, ba = unpack(c)
  local a, b = make()
  change(a, b)
  returns({ ab }, what .. " a:IsEqual(b)", a, "IsEqual", b)
  returns({ ba }, what .. " b:IsEqual(a)", b, "IsEqual", a)
  returns({ true }, what .. " a:IsEqual(a)", a, "IsEqual", a)
end
check.list(rec.take(), {}, "comparisons report nothing")

collectgarbage("collect")
check.finish()
