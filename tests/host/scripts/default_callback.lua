-- The host's own CallBack shows the plug-in's outcomes on standard error.
assert(FringeRemoval(CreateBitmap(4, 4, 5)) == nil)
assert(FringeRemoval(CreateBitmap(8, 8, 3)))
