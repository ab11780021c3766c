-- One FringeRemoval run on a small 24-bit RGB bitmap at 300 dpi: the
-- engine's Create writes its trace line through the "ImageProcessing" logger.
local bitmap = CreateBitmap(16, 16, 3, 300)
local result = FringeRemoval(bitmap)
assert(result, "FringeRemoval returned no bitmap")
