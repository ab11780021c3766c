// Scanned PDFs through the tool: each colour image filtered as the same
// image on its own is, with its own filter; every other byte of the
// document's structure kept (the text layer, other images, encryption); a
// document that needs a password refused; one with nothing to change copied.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "codecs/ImageFile.h"
#include "testing/ImageFixtures.h"

namespace {

namespace codecs = fr::codecs;
namespace fs = std::filesystem;
using fixtures::RunDefringe;
using fixtures::ScratchDir;

// The size goes with kDraw: 500 pixels over 120 / 72 inch and 300 pixels over 72 / 72 inch are
// both 300 per inch. Change one and the other has to follow, as do the 300 given to SampleRgb and
// to --dpi.
constexpr std::uint32_t kWidth = 500;
constexpr std::uint32_t kHeight = 300;
// Drawn at 120 x 72 points: 300 pixels per inch.
constexpr const char* kDraw = "q 120 0 0 72 36 600 cm /Im0 Do Q\n";
// Text rendering mode 3 ("3 Tr") neither fills nor strokes the glyphs, so this is the hidden text
// of a scanned page. It is part of what structureOf compares.
constexpr const char* kText = "BT 3 Tr /F1 12 Tf 36 580 Td (The fringe is gone) Tj ET\n";

// A string rather than a vector, so that callers can search the bytes as well as compare them. The
// iterator pair keeps zero bytes, which a C string would end at.
std::string bytesOf(const fs::path& path) {
  const std::vector<unsigned char> b = fixtures::ReadBytes(path);
  return std::string(b.begin(), b.end());
}

std::string deflate(const std::vector<unsigned char>& data) {
  // compressBound gives the worst-case length; compress2 then overwrites `size` with the length it
  // really used.
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(&out[0]), &size, data.data(),
                      static_cast<uLong>(data.size()), 6),
            Z_OK);
  // Without this cut the stream would end in the unused zero bytes of the bound.
  out.resize(size);
  return out;
}

// PNG rows filtered by "Sub".
std::vector<unsigned char> pngRows(const std::vector<unsigned char>& rgb) {
  std::vector<unsigned char> rows;
  const std::size_t row = std::size_t{kWidth} * 3;
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    // Each row starts with its filter type, 1 for Sub, so a coded row is one byte longer than its
    // 1500 bytes of pixels.
    rows.push_back(1);
    for (std::size_t i = 0; i < row; ++i) {
      // The neighbour is the same channel of the pixel before, three bytes back. The first pixel
      // of a row has none and is stored as it is.
      const unsigned char left = i >= 3 ? rgb[y * row + i - 3] : 0;
      // The difference wraps modulo 256: 200 after 210 is stored as 246, and the decoder's 210 +
      // 246 = 456 wraps back to 200.
      rows.push_back(static_cast<unsigned char>(rgb[y * row + i] - left));
    }
  }
  return rows;
}

// A JPEG file of the pixels, written by the tool's own codec at quality 85.
std::string jpegOf(const fs::path& dir, const std::vector<unsigned char>& rgb) {
  // The file stays in `dir` under this name: the first test also filters it as the reference for
  // the JPEG image.
  const fs::path path = dir / "image.jpg";
  std::FILE* file = std::fopen(path.c_str(), "w+b");
  codecs::WriteOptions options;
  options.jpegQuality = 85;
  std::unique_ptr<codecs::ImageWriter> writer =
      codecs::NewImageWriter(codecs::FileFormat::kJpeg, file, options);
  codecs::PageInfo info;
  info.width = kWidth;
  info.height = kHeight;
  info.resolution = {300, 300, codecs::ResolutionUnit::kInch};
  std::string note, error;
  // The writer's steps in their order. The chain stops at the first that fails, so `error` is
  // still the message of that step when it is printed.
  EXPECT_TRUE(writer->StartPage(info, &note, &error) &&
              writer->WriteLines(rgb.data(), kHeight, &error) && writer->FinishPage(&error) &&
              writer->Finish(&error))
      << error;
  // Closed before it is read back, since bytes still in the stream's buffer would be missing from
  // what bytesOf returns.
  std::fclose(file);
  return bytesOf(path);
}

// A JPEG 2000 file of the pixels, lossless in tiles of 128.
std::string jp2Of(const fs::path& dir, const std::vector<unsigned char>& rgb) {
  const fs::path path = dir / "image.jp2";
  std::FILE* file = std::fopen(path.c_str(), "w+b");
  std::unique_ptr<codecs::ImageWriter> writer =
      codecs::NewImageWriter(codecs::FileFormat::kJp2, file, {});
  codecs::PageInfo info;
  info.width = kWidth;
  info.height = kHeight;
  info.resolution = {300, 300, codecs::ResolutionUnit::kInch};
  info.metadata.jp2.present = true;
  // 500 x 300 is not a multiple of 128, so the image takes 4 x 3 tiles, the last column 116 pixels
  // wide and the last row 44 high: partial tiles are covered too.
  info.metadata.jp2.tileWidth = info.metadata.jp2.tileHeight = 128;
  std::string note, error;
  EXPECT_TRUE(writer->StartPage(info, &note, &error) &&
              writer->WriteLines(rgb.data(), kHeight, &error) && writer->FinishPage(&error) &&
              writer->Finish(&error))
      << error;
  std::fclose(file);
  return bytesOf(path);
}

// How the image is stored in the document. All but kGray hold the RGB samples; kGray holds one
// channel and gives the tool nothing to correct.
enum class Kind { kDct, kJpx, kFlate, kFlatePng, kGray };

// What writePdf is to build. The defaults give a plain, unencrypted document with a Flate image
// drawn once; `rgb` must hold kWidth x kHeight x 3 bytes, because pngRows indexes it by those
// constants.
struct Document {
  Kind kind = Kind::kFlate;
  bool linearized = false;  // with object streams too
  bool drawnTwice = false;  // also at half the size: 600 pixels per inch
  // Takes effect only together with an owner password: writePdf encrypts only when that one is
  // set.
  std::string userPassword;
  std::string ownerPassword;
  std::vector<unsigned char> rgb;
};

// A one-page scanned PDF: the image under an invisible text layer. `coded`:
// the JPEG or JPEG 2000 bytes of a DCT or JPX image.
void writePdf(const fs::path& path, const Document& d, const std::string& coded) {
  QPDF pdf;
  pdf.emptyPDF();
  QPDFObjectHandle image = QPDFObjectHandle::newStream(&pdf);
  // A handle to the stream's own dictionary, so the keys set here end up in the image. The filter,
  // its parameters and the length are left to replaceStreamData below.
  QPDFObjectHandle dict = image.getDict();
  dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
  dict.replaceKey("/Width", QPDFObjectHandle::newInteger(kWidth));
  dict.replaceKey("/Height", QPDFObjectHandle::newInteger(kHeight));
  dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
  dict.replaceKey("/ColorSpace",
                  QPDFObjectHandle::newName(d.kind == Kind::kGray ? "/DeviceGray" : "/DeviceRGB"));
  // Only the DCT and JPX images take their data from `coded`; the others are packed here from
  // d.rgb, so their callers may pass anything.
  switch (d.kind) {
    case Kind::kDct:
      image.replaceStreamData(coded, QPDFObjectHandle::newName("/DCTDecode"),
                              QPDFObjectHandle::newNull());
      break;
    case Kind::kJpx:
      image.replaceStreamData(coded, QPDFObjectHandle::newName("/JPXDecode"),
                              QPDFObjectHandle::newNull());
      break;
    case Kind::kFlate:
      image.replaceStreamData(deflate(d.rgb), QPDFObjectHandle::newName("/FlateDecode"),
                              QPDFObjectHandle::newNull());
      break;
    case Kind::kFlatePng:
      // Predictor 15 says that each row names its own PNG filter in its first byte, as pngRows
      // writes it. Colors and Columns must match the pixels, since the decoder derives the row
      // length from them: 1 + 500 x 3 bytes.
      image.replaceStreamData(
          deflate(pngRows(d.rgb)), QPDFObjectHandle::newName("/FlateDecode"),
          QPDFObjectHandle::parse("<< /Predictor 15 /Colors 3 /Columns " + std::to_string(kWidth) +
                                  " /BitsPerComponent 8 >>"));
      break;
    case Kind::kGray: {
      std::vector<unsigned char> gray(d.rgb.size() / 3);
      // Green stands in for gray: offset 1 of each RGB triple.
      for (std::size_t i = 0; i < gray.size(); ++i) gray[i] = d.rgb[i * 3 + 1];
      image.replaceStreamData(deflate(gray), QPDFObjectHandle::newName("/FlateDecode"),
                              QPDFObjectHandle::newNull());
      break;
    }
  }
  QPDFObjectHandle font = pdf.makeIndirectObject(
      QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
  std::string content = kDraw;
  // 500 pixels over 60 points and 300 over 36 are both 600 per inch, twice the resolution of
  // kDraw.
  if (d.drawnTwice) content += "q 60 0 0 36 36 400 cm /Im0 Do Q\n";
  content += kText;
  QPDFObjectHandle contents = QPDFObjectHandle::newStream(&pdf, content);
  QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
  resources.replaceKey("/XObject", QPDFObjectHandle::parse("<< >>"));
  resources.getKey("/XObject").replaceKey("/Im0", image);
  resources.replaceKey("/Font", QPDFObjectHandle::parse("<< >>"));
  resources.getKey("/Font").replaceKey("/F1", font);
  QPDFObjectHandle page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>");
  page.replaceKey("/Resources", resources);
  page.replaceKey("/Contents", contents);
  QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(page)), false);
  // Both dates start in an old year, so that the first test can tell that each was replaced.
  pdf.getTrailer().replaceKey("/Info",
                              pdf.makeIndirectObject(QPDFObjectHandle::parse(
                                  "<< /Title (A scanned page) /ModDate (D:20200101000000Z) >>")));
  // The packet holds one date as an attribute and one as an element, the two ways XMP may write a
  // property, so a rewrite has to handle both.
  QPDFObjectHandle xmp = QPDFObjectHandle::newStream(
      &pdf,
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF><rdf:Description "
      "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:MetadataDate=\"2020-01-01T00:00:00Z\">"
      "<xmp:ModifyDate>2020-01-01T00:00:00Z</xmp:ModifyDate></rdf:Description></rdf:RDF>"
      "</x:xmpmeta>");
  xmp.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/Metadata"));
  xmp.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/XML"));
  pdf.getRoot().replaceKey("/Metadata", xmp);
  QPDFWriter w(pdf, path.c_str());
  // Keeps the writer from decoding streams, so that the image stays in the filter chosen for the
  // case.
  w.setDecodeLevel(qpdf_dl_none);
  // A fixed document /ID instead of one that differs from run to run.
  w.setStaticID(true);
  if (d.linearized) {
    w.setLinearization(true);
    w.setObjectStreamMode(qpdf_o_generate);
  }
  // An empty user password still encrypts, but the document then opens without one. Some rights
  // are granted and others denied (no extraction, low-resolution printing only), so that lost or
  // reset permissions show in the protection test.
  if (!d.ownerPassword.empty()) {
    w.setR6EncryptionParameters(d.userPassword.c_str(), d.ownerPassword.c_str(), true, false, true,
                                true, true, false, qpdf_r3p_low, true);
  }
  w.write();
}

// The samples of a file's pages (a document's images) as the tool's readers
// hand them out.
std::vector<std::vector<unsigned char>> imagesOf(const fs::path& path) {
  std::vector<std::vector<unsigned char>> images;
  std::string error;
  std::unique_ptr<codecs::ImageReader> reader = codecs::OpenImage(path.string(), &error);
  EXPECT_NE(reader, nullptr) << error;
  // EXPECT_NE does not end the function, so the null reader has to be caught here. The empty
  // result then fails the callers that check the count.
  if (reader == nullptr) return images;
  for (std::uint32_t i = 0; i < reader->PageCount(); ++i) {
    codecs::PageInfo info;
    EXPECT_TRUE(reader->StartPage(i, &info, &error)) << error;
    // The buffer is sized from `info`, so StartPage has to come first for each page.
    std::vector<unsigned char> lines(codecs::LineBytes(info.mode, info.width) * info.height);
    EXPECT_TRUE(reader->ReadLines(lines.data(), info.height, &error)) << error;
    images.push_back(std::move(lines));
  }
  return images;
}

// When the document says it was changed: the information dictionary's
// ModDate and the XMP packet.
std::pair<std::string, std::string> datesOf(const fs::path& path) {
  QPDF pdf;
  pdf.processFile(path.c_str());
  // The decoded packet, whether or not the stream is compressed in the file. It has no terminating
  // zero, hence the explicit size below.
  const std::shared_ptr<Buffer> data = pdf.getRoot().getKey("/Metadata").getStreamData();
  return {pdf.getTrailer().getKey("/Info").getKey("/ModDate").getUTF8Value(),
          std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize())};
}

// The page's content streams and the document's title: the text layer and
// the structure that the filter must not touch.
std::string structureOf(const fs::path& path, const std::string& password = "") {
  QPDF pdf;
  pdf.setSuppressWarnings(true);
  pdf.processFile(path.c_str(), password.c_str());
  std::string text;
  for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
    for (QPDFObjectHandle& c : page.getPageContents()) {
      // Decoded data again: a content stream that is merely packed differently counts as
      // unchanged.
      const std::shared_ptr<Buffer> data = c.getStreamData();
      text.append(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    }
  }
  return text + pdf.getTrailer().getKey("/Info").getKey("/Title").getUTF8Value();
}

// For each way of storing the image, the tool filters the document and the same image as a file of
// its own, and the decoded samples of the two results must be equal.
TEST(PdfToolTest, EachImageIsFilteredAsOnItsOwnAndTheRestIsKept) {
  ScratchDir dir;
  const std::vector<unsigned char> rgb = fixtures::SampleRgb(kWidth, kHeight, 300);
  const std::string jpeg = jpegOf(dir.path(), rgb);
  const std::string jp2 = jp2Of(dir.path(), rgb);
  fixtures::WritePpm(dir.path() / "image.ppm", kWidth, kHeight, rgb);
  struct Case {
    const char* name;
    Kind kind;
    // The reference needs the same coding as the embedded image, as a lossy JPEG decodes to other
    // samples than the PPM. Both Flate cases are lossless and share the PPM.
    const char* reference;  // the same image on its own
  };
  const Case cases[] = {
      {"JPEG image", Kind::kDct, "image.jpg"},
      {"JPEG 2000 image", Kind::kJpx, "image.jp2"},
      {"Flate image", Kind::kFlate, "image.ppm"},
      {"Flate image with PNG predictors", Kind::kFlatePng, "image.ppm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Document d;
    d.kind = c.kind;
    d.rgb = rgb;
    writePdf(dir.path() / "scan.pdf", d, c.kind == Kind::kJpx ? jp2 : jpeg);
    const std::string ext = fs::path(c.reference).extension().string();
    // The resolution is given here because a PPM carries none. The document gets no --dpi: its 300
    // must come from the size at which the page draws the image.
    const auto alone = RunDefringe(
        dir.path(), {c.reference, "-o", "alone" + ext, "--dpi", "300", "--overwrite", "-q"});
    const auto run = RunDefringe(dir.path(), {"scan.pdf", "-o", "clean.pdf", "--overwrite"});
    ASSERT_EQ(alone.status, 0) << alone.err;
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("warning"), std::string::npos) << run.err;  // 300 DPI from the page
    const auto images = imagesOf(dir.path() / "clean.pdf");
    ASSERT_EQ(images.size(), 1u);
    const auto reference = imagesOf(dir.path() / ("alone" + ext));
    ASSERT_EQ(reference.size(), 1u);
    EXPECT_EQ(images[0], reference[0]);
    // Guards against an empty pass: had the tool changed nothing, the other comparisons could
    // still hold for a lossless image.
    EXPECT_NE(images[0], imagesOf(dir.path() / "scan.pdf")[0]);  // it had fringes
    EXPECT_EQ(structureOf(dir.path() / "clean.pdf"), structureOf(dir.path() / "scan.pdf"));
    // The change is dated alike in both places, the rest of the packet kept.
    const auto [modDate, xmp] = datesOf(dir.path() / "clean.pdf");
    // Checked before the slicing below, which relies on fixed offsets and would throw on a much
    // shorter string.
    ASSERT_EQ(modDate.size(), 17u);  // D:YYYYMMDDHHmmSSZ
    // Turns the PDF form into the XMP one: D:20200101000000Z would become 2020-01-01T00:00:00Z.
    // Offset 2 skips the "D:".
    const std::string iso = modDate.substr(2, 4) + "-" + modDate.substr(6, 2) + "-" +
                            modDate.substr(8, 2) + "T" + modDate.substr(10, 2) + ":" +
                            modDate.substr(12, 2) + ":" + modDate.substr(14, 2) + "Z";
    EXPECT_NE(xmp.find("<xmp:ModifyDate>" + iso + "</xmp:ModifyDate>"), std::string::npos) << xmp;
    EXPECT_NE(xmp.find("xmp:MetadataDate=\"" + iso + "\""), std::string::npos) << xmp;
    EXPECT_EQ(xmp.find("2020"), std::string::npos) << xmp;
    // The structural check runs only where the qpdf command is installed; elsewhere it is skipped
    // without a message.
    if (std::system("command -v qpdf >/dev/null 2>&1") == 0) {
      const std::string check =
          "qpdf --check '" + (dir.path() / "clean.pdf").string() + "' >/dev/null";
      EXPECT_EQ(std::system(check.c_str()), 0);
    }
  }
}

// The only image is gray, so nothing changes: a run with -o must give the same bytes, and a run in
// place must not touch the file.
TEST(PdfToolTest, WhatCannotCarryAFringeIsLeftAndADocumentWithoutChangeIsCopied) {
  ScratchDir dir;
  Document d;
  d.kind = Kind::kGray;
  d.rgb = fixtures::SampleRgb(kWidth, kHeight, 300);
  writePdf(dir.path() / "gray.pdf", d, "");
  const auto run = RunDefringe(dir.path(), {"gray.pdf", "-o", "out.pdf", "-q"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(bytesOf(dir.path() / "out.pdf"), bytesOf(dir.path() / "gray.pdf"));
  // In place, such a document is left alone: the same file, not a copy.
  const auto before = fs::last_write_time(dir.path() / "gray.pdf");
  struct stat st {};
  ASSERT_EQ(stat((dir.path() / "gray.pdf").c_str(), &st), 0);
  // The inode shows a file replaced by a renamed copy; the modification time shows one rewritten
  // where it stands. Both are needed to prove that it was left alone.
  const ino_t inode = st.st_ino;
  // Set back a day, so that a write during the run shows even on a file system with coarse
  // timestamps.
  fs::last_write_time(dir.path() / "gray.pdf", before - std::chrono::hours(24));
  // Read back rather than computed, as the file system may round the time it was given.
  const auto kept = fs::last_write_time(dir.path() / "gray.pdf");
  const auto inPlace = RunDefringe(dir.path(), {"gray.pdf", "--in-place", "-q"});
  ASSERT_EQ(inPlace.status, 0) << inPlace.err;
  ASSERT_EQ(stat((dir.path() / "gray.pdf").c_str(), &st), 0);
  EXPECT_EQ(st.st_ino, inode);
  EXPECT_EQ(fs::last_write_time(dir.path() / "gray.pdf"), kept);
  const auto info = RunDefringe(dir.path(), {"info", "gray.pdf"});
  // The pages of a document are the images the tool would filter, so a PDF page with only a gray
  // image counts as none.
  EXPECT_NE(info.out.find("PDF, 0 pages"), std::string::npos) << info.out;
}

// The two drawings give 300 and 600 pixels per inch. The test looks at the resolution chosen, in
// the message and in the report, not at the filtered pixels.
TEST(PdfToolTest, AnImageDrawnTwiceTakesTheLargerResolutionAndSaysSo) {
  ScratchDir dir;
  Document d;
  d.drawnTwice = true;
  d.rgb = fixtures::SampleRgb(kWidth, kHeight, 300);
  writePdf(dir.path() / "twice.pdf", d, "");
  const auto run =
      RunDefringe(dir.path(), {"twice.pdf", "-o", "out.pdf", "-v", "--report", "r.json"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(
      run.err.find("drawn at 2 sizes; filtered at the largest resolution, 600 pixels per inch"),
      std::string::npos)
      << run.err;
  EXPECT_NE(bytesOf(dir.path() / "r.json").find("\"dpi\": 600"), std::string::npos);
}

// Whether the document is linearised and keeps objects in object streams.
std::pair<bool, bool> layoutOf(const fs::path& path) {
  QPDF pdf;
  pdf.processFile(path.c_str());
  bool objectStreams = false;
  // Type 2 entries of the cross-reference table are objects kept inside an object stream; one is
  // enough.
  for (const auto& [og, entry] : pdf.getXRefTable()) objectStreams |= entry.getType() == 2;
  return {pdf.isLinearized(), objectStreams};
}

TEST(PdfToolTest, ObjectStreamsAndLinearisationAreKept) {
  ScratchDir dir;
  Document d;
  d.linearized = true;
  d.rgb = fixtures::SampleRgb(kWidth, kHeight, 300);
  writePdf(dir.path() / "web.pdf", d, "");
  // The input is checked first: if it lacked either property, finding the same in the output would
  // prove nothing.
  ASSERT_EQ(layoutOf(dir.path() / "web.pdf"), std::make_pair(true, true));
  const auto run = RunDefringe(dir.path(), {"web.pdf", "-o", "out.pdf", "-q"});
  ASSERT_EQ(run.status, 0) << run.err;
  // Shows that the document was written anew. A plain copy would keep its layout without the
  // writer doing anything for it.
  EXPECT_NE(bytesOf(dir.path() / "out.pdf"), bytesOf(dir.path() / "web.pdf"));
  EXPECT_EQ(layoutOf(dir.path() / "out.pdf"), std::make_pair(true, true));
}

TEST(PdfToolTest, ProtectedDocumentsStayProtectedOrAreRefused) {
  ScratchDir dir;
  Document d;
  d.rgb = fixtures::SampleRgb(kWidth, kHeight, 300);
  // With an owner password alone the document opens without a password but has restricted
  // permissions, so the tool can filter it and has a protection to carry over.
  d.ownerPassword = "owner";
  writePdf(dir.path() / "owner.pdf", d, "");
  const auto run = RunDefringe(dir.path(), {"owner.pdf", "-o", "out.pdf", "-q"});
  ASSERT_EQ(run.status, 0) << run.err;
  QPDF in, out;
  // Opened without a password, like the output below: processFile throws if one is needed, so this
  // also shows that the result still opens freely.
  in.processFile((dir.path() / "owner.pdf").c_str());
  out.processFile((dir.path() / "out.pdf").c_str());
  int inR = 0, inP = 0, outR = 0, outP = 0;
  // Fills in the revision of the encryption and the permission bits, which must both equal the
  // input's.
  ASSERT_TRUE(out.isEncrypted(outR, outP));
  ASSERT_TRUE(in.isEncrypted(inR, inP));
  EXPECT_EQ(outR, inR);
  EXPECT_EQ(outP, inP);
  // The images differ, so the encryption was applied to a rewritten document and not merely copied
  // along with the file.
  EXPECT_NE(imagesOf(dir.path() / "out.pdf"), imagesOf(dir.path() / "owner.pdf"));

  // The owner password from above stays set, so this second document is encrypted too, but now
  // cannot be opened without a password.
  d.userPassword = "user";
  writePdf(dir.path() / "user.pdf", d, "");
  const auto refused = RunDefringe(dir.path(), {"user.pdf", "-o", "no.pdf"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("needs a password to open"), std::string::npos) << refused.err;
  // A refusal must leave no output behind, not even an empty file.
  EXPECT_FALSE(fs::exists(dir.path() / "no.pdf"));
}

}  // namespace
