// PdfImages.cpp: which images of a PDF are filtered, at which resolution,
// and their samples decoded from and coded into their streams.
#include "codecs/pdf/PdfImages.h"

#include <zlib.h>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>

#include "codecs/Limits.h"
#include "codecs/internal/Codecs.h"

namespace fr::codecs {
namespace {

// Form XObjects nested deeper than this, or more form uses than this in one
// document, are not followed: a hostile file could otherwise draw a form
// inside itself without end.
constexpr int kMaxFormDepth = 12;
// The depth limit alone does not bound the work: forms that each draw ten others reach 10^12 uses
// at twelve levels. The count is kept in Found, so all pages and nested forms draw on the same
// allowance.
constexpr int kMaxFormUses = 20000;

// A PDF matrix [a b c d e f] (row vectors: [x y 1] x M).
struct Matrix {
  // The defaults are the identity, which a page starts from and which a form without a readable
  // /Matrix gets.
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
};

// m x n: first m, then n.
Matrix times(const Matrix& m, const Matrix& n) {
  // The order matters: scaling by 2 and then moving by 10 gives e = 10, while moving first and
  // then scaling gives e = 20.
  return {m.a * n.a + m.b * n.c, m.a * n.b + m.b * n.d,       m.c * n.a + m.d * n.c,
          m.c * n.b + m.d * n.d, m.e * n.a + m.f * n.c + n.e, m.e * n.b + m.f * n.d + n.f};
}

// Writes *m only once all six entries have proved to be numbers, so a caller's matrix is untouched
// when this returns false.
bool readMatrix(QPDFObjectHandle array, Matrix* m) {
  if (!array.isArray() || array.getArrayNItems() != 6) return false;
  double v[6];
  for (int i = 0; i < 6; ++i) {
    QPDFObjectHandle item = array.getArrayItem(i);
    if (!item.isNumber()) return false;
    v[i] = item.getNumericValue();
  }
  *m = {v[0], v[1], v[2], v[3], v[4], v[5]};
  return true;
}

// The one filter of an image stream, or false.
bool oneFilter(QPDFObjectHandle dict, PdfFilter* filter) {
  // A missing key comes back as a null object, which is no name, so an unfiltered image is
  // refused. An array of one filter counts as that filter; a chain of two or more stays an array
  // and is refused.
  QPDFObjectHandle f = dict.getKey("/Filter");
  if (f.isArray() && f.getArrayNItems() == 1) f = f.getArrayItem(0);
  if (!f.isName()) return false;
  const std::string name = f.getName();
  if (name == "/DCTDecode")
    *filter = PdfFilter::kDct;
  else if (name == "/FlateDecode")
    *filter = PdfFilter::kFlate;
  else if (name == "/JPXDecode")
    *filter = PdfFilter::kJpx;
  else
    return false;
  return true;
}

// Accepts device and calibrated RGB and three-component ICC spaces. Everything else, such as gray,
// CMYK or indexed colour, gives false.
bool rgbSpace(QPDFObjectHandle space) {
  if (space.isName()) return space.getName() == "/DeviceRGB" || space.getName() == "/CalRGB";
  if (!space.isArray() || space.getArrayNItems() < 1 || !space.getArrayItem(0).isName()) {
    return false;
  }
  const std::string kind = space.getArrayItem(0).getName();
  if (kind == "/CalRGB") return true;
  if (kind == "/ICCBased" && space.getArrayNItems() >= 2) {
    QPDFObjectHandle profile = space.getArrayItem(1);
    if (!profile.isStream()) return false;
    QPDFObjectHandle n = profile.getDict().getKey("/N");
    // Only the component count that the dictionary declares is looked at; the profile itself is
    // not read.
    return n.isInteger() && n.getIntValue() == 3;
  }
  return false;
}

// Whether the image stream is one the tool filters; fills what its
// dictionary says.
bool filterable(QPDFObjectHandle stream, PdfImage* image) {
  QPDFObjectHandle dict = stream.getDict();
  if (dict.getKey("/ImageMask").isBool() && dict.getKey("/ImageMask").getBoolValue()) return false;
  // The samples are used as stored, so any /Decode array rules the image out, even one that would
  // change nothing.
  if (!dict.getKey("/Decode").isNull()) return false;
  if (!oneFilter(dict, &image->filter)) return false;
  QPDFObjectHandle w = dict.getKey("/Width");
  QPDFObjectHandle h = dict.getKey("/Height");
  // The range is checked on qpdf's wide integers, before the casts below. A width of 4294967297
  // cut to 32 bits first would pass as 1.
  if (!w.isInteger() || !h.isInteger() || w.getIntValue() <= 0 || h.getIntValue() <= 0 ||
      w.getIntValue() > kMaxWidth || h.getIntValue() > kMaxHeight) {
    return false;
  }
  image->width = static_cast<std::uint32_t>(w.getIntValue());
  image->height = static_cast<std::uint32_t>(h.getIntValue());
  QPDFObjectHandle bits = dict.getKey("/BitsPerComponent");
  // For JPEG 2000 this is provisional: decodeCoded replaces it with the depth found in the data.
  image->bits = bits.isInteger() ? static_cast<int>(bits.getIntValue()) : 8;
  QPDFObjectHandle space = dict.getKey("/ColorSpace");
  if (image->filter == PdfFilter::kJpx) {
    // The codestream says what it holds; a space given must be RGB.
    return space.isNull() || rgbSpace(space);
  }
  if (!rgbSpace(space)) return false;
  if (image->filter == PdfFilter::kDct) return image->bits == 8;
  if (image->bits != 8 && image->bits != 16) return false;
  QPDFObjectHandle parms = dict.getKey("/DecodeParms");
  // Like the filter, its parameters may be wrapped in an array of one.
  if (parms.isArray() && parms.getArrayNItems() == 1) parms = parms.getArrayItem(0);
  if (parms.isDictionary()) {
    QPDFObjectHandle p = parms.getKey("/Predictor");
    image->predictor = p.isInteger() ? static_cast<int>(p.getIntValue()) : 1;
    QPDFObjectHandle colors = parms.getKey("/Colors");
    QPDFObjectHandle columns = parms.getKey("/Columns");
    QPDFObjectHandle bpc = parms.getKey("/BitsPerComponent");
    // flateData lays out its rows by the image's width, three colours and its bit depth.
    // Parameters that state another layout would not describe the rows it writes, so such an image
    // is refused.
    if ((colors.isInteger() && colors.getIntValue() != 3) ||
        (columns.isInteger() && columns.getIntValue() != w.getIntValue()) ||
        (bpc.isInteger() && bpc.getIntValue() != image->bits)) {
      return false;
    }
  }
  return image->predictor == 1 || image->predictor == 2 ||
         (image->predictor >= 10 && image->predictor <= 15);
}

// What all Walkers of one document gather together. Images are keyed by object, so one drawn on
// ten pages is a single entry, and a refused one is remembered so that its dictionary is not
// examined at each use.
struct Found {
  std::map<QPDFObjGen, PdfImage> images;
  std::set<QPDFObjGen> refused;
  // Width and height as drawn, in hundredths of a point. The rounding keeps tiny differences in
  // arithmetic from counting as separate sizes: 72.001 and 72.004 both become 7200.
  std::map<QPDFObjGen, std::set<std::pair<long, long>>> sizes;
  int formUses = 0;
};

// Follows one content stream: the current transformation through q, Q and
// cm, and every image and form that Do draws.
class Walker : public QPDFObjectHandle::ParserCallbacks {
 public:
  // The starting matrix is the bottom of the stack and is never popped, so stack_.back() is valid
  // throughout the walk.
  Walker(Found* found, QPDFObjectHandle resources, const Matrix& ctm, int depth)
      : found_(found), resources_(resources), depth_(depth) {
    stack_.push_back(ctm);
  }

  // In a content stream the operands come before their operator, so objects are collected until an
  // operator arrives to use them.
  void handleObject(QPDFObjectHandle object) override {
    if (!object.isOperator()) {
      operands_.push_back(object);
      return;
    }
    const std::string op = object.getOperatorValue();
    if (op == "q") {
      stack_.push_back(stack_.back());
    } else if (op == "Q") {
      // A Q without its q is ignored; popping the last matrix would leave the later operators
      // nothing to work on.
      if (stack_.size() > 1) stack_.pop_back();
    } else if (op == "cm" && operands_.size() == 6) {
      Matrix m;
      // The new matrix goes on the left, since it applies to coordinates before the transformation
      // already in force. When an operand is not a number the cm has no effect.
      if (readMatrix(QPDFObjectHandle::newArray(operands_), &m))
        stack_.back() = times(m, stack_.back());
    } else if (op == "Do" && operands_.size() == 1 && operands_[0].isName()) {
      draw(operands_[0].getName());
    }
    // Operators not handled here must drop their operands too, or the counts tested for cm and Do
    // would include leftovers.
    operands_.clear();
  }
  void handleEOF() override {}

 private:
  // Looks the name up in the current resources. A name that does not lead to a stream with a
  // subtype is passed over without an error.
  void draw(const std::string& name) {
    if (!resources_.isDictionary()) return;
    QPDFObjectHandle xobjects = resources_.getKey("/XObject");
    if (!xobjects.isDictionary()) return;
    QPDFObjectHandle x = xobjects.getKey(name);
    if (!x.isStream()) return;
    QPDFObjectHandle dict = x.getDict();
    QPDFObjectHandle subtype = dict.getKey("/Subtype");
    if (!subtype.isName()) return;
    if (subtype.getName() == "/Image") {
      image(x);
    } else if (subtype.getName() == "/Form" && depth_ < kMaxFormDepth &&
               found_->formUses < kMaxFormUses) {
      // Counted before the form is parsed, so forms drawn inside it already see the higher count.
      // It is not lowered afterwards, as it limits total work and not nesting.
      ++found_->formUses;
      Matrix m;
      if (!readMatrix(dict.getKey("/Matrix"), &m)) m = Matrix{};
      QPDFObjectHandle resources = dict.getKey("/Resources");
      // A form without its own resources uses those of the content that draws it. The inner Walker
      // has its own matrix stack, so unbalanced q and Q in the form do not disturb this one.
      Walker inner(found_, resources.isDictionary() ? resources : resources_,
                   times(m, stack_.back()), depth_ + 1);
      x.parseAsContents(&inner);
    }
  }

  // The first use of an object decides whether it is filterable; later uses only add their drawn
  // size and may raise the resolution.
  void image(QPDFObjectHandle x) {
    const QPDFObjGen og = x.getObjGen();
    if (found_->refused.count(og) != 0) return;
    auto at = found_->images.find(og);
    if (at == found_->images.end()) {
      PdfImage image;
      if (!filterable(x, &image)) {
        found_->refused.insert(og);
        return;
      }
      image.stream = x;
      image.object = og.getObj();
      at = found_->images.emplace(og, image).first;
    }
    const Matrix& m = stack_.back();
    // The unit square's sides as drawn, in points.
    const double across = std::hypot(m.a, m.b);
    const double down = std::hypot(m.c, m.d);
    // An image flattened to a line has no resolution, and the divisions below would be by zero. If
    // it is never drawn otherwise, FilterableImages drops it.
    if (across <= 0.0 || down <= 0.0) return;
    PdfImage& image = at->second;
    // With the matrix [144 0 0 72 0 0] an image 600 pixels wide covers 2 inches, giving 300 pixels
    // per inch. Turned by 90 degrees, [0 144 -72 0 0 0], the side lengths and so the result are
    // the same.
    const double dpiX = image.width / (across / 72.0);
    const double dpiY = image.height / (down / 72.0);
    // The horizontal resolution alone picks the use that counts, and both values are taken from
    // that use so that they belong together.
    if (dpiX > image.dpiX) {
      image.dpiX = dpiX;
      image.dpiY = dpiY;
    }
    found_->sizes[og].insert({std::lround(across * 100), std::lround(down * 100)});
  }

  // Not owned; nested Walkers point to the same Found.
  Found* found_;
  QPDFObjectHandle resources_;
  int depth_;
  std::vector<Matrix> stack_;
  std::vector<QPDFObjectHandle> operands_;
};

// Gathers a stream's decoded bytes, no more than it may hold; what comes
// beyond is counted and dropped. (It must not throw: qpdf's decryption
// pipelines do not survive an exception from the pipeline they feed.)
class Collector : public Pipeline {
 public:
  Collector(std::vector<unsigned char>* bytes, std::size_t limit)
      : Pipeline("defringe image", nullptr), bytes_(bytes), limit_(limit) {}
  void write(unsigned char const* data, size_t len) override {
    // The vector must not already hold more than the limit, or this unsigned subtraction would
    // wrap. With a limit of 12 and 10 bytes held, 5 new bytes leave 2 kept and 3 counted as
    // beyond.
    const std::size_t room = limit_ - bytes_->size();
    const std::size_t keep = len < room ? len : room;
    bytes_->insert(bytes_->end(), data, data + keep);
    beyond_ += len - keep;
  }
  void finish() override {}
  std::uint64_t Beyond() const { return beyond_; }

 private:
  std::vector<unsigned char>* bytes_;
  std::size_t limit_;
  std::uint64_t beyond_ = 0;
};

// Returns a temporary file positioned at its first byte, for the caller to close, or null. The
// flush makes a failed write, such as on a full disk, show here and not in the reader.
std::FILE* fileWith(const std::string& bytes) {
  std::FILE* file = std::tmpfile();
  if (file == nullptr) return nullptr;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fflush(file) != 0) {
    std::fclose(file);
    return nullptr;
  }
  std::rewind(file);
  return file;
}

// A JPEG or JPEG 2000 stream through its own reader.
bool decodeCoded(PdfImage& image, FileFormat format, std::vector<unsigned char>* samples,
                 PageInfo* info, std::string* error) {
  // The raw data is still under its one filter, so it is a complete JPEG or JPEG 2000 image that
  // the reader can open as a file.
  std::shared_ptr<Buffer> raw = image.stream.getRawStreamData();
  const std::string bytes(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
  std::FILE* file = fileWith(bytes);
  if (file == nullptr) {
    *error = "cannot make a temporary file: " + WriteFailure();
    return false;
  }
  std::unique_ptr<ImageReader> reader =
      OpenImageStream(file, format, "image " + std::to_string(image.object), error, true);
  if (reader == nullptr || !reader->StartPage(0, info, error)) return false;
  // The dictionary may leave out a JPEG 2000 colour space or disagree with the data, so the
  // decoded mode decides.
  if (info->mode != PixelMode::kRgb && info->mode != PixelMode::kRgb16) {
    *error = "its data is " + info->storedAs + ", not RGB";
    return false;
  }
  if (info->width != image.width || info->height != image.height) {
    *error = "its data is " + std::to_string(info->width) + " x " + std::to_string(info->height) +
             " pixels, not the " + std::to_string(image.width) + " x " +
             std::to_string(image.height) + " its dictionary declares";
    return false;
  }
  // Recorded in the caller's image, so that its depth matches the samples handed back.
  image.bits = info->mode == PixelMode::kRgb16 ? 16 : 8;
  samples->resize(LineBytes(info->mode, info->width) * info->height);
  return reader->ReadLines(samples->data(), info->height, error);
}

bool decodeFlate(PdfImage& image, std::vector<unsigned char>* samples, PageInfo* info,
                 std::string* error) {
  // Widened before multiplying, so the product is not formed in 32 bits. An image of 100 x 50
  // pixels at 16 bits needs 100 * 50 * 3 * 2 = 30000 bytes.
  const std::size_t bytes = std::size_t{image.width} * image.height * 3 * (image.bits / 8);
  samples->clear();
  samples->reserve(bytes);
  Collector collect(samples, bytes);
  bool attempted = false;
  // qpdf undoes both the compression and the predictor. If attempted stays false, the bytes came
  // through still encoded and are no samples.
  if (!image.stream.pipeStreamData(&collect, &attempted, 0, qpdf_dl_generalized, true) ||
      !attempted) {
    *error = "its data cannot be decoded";
    return false;
  }
  // The Collector stopped storing at the declared size, so a stream that expands far beyond it
  // costs no more memory before it is refused.
  if (collect.Beyond() != 0) {
    *error = "its data holds more than the " + std::to_string(bytes) + " bytes its size declares";
    return false;
  }
  if (samples->size() != bytes) {
    *error = "its data holds " + std::to_string(samples->size()) + " of the " +
             std::to_string(bytes) + " bytes its size declares";
    return false;
  }
  // PDF stores 16-bit samples high byte first, while the samples here are in the machine's order.
  // flateData swaps them back.
  if (image.bits == 16 && !BigEndianMachine()) SwapSampleBytes(samples->data(), bytes / 2);
  info->width = image.width;
  info->height = image.height;
  info->mode = image.bits == 16 ? PixelMode::kRgb16 : PixelMode::kRgb;
  info->storedAs = "RGB " + std::to_string(image.bits) + "-bit";
  return true;
}

// Flate data of `samples` with the image's predictor: TIFF differences, or
// PNG rows each filtered by "Up" (any PNG filter per row is valid under
// predictors 10 to 15).
std::string flateData(const PdfImage& image, const std::vector<unsigned char>& samples) {
  const std::size_t sample = static_cast<std::size_t>(image.bits / 8);
  const std::size_t row = std::size_t{image.width} * 3 * sample;
  // A copy, because the byte swap must not reach the caller's samples.
  std::vector<unsigned char> big(samples);
  if (sample == 2 && !BigEndianMachine()) SwapSampleBytes(big.data(), big.size() / 2);
  std::vector<unsigned char> coded;
  if (image.predictor == 2) {
    coded = big;
    for (std::uint32_t y = 0; y < image.height; ++y) {
      unsigned char* line = coded.data() + y * row;
      const unsigned char* in = big.data() + y * row;
      // Pixel 0 keeps its value from the copy. Differences are taken from the unchanged input: 10,
      // 13, 11 in one colour becomes 10, 3, 254, the last being -2 modulo 256.
      for (std::size_t x = image.width; x-- > 1;) {
        for (std::size_t c = 0; c < 3; ++c) {
          const std::size_t at = (x * 3 + c) * sample;
          const std::size_t left = ((x - 1) * 3 + c) * sample;
          if (sample == 1) {
            line[at] = static_cast<unsigned char>(in[at] - in[left]);
          } else {
            // The difference is taken over the whole sample so that the borrow reaches the high
            // byte: 0x0100 - 0x00FF gives bytes 0 and 1, where subtracting byte by byte would give
            // 1 and 1.
            const unsigned v =
                (unsigned{in[at]} << 8 | in[at + 1]) - (unsigned{in[left]} << 8 | in[left + 1]);
            line[at] = static_cast<unsigned char>(v >> 8);
            line[at + 1] = static_cast<unsigned char>(v);
          }
        }
      }
    }
  } else if (image.predictor >= 10) {
    // Each PNG row begins with one extra byte that names its filter.
    coded.resize((row + 1) * image.height);
    for (std::uint32_t y = 0; y < image.height; ++y) {
      unsigned char* out = coded.data() + y * (row + 1);
      const unsigned char* in = big.data() + y * row;
      out[0] = 2;  // Up
      for (std::size_t i = 0; i < row; ++i) {
        // The first row has nothing above it and is coded against zeros. Below it, 5 under a 7 is
        // stored as 254, modulo 256.
        out[1 + i] = static_cast<unsigned char>(in[i] - (y > 0 ? in[i - row] : 0));
      }
    }
  } else {
    coded = big;
  }
  // The bound covers data that does not compress at all. compress2 takes size as the room
  // available and sets it to the length used, to which the string is cut below.
  uLongf size = compressBound(static_cast<uLong>(coded.size()));
  std::string data(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(&data[0]), &size, coded.data(),
                static_cast<uLong>(coded.size()), Z_DEFAULT_COMPRESSION) != Z_OK) {
    throw std::runtime_error("Flate compression failed");
  }
  data.resize(size);
  return data;
}

// Encodes into a temporary file, since the writers work on a FILE, and reads the result back into
// *data.
bool encodeCoded(FileFormat format, const PageInfo& info, const std::vector<unsigned char>& samples,
                 std::string* data, std::string* error) {
  std::FILE* file = std::tmpfile();
  if (file == nullptr) {
    *error = "cannot make a temporary file: " + WriteFailure();
    return false;
  }
  std::unique_ptr<ImageWriter> writer = NewImageWriter(format, file, WriteOptions{});
  std::string note;
  // The && chain keeps the order the writer needs and stops at the first failure. The flush comes
  // after Finish, which may still write.
  bool ok = writer != nullptr && writer->StartPage(info, &note, error) &&
            writer->WriteLines(samples.data(), info.height, error) && writer->FinishPage(error) &&
            writer->Finish(error) && std::fflush(file) == 0;
  if (ok) {
    // The stream turns from writing to reading here, which C allows only after a flush or a
    // repositioning.
    std::rewind(file);
    data->clear();
    char buffer[1 << 16];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
      data->append(buffer, got);
    }
    // fread returns 0 both at the end and on an error; only ferror tells a complete result from a
    // cut one.
    ok = !std::ferror(file);
    if (!ok) *error = ReadFailure(file);
  }
  std::fclose(file);
  return ok;
}

}  // namespace

// Walks every page with one shared Found, then returns the images in object order, each once
// however often it is drawn.
std::vector<PdfImage> FilterableImages(QPDF& pdf, std::vector<std::string>* notes) {
  Found found;
  for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
    // Resources may be inherited from a parent in the page tree, which getAttribute follows. The
    // identity matrix makes the drawn sizes come out in default page units.
    Walker walker(&found, page.getAttribute("/Resources", false), Matrix{}, 0);
    page.parseContents(&walker);
  }
  std::vector<PdfImage> images;
  for (auto& [og, image] : found.images) {
    if (image.dpiX <= 0.0) continue;
    image.sizesDrawn = static_cast<int>(found.sizes[og].size());
    if (image.sizesDrawn > 1) {
      notes->push_back("image " + std::to_string(image.object) + " is drawn at " +
                       std::to_string(image.sizesDrawn) +
                       " sizes; filtered at the largest resolution, " +
                       std::to_string(std::lround(image.dpiX)) + " pixels per inch");
    }
    images.push_back(image);
  }
  return images;
}

// Checks the declared size before anything is decoded or allocated. The image is not const because
// decoding may correct its bit depth.
bool DecodePdfImage(PdfImage& image, std::vector<unsigned char>* samples, PageInfo* info,
                    std::string* error) {
  if (!CheckPageSize(image.width, image.height, 3 * (image.bits > 8 ? 2 : 1), true, error)) {
    return false;
  }
  switch (image.filter) {
    case PdfFilter::kDct:
      return decodeCoded(image, FileFormat::kJpeg, samples, info, error);
    case PdfFilter::kJpx:
      return decodeCoded(image, FileFormat::kJp2, samples, info, error);
    case PdfFilter::kFlate:
      break;
  }
  return decodeFlate(image, samples, info, error);
}

// The reverse of DecodePdfImage. JPEG and JPEG 2000 are coded as info describes, Flate by the
// image's own size, depth and predictor, so the samples must fit those. A Flate failure is thrown,
// not returned as false.
bool EncodePdfImage(const PdfImage& image, const PageInfo& info,
                    const std::vector<unsigned char>& samples, std::string* data,
                    std::string* error) {
  switch (image.filter) {
    case PdfFilter::kDct:
      return encodeCoded(FileFormat::kJpeg, info, samples, data, error);
    case PdfFilter::kJpx:
      return encodeCoded(FileFormat::kJp2, info, samples, data, error);
    case PdfFilter::kFlate:
      break;
  }
  *data = flateData(image, samples);
  return true;
}

}  // namespace fr::codecs
