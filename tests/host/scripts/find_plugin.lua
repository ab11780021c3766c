-- Run without --plugin: the host found the module by itself.
assert(type(FringeRemoval) == "function", "FringeRemoval is not installed")
