// ExifIfd.cpp: EXIF directories read from, and laid out for, TIFF streams.
#include "codecs/internal/ExifIfd.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <set>

namespace fr::codecs {
namespace {

// The size of one value of a TIFF field type; 0 for an unknown type.
std::size_t typeSize(std::uint16_t type) {
  switch (type) {
    case 1:  // BYTE
    case 2:  // ASCII
    case 6:  // SBYTE
    case 7:  // UNDEFINED
      return 1;
    case 3:  // SHORT
    case 8:  // SSHORT
      return 2;
    case 4:   // LONG
    case 9:   // SLONG
    case 11:  // FLOAT
    case 13:  // IFD
      return 4;
    case 5:   // RATIONAL
    case 10:  // SRATIONAL
    case 12:  // DOUBLE
    case 16:  // LONG8
    case 17:  // SLONG8
    case 18:  // IFD8
      return 8;
    default:
      return 0;
  }
}

// The unit that byte order turns: a rational is two 4-byte integers.
std::size_t swapUnit(std::uint16_t type) { return type == 5 || type == 10 ? 4 : typeSize(type); }

// These types came with BigTIFF, so Layout::directory leaves entries of them out of a classic
// file. DOUBLE and the rationals are 8 bytes wide too, but classic TIFF has them and they stay.
bool isEightByteInteger(std::uint16_t type) { return type == 16 || type == 17 || type == 18; }

bool isPointerTag(std::uint16_t tag) {
  return tag == kExifIfdTag || tag == kGpsIfdTag || tag == kInteropIfdTag;
}

// Turns every unit of `bytes` around (between the two byte orders).
void swapUnits(unsigned char* bytes, std::size_t size, std::size_t unit) {
  // Besides saving work for byte types, this catches the unit 0 of an unknown type, with which the
  // loop below would never advance.
  if (unit < 2) return;
  for (std::size_t i = 0; i + unit <= size; i += unit) std::reverse(bytes + i, bytes + i + unit);
}

// Builds the number from its most significant byte down, so the result doesn't depend on the
// machine's byte order. The little-endian bytes 2A 00 give 0 first, then 0x2A, which is 42. A size
// above 8 would shift the top bytes out.
std::uint64_t readUnsigned(const unsigned char* p, std::size_t size, bool bigEndian) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const std::size_t at = bigEndian ? i : size - 1 - i;
    v = (v << 8) | p[at];
  }
  return v;
}

// Takes the lowest byte of v first and places it last for big-endian, first for little-endian.
// Bits of v beyond `size` bytes are dropped, so the value has to fit.
void writeUnsigned(unsigned char* p, std::uint64_t v, std::size_t size, bool bigEndian) {
  for (std::size_t i = 0; i < size; ++i) {
    const std::size_t at = bigEndian ? size - 1 - i : i;
    p[at] = static_cast<unsigned char>(v >> (8 * i));
  }
}

// The state of one ReadExifDirectory call. The recursion through child directories shares it, so
// the bounds hold for the whole tree and not for each directory.
struct Reader {
  const ExifSource& source;
  bool bigEndian;
  bool bigTiff;
  std::set<std::uint64_t> visited;
  // Counts out-of-line values only; inline ones are bounded by the number of entries.
  std::size_t valueBytes = 0;
  // The out-of-line values taken so far, as [start, end) by start. A value
  // over bytes already taken (writers share a repeated date, a count may
  // run over into the next value) costs its size from kRepeatBudget; past
  // that it is dropped, so that a small file cannot make many copies of
  // one range.
  std::map<std::uint64_t, std::uint64_t> taken;
  std::size_t repeatBudget = kRepeatBudget;
  static constexpr std::size_t kRepeatBudget = 64 * 1024;

  bool claim(std::uint64_t start, std::size_t size);

  bool directory(std::uint64_t offset, int depth, ExifDirectory* out);
  bool entry(const unsigned char* raw, int depth, ExifDirectory* out);
};

// The root has depth 0, so at most four levels are read. An offset met a second time fails, which
// ends directories that point back at themselves or a parent. A failure inside a child costs only
// that child, because entry() ignores it.
bool Reader::directory(std::uint64_t offset, int depth, ExifDirectory* out) {
  if (depth > 3 || !visited.insert(offset).second) return false;
  const std::size_t countBytes = bigTiff ? 8 : 2;
  unsigned char head[8];
  if (!source(offset, head, countBytes)) return false;
  const std::uint64_t count = readUnsigned(head, countBytes, bigEndian);
  // The count comes from the file and may be any 64-bit number in a BigTIFF; it is bounded before
  // it sizes the buffer below.
  if (count > kMaxExifEntries) return false;
  const std::size_t entryBytes = bigTiff ? 20 : 12;
  std::vector<unsigned char> raw(static_cast<std::size_t>(count) * entryBytes);
  if (!raw.empty() && !source(offset + countBytes, raw.data(), raw.size())) return false;
  for (std::size_t i = 0; i < count; ++i) {
    if (!entry(raw.data() + i * entryBytes, depth, out)) return false;
  }
  return true;
}

// Ranges in `taken` never overlap, because only a range that repeats nothing is added. Looking at
// the two neighbours of `start` is therefore enough. With [100, 120) taken, claim(110, 20)
// repeats, since 120 > 110, and costs 20 bytes of the budget; claim(120, 8) doesn't, as the end is
// exclusive.
bool Reader::claim(std::uint64_t start, std::size_t size) {
  // Keeps start + size from wrapping round to a small end.
  if (start > UINT64_MAX - size) return false;
  const std::uint64_t end = start + size;
  const auto next = taken.lower_bound(start);
  const bool repeats = (next != taken.end() && next->first < end) ||
                       (next != taken.begin() && std::prev(next)->second > start);
  if (!repeats) {
    taken.emplace(start, end);
    return true;
  }
  if (size > repeatBudget) return false;
  repeatBudget -= size;
  return true;
}

// One entry; an entry whose value cannot be read is dropped, a directory
// it points to that cannot be read too. False only when the values would
// exceed the bound.
bool Reader::entry(const unsigned char* raw, int depth, ExifDirectory* out) {
  ExifEntry e;
  e.tag = static_cast<std::uint16_t>(readUnsigned(raw, 2, bigEndian));
  e.type = static_cast<std::uint16_t>(readUnsigned(raw + 2, 2, bigEndian));
  const std::size_t countBytes = bigTiff ? 8 : 4;
  const std::size_t fieldBytes = bigTiff ? 8 : 4;
  e.count = readUnsigned(raw + 4, countBytes, bigEndian);
  const unsigned char* field = raw + 4 + countBytes;
  const std::size_t size = typeSize(e.type);
  // Dropping the entry answers true so that the rest of the directory is still read. It also keeps
  // the divisor of the next check from being 0.
  if (size == 0 || e.count == 0) return true;
  // Dividing the limit avoids a product that could overflow with a 64-bit count.
  if (e.count > kMaxExifBytes / size) return false;
  const std::size_t total = static_cast<std::size_t>(e.count) * size;
  // valueBytes grows only by totals that passed this check, so it stays within kMaxExifBytes and
  // the subtraction can't wrap.
  if (total > kMaxExifBytes - valueBytes) return false;
  e.value.resize(total);
  // A value that fits the field is stored in it, from its first byte on; a longer one leaves an
  // offset there. In classic TIFF two SHORTs (4 bytes) are inline, three (6 bytes) are not.
  if (total <= fieldBytes) {
    std::memcpy(e.value.data(), field, total);
  } else {
    const std::uint64_t at = readUnsigned(field, fieldBytes, bigEndian);
    if (!claim(at, total) || !source(at, e.value.data(), total)) return true;
    valueBytes += total;
  }
  // Values are kept little-endian whatever the file's order; OneShort, OneRational, the child
  // offset below and Layout::directory rely on that.
  if (bigEndian) swapUnits(e.value.data(), total, swapUnit(e.type));
  // A pointer tag with another type or count is kept as an ordinary entry, which Layout::directory
  // later leaves out.
  const bool pointer = isPointerTag(e.tag) && e.count == 1 &&
                       (e.type == 4 || e.type == 13 || e.type == 16 || e.type == 18);
  if (!pointer) {
    out->entries.push_back(std::move(e));
    return true;
  }
  ExifDirectory child;
  // The pointer entry itself isn't stored, since its offset means nothing in another file; the
  // child under its tag stands for it.
  if (directory(readUnsigned(e.value.data(), size, false), depth + 1, &child) && !child.Empty()) {
    out->children[e.tag] = std::move(child);
  }
  return true;
}

struct Layout {
  bool bigEndian;
  bool bigTiff;
  std::uint64_t base;
  std::vector<unsigned char>* out;

  std::uint64_t here() const { return base + out->size(); }
  // Judges the offset in the file, not the size of the buffer: with base 8 and 47 bytes written,
  // here() is 55, so one zero byte brings it to 56.
  void align() {
    if (here() % 2 != 0) out->push_back(0);
  }
  void directory(const ExifDirectory& d);
};

// Works in three passes: reserve the zeroed table, append the long values and the children, then
// fill in the table once their offsets are known.
void Layout::directory(const ExifDirectory& d) {
  // The entries in tag order, one per tag, pointers included (their value
  // filled in once the child is laid out).
  std::vector<const ExifEntry*> entries;
  for (const ExifEntry& e : d.entries) {
    if (isPointerTag(e.tag) || typeSize(e.type) == 0) continue;
    if (!bigTiff && isEightByteInteger(e.type)) continue;
    // A value whose length disagrees with its count would make readers take the wrong bytes. The
    // check also keeps the copy into the inline field within bounds.
    if (e.value.size() != e.count * typeSize(e.type)) continue;
    entries.push_back(&e);
  }
  std::vector<ExifEntry> pointers;
  for (const auto& [tag, child] : d.children) {
    ExifEntry p;
    p.tag = tag;
    p.type = bigTiff ? 18 : 4;
    p.count = 1;
    p.value.assign(typeSize(p.type), 0);
    pointers.push_back(p);
  }
  // Addresses are taken only now that `pointers` is complete, because push_back may move its
  // elements.
  for (const ExifEntry& p : pointers) entries.push_back(&p);
  // TIFF wants ascending tags. The stable sort leaves duplicates in their given order, so the
  // first one survives the erase below.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const ExifEntry* a, const ExifEntry* b) { return a->tag < b->tag; });
  entries.erase(
      std::unique(entries.begin(), entries.end(),
                  [](const ExifEntry* a, const ExifEntry* b) { return a->tag == b->tag; }),
      entries.end());

  const std::size_t countBytes = bigTiff ? 8 : 2;
  const std::size_t entryBytes = bigTiff ? 20 : 12;
  const std::size_t fieldBytes = bigTiff ? 8 : 4;
  const std::size_t start = out->size();
  // The last 4 or 8 bytes are the offset of the next directory and stay 0, meaning there is none.
  // Three classic entries take 2 + 36 + 4 = 42 bytes.
  out->resize(start + countBytes + entries.size() * entryBytes + (bigTiff ? 8 : 4), 0);
  writeUnsigned(out->data() + start, entries.size(), countBytes, bigEndian);

  // Values that do not fit their entry follow the directory, each at an
  // even offset; then the children.
  std::vector<std::uint64_t> where(entries.size(), 0);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ExifEntry& e = *entries[i];
    if (e.value.size() <= fieldBytes || d.children.count(e.tag) != 0) continue;
    align();
    where[i] = here();
    const std::size_t at = out->size();
    out->insert(out->end(), e.value.begin(), e.value.end());
    // Swaps the copy in the output; the caller's entry stays little-endian.
    if (bigEndian) swapUnits(out->data() + at, e.value.size(), swapUnit(e.type));
  }
  std::map<std::uint16_t, std::uint64_t> childAt;
  for (const auto& [tag, child] : d.children) {
    align();
    // Noted before the recursive call, which appends the child's table, values and own children
    // from here on.
    childAt[tag] = here();
    directory(child);
  }

  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ExifEntry& e = *entries[i];
    // Computed only after all appending, since growing the buffer may move it.
    unsigned char* raw = out->data() + start + countBytes + i * entryBytes;
    writeUnsigned(raw, e.tag, 2, bigEndian);
    writeUnsigned(raw + 2, e.type, 2, bigEndian);
    writeUnsigned(raw + 4, e.count, bigTiff ? 8 : 4, bigEndian);
    unsigned char* field = raw + 4 + (bigTiff ? 8 : 4);
    const auto child = childAt.find(e.tag);
    if (child != childAt.end()) {
      writeUnsigned(field, child->second, fieldBytes, bigEndian);
    } else if (where[i] != 0) {
      // 0 can mark an inline value because a real offset always lies behind the directory's own
      // table.
      writeUnsigned(field, where[i], fieldBytes, bigEndian);
    } else {
      std::memcpy(field, e.value.data(), e.value.size());
      if (bigEndian) swapUnits(field, e.value.size(), swapUnit(e.type));
    }
  }
}

}  // namespace

// Stores the low byte first, as entries are held: 300 (0x012C) becomes 2C 01.
ExifEntry ExifEntry::Short(std::uint16_t tag, std::uint16_t v) {
  ExifEntry e{tag, 3, 1, {}};
  e.value = {static_cast<unsigned char>(v & 0xFF), static_cast<unsigned char>(v >> 8)};
  return e;
}

// The count includes the closing NUL, so "abc" has count 4.
ExifEntry ExifEntry::Ascii(std::uint16_t tag, const std::string& text) {
  ExifEntry e{tag, 2, text.size() + 1, {}};
  e.value.assign(text.begin(), text.end());
  e.value.push_back(0);
  return e;
}

// Answers 0 for any other type, count or length, so a stored 0 can't be told from a mismatch.
std::uint16_t ExifEntry::OneShort() const {
  if (type != 3 || count != 1 || value.size() != 2) return 0;
  return static_cast<std::uint16_t>(readUnsigned(value.data(), 2, false));
}

// The numerator comes first: 28 and 10 give 2.8. A mismatch or a zero denominator gives 0.0.
double ExifEntry::OneRational() const {
  if (type != 5 || count != 1 || value.size() != 8) return 0.0;
  const std::uint64_t denominator = readUnsigned(value.data() + 4, 4, false);
  return denominator == 0 ? 0.0
                          : static_cast<double>(readUnsigned(value.data(), 4, false)) / denominator;
}

// The first match wins. The pointer goes into `entries` and is valid only until that vector
// changes.
const ExifEntry* ExifDirectory::Find(std::uint16_t tag) const {
  for (const ExifEntry& e : entries) {
    if (e.tag == tag) return &e;
  }
  return nullptr;
}

bool ReadExifDirectory(const ExifSource& source, std::uint64_t offset, bool bigEndian, bool bigTiff,
                       ExifDirectory* directory) {
  Reader reader{source, bigEndian, bigTiff, {}, 0, {}, Reader::kRepeatBudget};
  // Read into a local, so that the caller's directory is untouched on failure.
  ExifDirectory read;
  if (!reader.directory(offset, 0, &read)) return false;
  *directory = std::move(read);
  return true;
}

// The block starts with a classic TIFF header: byte order, 42, then the 4-byte offset of the first
// directory. BigTIFF's 43 is refused.
bool ParseExifBlock(const std::vector<unsigned char>& block, ExifDirectory* ifd0) {
  if (block.size() < 8) return false;
  const bool little = block[0] == 'I' && block[1] == 'I';
  const bool big = block[0] == 'M' && block[1] == 'M';
  if ((!little && !big) || readUnsigned(block.data() + 2, 2, big) != 42) return false;
  const ExifSource source = [&block](std::uint64_t offset, void* out, std::size_t size) {
    // Compares without adding offset and size, whose sum could wrap.
    if (offset > block.size() || size > block.size() - offset) return false;
    std::memcpy(out, block.data() + offset, size);
    return true;
  };
  return ReadExifDirectory(source, readUnsigned(block.data() + 4, 4, big), big, false, ifd0);
}

std::vector<unsigned char> MakeExifBlock(const ExifDirectory& ifd0) {
  // A little-endian header whose directory offset is 8, the header's own length. The body is laid
  // out with that same base, as offsets count from the start of the block.
  std::vector<unsigned char> block = {'I', 'I', 42, 0, 8, 0, 0, 0};
  const std::vector<unsigned char> body = LayOutExifDirectory(ifd0, 8, false, false);
  block.insert(block.end(), body.begin(), body.end());
  return block;
}

// The offsets inside the result are absolute, so the bytes have to be placed exactly at `base`.
std::vector<unsigned char> LayOutExifDirectory(const ExifDirectory& directory, std::uint64_t base,
                                               bool bigEndian, bool bigTiff) {
  std::vector<unsigned char> out;
  Layout layout{bigEndian, bigTiff, base, &out};
  layout.directory(directory);
  return out;
}

}  // namespace fr::codecs
