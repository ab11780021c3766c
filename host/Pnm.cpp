// Pnm.cpp: bitmap records from and to the codecs' PNM reader and writer.
#include "host/Pnm.h"

#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "codecs/pnm/Pnm.h"
#include "host/Records.h"
#include "platform/SafeFile.h"

namespace fr::host {
namespace {

using codecs::PageInfo;
using codecs::PixelMode;

// A null or zero-sized buffer means the caller wants no message. Otherwise snprintf cuts the text
// to errorSize and still ends it with a null character.
void setError(char* error, std::size_t errorSize, const char* path, const std::string& reason) {
  if (error == nullptr || errorSize == 0) return;
  std::snprintf(error, errorSize, "%s: %s", path, reason.c_str());
}

// Must agree with the format-to-mode choice in describe, so that a loaded record is saved in the
// same PNM kind it came from.
std::int32_t formatOf(const PageInfo& page) {
  switch (page.mode) {
    case PixelMode::kRgb:
      return bfRGB;
    case PixelMode::kGray:
      return bfGray;
    case PixelMode::kBilevel:
      return bfBW;
    case PixelMode::kRgb16:  // never delivered: the host's reader refuses 16-bit samples
      break;
  }
  return bfRGB;
}

// The record's 1-bit lines keep a set bit for white; the page's sense is
// turned to that (the codec clears the fill bits).
void toRecordSense(const PageInfo& page, unsigned char* line) {
  // Only bilevel pages can need turning. A page whose set bit already means white is left as it
  // is, since inverting it would swap black and white.
  if (page.mode == PixelMode::kBilevel && page.minIsWhite) {
    codecs::InvertSamples(page.mode, line, page.width);
  }
}

// Works from cheap checks to costly ones: the page header first, then the size, then the memory,
// then the lines one at a time. The caller gets either a complete record or null, never a partly
// read image.
BitmapData* loadPnm(const char* path, std::uint32_t resolution, char* error,
                    std::size_t errorSize) {
  std::string reason;
  const std::unique_ptr<codecs::ImageReader> reader = codecs::OpenPnmFile(path, &reason);
  PageInfo page;
  // A null reader ends the test before StartPage is called, and both ways of failing leave their
  // account in the same reason string.
  if (reader == nullptr || !reader->StartPage(0, &page, &reason)) {
    setError(error, errorSize, path, reason);
    return nullptr;
  }
  const std::int32_t format = formatOf(page);
  // Below the codecs' limits (2^20 × 2^22), so these products stay in 64 bits.
  const std::uint64_t stride = DefaultStride(format, page.width);
  // This keeps NewRecord's precondition and lets the stride fit its 32-bit field. For example, an
  // RGB page of 30000 x 30000 has a stride of 90000 and needs 2,700,000,000 bytes, more than
  // 2,147,483,647, so it is refused before anything is allocated.
  if (stride * page.height > kMaxPixelBytes) {
    setError(error, errorSize, path,
             "image of " + std::to_string(page.width) + " x " + std::to_string(page.height) +
                 " pixels is too large");
    return nullptr;
  }
  BitmapData* record =
      NewRecord(page.width, page.height, format, static_cast<std::uint32_t>(stride), resolution);
  if (record == nullptr) {
    setError(error, errorSize, path, "not enough memory");
    return nullptr;
  }
  for (std::uint32_t y = 0; y < page.height; ++y) {
    // The stride is 64 bits wide here, so the offset is computed without 32-bit wrapping. Lines
    // start at multiples of the stride, which may leave padding bytes after each line; these stay
    // zero from the allocation.
    unsigned char* line = record->pixels + y * stride;
    if (!reader->ReadLines(line, 1, &reason)) {
      // The record is still owned here, so it has to be released before null is returned.
      FreeRecord(record);
      setError(error, errorSize, path, reason);
      return nullptr;
    }
    toRecordSense(page, line);
  }
  return record;
}

// The page that the record makes: its 1-bit lines with a set bit for
// white, so 0 is black as in gray.
bool describe(const BitmapData& record, PageInfo* page, std::string* reason) {
  // The format is taken once, so the check, the mode and the line size all rest on the same value.
  const std::int32_t format = record.format;
  if (format != bfRGB && format != bfGray && format != bfBW) {
    *reason = "format " + std::to_string(format) +
              " cannot be saved as PNM (only 3 RGB, 5 gray and 6 black and white)";
    return false;
  }
  page->width = record.width;
  page->height = record.height;
  page->mode = format == bfRGB    ? PixelMode::kRgb
               : format == bfGray ? PixelMode::kGray
                                  : PixelMode::kBilevel;
  page->minIsWhite = false;
  const std::uint64_t lineBytes = BitmapData::lineBytesOf(format, record.width);
  const std::int32_t stride = record.stride;
  // A negative stride is ruled out before the cast, because as an unsigned 64-bit number it would
  // look huge and pass the comparison. An RGB line of 5 pixels has 15 bytes, so a stride of 16
  // passes and 12 is refused. An image without lines or without line bytes needs no pixel memory.
  if (record.height != 0 && lineBytes != 0 &&
      (record.pixels == nullptr || stride < 0 || static_cast<std::uint64_t>(stride) < lineBytes)) {
    *reason = "the bitmap's lines do not fit in its stride";
    return false;
  }
  return true;
}

// Only names that say PNM, or say nothing, are written as PNM.
bool checkName(const char* path, std::string* reason) {
  codecs::FileFormat named = codecs::FileFormat::kPnm;
  const std::string name(path);
  // Only the last path component counts, so a dot in a folder name is not taken for an extension:
  // "scans.v2/page" gives "page", which has none.
  const std::size_t slash = name.find_last_of("/\\");
  const std::string file = slash == std::string::npos ? name : name.substr(slash + 1);
  // A single dot at the very start, as in ".scan", marks a hidden name and not an extension.
  if (file.find('.') == std::string::npos || file.find_last_of('.') == 0) return true;
  if (codecs::FormatFromExtension(file, &named) && named == codecs::FileFormat::kPnm) return true;
  *reason = "SaveBitmap writes binary PNM only; name the file .ppm, .pgm, .pbm or .pnm";
  return false;
}

// Lines are handed over one by one because the record's stride may be longer than the line bytes
// that the writer expects.
bool writeLines(const BitmapData& record, const PageInfo& page, std::FILE* file,
                std::string* reason) {
  const std::unique_ptr<codecs::ImageWriter> writer = codecs::NewPnmWriter(file);
  std::string note;
  if (!writer->StartPage(page, &note, reason)) return false;
  for (std::uint32_t y = 0; y < page.height; ++y) {
    // Without the widening, the product would be taken in 32 bits and could wrap.
    const unsigned char* line = record.pixels + y * static_cast<std::uint64_t>(record.stride);
    if (!writer->WriteLines(line, 1, reason)) return false;
  }
  return writer->FinishPage(reason) && writer->Finish(reason);
}

// The steps stop at the first failure, and their order matters: the record and the name are
// checked before the target is opened, and Commit is reached only after the writer has finished
// the page and the file.
bool savePnm(const BitmapData& record, const char* path, char* error, std::size_t errorSize) {
  PageInfo page;
  std::string reason;
  platform::SafeFile out;
  const bool saved = describe(record, &page, &reason) && checkName(path, &reason) &&
                     out.Open(path, true, &reason) &&
                     writeLines(record, page, out.Stream(), &reason) && out.Commit(&reason);
  if (!saved) setError(error, errorSize, path, reason);
  return saved;
}

}  // namespace

// An exception leaving a noexcept function would end the process, so it is turned into a null
// result here.
BitmapData* LoadPnm(const char* path, std::uint32_t resolution, char* error,
                    std::size_t errorSize) noexcept {
  try {
    return loadPnm(path, resolution, error, errorSize);
  } catch (const std::exception&) {
    setError(error, errorSize, path, "not enough memory");
    return nullptr;
  }
}

bool SavePnm(const BitmapData& record, const char* path, char* error,
             std::size_t errorSize) noexcept {
  try {
    return savePnm(record, path, error, errorSize);
  } catch (const std::exception&) {
    setError(error, errorSize, path, "not enough memory");
    return false;
  }
}

}  // namespace fr::host
