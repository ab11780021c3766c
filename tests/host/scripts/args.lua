-- The script's path and arguments reach it as arg and as its varargs.
assert(arg[0]:match("args%.lua$"), arg[0])
assert(#arg == 2, #arg)
assert(arg[1] == "one" and arg[2] == "two words", table.concat(arg, "|"))
local first, second = ...
assert(select("#", ...) == 2 and first == "one" and second == "two words")
