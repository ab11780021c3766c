// TiffCopy.cpp: a TIFF page's strips or tiles and storage tags copied as
// they are, and the quality of a JPEG-compressed page's tables.
#include "codecs/tiff/TiffCopy.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/Metadata.h"

namespace fr::codecs {
namespace {

// Stored bytes are copied through a buffer of at most this much.
constexpr std::uint64_t kPieceBytes = std::uint64_t{1} << 20;

// Whether both files know `tag` (codec tags exist only for their codec).
bool bothKnow(TIFF* in, TIFF* out, std::uint32_t tag) {
  return TIFFFindField(in, tag, TIFF_ANY) != nullptr &&
         TIFFFindField(out, tag, TIFF_ANY) != nullptr;
}

void copyShort(TIFF* in, TIFF* out, std::uint32_t tag) {
  std::uint16_t value = 0;
  if (TIFFGetField(in, tag, &value)) TIFFSetField(out, tag, value);
}

void copyLong(TIFF* in, TIFF* out, std::uint32_t tag) {
  std::uint32_t value = 0;
  if (bothKnow(in, out, tag) && TIFFGetField(in, tag, &value)) TIFFSetField(out, tag, value);
}

void copyFloats(TIFF* in, TIFF* out, std::uint32_t tag) {
  float* values = nullptr;
  if (TIFFGetField(in, tag, &values) && values != nullptr) TIFFSetField(out, tag, values);
}

}  // namespace

void CopyStorageTags(TIFF* in, TIFF* out) {
  // The compression first: its codec brings the tags that belong to it.
  copyShort(in, out, TIFFTAG_COMPRESSION);
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  if (TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &width)) TIFFSetField(out, TIFFTAG_IMAGEWIDTH, width);
  if (TIFFGetField(in, TIFFTAG_IMAGELENGTH, &height)) {
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, height);
  }
  for (const std::uint32_t tag :
       {TIFFTAG_BITSPERSAMPLE, TIFFTAG_SAMPLESPERPIXEL, TIFFTAG_PHOTOMETRIC, TIFFTAG_PLANARCONFIG,
        TIFFTAG_FILLORDER, TIFFTAG_SAMPLEFORMAT, TIFFTAG_INKSET, TIFFTAG_THRESHHOLDING,
        TIFFTAG_MINSAMPLEVALUE, TIFFTAG_MAXSAMPLEVALUE, TIFFTAG_YCBCRPOSITIONING}) {
    copyShort(in, out, tag);
  }
  if (bothKnow(in, out, TIFFTAG_PREDICTOR)) copyShort(in, out, TIFFTAG_PREDICTOR);
  copyLong(in, out, TIFFTAG_T4OPTIONS);
  copyLong(in, out, TIFFTAG_T6OPTIONS);
  std::uint16_t count = 0;
  std::uint16_t* types = nullptr;
  if (TIFFGetField(in, TIFFTAG_EXTRASAMPLES, &count, &types) && types != nullptr) {
    TIFFSetField(out, TIFFTAG_EXTRASAMPLES, count, types);
  }
  std::uint16_t inks = 0;
  const char* names = nullptr;
  if (TIFFGetField(in, TIFFTAG_NUMBEROFINKS, &inks) && TIFFGetField(in, TIFFTAG_INKNAMES, &names) &&
      names != nullptr) {
    // libtiff has checked that the names hold as many strings as inks.
    std::size_t length = 0;
    for (std::uint16_t i = 0; i < inks; ++i) length += std::strlen(names + length) + 1;
    TIFFSetField(out, TIFFTAG_INKNAMES, static_cast<std::uint16_t>(length), names);
  }
  std::uint16_t horizontal = 0;
  std::uint16_t vertical = 0;
  if (TIFFGetField(in, TIFFTAG_YCBCRSUBSAMPLING, &horizontal, &vertical)) {
    TIFFSetField(out, TIFFTAG_YCBCRSUBSAMPLING, horizontal, vertical);
  }
  copyFloats(in, out, TIFFTAG_YCBCRCOEFFICIENTS);
  copyFloats(in, out, TIFFTAG_REFERENCEBLACKWHITE);
  std::uint16_t* red = nullptr;
  std::uint16_t* green = nullptr;
  std::uint16_t* blue = nullptr;
  if (TIFFGetField(in, TIFFTAG_COLORMAP, &red, &green, &blue) && red != nullptr) {
    TIFFSetField(out, TIFFTAG_COLORMAP, red, green, blue);
  }
  std::uint32_t tableBytes = 0;
  void* tables = nullptr;
  if (bothKnow(in, out, TIFFTAG_JPEGTABLES) &&
      TIFFGetField(in, TIFFTAG_JPEGTABLES, &tableBytes, &tables) && tables != nullptr) {
    TIFFSetField(out, TIFFTAG_JPEGTABLES, tableBytes, tables);
  }
  if (TIFFIsTiled(in)) {
    std::uint32_t tileWidth = 0;
    std::uint32_t tileHeight = 0;
    TIFFGetField(in, TIFFTAG_TILEWIDTH, &tileWidth);
    TIFFGetField(in, TIFFTAG_TILELENGTH, &tileHeight);
    TIFFSetField(out, TIFFTAG_TILEWIDTH, tileWidth);
    TIFFSetField(out, TIFFTAG_TILELENGTH, tileHeight);
  } else {
    std::uint32_t rowsPerStrip = 0;
    TIFFGetFieldDefaulted(in, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
  }
}

bool StoredDataBytes(TIFF* in, std::uint64_t fileBytes, std::uint64_t* bytes) {
  *bytes = 0;
  const bool tiled = TIFFIsTiled(in) != 0;
  const std::uint32_t pieces = tiled ? TIFFNumberOfTiles(in) : TIFFNumberOfStrips(in);
  for (std::uint32_t p = 0; p < pieces; ++p) {
    const std::uint64_t offset = TIFFGetStrileOffset(in, p);
    const std::uint64_t count = TIFFGetStrileByteCount(in, p);
    if (count != 0 && (offset > fileBytes || count > fileBytes - offset)) return false;
    *bytes += count;
  }
  return true;
}

bool CopyStoredData(TIFF* in, std::FILE* file, std::uint64_t fileBytes, TIFF* out,
                    std::string* error) {
  const bool tiled = TIFFIsTiled(in) != 0;
  const char* kind = tiled ? "tile " : "strip ";
  const std::uint32_t pieces = tiled ? TIFFNumberOfTiles(in) : TIFFNumberOfStrips(in);
  std::vector<unsigned char> buffer;
  for (std::uint32_t p = 0; p < pieces; ++p) {
    const std::uint64_t offset = TIFFGetStrileOffset(in, p);
    const std::uint64_t count = TIFFGetStrileByteCount(in, p);
    if (count == 0) continue;  // a sparse strip stays without data
    if (offset > fileBytes || count > fileBytes - offset) {
      *error = "corrupt or truncated TIFF: " + std::string(kind) + std::to_string(p) +
               " runs past the end of the file";
      return false;
    }
    // libtiff appends the pieces of one strip or tile to it in order.
    for (std::uint64_t done = 0; done < count;) {
      const std::uint64_t bytes = std::min(kPieceBytes, count - done);
      buffer.resize(static_cast<std::size_t>(bytes));
      if (std::fseek(file, static_cast<long>(offset + done), SEEK_SET) != 0 ||
          std::fread(buffer.data(), 1, buffer.size(), file) != buffer.size()) {
        *error = "cannot read " + std::string(kind) + std::to_string(p) + " of the input";
        return false;
      }
      const tmsize_t size = static_cast<tmsize_t>(bytes);
      const tmsize_t written = tiled ? TIFFWriteRawTile(out, p, buffer.data(), size)
                                     : TIFFWriteRawStrip(out, p, buffer.data(), size);
      if (written != size) {
        *error = "cannot write " + std::string(kind) + std::to_string(p);
        return false;
      }
      done += bytes;
    }
  }
  return true;
}

namespace {

// The quality of the luma table among the markers at `b` (JPEG tables, or
// the start of a strip's own JPEG stream); 0 when none comes before the
// scan.
int markersQuality(const unsigned char* b, std::uint64_t bytes) {
  // Where each coefficient of a table, stored in zigzag order, sits in the
  // 8 x 8 block.
  static const unsigned char kNatural[64] = {
      0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
      41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
      30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
  std::uint64_t at = 0;
  // Markers: SOI and EOI stand alone; the others carry a 2-byte length.
  while (at + 4 <= bytes) {
    if (b[at] != 0xFF) return 0;
    const unsigned marker = b[at + 1];
    if (marker == 0xD8 || marker == 0xFF) {
      at += marker == 0xD8 ? 2 : 1;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) return 0;
    const std::uint64_t length = (std::uint64_t{b[at + 2]} << 8) | b[at + 3];
    if (length < 2 || at + 2 + length > bytes) return 0;
    if (marker == 0xDB) {
      std::uint64_t t = at + 4;
      const std::uint64_t end = at + 2 + length;
      while (t < end) {
        const unsigned precision = b[t] >> 4;
        const unsigned id = b[t] & 15;
        const std::uint64_t entryBytes = precision != 0 ? 2 : 1;
        if (t + 1 + 64 * entryBytes > end) return 0;
        if (id == 0) {
          std::uint16_t table[64];
          for (unsigned k = 0; k < 64; ++k) {
            const unsigned char* e = b + t + 1 + k * entryBytes;
            table[kNatural[k]] = static_cast<std::uint16_t>(
                precision != 0 ? (unsigned{e[0]} << 8) | e[1] : unsigned{e[0]});
          }
          return EstimateJpegQuality(table);
        }
        t += 1 + 64 * entryBytes;
      }
    }
    at += 2 + length;
  }
  return 0;
}

}  // namespace

int TiffJpegQuality(TIFF* tif) {
  std::uint32_t bytes = 0;
  void* data = nullptr;
  if (TIFFFindField(tif, TIFFTAG_JPEGTABLES, TIFF_ANY) != nullptr &&
      TIFFGetField(tif, TIFFTAG_JPEGTABLES, &bytes, &data) && data != nullptr) {
    const int quality = markersQuality(static_cast<const unsigned char*>(data), bytes);
    if (quality != 0) return quality;
  }
  // Without tables of the page, each strip or tile carries its own: the
  // first one's head says it.
  const std::uint64_t stored = TIFFGetStrileByteCount(tif, 0);
  if (stored == 0) return 0;
  std::vector<unsigned char> head(static_cast<std::size_t>(std::min<std::uint64_t>(stored, 4096)));
  const tmsize_t size = static_cast<tmsize_t>(head.size());
  const tmsize_t got = TIFFIsTiled(tif) ? TIFFReadRawTile(tif, 0, head.data(), size)
                                        : TIFFReadRawStrip(tif, 0, head.data(), size);
  return got > 0 ? markersQuality(head.data(), static_cast<std::uint64_t>(got)) : 0;
}

}  // namespace fr::codecs
