-- misuse.lua: every script function and method called with every wrong kind
-- of value in every argument, too few and too many arguments, and methods
-- called with a dot instead of a colon.
--
--   defringe run misuse.lua SCRATCH_FOLDER
--
-- (the native driver, MisuseTableTest.cpp, runs it the same way and adds a
-- light userdata and the leak accounting).
--
-- Each cell must end in the interpreter's argument error naming the
-- argument it expects, or in the documented answer (an emptied object
-- answers nothing, "No image", or a failure message; a number stands in for
-- a string and a numeric string for a number). Any other error fails the
-- cell; a crash ends the run. SaveBitmap and LoadBitmap work in
-- SCRATCH_FOLDER, and files named by the wrong values land in the current
-- folder, which the driver makes a scratch folder too.
local scratch = assert(arg[1], "usage: misuse.lua SCRATCH_FOLDER")

local M = debug.getmetatable(CreateBitmap(1, 1, 3)).__index
local MT = debug.getmetatable(CreateBitmap(1, 1, 3))
local HostCallBack = CallBack
-- Lua 5.1 scripts cannot make a light userdata; the native driver leaves
-- one in LIGHT_USERDATA, and without it that kind is left out.
local lightUserdata = rawget(_G, "LIGHT_USERDATA")

local messages = {}
CallBack = function(m) messages[#messages + 1] = m end

local function pack(...) return { n = select("#", ...), ... } end

-- A function that calls `expression` with its arguments and packs the
-- answers. It is compiled with the name in the text, so that the
-- interpreter's argument error can name the function it reports.
local function caller(parameters, expression)
  local text = "local pack, M, MT, HostCallBack = ...\n" ..
    "return function(" .. parameters .. ") return pack(" .. expression .. ") end"
  return assert(loadstring(text))(pack, M, MT, HostCallBack)
end

-- Fresh values for every cell, so a cell that deletes or changes one
-- cannot change the next.
local function rgb() return CreateBitmap(3, 2, 3, 200) end
local function indexed() return CreateBitmap(2, 2, 8) end
local function emptied()
  local b = CreateBitmap(2, 2, 3)
  b:Delete()
  return b
end
local saved = scratch .. "/misuse.ppm"
assert(SaveBitmap(rgb(), saved))

-- A userdata given the bitmap metatable by hand (debug.setmetatable
-- answers true in Lua 5.1, not the object).
local function forged(value)
  debug.setmetatable(value, MT)
  return value
end

-- The wrong kinds; `numeric` marks those that the interpreter converts to
-- a number or a string where one is expected.
local kinds = {
  { name = "nil", make = function() return nil end },
  { name = "boolean", make = function() return true end },
  { name = "number", make = function() return 42 end, numeric = true, text = true },
  { name = "numeric string", make = function() return "1" end, numeric = true, text = true },
  { name = "string", make = function() return "text" end, text = true },
  { name = "table", make = function() return {} end, table = true },
  { name = "function", make = function() return print end },
  { name = "foreign userdata", make = function() return io.stdout end },
  { name = "proxy userdata", make = function() return newproxy(true) end },
  -- Other blocks given the bitmap metatable by hand: a smaller one, and one
  -- of a pointer's size whose pointer is no record.
  { name = "forged proxy", make = function() return forged(newproxy(false)) end, forged = true },
  { name = "forged file handle", make = function() return forged(io.tmpfile()) end, forged = true },
  { name = "emptied object", make = emptied, emptied = true },
  { name = "valid object", make = rgb, valid = true },
}
if lightUserdata ~= nil then
  table.insert(kinds, #kinds - 1, { name = "light userdata", make = function() return lightUserdata end })
end

-- Expected outcomes: the argument error for a position ("any": for some
-- argument), an answer that `check` accepts (with `message` the last one
-- sent to CallBack), or either (ANY: a value within the kind's range may be
-- refused by range, as a position outside the image is).
local function err(position) return { err = position } end
local ANY = { any = true }
local function ok(check, message) return { check = check, message = message } end

local function none(r) return r.n == 0 end
local function isNumber(r) return r.n == 1 and type(r[1]) == "number" end
local function isBoolean(r) return r.n == 1 and type(r[1]) == "boolean" end
local function isFalse(r) return r.n == 1 and r[1] == false end
local function isObject(r) return r.n == 1 and type(r[1]) == "userdata" end
local function isTrue(r) return r.n == 1 and r[1] == true end
local function isString(r) return r.n == 1 and type(r[1]) == "string" end
local function isNilAndReason(r) return r.n == 2 and r[1] == nil and type(r[2]) == "string" end
local function isColor(r) return r.n == 1 and type(r[1]) == "table" and #r[1] == 3 end
local function isFour(r) return r.n == 1 and type(r[1]) == "string" and #r[1] == 4 end

local NO_IMAGE = function(name) return "Error in function " .. name .. " - No image" end
local NOT_RGB = "FringeRemoval:FAIL - Only RGB images supported."
local REALIGN_NOT_RGB = "FringeRealign:FAIL - Only RGB images supported."

-- What an argument of each class does with a value of kind k.
--   object   an LBitmapData object; an emptied one gets the function's answer
--   record   an object holding a record; an emptied one is an error
--   number   luaL_checkinteger / a whole number; numbers may be refused by range
--   optional as number, and nil means "absent"
--   text     a string (or a number, which Lua converts)
--   table    a table
local function classify(spec, class, k, position)
  if class == "any" then return spec.valid end
  if class == "object" or class == "record" then
    if k.valid then return spec.valid end
    if k.emptied and class == "object" then return spec.emptied end
    if k.forged and spec.forged then return spec.forged end
    return err(position)
  elseif class == "number" or class == "optional" then
    if class == "optional" and k.name == "nil" then return ANY end
    if k.numeric then return ANY end
    return err(position)
  elseif class == "text" then
    if k.text then return ANY end
    return err(position)
  elseif class == "table" then
    if k.table then return ANY end
    return err(position)
  end
  error("unknown class " .. class)
end

-- The functions. `args` makes the valid arguments; `classes` says what each
-- expects; `valid` checks the valid call's answer; `emptied` is the answer
-- for an emptied object; `fromTop` marks those that read their arguments
-- from the top of the stack, whose extra argument is taken in place of the
-- last one (`extra` gives the outcome for an extra value of kind k).
local specs = {}
local function method(name, valid, emptiedAnswer, more)
  local spec = {
    name = name,
    call = caller("...", "M." .. name .. "(...)"),
    dot = caller("b, ...", "b." .. name .. "(...)"),
    colon = caller("b, ...", "b:" .. name .. "(...)"),
    args = function() return { rgb() } end,
    classes = { "object" },
    valid = valid,
    emptied = emptiedAnswer or ok(none),
  }
  for key, value in pairs(more or {}) do spec[key] = value end
  specs[#specs + 1] = spec
end

for _, name in ipairs({ "Width", "Height", "Padding", "Stride", "Bpp", "Resolution" }) do
  method(name, ok(isNumber))
end
for _, name in ipairs({ "IsRGB", "IsGray", "IsIndexed", "IsBW" }) do method(name, ok(isBoolean)) end
method("Delete", ok(none), ok(none), {
  fromTop = true,
  extra = function(k) return (k.emptied or k.valid) and ok(none) or err(2) end,
})
method("IsEqual", ok(isBoolean), ok(isFalse, NO_IMAGE("IsEqual")), {
  args = function() return { rgb(), rgb() } end,
  classes = { "object", "object" },
  fromTop = true,
  extra = function(k)
    if k.valid then return ok(isBoolean) end
    return k.emptied and ok(isFalse, NO_IMAGE("IsEqual")) or err(3)
  end,
})
method("GetColor", ok(isColor), ok(none, NO_IMAGE("GetColor")), {
  args = function() return { rgb(), 1, 1 } end,
  classes = { "object", "number", "number" },
  fromTop = true,
  -- An extra number becomes y, y becomes x, and x is taken as the object.
  extra = function(k) return k.numeric and err(2) or err(4) end,
})

local function global(name, classes, args, valid, emptiedAnswer, more)
  local spec = {
    name = name,
    call = caller("...", name .. "(...)"),
    args = args,
    classes = classes,
    valid = valid,
    emptied = emptiedAnswer,
    extra = function() return valid end,
  }
  for key, value in pairs(more or {}) do spec[key] = value end
  specs[#specs + 1] = spec
end

global("FringeRemoval", { "object" }, function() return { rgb() } end, ok(isObject), ok(none, NOT_RGB), {
  fromTop = true,
  extra = function(k)
    if k.valid then return ok(isObject) end
    return k.emptied and ok(none, NOT_RGB) or err(2)
  end,
})
global("FringeRealign", { "object" }, function() return { rgb() } end, ok(isObject),
  ok(none, REALIGN_NOT_RGB), {
  fromTop = true,
  extra = function(k)
    if k.valid then return ok(isObject) end
    return k.emptied and ok(none, REALIGN_NOT_RGB) or err(2)
  end,
})
global("CreateBitmap", { "number", "number", "number", "optional", "optional" },
  function() return { 3, 2, 3, 200, 12 } end, ok(isObject))
global("WriteBytes", { "record", "number", "text" }, function() return { rgb(), 0, "ab" } end, ok(none))
global("ReadBytes", { "record", "number", "number" }, function() return { rgb(), 0, 4 } end, ok(isFour))
global("SetPalette", { "record", "table" }, function() return { indexed(), { { 1, 2, 3 } } } end, ok(none))
global("LoadBitmap", { "text", "optional" }, function() return { saved, 300 } end, ok(isObject))
global("SaveBitmap", { "object", "text" }, function() return { rgb(), saved } end, ok(isTrue),
  ok(isNilAndReason))
specs[#specs + 1] = {
  name = "__tostring",
  call = caller("...", "MT.__tostring(...)"),
  args = function() return { rgb() } end,
  classes = { "any" },
  valid = ok(isString),
  extra = function() return ok(isString) end,
}
specs[#specs + 1] = {
  name = "__gc",
  call = caller("...", "MT.__gc(...)"),
  args = function() return { rgb() } end,
  classes = { "object" },
  valid = ok(none),
  emptied = ok(none),
  -- A forged block is collected like any other object, and a collection
  -- must not raise: it is left alone.
  forged = ok(none),
  extra = function() return ok(none) end,
}
specs[#specs + 1] = {
  name = "CallBack",
  call = caller("...", "HostCallBack(...)"),
  args = function() return { "a message" } end,
  classes = { "any" },
  valid = ok(none),
  extra = function() return ok(none) end,
}
-- Last: once the cancellation event exists, every poll waits for it.
global("RequestCancel", {}, function() return {} end, ok(isTrue))

-- Running the cells.
local cells, failures = 0, 0

local function describe(r)
  if r.error then return "error " .. string.format("%q", r.error) end
  local parts = {}
  for i = 1, r.n do parts[#parts + 1] = tostring(r[i]) end
  return "answer (" .. table.concat(parts, ", ") .. ")"
end

-- The argument error of a C function: its position and the function's name.
local function argumentError(text)
  text = text:gsub("^[^\n]-:%d+: ", "", 1)  -- where the caller stood
  local position, name = text:match("^bad argument #(%d+) to '([^']*)' %(.*%)$")
  if position then return tonumber(position), name end
  name = text:match("^calling '([^']*)' on bad self")
  if name then return 1, name end
end

local function judge(spec, what, expected, r)
  cells = cells + 1
  local wrong
  if r.error then
    local position, name = argumentError(r.error)
    if not position then
      wrong = "not an argument error"
    elseif name ~= spec.name and name ~= "?" then
      wrong = "names " .. name
    elseif expected.check then
      wrong = "an answer was expected"
    elseif expected.err and expected.err ~= "any" and expected.err ~= position then
      wrong = "argument #" .. expected.err .. " was expected"
    end
  elseif expected.err then
    wrong = "the argument error for #" .. tostring(expected.err) .. " was expected"
  elseif expected.check and not expected.check(r) then
    wrong = "wrong answer"
  elseif expected.message and messages[#messages] ~= expected.message then
    wrong = "message " .. tostring(messages[#messages]) .. ", expected " .. expected.message
  end
  if wrong then
    failures = failures + 1
    io.stderr:write(string.format("FAILED: %s %s: %s; got %s\n", spec.name, what, wrong, describe(r)))
  end
end

local function run(spec, f, args, count)
  messages = {}
  local okay, result = pcall(f, unpack(args, 1, count))
  if not okay then return { error = tostring(result), n = 0 } end
  return result
end

for _, spec in ipairs(specs) do
  local arity = #spec.classes
  judge(spec, "with valid arguments", spec.valid, run(spec, spec.call, spec.args(), arity))
  if spec.colon then
    local args = spec.args()
    judge(spec, "as a method", spec.valid,
      run(spec, function() return spec.colon(args[1], unpack(args, 2, arity)) end, {}, 0))
    -- A dot instead of a colon: the object is missing and the first value
    -- given stands in its place.
    local dotArgs = spec.args()
    judge(spec, "called with a dot", err(1),
      run(spec, function() return spec.dot(dotArgs[1], unpack(dotArgs, 2, arity)) end, {}, 0))
  end
  for position = 1, arity do
    for _, k in ipairs(kinds) do
      local args = spec.args()
      args[position] = k.make()
      local expected = classify(spec, spec.classes[position], k, position)
      judge(spec, "with " .. k.name .. " as argument " .. position, expected,
        run(spec, spec.call, args, arity))
    end
  end
  -- Too few: every required argument left out in turn, with those after it.
  for given = 0, arity - 1 do
    local class = spec.classes[given + 1]
    if class == "any" then
      judge(spec, "with " .. given .. " arguments", spec.valid, run(spec, spec.call, spec.args(), given))
    elseif class ~= "optional" then
      judge(spec, "with " .. given .. " arguments", err(spec.fromTop and "any" or given + 1),
        run(spec, spec.call, spec.args(), given))
    end
  end
  -- Too many: one more value of each kind.
  for _, k in ipairs(kinds) do
    local args = spec.args()
    args[arity + 1] = k.make()
    judge(spec, "with an extra " .. k.name, spec.extra and spec.extra(k) or spec.valid,
      run(spec, spec.call, args, arity + 1))
  end
  collectgarbage("collect")
end

CallBack = HostCallBack
io.stderr:write(string.format("misuse table: %d cells, %d failed\n", cells, failures))
if failures > 0 then error(string.format("%d of %d misuse cells failed", failures, cells), 0) end
