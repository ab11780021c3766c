// Metadata.cpp: the program's name for "Software", and the JPEG quality
// estimate.
#include "codecs/Metadata.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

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
    {"Description", 270}, {"Author", 315},        {"Copyright", 33432},
    {"Title", 269},       {"Creation Time", 306},
};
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
// ISO 8601 nor RFC 1123.
std::string tiffDateOf(const std::string& text) {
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

bool IsPhotoshopBlock(const std::vector<unsigned char>& block) {
  return block.size() >= kPhotoshopSignatureBytes &&
         std::memcmp(block.data(), kPhotoshopSignature, kPhotoshopSignatureBytes) == 0;
}

std::vector<unsigned char> IptcOfPhotoshopBlock(const std::vector<unsigned char>& app13) {
  if (!IsPhotoshopBlock(app13)) return {};
  // Resources: "8BIM", a 2-byte id, a Pascal name padded to even length, a
  // 4-byte size and the data padded to even length; all big-endian.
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
    if (id == 0x0404)
      return std::vector<unsigned char>(app13.begin() + p, app13.begin() + p + size);
    at = p + ((size + 1) & ~std::size_t{1});
  }
  return {};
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
