// FuzzReaders.cpp: file bytes to the command-line tool's image readers
// (every format of the build's format table, Formats.h), through the codec
// library's own reader API.
//
// The reader is the one the file's first bytes name, as the tool chooses
// it; bytes that name none go to the reader that the first byte picks among
// the table's rows, so every reader's refusals are explored too. Pages are read in strips, up to
// four pages; a page of more than 100 × 100 pixels is described but not
// read, so that the fuzzer explores headers and decoding, not allocation.
//
// The same bytes go to the header probe of `info` first, as a file that
// the reader refuses would.
//
// A page's EXIF block is laid out again by the TIFF writer, on a page of
// one pixel, so that blocks from JPEG and PNG files reach that code too
// (in a build that holds TIFF).
//
// Invariants: no crash, no sanitizer report, no leak (LeakSanitizer), and a
// reader that answers true hands over exactly the lines asked for.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "codecs/Formats.h"
#include "codecs/ImageFile.h"

namespace {

using fr::codecs::ImageReader;

const fr::codecs::FormatDescriptor& formatFor(const std::uint8_t* data, std::size_t size) {
  const fr::codecs::FormatDescriptor* named = fr::codecs::FindFormatByMagic(data, size);
  if (named != nullptr) return *named;
  const std::vector<fr::codecs::FormatDescriptor>& rows = fr::codecs::Formats();
  return rows[data[0] % rows.size()];
}

std::FILE* scratchFile(const std::uint8_t* data, std::size_t size) {
  std::FILE* file = std::tmpfile();
  fuzz::Require(file != nullptr, "a scratch file");
  fuzz::Require(std::fwrite(data, 1, size, file) == size && std::fflush(file) == 0,
                "the scratch file holds the input");
  std::rewind(file);
  return file;
}

void rewriteExif(const fr::codecs::PageInfo& page) {
  if (page.metadata.exif.empty() ||
      fr::codecs::FindFormat(fr::codecs::FileFormat::kTiff) == nullptr) {
    return;
  }
  fr::codecs::PageInfo one;
  one.width = one.height = 1;
  one.mode = fr::codecs::PixelMode::kRgb;
  one.metadata.exif = page.metadata.exif;
  std::FILE* out = std::tmpfile();
  fuzz::Require(out != nullptr, "a scratch file");
  {
    const std::unique_ptr<fr::codecs::ImageWriter> writer =
        fr::codecs::NewImageWriter(fr::codecs::FileFormat::kTiff, out, fr::codecs::WriteOptions());
    const unsigned char pixel[3] = {200, 100, 50};
    std::string note;
    std::string error;
    fuzz::Require(writer->StartPage(one, &note, &error) && writer->WriteLines(pixel, 1, &error) &&
                      writer->FinishPage(&error) && writer->Finish(&error),
                  "a one-pixel page with any EXIF block is written");
  }
  std::fclose(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > fuzz::kMaxInput) return 0;
  const fr::codecs::FormatDescriptor& row = formatFor(data, size);
  const fr::codecs::FileFormat format = row.format;
  std::string error;
  fr::codecs::ImageProbe probe;
  if (row.probe != nullptr) {
    fr::codecs::ProbeImageStream(scratchFile(data, size), format, "fuzz.tif", &probe, &error);
  }
  const std::unique_ptr<ImageReader> reader = fr::codecs::OpenImageStream(
      scratchFile(data, size), format, "fuzz.tif", &error);  // owns the file
  if (reader == nullptr) return 0;
  const std::uint32_t pages = reader->PageCount() < 4 ? reader->PageCount() : 4;
  for (std::uint32_t page = 0; page < pages; ++page) {
    fr::codecs::PageInfo info;
    if (!reader->StartPage(page, &info, &error)) break;
    rewriteExif(info);
    if (static_cast<std::uint64_t>(info.width) * info.height > fuzz::kMaxPixels) break;
    const std::uint64_t lineBytes = fr::codecs::LineBytes(info.mode, info.width);
    constexpr std::uint32_t kStrip = 7;
    std::vector<unsigned char> lines(static_cast<std::size_t>(lineBytes * kStrip) + 1, 0xCD);
    bool ok = true;
    for (std::uint32_t y = 0; ok && y < info.height; y += kStrip) {
      const std::uint32_t count = info.height - y < kStrip ? info.height - y : kStrip;
      ok = reader->ReadLines(lines.data(), count, &error);
      // The byte after the lines asked for is never written.
      fuzz::Require(lines[static_cast<std::size_t>(lineBytes * kStrip)] == 0xCD,
                    "ReadLines writes only the lines asked for");
    }
    if (!ok) break;
  }
  return 0;
}
