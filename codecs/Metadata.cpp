// Metadata.cpp: the program's name for "Software", and the JPEG quality
// estimate.
#include "codecs/Metadata.h"

#include <algorithm>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "codecs/internal/ExifIfd.h"

#ifndef FR_VERSION
#error "the build sets FR_VERSION"
#endif

namespace fr::codecs {
namespace {

// The luma table of the JPEG standard (Annex K), in natural order: the one
// that libjpeg and most encoders scale by the quality.
constexpr int kStandardLuma[64] = {16,  11,  10,  16,  24, 40, 51,  61,  12,  12,  14,  19,  26,
                                   58,  60,  55,  14,  13, 16, 24,  40,  57,  69,  56,  14,  17,
                                   22,  29,  51,  87,  80, 62, 18,  22,  37,  56,  68,  109, 103,
                                   77,  24,  35,  55,  64, 81, 104, 113, 92,  49,  64,  78,  87,
                                   103, 121, 120, 101, 72, 92, 95,  98,  112, 100, 103, 99};

// libjpeg's jpeg_quality_scaling and jpeg_add_quant_table with baseline
// values.
int scaled(int standard, int quality) {
  const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
  const long value = (static_cast<long>(standard) * scale + 50) / 100;
  return value < 1 ? 1 : value > 255 ? 255 : static_cast<int>(value);
}

// PNG keywords and the TIFF tags that hold the same text.
struct TextPair {
  const char* keyword;
  std::uint16_t tag;
};
constexpr TextPair kTextPairs[] = {
    {"Description", 270},   {"Author", 315},   {"Copyright", 33432}, {"Title", 269},
    {"Creation Time", 306}, {"Software", 305}, {"Page Name", 285},   {"Host Computer", 316},
};
constexpr std::uint16_t kDescriptionTag = 270;
constexpr std::uint16_t kDateTimeTag = 306;

// libpng's compression values: tEXt and iTXt, both uncompressed.
constexpr int kPngPlainText = -1;
constexpr int kPngPlainInternationalText = 1;

bool isAscii(const std::string& text) {
  for (const unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

// Whether `text` is well-formed UTF-8 (shortest forms, no surrogates).
bool isUtf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t n = c < 0x80           ? 1
                          : (c >> 5) == 0x6  ? 2
                          : (c >> 4) == 0xE  ? 3
                          : (c >> 3) == 0x1E ? 4
                                             : 0;
    if (n == 0 || i + n > text.size()) return false;
    std::uint32_t code = n == 1 ? c : c & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next >> 6) != 0x2) return false;
      code = (code << 6) | (next & 0x3F);
    }
    const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

// Latin-1 (tEXt, zTXt) as UTF-8.
std::string utf8OfLatin1(const std::string& text) {
  std::string out;
  for (const unsigned char c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The number in `count` digits of `text` at `at`, or -1.
int digits(const std::string& text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return -1;
  int v = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return -1;
    v = v * 10 + (text[i] - '0');
  }
  return v;
}

std::string tiffDate(int year, int month, int day, int hour, int minute, int second) {
  if (year < 0 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 ||
      minute < 0 || minute > 59 || second < 0 || second > 60) {
    return "";
  }
  char out[32];
  std::snprintf(out, sizeof out, "%04d:%02d:%02d %02d:%02d:%02d", year, month, day, hour, minute,
                second);
  return out;
}

// A PNG "Creation Time" as TIFF's DateTime; empty when it reads as neither
// ISO 8601, RFC 1123 nor TIFF's own form, which EXIF-minded writers put
// there.
std::string tiffDateOf(const std::string& text) {
  // 2024:05:01 10:11:12
  if (text.size() >= 19 && text[4] == ':' && text[7] == ':' && text[10] == ' ' && text[13] == ':' &&
      text[16] == ':') {
    return tiffDate(digits(text, 0, 4), digits(text, 5, 2), digits(text, 8, 2), digits(text, 11, 2),
                    digits(text, 14, 2), digits(text, 17, 2));
  }
  // 2024-05-01T10:11:12 (or with a space), any zone after it.
  if (text.size() >= 19 && text[4] == '-' && text[7] == '-' &&
      (text[10] == 'T' || text[10] == ' ') && text[13] == ':' && text[16] == ':') {
    return tiffDate(digits(text, 0, 4), digits(text, 5, 2), digits(text, 8, 2), digits(text, 11, 2),
                    digits(text, 14, 2), digits(text, 17, 2));
  }
  // Wed, 01 May 2024 10:11:12 +0000
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::size_t comma = text.find(", ");
  if (comma == std::string::npos) return "";
  const std::string rest = text.substr(comma + 2);
  if (rest.size() < 20 || rest[2] != ' ' || rest[6] != ' ' || rest[11] != ' ' || rest[14] != ':' ||
      rest[17] != ':') {
    return "";
  }
  int month = 0;
  for (int m = 0; m < 12; ++m) {
    if (rest.compare(3, 3, kMonths[m]) == 0) month = m + 1;
  }
  return tiffDate(digits(rest, 7, 4), month, digits(rest, 0, 2), digits(rest, 12, 2),
                  digits(rest, 15, 2), digits(rest, 18, 2));
}

// TIFF's DateTime as ISO 8601, or the text as it is when it is no such date.
std::string isoDateOf(const std::string& text) {
  if (text.size() != 19 || text[4] != ':' || text[7] != ':' || text[10] != ' ' || text[13] != ':' ||
      text[16] != ':' ||
      tiffDate(digits(text, 0, 4), digits(text, 5, 2), digits(text, 8, 2), digits(text, 11, 2),
               digits(text, 14, 2), digits(text, 17, 2))
          .empty()) {
    return text;
  }
  std::string iso = text;
  iso[4] = iso[7] = '-';
  iso[10] = 'T';
  return iso;
}

const PngText* findText(const Metadata& meta, const char* keyword) {
  for (const PngText& t : meta.texts) {
    if (t.keyword == keyword) return &t;
  }
  return nullptr;
}

}  // namespace

std::map<std::uint16_t, std::string> TiffTextsFromOthers(const Metadata& meta) {
  std::map<std::uint16_t, std::string> out;
  for (const TextPair& pair : kTextPairs) {
    const PngText* t = findText(meta, pair.keyword);
    if (t == nullptr || t->text.empty() || meta.tiffTexts.count(pair.tag) != 0) continue;
    const std::string text =
        t->compression >= kPngPlainInternationalText ? t->text : utf8OfLatin1(t->text);
    const std::string value = pair.tag == kDateTimeTag ? tiffDateOf(text) : text;
    if (!value.empty()) out[pair.tag] = value;
  }
  // A comment (the JPEG's first, or a PNG "Comment") describes the page
  // where nothing else does, the EXIF block's own description included.
  ExifDirectory ifd0;
  const bool exifDescribes =
      !meta.exif.empty() && ParseExifBlock(meta.exif, &ifd0) && ifd0.Find(kDescriptionTag);
  if (out.count(kDescriptionTag) == 0 && meta.tiffTexts.count(kDescriptionTag) == 0 &&
      !exifDescribes) {
    const PngText* comment = findText(meta, "Comment");
    std::string text;
    if (!meta.comments.empty()) {
      text = meta.comments[0];
    } else if (comment != nullptr) {
      text = comment->compression >= kPngPlainInternationalText ? comment->text
                                                                : utf8OfLatin1(comment->text);
    }
    if (!text.empty() && text.find('\0') == std::string::npos) out[kDescriptionTag] = text;
  }
  // The PNG's tIME, when no text gives the date.
  if (out.count(kDateTimeTag) == 0 && meta.tiffTexts.count(kDateTimeTag) == 0 &&
      meta.pngTime.size() == 6) {
    const std::vector<std::uint16_t>& t = meta.pngTime;
    const std::string value = tiffDate(t[0], t[1], t[2], t[3], t[4], t[5]);
    if (!value.empty()) out[kDateTimeTag] = value;
  }
  return out;
}

std::vector<PngText> PngTextsFromOthers(const Metadata& meta) {
  std::vector<PngText> out;
  auto add = [&out, &meta](const char* keyword, const std::string& text) {
    if (text.empty() || findText(meta, keyword) != nullptr) return;
    PngText t;
    t.keyword = keyword;
    t.text = text;
    // iTXt holds UTF-8; other text is taken for Latin-1, which tEXt holds.
    t.compression = isAscii(text) || !isUtf8(text) ? kPngPlainText : kPngPlainInternationalText;
    out.push_back(t);
  };
  for (const TextPair& pair : kTextPairs) {
    const auto tag = meta.tiffTexts.find(pair.tag);
    if (tag == meta.tiffTexts.end()) continue;
    add(pair.keyword, pair.tag == kDateTimeTag ? isoDateOf(tag->second) : tag->second);
  }
  // The first JPEG comment (a PNG keyword is best given once).
  if (!meta.comments.empty() && meta.comments[0].find('\0') == std::string::npos) {
    add("Comment", meta.comments[0]);
  }
  // TIFF's PageNumber as exiftool prints it: the page (from 0) and the
  // number of pages.
  if (meta.hasPageNumber) {
    add("Page Number",
        std::to_string(meta.pageNumber[0]) + " " + std::to_string(meta.pageNumber[1]));
  }
  return out;
}

std::vector<std::string> JpegCommentsFromOthers(const Metadata& meta) {
  std::vector<std::string> out;
  if (!meta.comments.empty()) return out;
  for (const PngText& t : meta.texts) {
    if (t.keyword == "Comment" && !t.text.empty()) out.push_back(t.text);
  }
  return out;
}

namespace {

// `text` with XML's five special characters escaped.
std::string xmlEscaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// A PNG text as UTF-8 (tEXt and zTXt hold Latin-1).
std::string utf8Of(const PngText& t) {
  return t.compression >= kPngPlainInternationalText ? t.text : utf8OfLatin1(t.text);
}

}  // namespace

std::string XmpOfPngTexts(const Metadata& meta) {
  if (!meta.xmp.empty()) return "";
  struct Property {
    const char* keyword;
    const char* name;
    bool alternatives;  // a language alternative (rdf:Alt) rather than a plain text
    bool tagged;        // only when a language-tagged iTXt gives it (a tag holds the rest)
  };
  static const Property kProperties[] = {
      {"Source", "dc:source", false, false},
      {"Disclaimer", "xmpRights:UsageTerms", true, false},
      {"Comment", "exif:UserComment", true, false},
      {"Title", "dc:title", true, true},
      {"Description", "dc:description", true, true},
      {"Copyright", "dc:rights", true, true},
  };
  std::string body;
  for (const Property& p : kProperties) {
    std::string plain;
    std::vector<const PngText*> tagged;
    for (const PngText& t : meta.texts) {
      if (t.keyword != p.keyword || t.text.empty() || !isUtf8(utf8Of(t))) continue;
      if (!t.language.empty() && p.alternatives) {
        tagged.push_back(&t);
      } else if (plain.empty()) {
        plain = utf8Of(t);
      }
    }
    if ((p.tagged && tagged.empty()) || (plain.empty() && tagged.empty())) continue;
    body += std::string("   <") + p.name + ">";
    if (!p.alternatives) {
      body += xmlEscaped(plain);
    } else {
      body += "<rdf:Alt>";
      if (!plain.empty())
        body += "<rdf:li xml:lang=\"x-default\">" + xmlEscaped(plain) + "</rdf:li>";
      for (const PngText* t : tagged) {
        body += "<rdf:li xml:lang=\"" + xmlEscaped(t->language) + "\">" + xmlEscaped(utf8Of(*t)) +
                "</rdf:li>";
      }
      body += "</rdf:Alt>";
    }
    body += std::string("</") + p.name + ">\n";
  }
  if (body.empty()) return "";
  return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
         " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
         "  <rdf:Description rdf:about=\"\"\n"
         "    xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
         "    xmlns:exif=\"http://ns.adobe.com/exif/1.0/\"\n"
         "    xmlns:xmpRights=\"http://ns.adobe.com/xap/1.0/rights/\">\n" +
         body +
         "  </rdf:Description>\n"
         " </rdf:RDF>\n"
         "</x:xmpmeta>\n"
         "<?xpacket end=\"w\"?>";
}

std::string InputSoftware(const Metadata& meta) {
  const auto tag = meta.tiffTexts.find(kTiffSoftwareTag);
  if (tag != meta.tiffTexts.end() && !tag->second.empty()) return tag->second;
  const PngText* text = findText(meta, "Software");
  if (text != nullptr && !text->text.empty()) return text->text;
  ExifDirectory ifd0;
  if (meta.exif.empty() || !ParseExifBlock(meta.exif, &ifd0)) return "";
  const ExifEntry* e = ifd0.Find(kTiffSoftwareTag);
  if (e == nullptr || e->type != 2) return "";
  return std::string(e->value.begin(), std::find(e->value.begin(), e->value.end(), 0));
}

std::vector<std::uint32_t> PngChromaticitiesFromOthers(const Metadata& meta) {
  if (!meta.chromaticities.empty() || meta.whitePoint.size() != 2 || meta.primaries.size() != 6) {
    return {};
  }
  std::vector<std::uint32_t> out;
  for (const std::vector<float>* values : {&meta.whitePoint, &meta.primaries}) {
    for (const float v : *values) {
      // Chromaticities lie in [0, 1]; a tag beyond that is not one.
      if (!(v >= 0.0f && v <= 1.0f)) return {};
      out.push_back(static_cast<std::uint32_t>(std::lround(v * 100000.0)));
    }
  }
  return out;
}

namespace {

// EXIF entries of the types ExifBlockFor makes, values little-endian.
ExifEntry exifUndefined(std::uint16_t tag, std::initializer_list<unsigned char> bytes) {
  ExifEntry e{tag, 7, bytes.size(), {}};
  e.value.assign(bytes.begin(), bytes.end());
  return e;
}

ExifEntry exifLong(std::uint16_t tag, std::uint32_t v) {
  ExifEntry e{tag, 4, 1, {}};
  for (int shift = 0; shift < 32; shift += 8)
    e.value.push_back(static_cast<unsigned char>(v >> shift));
  return e;
}

ExifEntry exifRational(std::uint16_t tag, std::uint32_t numerator, std::uint32_t denominator) {
  ExifEntry e{tag, 5, 1, {}};
  for (const std::uint32_t v : {numerator, denominator}) {
    for (int shift = 0; shift < 32; shift += 8)
      e.value.push_back(static_cast<unsigned char>(v >> shift));
  }
  return e;
}

// A resolution as an EXIF rational, to a thousandth.
ExifEntry exifResolution(std::uint16_t tag, double v) {
  const double scaled = std::round(v * 1000.0);
  if (scaled >= 1.0 && scaled < 4e9 && std::fmod(scaled, 1000.0) == 0.0) {
    return exifRational(tag, static_cast<std::uint32_t>(scaled / 1000.0), 1);
  }
  return exifRational(tag, scaled >= 1.0 && scaled < 4e9 ? static_cast<std::uint32_t>(scaled) : 1,
                      scaled >= 1.0 && scaled < 4e9 ? 1000 : 1);
}

// Adds `e` to `d` unless an entry of its tag is there; whether it did.
bool addAbsent(ExifDirectory* d, ExifEntry e) {
  if (d->Find(e.tag) != nullptr) return false;
  d->entries.push_back(std::move(e));
  return true;
}

constexpr std::uint16_t kExifColorSpaceTag = 0xA001;
constexpr std::uint16_t kExifGammaTag = 0xA500;

}  // namespace

std::vector<unsigned char> ExifBlockFor(const Metadata& meta, const ExifPage& page) {
  ExifDirectory ifd0;
  if (!meta.exif.empty() && !ParseExifBlock(meta.exif, &ifd0)) return meta.exif;
  bool changed = false;
  if (page.jpeg) {
    for (const TextPair& pair : kTextPairs) {
      if (pair.tag == 285 || pair.tag == 316) continue;  // no place in an EXIF IFD0
      const PngText* t = findText(meta, pair.keyword);
      if (t == nullptr || t->text.empty()) continue;
      const std::string text =
          t->compression >= kPngPlainInternationalText ? t->text : utf8OfLatin1(t->text);
      const std::string value = pair.tag == kDateTimeTag ? tiffDateOf(text) : text;
      if (!value.empty() && value.find('\0') == std::string::npos) {
        changed |= addAbsent(&ifd0, ExifEntry::Ascii(pair.tag, value));
      }
    }
    // A TIFF page's own texts that an EXIF IFD0 holds too (the reader
    // puts them into the block it makes of the page's EXIF directories;
    // a page without those has no block).
    for (const std::uint16_t tag : kExifTextTags) {
      const auto text = meta.tiffTexts.find(tag);
      if (text != meta.tiffTexts.end() && !text->second.empty()) {
        changed |= addAbsent(&ifd0, ExifEntry::Ascii(tag, text->second));
      }
    }
  }
  if (!page.hasProfile && (meta.srgbIntent >= 0 || meta.gamma > 0)) {
    ExifDirectory& exif = ifd0.children[kExifIfdTag];
    if (meta.srgbIntent >= 0) changed |= addAbsent(&exif, ExifEntry::Short(kExifColorSpaceTag, 1));
    // The decoding exponent to a thousandth: gAMA's 45455 is EXIF's 2.2.
    const auto exponent =
        static_cast<std::uint32_t>(std::lround(1e8 / std::max<std::uint32_t>(meta.gamma, 1)));
    if (meta.gamma > 0) changed |= addAbsent(&exif, exifRational(kExifGammaTag, exponent, 1000));
    if (exif.Empty()) ifd0.children.erase(kExifIfdTag);
  }
  if (!changed) return meta.exif;
  const auto exif = ifd0.children.find(kExifIfdTag);
  if (exif != ifd0.children.end()) {
    ExifDirectory& d = exif->second;
    addAbsent(&d, exifUndefined(0x9000, {'0', '2', '3', '2'}));  // ExifVersion
    addAbsent(&d, exifUndefined(0xA000, {'0', '1', '0', '0'}));  // FlashpixVersion
    addAbsent(&d, ExifEntry::Short(kExifColorSpaceTag, 0xFFFF));
    if (page.jpeg) {
      addAbsent(&d, exifUndefined(0x9101, {1, 2, 3, 0}));  // ComponentsConfiguration: YCbCr
      addAbsent(&d, exifLong(0xA002, page.width));
      addAbsent(&d, exifLong(0xA003, page.height));
    }
  }
  if (page.jpeg) {
    const bool known = page.xResolution > 0.0;
    addAbsent(&ifd0, known ? exifResolution(282, page.xResolution) : exifRational(282, 1, 1));
    addAbsent(&ifd0, known ? exifResolution(
                                 283, page.yResolution > 0.0 ? page.yResolution : page.xResolution)
                           : exifRational(283, 1, 1));
    addAbsent(&ifd0, ExifEntry::Short(296, !known ? 1 : page.centimetres ? 3 : 2));
    // YCbCrPositioning: the input's, else centred, as libjpeg codes it.
    const std::uint16_t positioning =
        meta.ycbcrPositioning >= 1 && meta.ycbcrPositioning <= 2 ? meta.ycbcrPositioning : 1;
    addAbsent(&ifd0, ExifEntry::Short(kYCbCrPositioningTag, positioning));
  }
  return MakeExifBlock(ifd0);
}

bool IsPhotoshopBlock(const std::vector<unsigned char>& block) {
  return block.size() >= kPhotoshopSignatureBytes &&
         std::memcmp(block.data(), kPhotoshopSignature, kPhotoshopSignatureBytes) == 0;
}

namespace {

// One image resource of an APP13 payload: where it starts and ends (its
// padding included), its id, and where its data lies.
struct Resource {
  std::size_t start, end;
  unsigned id;
  std::size_t data, size;
};

// The resources, in order, as far as they can be read. Each is "8BIM", a
// 2-byte id, a Pascal name padded to even length, a 4-byte size and the
// data padded to even length; all big-endian.
std::vector<Resource> resourcesOf(const std::vector<unsigned char>& app13) {
  std::vector<Resource> out;
  if (!IsPhotoshopBlock(app13)) return out;
  std::size_t at = kPhotoshopSignatureBytes;
  while (at + 4 + 2 + 2 + 4 <= app13.size() && std::memcmp(&app13[at], "8BIM", 4) == 0) {
    const unsigned id = (app13[at + 4] << 8) | app13[at + 5];
    std::size_t p = at + 6;
    p += (1 + std::size_t{app13[p]} + 1) & ~std::size_t{1};
    if (p + 4 > app13.size()) break;
    const std::size_t size = (std::size_t{app13[p]} << 24) | (std::size_t{app13[p + 1]} << 16) |
                             (std::size_t{app13[p + 2]} << 8) | app13[p + 3];
    p += 4;
    if (size > app13.size() - p) break;
    const std::size_t end = std::min(app13.size(), p + ((size + 1) & ~std::size_t{1}));
    out.push_back({at, end, id, p, size});
    at = end;
  }
  return out;
}

constexpr unsigned kIptcResource = 0x0404;

}  // namespace

std::vector<unsigned char> IptcOfPhotoshopBlock(const std::vector<unsigned char>& app13) {
  for (const Resource& r : resourcesOf(app13)) {
    if (r.id == kIptcResource)
      return std::vector<unsigned char>(app13.begin() + r.data, app13.begin() + r.data + r.size);
  }
  return {};
}

std::vector<unsigned char> PhotoshopBlockWithoutIptc(const std::vector<unsigned char>& app13) {
  const std::vector<Resource> resources = resourcesOf(app13);
  std::vector<unsigned char> out(
      app13.begin(), app13.begin() + (IsPhotoshopBlock(app13) ? kPhotoshopSignatureBytes : 0));
  bool dropped = false;
  for (const Resource& r : resources) {
    if (r.id == kIptcResource) {
      dropped = true;
    } else {
      out.insert(out.end(), app13.begin() + r.start, app13.begin() + r.end);
    }
  }
  // Without an IPTC record the payload stays whole; with one, bytes after
  // the last resource that reads go with it (a writer's padding).
  if (!dropped) return IsPhotoshopBlock(app13) ? app13 : std::vector<unsigned char>();
  return out.size() > kPhotoshopSignatureBytes ? out : std::vector<unsigned char>();
}

std::vector<unsigned char> PhotoshopBlockOfIptc(const std::vector<unsigned char>& iptc) {
  const std::size_t size = iptc.size();
  std::vector<unsigned char> block;
  block.reserve(kPhotoshopSignatureBytes + 12 + size + 1);
  for (std::size_t i = 0; i < kPhotoshopSignatureBytes; ++i)
    block.push_back(kPhotoshopSignature[i]);
  // "8BIM", the IPTC record's id, an empty name and the size.
  for (const unsigned char c : {'8', 'B', 'I', 'M'}) block.push_back(c);
  for (const unsigned char c : {0x04, 0x04, 0, 0}) block.push_back(c);
  for (int shift = 24; shift >= 0; shift -= 8)
    block.push_back(static_cast<unsigned char>(size >> shift));
  block.insert(block.end(), iptc.begin(), iptc.end());
  if (size % 2 != 0) block.push_back(0);
  return block;
}

const char* SoftwareName() { return "defringe " FR_VERSION; }

bool NamesThisProgram(const std::string& software) { return software.rfind("defringe ", 0) == 0; }

int EstimateJpegQuality(const std::uint16_t* table) {
  if (table == nullptr) return 0;
  int best = 0;
  long bestDistance = std::numeric_limits<long>::max();
  for (int quality = 1; quality <= 100; ++quality) {
    long distance = 0;
    for (int i = 0; i < 64; ++i)
      distance += std::labs(scaled(kStandardLuma[i], quality) - table[i]);
    // Ties go to the higher quality, which loses nothing more.
    if (distance <= bestDistance) {
      bestDistance = distance;
      best = quality;
    }
  }
  return best;
}

}  // namespace fr::codecs
