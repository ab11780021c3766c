// Jp2Boxes.cpp: the JP2 boxes that OpenJPEG leaves to its caller: the
// resolution (`res `: capture `resc`, display `resd`) and the XMP packet
// (a `uuid` box with XMP's identifier), read from an input and added to an
// output that OpenJPEG wrote.
#include <sys/types.h>

#include <cmath>
#include <cstring>

#include "codecs/internal/Codecs.h"
#include "codecs/jp2/Jp2Shared.h"

namespace fr::codecs {
namespace {

// ReadJp2Boxes compares the first 16 content bytes of a `uuid` box with this, and CopyWithBoxes
// writes it ahead of the packet, so both directions depend on the same bytes.
const unsigned char kXmpUuid[16] = {0xBE, 0x7A, 0xCF, 0xCB, 0x97, 0xA9, 0x42, 0xE8,
                                    0x9C, 0x71, 0x99, 0x94, 0x91, 0xE3, 0xAF, 0xAC};
// The XMP packets and header boxes read whole; a scan's are a few KiB.
constexpr std::uint64_t kMaxBoxBytes = std::uint64_t{16} << 20;

// Each byte is widened to 32 bits before its shift; a plain int would overflow at b[0] >= 0x80.
// The bytes 00 00 00 1A give 26.
std::uint32_t be32(const unsigned char* b) {
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
         b[3];
}

std::uint16_t be16(const unsigned char* b) {
  return static_cast<std::uint16_t>((b[0] << 8) | b[1]);
}

void put32(std::vector<unsigned char>* out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out->push_back(static_cast<unsigned char>(v >> shift));
}

void put16(std::vector<unsigned char>* out, std::uint16_t v) {
  out->push_back(static_cast<unsigned char>(v >> 8));
  out->push_back(static_cast<unsigned char>(v));
}

// One box as readBoxHeader found it. The offsets are absolute, so skipBox can leave a box from
// wherever the file stands.
struct Box {
  char type[5] = {};
  std::uint64_t contentStart = 0;  // file offset of the contents
  std::uint64_t contentBytes = 0;  // UINT64_MAX: to the end of the file
  // 8, or 16 when a 64-bit length follows the type; CopyWithBoxes uses it to write a box back with
  // the same form of header.
  std::uint64_t headerBytes = 0;
};

// Reads the box header at the file's position; false at the end of the
// file or on a broken header.
bool readBoxHeader(std::FILE* file, Box* box, bool* broken) {
  *broken = false;
  // Room for the 4-byte length, the 4-byte type and the 8 bytes of a 64-bit length.
  unsigned char head[16];
  const off_t at = ftello(file);
  const std::size_t got = std::fread(head, 1, 8, file);
  // No byte at all where a header would start is the normal end of the boxes, so `broken` stays
  // false; 1 to 7 bytes are a cut header.
  if (got == 0) return false;
  if (got < 8 || at < 0) {
    *broken = true;
    return false;
  }
  // Only four of the five bytes are written, so the zero from the initialiser stays and the type
  // can be compared with strcmp, also when the caller uses one Box for many headers.
  std::memcpy(box->type, head + 4, 4);
  std::uint64_t length = be32(head);
  box->headerBytes = 8;
  // A length of 1 is a marker: the real length is in the next 8 bytes and counts all 16 header
  // bytes.
  if (length == 1) {
    if (std::fread(head + 8, 1, 8, file) != 8) {
      *broken = true;
      return false;
    }
    length = (std::uint64_t{be32(head + 8)} << 32) | be32(head + 12);
    box->headerBytes = 16;
  }
  box->contentStart = static_cast<std::uint64_t>(at) + box->headerBytes;
  // A length of 0 means that the box runs to the end of the file. UINT64_MAX carries that on to
  // skipBox, readContents and copyBytes.
  if (length == 0) {
    box->contentBytes = UINT64_MAX;
  } else if (length < box->headerBytes) {
    *broken = true;
    return false;
  } else {
    // The stored length counts the header, so 26 with an 8-byte header leaves 18. The test above
    // keeps lengths such as 2 to 7 from wrapping around here.
    box->contentBytes = length - box->headerBytes;
  }
  return true;
}

bool skipBox(std::FILE* file, const Box& box) {
  if (box.contentBytes == UINT64_MAX) return fseeko(file, 0, SEEK_END) == 0;
  return fseeko(file, static_cast<off_t>(box.contentStart + box.contentBytes), SEEK_SET) == 0;
}

// Reads from the current position, so it must follow readBoxHeader directly. A box that runs to
// the end of the file has UINT64_MAX bytes and fails the limit before anything is allocated.
bool readContents(std::FILE* file, const Box& box, std::vector<unsigned char>* bytes) {
  if (box.contentBytes > kMaxBoxBytes) return false;
  bytes->resize(static_cast<std::size_t>(box.contentBytes));
  return std::fread(bytes->data(), 1, bytes->size(), file) == bytes->size();
}

// Grid points per metre of one resc or resd value: num / den x 10^exp.
double perMetre(std::uint16_t num, std::uint16_t den, signed char exponent) {
  // A zero part means that no resolution is stated; readResolution ignores the 0 returned for it.
  // Otherwise 15000 / 127 x 10^2 gives 11811.02 per metre, which is 300 dpi.
  if (num == 0 || den == 0) return 0.0;
  return static_cast<double>(num) / den * std::pow(10.0, exponent);
}

// The `res ` superbox's contents: capture resolution first.
void readResolution(const unsigned char* b, std::size_t size, Resolution* resolution) {
  bool haveCapture = false;
  for (std::size_t at = 0; at + 8 <= size;) {
    const std::uint32_t length = be32(b + at);
    // A sub-box must hold at least its own header and end within the superbox. The lower bound
    // also makes each step advance; a bad length ends the walk and keeps what was found before it.
    if (length < 8 || length > size - at) return;
    const bool capture = std::memcmp(b + at + 4, "resc", 4) == 0;
    const bool display = std::memcmp(b + at + 4, "resd", 4) == 0;
    // 18 is the 8-byte header and 10 bytes of values: two 16-bit fractions, then two exponents of
    // one byte. The display resolution counts only while no capture resolution has been seen.
    if ((capture || (display && !haveCapture)) && length >= 18) {
      const unsigned char* r = b + at + 8;
      // The vertical value comes before the horizontal one, both among the fractions and among the
      // exponents; resolutionBox writes the same order.
      const double y = perMetre(be16(r), be16(r + 2), static_cast<signed char>(r[8]));
      const double x = perMetre(be16(r + 4), be16(r + 6), static_cast<signed char>(r[9]));
      if (x > 0.0 && y > 0.0) {
        resolution->x = x * 0.0254;
        resolution->y = y * 0.0254;
        resolution->unit = ResolutionUnit::kInch;
        // Stays false after a `resd`, so that a `resc` further on still replaces it.
        haveCapture = capture;
      }
    }
    at += length;
  }
}

// One resolution as a resc value: a whole number of dots per inch exactly
// (dpi x 50 / 127 x 10^2 per metre), else the nearest 16-bit fraction.
void resolutionValue(double perInch, std::uint16_t* num, std::uint16_t* den, signed char* exp) {
  // 300 dpi becomes 15000 / 127 x 10^2 and reads back as 300. The numerator has 16 bits, so this
  // exact form ends at 1310 dpi (65500); 1311 would need 65550.
  const double rounded = std::round(perInch);
  if (std::fabs(perInch - rounded) < 1e-6 && rounded >= 1.0 && rounded * 50.0 <= 65535.0) {
    *num = static_cast<std::uint16_t>(rounded * 50.0);
    *den = 127;
    *exp = 2;
    return;
  }
  // For other values the number per metre is scaled by tens until it fills the 16-bit numerator:
  // 72.5 dpi is 2854.33 per metre, stored as 28543 x 10^-1.
  double perMetre = perInch / 0.0254;
  int e = 0;
  // The bound is 65535.5 because lround would turn that into 65536, which does not fit.
  while (perMetre >= 65535.5 && e < 100) {
    perMetre /= 10.0;
    ++e;
  }
  // Scaling up keeps at least four significant digits. A value just divided by the loop above is
  // no lower than 6553.55, so this loop does not undo it. The bound on `e` ends the loop for a
  // zero and keeps the exponent within a signed char.
  while (perMetre < 6553.5 && e > -100) {
    perMetre *= 10.0;
    --e;
  }
  *num = static_cast<std::uint16_t>(std::lround(perMetre));
  *den = 1;
  *exp = static_cast<signed char>(e);
}

std::vector<unsigned char> resolutionBox(const Resolution& resolution) {
  double x = resolution.x;
  // A page with only a horizontal resolution is taken to have square pixels.
  double y = resolution.y > 0.0 ? resolution.y : resolution.x;
  if (resolution.unit == ResolutionUnit::kCentimeter) {
    x *= 2.54;
    y *= 2.54;
  }
  std::uint16_t hn, hd, vn, vd;
  signed char he, ve;
  resolutionValue(x, &hn, &hd, &he);
  resolutionValue(y, &vn, &vd, &ve);
  std::vector<unsigned char> box;
  // 26 bytes: the header of the `res ` superbox and the one `resc` box of 18 inside it.
  put32(&box, 8 + 18);
  box.insert(box.end(), {'r', 'e', 's', ' '});
  put32(&box, 18);
  box.insert(box.end(), {'r', 'e', 's', 'c'});
  put16(&box, vn);
  put16(&box, vd);
  put16(&box, hn);
  put16(&box, hd);
  box.push_back(static_cast<unsigned char>(ve));
  box.push_back(static_cast<unsigned char>(he));
  return box;
}

bool copyBytes(std::FILE* in, std::FILE* out, std::uint64_t bytes, std::string* error) {
  unsigned char buffer[1 << 16];
  while (bytes > 0) {
    const std::size_t want =
        bytes < sizeof buffer ? static_cast<std::size_t>(bytes) : sizeof buffer;
    const std::size_t got = std::fread(buffer, 1, want, in);
    if (got == 0) {
      // UINT64_MAX stands for "whatever is left": it is not counted down, and running out of input
      // ends the copy normally. With a real count the same thing is a failure.
      if (bytes == UINT64_MAX) return true;  // to the end of the file
      *error = ReadFailure(in);
      return false;
    }
    if (std::fwrite(buffer, 1, got, out) != got) {
      *error = WriteFailure();
      return false;
    }
    if (bytes != UINT64_MAX) bytes -= got;
  }
  return true;
}

bool writeAll(std::FILE* out, const std::vector<unsigned char>& bytes, std::string* error) {
  if (std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size()) return true;
  *error = WriteFailure();
  return false;
}

// The header superbox's contents with `colr` holding `icc` (when given)
// and a `res ` box holding `resolution` (when known).
std::vector<unsigned char> rebuiltHeader(const std::vector<unsigned char>& contents,
                                         const Resolution& resolution,
                                         const std::vector<unsigned char>& icc) {
  // Walks the sub-boxes and copies them in their order, except that a `colr` is replaced when
  // there is a profile and an old `res ` is left out even if no new one follows. Without a `colr`
  // in the contents, `icc` is not added.
  std::vector<unsigned char> out;
  for (std::size_t at = 0; at + 8 <= contents.size();) {
    const std::uint32_t length = be32(contents.data() + at);
    if (length < 8 || length > contents.size() - at) break;
    const bool colour = std::memcmp(contents.data() + at + 4, "colr", 4) == 0;
    const bool res = std::memcmp(contents.data() + at + 4, "res ", 4) == 0;
    if (colour && !icc.empty()) {
      // 11 bytes stand before the profile: the box header, then METH 2, PREC 0 and APPROX 0.
      // ReadJp2Boxes takes the profile from the same offset.
      put32(&out, static_cast<std::uint32_t>(8 + 3 + icc.size()));
      out.insert(out.end(), {'c', 'o', 'l', 'r', 2, 0, 0});
      out.insert(out.end(), icc.begin(), icc.end());
    } else if (!res) {
      out.insert(out.end(), contents.begin() + static_cast<std::ptrdiff_t>(at),
                 contents.begin() + static_cast<std::ptrdiff_t>(at + length));
    }
    at += length;
  }
  if (resolution.Known()) {
    const std::vector<unsigned char> box = resolutionBox(resolution);
    out.insert(out.end(), box.begin(), box.end());
  }
  return out;
}

}  // namespace

// Collects what it needs from the boxes ahead of the codestream and leaves the file at its start,
// so that the decoder can read it from there.
bool ReadJp2Boxes(std::FILE* file, Jp2Boxes* boxes, std::string* error) {
  *boxes = Jp2Boxes{};
  Box box;
  bool broken = false;
  bool ok = true;
  while (readBoxHeader(file, &box, &broken)) {
    // The codestream is OpenJPEG's to read; boxes after it are not looked at.
    if (std::strcmp(box.type, "jp2c") == 0) break;
    std::vector<unsigned char> contents;
    if (std::strcmp(box.type, "jp2h") == 0) {
      if (!readContents(file, box, &contents)) {
        ok = false;
        break;
      }
      for (std::size_t at = 0; at + 8 <= contents.size();) {
        const std::uint32_t length = be32(contents.data() + at);
        if (length < 8 || length > contents.size() - at) break;
        const unsigned char* sub = contents.data() + at;
        if (std::memcmp(sub + 4, "pclr", 4) == 0) boxes->palette = true;
        // The first colour specification holds: METH, PREC, APPROX, then
        // a profile for methods 2 (restricted) and 3 (any ICC).
        if (std::memcmp(sub + 4, "colr", 4) == 0 && length > 11 && boxes->icc.empty() &&
            (sub[8] == 2 || sub[8] == 3)) {
          boxes->icc.assign(sub + 11, sub + length);
        }
        if (std::memcmp(contents.data() + at + 4, "res ", 4) == 0) {
          readResolution(contents.data() + at + 8, length - 8, &boxes->resolution);
        }
        at += length;
      }
    } else if (std::strcmp(box.type, "uuid") == 0 && box.contentBytes >= 16 &&
               box.contentBytes <= kMaxBoxBytes) {
      // A `uuid` box under 16 bytes or over the limit does not get here; it is skipped like a box
      // of an unknown type instead of failing the file.
      if (!readContents(file, box, &contents)) {
        ok = false;
        break;
      }
      // The first XMP packet wins. The identifier is cut off, so `xmp` holds the packet alone.
      if (std::memcmp(contents.data(), kXmpUuid, 16) == 0 && boxes->xmp.empty()) {
        boxes->xmp.assign(contents.begin() + 16, contents.end());
      }
    } else if (!skipBox(file, box)) {
      ok = false;
      break;
    }
  }
  // Done on failure too, before the result is decided.
  std::rewind(file);
  if (!ok || broken) {
    *error = "broken JP2 box before the codestream";
    return false;
  }
  return true;
}

// Copies the JP2 file in `in` to `out` box by box, rebuilding `jp2h` and adding the XMP packet
// behind it. The rest keeps its contents and order. A file without a `jp2h` box gets nothing
// added.
bool CopyWithBoxes(std::FILE* in, std::FILE* out, const Resolution& resolution,
                   const std::vector<unsigned char>& icc, const std::string& xmp,
                   std::string* error) {
  std::rewind(in);
  Box box;
  bool broken = false;
  while (readBoxHeader(in, &box, &broken)) {
    if (box.contentBytes == UINT64_MAX) {
      // To the end of the file: only the codestream ends a file this way.
      std::vector<unsigned char> head;
      // The length stays 0, so the copied box also runs to the end of the file and its size need
      // not be known.
      put32(&head, 0);
      head.insert(head.end(), box.type, box.type + 4);
      if (!writeAll(out, head, error) || !copyBytes(in, out, UINT64_MAX, error)) return false;
      break;
    }
    if (std::strcmp(box.type, "jp2h") == 0) {
      std::vector<unsigned char> contents;
      if (!readContents(in, box, &contents)) {
        *error = ReadFailure(in);
        return false;
      }
      const std::vector<unsigned char> header = rebuiltHeader(contents, resolution, icc);
      std::vector<unsigned char> head;
      // Written anew, as a profile or a resolution changes the size of the contents.
      put32(&head, static_cast<std::uint32_t>(8 + header.size()));
      head.insert(head.end(), {'j', 'p', '2', 'h'});
      if (!writeAll(out, head, error) || !writeAll(out, header, error)) return false;
      // The packet goes directly after the header box, ahead of the codestream, because
      // ReadJp2Boxes stops at `jp2c`.
      if (!xmp.empty()) {
        std::vector<unsigned char> uuid;
        put32(&uuid, static_cast<std::uint32_t>(8 + 16 + xmp.size()));
        uuid.insert(uuid.end(), {'u', 'u', 'i', 'd'});
        uuid.insert(uuid.end(), kXmpUuid, kXmpUuid + 16);
        uuid.insert(uuid.end(), xmp.begin(), xmp.end());
        if (!writeAll(out, uuid, error)) return false;
      }
      continue;
    }
    std::vector<unsigned char> head;
    // Keeps the 64-bit form: the marker 1, the type, then the length with its 16 header bytes
    // counted in again, high half first.
    if (box.headerBytes == 16) {
      put32(&head, 1);
      head.insert(head.end(), box.type, box.type + 4);
      put32(&head, static_cast<std::uint32_t>((box.contentBytes + 16) >> 32));
      put32(&head, static_cast<std::uint32_t>(box.contentBytes + 16));
    } else {
      // Cannot overflow: a box with a short header had its whole length in 32 bits to begin with.
      put32(&head, static_cast<std::uint32_t>(box.contentBytes + 8));
      head.insert(head.end(), box.type, box.type + 4);
    }
    if (!writeAll(out, head, error) || !copyBytes(in, out, box.contentBytes, error)) return false;
  }
  if (broken) {
    *error = "the JPEG 2000 encoder wrote a broken box";
    return false;
  }
  return true;
}

}  // namespace fr::codecs
