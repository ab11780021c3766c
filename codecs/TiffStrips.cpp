// TiffStrips.cpp: one group of strips through a memory TIFF.
#include "codecs/internal/TiffStrips.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "codecs/internal/TiffIo.h"

namespace fr::codecs {
namespace {

// Stored rows per group: a few hundred groups on an A4 page at 600 DPI.
constexpr std::uint64_t kGroupBytes = 512 * 1024;
// What a codec keeps per memory TIFF, at most (zlib's deflate state).
constexpr std::uint64_t kCodecStateBytes = 512 * 1024;

// Closes a memory TIFF without writing anything more.
struct Cleanup {
  TIFF* tif = nullptr;
  ~Cleanup() {
    if (tif != nullptr) TIFFCleanup(tif);
  }
};

// Describes one group as a small image of its own, `rows` high, so its strips count from 0
// whatever their place on the page. Encoder and decoder both use it, which keeps the two sides'
// tags alike.
void setTags(TIFF* tif, const StripLayout& layout, std::uint32_t rows) {
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, layout.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, rows);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, layout.bits);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, layout.samples);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // The codecs do not look at the photometric; a palette one would want a
  // colour map.
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
               layout.samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  // The compression has to come before the predictor: libtiff knows the predictor tag only once a
  // codec that has it is chosen. PackBits has none, so it is left out below.
  TIFFSetField(tif, TIFFTAG_COMPRESSION, layout.compression);
  if (layout.predictor != PREDICTOR_NONE && layout.compression != COMPRESSION_PACKBITS) {
    TIFFSetField(tif, TIFFTAG_PREDICTOR, layout.predictor);
  }
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, layout.rowsPerStrip);
}

std::string memoryReason(const MemoryTiff& memory, const char* fallback) {
  return memory.message[0] != '\0' ? memory.message : fallback;
}

}  // namespace

// True for the schemes whose strips can be moved raw between the page and a memory TIFF using just
// the tags of setTags. That function passes on no JPEG tables or CCITT options, so other schemes
// get false.
bool StripsStandAlone(std::uint16_t compression) {
  return compression == COMPRESSION_LZW || compression == COMPRESSION_ADOBE_DEFLATE ||
         compression == COMPRESSION_DEFLATE || compression == COMPRESSION_PACKBITS;
}

std::uint32_t StripLayout::Strips() const {
  // Rounds up, so a short last strip counts: 100 rows at 32 per strip give 131 / 32 = 4. The sum
  // is made in 64 bits because rowsPerStrip may be close to the 32-bit limit; it must not be 0.
  return static_cast<std::uint32_t>((std::uint64_t{height} + rowsPerStrip - 1) / rowsPerStrip);
}

std::uint32_t StripLayout::GroupStrips() const {
  // Lines of 2480 bytes at 3 rows per strip make 7440 bytes a strip, so 524288 / 7440 gives 70
  // strips. A strip larger than kGroupBytes still forms a group of one, and the lower bound of 1
  // here keeps the division from meeting a zero.
  const std::uint64_t stripBytes = std::max<std::uint64_t>(1, lineBytes * rowsPerStrip);
  return static_cast<std::uint32_t>(std::max<std::uint64_t>(1, kGroupBytes / stripBytes));
}

// `strip` is the first strip of a group and must be below Strips(), or the subtraction wraps. With
// 100 rows, 32 per strip and 2 strips per group, strip 2 starts at row 64 and ends at min(100,
// 128), which leaves 36 rows.
std::uint32_t StripLayout::GroupRows(std::uint32_t strip) const {
  const std::uint64_t first = std::uint64_t{strip} * rowsPerStrip;
  const std::uint64_t end =
      std::min<std::uint64_t>(height, first + std::uint64_t{GroupStrips()} * rowsPerStrip);
  return static_cast<std::uint32_t>(end - first);
}

std::uint64_t StripLayout::GroupCost() const {
  // Not cut at the page's height as GroupRows is, so a short last group is charged as a full one.
  const std::uint64_t bytes = std::uint64_t{GroupStrips()} * rowsPerStrip * lineBytes;
  // The lines, the encoded strips (which may be a little larger) and the
  // memory file that holds them once more.
  return 3 * bytes + bytes / 4 + kCodecStateBytes;
}

StripEncodeChunk::StripEncodeChunk(const StripLayout& layout, std::uint32_t firstStrip)
    : layout_(layout),
      firstStrip_(firstStrip),
      rows_(layout.GroupRows(firstStrip)),
      lines_(rows_ * layout.lineBytes) {}

void StripEncodeChunk::Work() {
  MemoryTiff memory;
  // Declared after `memory`, so on each return the TIFF handle goes first, while the buffer it
  // works on still exists.
  Cleanup tif{OpenMemoryTiff(&memory, "w")};
  if (tif.tif == nullptr) {
    failed = true;
    error = memoryReason(memory, "cannot start a memory TIFF");
    return;
  }
  setTags(tif.tif, layout_, rows_);
  const std::uint32_t rps = layout_.rowsPerStrip;
  const std::uint32_t strips = (rows_ + rps - 1) / rps;
  for (std::uint32_t s = 0; s < strips; ++s) {
    // The last strip of the page may be short: 36 rows at 32 per strip make strips of 32 and 4
    // rows.
    const std::uint32_t rows = std::min(rps, rows_ - s * rps);
    unsigned char* data = lines_.data() + std::uint64_t{s} * rps * layout_.lineBytes;
    if (TIFFWriteEncodedStrip(tif.tif, s, data, static_cast<tmsize_t>(rows * layout_.lineBytes)) <
        0) {
      failed = true;
      error = memoryReason(memory, "cannot encode a strip");
      return;
    }
  }
  // No directory is written; the places of the strips come from the open handle. Both arrays
  // belong to libtiff and last only as long as `tif`, so sizes and bytes are copied out before
  // this returns.
  std::uint64_t* offsets = nullptr;
  std::uint64_t* counts = nullptr;
  if (!TIFFGetField(tif.tif, TIFFTAG_STRIPOFFSETS, &offsets) ||
      !TIFFGetField(tif.tif, TIFFTAG_STRIPBYTECOUNTS, &counts)) {
    failed = true;
    error = "cannot find the encoded strips";
    return;
  }
  sizes_.assign(counts, counts + strips);
  std::uint64_t total = 0;
  for (std::uint64_t size : sizes_) total += size;
  encoded_.resize(total);
  std::uint64_t at = 0;
  for (std::uint32_t s = 0; s < strips; ++s) {
    // Packs the strips end to end without the memory file's header. WriteTo finds them again by
    // adding up sizes_ in the same order.
    std::memcpy(encoded_.data() + at, memory.bytes.data() + offsets[s], sizes_[s]);
    at += sizes_[s];
  }
  // Swapping with an empty vector gives the memory back, which clear() would not. The lines are
  // gone afterwards, so a chunk can be encoded once only.
  std::vector<unsigned char>().swap(lines_);
}

// Copies the encoded strips to their page numbers, firstStrip_ onwards, without encoding again;
// the page in `tif` therefore needs the same compression and predictor tags as the layout. After a
// failed Work sizes_ is empty and this returns true with nothing written, so `failed` has to be
// checked first.
bool StripEncodeChunk::WriteTo(TIFF* tif) const {
  std::uint64_t at = 0;
  for (std::uint32_t s = 0; s < sizes_.size(); ++s) {
    const auto size = static_cast<tmsize_t>(sizes_[s]);
    if (TIFFWriteRawStrip(tif, firstStrip_ + s, const_cast<unsigned char*>(encoded_.data() + at),
                          size) != size) {
      return false;
    }
    at += sizes_[s];
  }
  return true;
}

StripDecodeChunk::StripDecodeChunk(const StripLayout& layout, std::uint32_t firstStrip)
    : layout_(layout), firstStrip_(firstStrip), rows_(layout.GroupRows(firstStrip)) {}

// Fetches the group's strips still encoded, so that Work can decode them without touching the
// page's `tif`. All sizes are checked before the buffer is allocated. A false return sets neither
// `failed` nor `error`; the reason is left to the caller.
bool StripDecodeChunk::ReadFrom(TIFF* tif, std::uint64_t maxBytes) {
  const std::uint32_t rps = layout_.rowsPerStrip;
  const std::uint32_t strips = (rows_ + rps - 1) / rps;
  sizes_.resize(strips);
  std::uint64_t total = 0;
  for (std::uint32_t s = 0; s < strips; ++s) {
    sizes_[s] = TIFFRawStripSize64(tif, firstStrip_ + s);
    // The last test compares with what is left of maxBytes, and the min keeps that from wrapping.
    // With maxBytes 100 and 70 already counted, a strip of 40 exceeds the remaining 30 and is
    // refused.
    if (sizes_[s] == 0 || sizes_[s] == static_cast<std::uint64_t>(-1) ||
        sizes_[s] > maxBytes - std::min(maxBytes, total)) {
      return false;
    }
    total += sizes_[s];
  }
  raw_.resize(total);
  std::uint64_t at = 0;
  for (std::uint32_t s = 0; s < strips; ++s) {
    const auto size = static_cast<tmsize_t>(sizes_[s]);
    if (TIFFReadRawStrip(tif, firstStrip_ + s, raw_.data() + at, size) != size) return false;
    at += sizes_[s];
  }
  return true;
}

void StripDecodeChunk::Work() {
  // A memory TIFF of the page's tags that holds the raw strips ...
  MemoryTiff memory;
  {
    Cleanup writing{OpenMemoryTiff(&memory, "w")};
    if (writing.tif == nullptr) {
      failed = true;
      error = memoryReason(memory, "cannot start a memory TIFF");
      return;
    }
    setTags(writing.tif, layout_, rows_);
    std::uint64_t at = 0;
    for (std::uint32_t s = 0; s < sizes_.size(); ++s) {
      const auto size = static_cast<tmsize_t>(sizes_[s]);
      if (TIFFWriteRawStrip(writing.tif, s, raw_.data() + at, size) != size) {
        failed = true;
        error = memoryReason(memory, "cannot hold a strip");
        return;
      }
      at += sizes_[s];
    }
    // Reopening the buffer for reading needs a directory, since that is where the tags and strip
    // offsets are found. The encoder can do without one because it never reopens its buffer.
    if (!TIFFWriteDirectory(writing.tif)) {
      failed = true;
      error = memoryReason(memory, "cannot hold the strips");
      return;
    }
  }
  // The memory TIFF now holds these bytes, so the raw copy is freed before the decoded lines are
  // allocated.
  std::vector<unsigned char>().swap(raw_);
  // ... read back with the page's codec.
  memory.position = 0;
  // The "m" turns off libtiff's memory mapping, so reads go through the handle's own read
  // function.
  Cleanup reading{OpenMemoryTiff(&memory, "rm")};
  if (reading.tif == nullptr) {
    failed = true;
    error = memoryReason(memory, "cannot read the strips");
    return;
  }
  lines_.resize(rows_ * layout_.lineBytes);
  const std::uint32_t rps = layout_.rowsPerStrip;
  for (std::uint32_t s = 0; s < sizes_.size(); ++s) {
    const std::uint32_t rows = std::min(rps, rows_ - s * rps);
    const auto bytes = static_cast<tmsize_t>(rows * layout_.lineBytes);
    unsigned char* target = lines_.data() + std::uint64_t{s} * rps * layout_.lineBytes;
    // Anything but the full count is a failure, so a strip that decodes short never passes as
    // complete lines.
    if (TIFFReadEncodedStrip(reading.tif, s, target, bytes) != bytes) {
      failed = true;
      error = memoryReason(memory, "cannot decode a strip");
      return;
    }
  }
}

}  // namespace fr::codecs
