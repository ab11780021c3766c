// Each format's reader and writer in process: pages of every layout written
// and read back with their resolution and profile, files that the readers
// refuse with their reasons, the writers' limits, and the JPEG writer's
// copy of an unchanged input.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "codecs/ImageFile.h"
#include "testing/ImageFixtures.h"
#include "testing/ScratchDir.h"

namespace {

namespace codecs = fr::codecs;
using codecs::FileFormat;
using codecs::PixelMode;
using fixtures::ScratchDir;

// A page of `mode` with samples that vary across it.
std::vector<unsigned char> patternLines(PixelMode mode, std::uint32_t width, std::uint32_t height) {
  // The buffer holds whole lines of LineBytes each, the layout that WriteLines takes and ReadLines
  // fills.
  std::vector<unsigned char> lines(codecs::LineBytes(mode, width) * height);
  // 37 is odd, so the values (11, 48, 85 and so on, modulo 256) repeat only after 256 bytes.
  // Neighbouring bytes differ, and a shifted or swapped line shows up in the comparison.
  for (std::size_t i = 0; i < lines.size(); ++i) lines[i] = static_cast<unsigned char>(i * 37 + 11);
  // A bilevel line whose width is no multiple of 8 ends in unused bits. They are cleared so that a
  // byte-for-byte comparison does not depend on what a format does with them.
  if (mode == PixelMode::kBilevel && width % 8 != 0) {
    const std::size_t line = codecs::LineBytes(mode, width);
    for (std::uint32_t y = 0; y < height; ++y) {
      // Keeps the top width % 8 bits of the line's last byte. For width 21 that is 5 bits: 0xFF00
      // >> 5 is 0x07F8, cut to 0xF8.
      lines[y * line + line - 1] &= static_cast<unsigned char>(0xFF00u >> (width % 8));
    }
  }
  return lines;
}

// Writes one page; false with *error when the writer refuses it.
bool writePage(const std::string& path, FileFormat format, const codecs::PageInfo& info,
               const std::vector<unsigned char>& lines, const codecs::WriteOptions& options,
               std::string* error, std::unique_ptr<codecs::ImageWriter>* keep = nullptr) {
  // Mode "w" empties an existing file, which matters because several tests write to the same path
  // again and again.
  std::FILE* file = std::fopen(path.c_str(), "w+b");
  if (file == nullptr) {
    *error = "cannot create " + path;
    return false;
  }
  // The writer uses `file` but does not close it; writePage does. On each path the writer is
  // destroyed after fclose, so its destructor must not touch the file.
  std::unique_ptr<codecs::ImageWriter> writer = codecs::NewImageWriter(format, file, options);
  std::string note;
  // The && chain keeps the required order and stops at the first step that fails, so *error holds
  // that step's reason.
  bool ok = writer->StartPage(info, &note, error) &&
            writer->WriteLines(lines.data(), info.height, error) && writer->FinishPage(error);
  // With `keep`, the writer is told that the pixels are those of the source before Finish, where
  // it may copy the source instead. Ownership moves to the caller first, so the caller holds the
  // writer even if Finish fails; after an earlier failure *keep is left as it was.
  if (ok && keep != nullptr) {
    *keep = std::move(writer);
    (*keep)->SourceUnchanged();
    ok = (*keep)->Finish(error);
  } else if (ok) {
    ok = writer->Finish(error);
  }
  // Closed on success and failure alike, and before returning, so buffered bytes are on disk when
  // the caller reads the file back.
  std::fclose(file);
  return ok;
}

// One combination to write and read back; minIsWhite is what the page is written with, not
// necessarily what the reader reports.
struct Layout {
  FileFormat format;
  PixelMode mode;
  bool minIsWhite;
  // True when the samples must come back byte for byte. JPEG changes them, so for it the test
  // compares only the page's description.
  bool lossless;
};

TEST(CodecTest, EveryLayoutComesBackWithItsResolutionAndProfile) {
  const Layout layouts[] = {
      {FileFormat::kTiff, PixelMode::kRgb, false, true},
      {FileFormat::kTiff, PixelMode::kGray, true, true},
      {FileFormat::kTiff, PixelMode::kBilevel, true, true},
      {FileFormat::kTiff, PixelMode::kRgb16, false, true},
      {FileFormat::kPng, PixelMode::kRgb, false, true},
      {FileFormat::kPng, PixelMode::kGray, false, true},
      {FileFormat::kPng, PixelMode::kBilevel, false, true},
      {FileFormat::kPng, PixelMode::kRgb16, false, true},
      {FileFormat::kJpeg, PixelMode::kRgb, false, false},
      {FileFormat::kJpeg, PixelMode::kGray, false, false},
      {FileFormat::kPnm, PixelMode::kRgb, false, true},
      {FileFormat::kPnm, PixelMode::kBilevel, true, true},
  };
  ScratchDir dir;
  for (const Layout& l : layouts) {
    const std::string name = std::string(codecs::FormatName(l.format)) + " " +
                             codecs::ModeName(l.mode) + (l.minIsWhite ? " min-is-white" : "");
    SCOPED_TRACE(name);
    codecs::PageInfo info;
    // Width 21 leaves a bilevel line with a partly used last byte, and with both sides odd the
    // halved chroma of a colour JPEG has to round up at the right and bottom edges.
    info.width = 21;
    info.height = 9;
    info.mode = l.mode;
    info.minIsWhite = l.minIsWhite;
    info.resolution = {300.0, 300.0, codecs::ResolutionUnit::kInch};
    // An RGB profile fits RGB pages only (libpng leaves it out of a gray one).
    const bool rgb = l.mode == PixelMode::kRgb || l.mode == PixelMode::kRgb16;
    // Gray and bilevel pages keep an empty profile, and the comparison below then expects an empty
    // one back.
    if (rgb) info.iccProfile = fixtures::RgbIccProfile();
    const std::vector<unsigned char> lines = patternLines(l.mode, info.width, info.height);
    // Layouts of one format share a path, so each overwrites the file of the one before; its
    // reader is gone by then.
    const std::string path =
        (dir / ("page" + std::string(codecs::DefaultExtension(l.format)))).string();
    std::string error;
    ASSERT_TRUE(writePage(path, l.format, info, lines, {}, &error)) << error;

    // The last argument accepts 16-bit RGB. Without it the kRgb16 layouts would be refused, as
    // deep.tif is in the next test.
    std::unique_ptr<codecs::ImageReader> reader = codecs::OpenImage(path, &error, true);
    ASSERT_NE(reader, nullptr) << error;
    EXPECT_EQ(reader->Format(), l.format);
    codecs::PageInfo read;
    ASSERT_TRUE(reader->StartPage(0, &read, &error)) << error;
    EXPECT_EQ(read.width, info.width);
    EXPECT_EQ(read.height, info.height);
    EXPECT_EQ(read.mode, l.mode);
    // Our JPEG writer codes colour as YCbCr 4:2:0; nothing else here halves chroma.
    EXPECT_EQ(read.subsampledChroma, l.format == FileFormat::kJpeg && l.mode == PixelMode::kRgb);
    std::vector<unsigned char> back(lines.size());
    ASSERT_TRUE(reader->ReadLines(back.data(), read.height, &error)) << error;
    // A reader may report the opposite polarity from the one written. The samples are then
    // inverted line by line, so that 0 means the same in both buffers before they are compared.
    if (read.minIsWhite != l.minIsWhite) {
      for (std::uint32_t y = 0; y < read.height; ++y) {
        codecs::InvertSamples(l.mode, back.data() + y * codecs::LineBytes(l.mode, read.width),
                              read.width);
      }
    }
    if (l.lossless) {
      EXPECT_EQ(back, lines);
    }
    // PNM has no place for a resolution or a profile, so neither is expected from it.
    if (l.format != FileFormat::kPnm) {
      // PNG stores whole pixels per metre: 300 dpi becomes 11811, which is 299.9994 dpi on the way
      // back. The value must be rounded, as cutting it off would give 299.
      EXPECT_EQ(read.resolution.DotsPerInch(), 300u);
      EXPECT_EQ(read.iccProfile, info.iccProfile);
    }
  }
}

// `file` is a name inside the scratch directory and `reason` the whole message, compared word for
// word.
struct Refused {
  const char* name;
  std::string file;
  std::string reason;
};

TEST(CodecTest, ReadersRefuseWhatTheyWouldLoseWithTheirReason) {
  ScratchDir dir;
  fixtures::PngImage deep;
  deep.width = 3;
  deep.height = 2;
  deep.colourType = 0;  // gray
  deep.depth = 16;
  // 3 pixels by 2 lines at 2 bytes per gray sample.
  deep.data.assign(3 * 2 * 2, 0);
  fixtures::WritePng(dir / "deep.png", deep);
  fixtures::PngImage rgba;
  rgba.width = 2;
  rgba.height = 1;
  rgba.colourType = 6;
  // Two RGBA pixels with alpha 255 and 128. Only the second is not fully opaque, hence the "1
  // pixels" in the expected message.
  rgba.data = {1, 2, 3, 255, 4, 5, 6, 128};
  fixtures::WritePng(dir / "rgba.png", rgba);
  fixtures::TiffPage cmyk;
  cmyk.width = 2;
  cmyk.height = 2;
  cmyk.samples = 4;
  cmyk.photometric = 5;  // separated
  cmyk.data.assign(16, 0);
  fixtures::WriteTiff(dir / "cmyk.tif", {cmyk});
  // Starts as a copy of the CMYK page and keeps its 2 by 2 size. Samples, photometric, depth and
  // data must all be replaced, the data with 6 bytes per pixel.
  fixtures::TiffPage wide = cmyk;
  wide.samples = 3;
  wide.photometric = 2;
  wide.bits = 16;
  wide.data.assign(2 * 2 * 6, 0);
  fixtures::WriteTiff(dir / "deep.tif", {wide});
  const std::string deep16 =
      "16 bits per sample are not supported; defringe filters 8-bit samples and will not reduce "
      "them";
  const Refused cases[] = {
      {"16-bit gray PNG", "deep.png", deep16},
      {"transparent PNG", "rgba.png",
       "has transparency (1 pixels not fully opaque), which defringe would lose; flatten the "
       "image onto its background (or remove the alpha channel) first"},
      // The fixture marks a fourth sample as alpha: its check comes first.
      {"CMYK TIFF with an alpha sample", "cmyk.tif",
       "has an alpha channel that cannot be checked (not 8-bit RGB or gray, or in planes); "
       "remove the alpha channel first"},
      {"16-bit RGB TIFF without AcceptRgb16", "deep.tif", deep16},
  };
  // The refusal may come from OpenImage, which then returns null, or from StartPage. Both leave
  // the reason in `error`, so the last check holds for either.
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    std::unique_ptr<codecs::ImageReader> reader =
        codecs::OpenImage((dir / c.file).string(), &error);
    codecs::PageInfo info;
    if (reader != nullptr) {
      EXPECT_FALSE(reader->StartPage(0, &info, &error));
    }
    EXPECT_EQ(error, c.reason);
  }
}

TEST(CodecTest, WritersRefusePagesTheirFormatCannotHold) {
  ScratchDir dir;
  codecs::PageInfo wide;
  wide.width = 4;
  wide.height = 2;
  wide.mode = PixelMode::kRgb16;
  std::string error;
  // The page and its data fit each other, so the depth is the only ground for refusal.
  EXPECT_FALSE(writePage((dir / "a.jpg").string(), FileFormat::kJpeg, wide,
                         patternLines(wide.mode, 4, 2), {}, &error));
  EXPECT_EQ(error, "JPEG holds 8 bits per sample, not a 16-bit page");
  std::string why;
  codecs::PageInfo tall;
  tall.width = 10;
  // JPEG stores each side in 16 bits, so 65535 is its limit and 70000 lines are too many; PNG and
  // TIFF have 32 bits for the height.
  tall.height = 70000;
  EXPECT_FALSE(codecs::FormatHoldsPage(FileFormat::kJpeg, tall, &why));
  EXPECT_TRUE(codecs::FormatHoldsPage(FileFormat::kPng, tall, &why));
  EXPECT_TRUE(codecs::FormatHoldsPage(FileFormat::kTiff, tall, &why));
}

// writePage calls SourceUnchanged for each case because it is given a writer to keep. What decides
// between copying and encoding is therefore the source named in the options.
TEST(CodecTest, TheJpegWriterCopiesAnUnchangedJpegSourceAndOnlyThat) {
  ScratchDir dir;
  fixtures::JpegImage jpeg;
  jpeg.width = 16;
  jpeg.height = 8;
  // The same pixels go into the JPEG, the PPM and the page handed to the writer, so the cases
  // differ in their source alone.
  jpeg.data = fixtures::SampleRgb(16, 8, 300);
  fixtures::WriteJpeg(dir / "in.jpg", jpeg);
  fixtures::WritePpm(dir / "in.ppm", 16, 8, jpeg.data);
  const std::vector<unsigned char> input = fixtures::ReadBytes(dir / "in.jpg");
  codecs::PageInfo info;
  info.width = 16;
  info.height = 8;
  struct Case {
    const char* name;
    FileFormat sourceFormat;
    std::string sourcePath;
    bool copies;
  };
  const Case cases[] = {
      {"JPEG source", FileFormat::kJpeg, (dir / "in.jpg").string(), true},
      {"PNM source", FileFormat::kPnm, (dir / "in.ppm").string(), false},
      {"no source", FileFormat::kJpeg, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    codecs::WriteOptions options;
    options.source.format = c.sourceFormat;
    options.source.path = c.sourcePath;
    std::unique_ptr<codecs::ImageWriter> writer;
    std::string error;
    const std::string out = (dir / "out.jpg").string();
    ASSERT_TRUE(writePage(out, FileFormat::kJpeg, info, jpeg.data, options, &error, &writer))
        << error;
    // Asked after Finish, since the choice to copy is carried out there.
    EXPECT_EQ(writer->CopiedSource(), c.copies);
    // Works both ways: a copy must equal in.jpg byte for byte, and an encoded file must differ
    // from it, so a copy made by mistake is caught even if CopiedSource denies it.
    EXPECT_EQ(fixtures::ReadBytes(out) == input, c.copies);
    EXPECT_EQ(fixtures::ReadJpeg(out).width, 16u);
  }
  // A source that has gone by Finish fails the file, not quietly.
  codecs::WriteOptions options;
  // gone.jpg is never created, which stands for an input removed during the run. The writer must
  // not fall back to encoding the pixels it was given.
  options.source.format = FileFormat::kJpeg;
  options.source.path = (dir / "gone.jpg").string();
  std::unique_ptr<codecs::ImageWriter> writer;
  std::string error;
  EXPECT_FALSE(writePage((dir / "out2.jpg").string(), FileFormat::kJpeg, info, jpeg.data, options,
                         &error, &writer));
  // rfind with position 0 tests for a prefix; the rest of the message is left open and printed on
  // failure.
  EXPECT_EQ(error.rfind("cannot read the input again: ", 0), 0u) << error;
}

}  // namespace
