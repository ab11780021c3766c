// Metadata.h: what a scan carries besides its pixels, read by the codecs
// and written back where the output format can hold it.
//
// Each field is kept as the file stores it; nothing is parsed beyond what
// is needed to move it between formats:
//   exif   the EXIF block as TIFF-structured bytes ("II*\0..." or
//          "MM\0*..."), from a JPEG APP1 "Exif\0\0", a PNG eXIf chunk or
//          a TIFF page's EXIF and GPS directories (with the page's
//          orientation and texts as its IFD0); written to any of them (a
//          TIFF page gets the directories, and the block's orientation and
//          texts where it has none of its own). The orientation goes with
//          it unchanged (the pixels are not turned, so the tag stays true).
//   xmp    the XMP packet, from a JPEG APP1 "http://ns.adobe.com/xap/1.0/",
//          a PNG iTXt "XML:com.adobe.xmp" or the TIFF tag 700; written to
//          any of them.
//   jpegApp13  a JPEG APP13 payload ("Photoshop 3.0\0" and the image
//          resources, the IPTC record among them), or the TIFF Photoshop tag
//          (34377, the same resources) behind that signature; written to
//          either.
//   iptc   the TIFF IPTC tag (33723); written to TIFF, and into JPEG as an
//          APP13 of that one resource when the input had no APP13. A TIFF
//          page from a JPEG gets the APP13's IPTC record as this tag (once:
//          its Photoshop tag goes without it).
//   comments  JPEG COM segments, JPEG to JPEG; the first also a TIFF's
//          ImageDescription where nothing else describes the page.
//   texts  PNG tEXt, zTXt and iTXt chunks (keyword and UTF-8 text), PNG to
//          PNG; the standard keywords also to TIFF tags and JPEG EXIF, a
//          "Comment" to JPEG comments, and the ones no tag holds to XMP
//          (TiffTextsFromOthers and the others below).
//   gamma, chromaticities, srgbIntent: PNG gAMA, cHRM and sRGB, PNG to
//          PNG; sRGB and gAMA also as EXIF ColorSpace and Gamma in TIFF and
//          JPEG where no ICC profile stands (ExifBlockFor, ExifIfd.h).
//   pngTime, background: PNG tIME and bKGD, PNG to PNG; tIME also a TIFF's
//          DateTime.
//   TIFF: ImageDescription, Artist, DateTime, Software, DocumentName,
//          PageName, Make, Model, Copyright, HostComputer, TargetPrinter
//          (by tag number), PageNumber, XPosition and YPosition,
//          YCbCrPositioning, WhitePoint, PrimaryChromaticities and the tile
//          size, TIFF to TIFF; WhitePoint and PrimaryChromaticities also a
//          PNG's cHRM.
//   JPEG coding: the estimated quality, the luma sampling factors, whether
//          the file was progressive and had an Adobe APP14, and a JFIF
//          aspect ratio, for writing a changed JPEG the way it came.
// The input's "Software" is kept; writers name this tool as "Software"
// where the input names none (InputSoftware), and a PNG writer beside it
// as kPngProcessingSoftwareKeyword.
//
// Thread safety: plain values.
#ifndef FR_CODECS_METADATA_H
#define FR_CODECS_METADATA_H

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace fr::codecs {

struct PngText {
  std::string keyword;
  std::string text;               // UTF-8 (iTXt) or Latin-1 (tEXt, zTXt), as stored
  int compression = -1;           // libpng's PNG_TEXT_COMPRESSION_* / PNG_ITXT_*
  std::string language;           // iTXt only
  std::string translatedKeyword;  // iTXt only
};

struct Metadata {
  std::vector<unsigned char> exif;
  std::string xmp;
  std::vector<unsigned char> jpegApp13;
  std::vector<unsigned char> iptc;
  std::vector<std::string> comments;
  std::vector<PngText> texts;

  // PNG colour chunks; 0 / empty / -1 when absent.
  std::uint32_t gamma = 0;  // gAMA × 100000
  std::vector<std::uint32_t>
      chromaticities;  // cHRM: white x, y, red x, y, green x, y, blue x, y (× 100000)
  int srgbIntent = -1;

  // TIFF.
  std::map<std::uint16_t, std::string> tiffTexts;  // tag -> ASCII value
  bool hasPageNumber = false;
  std::uint16_t pageNumber[2] = {0, 0};
  std::vector<float> whitePoint;  // 2 values, or empty
  std::vector<float> primaries;   // 6 values, or empty
  std::uint32_t tileWidth = 0;    // tiled input: its tile size; 0: strips
  std::uint32_t tileHeight = 0;

  // JPEG coding of the input.
  int jpegQuality = 0;  // estimated from the luma quantisation table; 0: unknown
  int jpegLumaH = 0;    // luma sampling factors (2, 2 for 4:2:0); 0: unknown
  int jpegLumaV = 0;
  bool jpegProgressive = false;
  bool jpegAdobe = false;  // an APP14 "Adobe" marker told how the colour was coded
  // A JFIF density of unit 0 (an aspect ratio, 100:100 included), as stored;
  // 0, 0 when the file had none.
  std::uint16_t jfifAspect[2] = {0, 0};

  // More TIFF: XPosition and YPosition (in the resolution unit), and the
  // YCbCrPositioning of a YCbCr page or an EXIF IFD0 (0: absent).
  bool hasPosition = false;
  float position[2] = {0, 0};
  std::uint16_t ycbcrPositioning = 0;

  // More PNG: tIME (year, month, day, hour, minute, second; empty when
  // absent) and bKGD as gray or red, green, blue samples of `backgroundBits`.
  std::vector<std::uint16_t> pngTime;
  std::vector<std::uint16_t> background;  // 1 value (gray) or 3 (RGB), or empty
  int backgroundBits = 0;

  // JPEG 2000 coding of the input, for a JPEG 2000 writer to code a
  // changed page the same way; `present` false for other inputs.
  struct Jp2Coding {
    bool present = false;
    bool codestream = false;      // a raw J2K codestream, not a JP2 file
    bool reversible = true;       // 5/3 wavelet (lossless); false: 9/7
    std::uint32_t tileWidth = 0;  // 0: one tile over the page
    std::uint32_t tileHeight = 0;
    int resolutions = 6;      // decomposition levels + 1
    int codeBlockWidth = 64;  // pixels
    int codeBlockHeight = 64;
    int progression = 0;  // OpenJPEG's order: 0 LRCP, 1 RLCP, 2 RPCL, 3 PCRL, 4 CPRL
    int layers = 1;
    bool colourTransform = true;  // the codestream's multiple-component transform
    // Bytes of raw samples per codestream byte over the whole file: the
    // compression ratio that a lossy page is coded at again.
    double ratio = 0.0;
  } jp2;
};

// The text tags that TIFF pages carry over.
// ImageDescription, Artist, DateTime, DocumentName, PageName, Make, Model,
// Copyright, Software, HostComputer, TargetPrinter.
constexpr std::uint16_t kTiffTextTags[] = {270, 315, 306, 269, 285, 271, 272, 33432, 305, 316, 337};
constexpr std::uint16_t kTiffSoftwareTag = 305;

// Texts that each format keeps its own way, for a writer of another one.
// PNG keywords and TIFF tags pair as Description and ImageDescription,
// Author and Artist, Copyright and Copyright, Title and DocumentName,
// Creation Time and DateTime (ISO 8601 "2024-05-01T10:11:12" or RFC 1123
// "Wed, 01 May 2024 10:11:12 +0000" and TIFF's "2024:05:01 10:11:12"; a
// PNG date that reads as neither is left out of TIFF); PNG "Comment" texts
// and JPEG comments pair. Each gives only what the writer's own fields do
// not hold already.
//   TiffTextsFromOthers   tags absent from meta.tiffTexts (values in UTF-8)
//   PngTextsFromOthers    keywords absent from meta.texts (iTXt for UTF-8
//                         beyond ASCII, tEXt otherwise: ASCII or Latin-1)
//   JpegCommentsFromOthers  the PNG comments, when meta.comments is empty
std::map<std::uint16_t, std::string> TiffTextsFromOthers(const Metadata& meta);
std::vector<PngText> PngTextsFromOthers(const Metadata& meta);
std::vector<std::string> JpegCommentsFromOthers(const Metadata& meta);

// An XMP packet for TIFF and JPEG writers holding the PNG texts that no tag
// of theirs holds: Source (dc:source), Disclaimer (xmpRights:UsageTerms),
// Comment (exif:UserComment) and the language-tagged iTXt of Title,
// Description and Copyright (dc:title, dc:description, dc:rights, beside
// the untagged text as x-default). Empty when the input has an XMP packet
// of its own (which is carried instead) or no such text.
std::string XmpOfPngTexts(const Metadata& meta);

// The software that made the input, as its own fields name it: the TIFF
// tag, the PNG "Software" text or the EXIF IFD0's; empty when none does.
// Writers keep it, and name this tool as "Software" only where it is empty.
std::string InputSoftware(const Metadata& meta);

// The PNG keyword under which a PNG names this tool when the input's
// "Software" stays; exiftool reads it as ProcessingSoftware, EXIF's name
// for the software that processed an image after its creator.
constexpr char kPngProcessingSoftwareKeyword[] = "Processing Software";

// A PNG cHRM (× 100000, in the order of Metadata::chromaticities) made of
// the TIFF WhitePoint and PrimaryChromaticities; empty when the page has a
// cHRM of its own or lacks either tag.
std::vector<std::uint32_t> PngChromaticitiesFromOthers(const Metadata& meta);

// The signature that starts a JPEG APP13 payload of image resources.
constexpr char kPhotoshopSignature[] = "Photoshop 3.0";  // and its zero
constexpr std::size_t kPhotoshopSignatureBytes = sizeof kPhotoshopSignature;

// Whether `block` starts with that signature.
bool IsPhotoshopBlock(const std::vector<unsigned char>& block);

// The IPTC record (image resource 0x0404) of an APP13 payload; empty when
// it holds none or cannot be read.
std::vector<unsigned char> IptcOfPhotoshopBlock(const std::vector<unsigned char>& app13);

// An APP13 payload without its IPTC record (the other resources as they
// are); empty when that leaves no resource, or `app13` is no such payload.
std::vector<unsigned char> PhotoshopBlockWithoutIptc(const std::vector<unsigned char>& app13);

// An APP13 payload holding `iptc` as its one image resource.
std::vector<unsigned char> PhotoshopBlockOfIptc(const std::vector<unsigned char>& iptc);

// The name of this program and its version, for "Software".
const char* SoftwareName();

// Whether a "Software" text names this program (any version): readers drop
// it, so that a file written again names the version that wrote it.
bool NamesThisProgram(const std::string& software);

// The quality (1..100) whose standard luma table, scaled as libjpeg scales
// it, is nearest to `table` (64 values in natural order); 0 when it cannot
// be told.
int EstimateJpegQuality(const std::uint16_t* table);

}  // namespace fr::codecs

#endif  // FR_CODECS_METADATA_H
