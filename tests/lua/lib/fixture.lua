-- fixture.lua: a 24-bit image with colour fringes beside dark strokes.
--
-- Width 15, stride 48 (3 fill bytes of 0xAB per line). Column 0 names its
-- line (a border column, never filtered); then the group white, white,
-- dark gray (40, 40, 40), reddish (200, 60, 60), white, white, white
-- repeats. At 200 DPI every reddish pixel of an inner line becomes
-- (101, 101, 101), and every other byte stays as it was.
local fixture = {}

fixture.width = 15
fixture.stride = 48

local W, D, R = "\255\255\255", "\40\40\40", "\200\60\60"
local group = { W, W, D, R, W, W, W }

local function isReddish(x) return x >= 1 and (x - 1) % 7 == 3 end

-- The bytes of line y, as the source holds them.
function fixture.line(y)
  local parts = { string.char(y % 256, math.floor(y / 256) % 256, 7) }
  for x = 1, fixture.width - 1 do parts[#parts + 1] = group[(x - 1) % 7 + 1] end
  parts[#parts + 1] = "\171\171\171"
  return table.concat(parts)
end

-- The bytes of line y after filtering at 200 DPI.
function fixture.filteredLine(y, height)
  local line = fixture.line(y)
  if y == 0 or y == height - 1 then return line end
  local parts = {}
  for x = 0, fixture.width - 1 do
    parts[#parts + 1] = isReddish(x) and "\101\101\101" or line:sub(3 * x + 1, 3 * x + 3)
  end
  parts[#parts + 1] = line:sub(46)
  return table.concat(parts)
end

function fixture.make(height, dpi)
  local b = CreateBitmap(fixture.width, height, 3, dpi, fixture.stride)
  for y = 0, height - 1 do WriteBytes(b, y * fixture.stride, fixture.line(y)) end
  return b
end

-- How many lines of `b` differ from what `lineOf(y)` says.
function fixture.wrongLines(b, height, lineOf)
  local wrong = 0
  for y = 0, height - 1 do
    if ReadBytes(b, y * fixture.stride, fixture.stride) ~= lineOf(y) then wrong = wrong + 1 end
  end
  return wrong
end

return fixture
