// QualityBench.cpp: fringe removal measured against ground truth.
//
// For every case of the grid (200, 300 and 600 DPI; lossless or JPEG q90
// and q75 4:2:0; constant shifts of 0.3 to 2 px along the feed direction,
// across it and mixed, and a lens-type shift growing toward the page's
// edges; and, on a tall page, shifts that vary: drift down the page, wobble
// of the feed motor, lens shifts linear and cubic, drift or wobble with the
// lens, drift under a top inch that is a photo or blank) the truth page is
// scanned with and without the misregistration, both modes filter the
// misregistered scan, and the results are scored (over the page and, for
// the varying rows, by quarters of its height):
//   removal   (C_in - C_out) / (C_in - C_truth), C the sum of |I| + |Q|
//             over the fringe zone: pixels within 4 px of neutral ink and
//             more than 4 px from any coloured object;
//   harm      legitimate-colour pixels (truth chroma at least 8 on a
//             coloured object) whose CIE76 distance to the truth grew by
//             more than 3;
//   chroma artifacts  other pixels whose I/Q distance to the truth grew by
//             more than 10;
//   luma artifacts    pixels whose luma distance to the truth grew by
//             more than 6.
// The table goes between the markers of docs/QUALITY.md, the crops of the
// cases that miss a target to docs/images/quality-*.png.
//
// Usage: fr_bench_quality [--docs DIR] [--quick]
#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/quality/Metrics.h"
#include "codecs/ImageFile.h"
#include "engine/CImageFringeRemoval.h"
#include "realign/Estimate.h"
#include "realign/Field.h"
#include "realign/Filter.h"
#include "samplegen/TruthPage.h"

namespace {

using Image = std::vector<unsigned char>;

// How the shift varies over the page; every kind but kConstant is scanned
// on the tall page.
enum class Profile {
  kConstant,      // `direction` and `shift` say which
  kDrift,         // along the feed, 0.3 px at the top to 2 px at the bottom
  kWobble,        // along the feed, 0 +- 0.75 px, period 1 inch
  kWobbleOffset,  // along the feed, 1 +- 0.5 px, period 0.5 inch
  kLens,          // across, 1.5 px at the edges, linear
  kLensCurve,     // across, 1.5 px at the edges, as the cube of the distance from the centre
  kDriftLens,     // kDrift and a linear lens of 1 px
  kWobbleLens,    // kWobble and a linear lens of 1 px
  kPhotoTop,      // kDrift under a top inch that is a photo
  kBlankTop,      // kDrift under a top inch of blank paper
};

struct Case {
  unsigned dpi;
  double shift;           // px; the largest over the page for the varying rows
  const char* direction;  // "feed", "across", "mixed", "lens"; the profile's name otherwise
  int jpeg;               // 0 lossless, else the JPEG quality (4:2:0)
  bool tinted = false;    // cream paper instead of white
  Profile profile = Profile::kConstant;
};

bool Varies(const Case& c) { return c.profile != Profile::kConstant; }

samplegen::TopInch TopOf(const Case& c) {
  if (c.profile == Profile::kPhotoTop) return samplegen::TopInch::kPhoto;
  if (c.profile == Profile::kBlankTop) return samplegen::TopInch::kBlank;
  return samplegen::TopInch::kText;
}

// Scenes by resolution and page: small white, small cream, tall (by its top inch).
unsigned SceneKey(const Case& c) {
  const unsigned page = Varies(c) ? 2 + static_cast<unsigned>(TopOf(c)) : (c.tinted ? 1 : 0);
  return 8 * c.dpi + page;
}

// Red's shift along the feed for the varying profiles, blue's the opposite.
void Feed(Profile p, samplegen::ChannelShift* red) {
  switch (p) {
    case Profile::kDrift:
    case Profile::kDriftLens:
    case Profile::kPhotoTop:
    case Profile::kBlankTop:
      red->dy = 0.3;
      red->driftDy = 1.7;
      break;
    case Profile::kWobble:
    case Profile::kWobbleLens:
      red->wobbleDy = 0.75;
      red->wobbleInches = 1.0;
      break;
    case Profile::kWobbleOffset:
      red->dy = 1.0;
      red->wobbleDy = 0.5;
      red->wobbleInches = 0.5;
      break;
    default:
      break;
  }
}

samplegen::ChannelShift Opposite(const samplegen::ChannelShift& s) {
  samplegen::ChannelShift o = s;
  o.dx = -s.dx;
  o.dy = -s.dy;
  o.edgeDx = -s.edgeDx;
  o.edgeCurve = -s.edgeCurve;
  o.driftDy = -s.driftDy;
  o.wobbleDy = -s.wobbleDy;
  return o;
}

samplegen::ScannerModel ModelFor(const Case& c) {
  samplegen::ScannerModel m;
  m.noiseSeed = 1000 + c.dpi;
  if (Varies(c)) {
    Feed(c.profile, &m.red);
    if (c.profile == Profile::kLens) m.red.edgeDx = 1.5;
    if (c.profile == Profile::kLensCurve) m.red.edgeCurve = 1.5;
    if (c.profile == Profile::kDriftLens || c.profile == Profile::kWobbleLens) m.red.edgeDx = 1.0;
    m.blue = Opposite(m.red);
    return m;
  }
  const double s = c.shift;
  const std::string d = c.direction;
  if (d == "feed") {
    m.red.dy = s;
    m.blue.dy = -s;
  } else if (d == "across") {
    m.red.dx = s;
    m.blue.dx = -s;
  } else if (d == "mixed") {
    m.red = {0.6 * s, 0.8 * s, 0.0};
    m.blue = {-0.8 * s, -0.6 * s, 0.0};
  } else {  // lens: nothing at the centre, `shift` at the left and right edges
    m.red.edgeDx = s;
    m.blue.edgeDx = -s;
  }
  return m;
}

// A round trip through the JPEG codec at `quality` (4:2:0).
Image JpegRoundTrip(const Image& rgb, unsigned width, unsigned height, int quality,
                    const std::string& path) {
  fr::codecs::PageInfo info;
  info.width = width;
  info.height = height;
  info.mode = fr::codecs::PixelMode::kRgb;
  std::string note, error;
  {
    std::FILE* file = std::fopen(path.c_str(), "w+b");
    if (file == nullptr) throw std::runtime_error("cannot write " + path);
    fr::codecs::WriteOptions options;
    options.jpegQuality = quality;
    auto writer = fr::codecs::NewImageWriter(fr::codecs::FileFormat::kJpeg, file, options);
    const bool ok = writer->StartPage(info, &note, &error) &&
                    writer->WriteLines(rgb.data(), height, &error) && writer->FinishPage(&error) &&
                    writer->Finish(&error);
    std::fclose(file);
    if (!ok) throw std::runtime_error("JPEG: " + error);
  }
  auto reader = fr::codecs::OpenImage(path, &error);
  fr::codecs::PageInfo back;
  Image out(rgb.size());
  if (!reader || !reader->StartPage(0, &back, &error) ||
      !reader->ReadLines(out.data(), height, &error)) {
    throw std::runtime_error("JPEG: " + error);
  }
  std::remove(path.c_str());
  return out;
}

void WritePng(const Image& rgb, unsigned width, unsigned height, const std::string& path) {
  fr::codecs::PageInfo info;
  info.width = width;
  info.height = height;
  std::string note, error;
  std::FILE* file = std::fopen(path.c_str(), "w+b");
  if (file == nullptr) throw std::runtime_error("cannot write " + path);
  auto writer = fr::codecs::NewImageWriter(fr::codecs::FileFormat::kPng, file, {});
  const bool ok = writer->StartPage(info, &note, &error) &&
                  writer->WriteLines(rgb.data(), height, &error) && writer->FinishPage(&error) &&
                  writer->Finish(&error);
  std::fclose(file);
  if (!ok) throw std::runtime_error("PNG: " + error);
}

Image RunRule(const Image& in, unsigned width, unsigned height, unsigned dpi) {
  Image out(in.size());
  CImageFringeRemoval filter;
  filter.Create(dpi, 1);  // lines without fill
  // The whole page goes in as one middle band. The return value is used as the byte offset at
  // which the output continues, so the closing call, which brings no new lines, writes behind what
  // is already there.
  const unsigned long first = filter.Apply(width, height, 24, in.data(), fsMiddle, out.data());
  filter.Apply(width, 0, 24, nullptr, fsLast, out.data() + first);
  return out;
}

// The realigning mode as the tool runs it: the paper from the look-ahead
// band, the shift field from the whole page, the filter over the field.
// subsampled: the page came from a JPEG with 4:2:0 chroma, as the JPEG
// reader reports it to the tool.
Image RunRealign(const Image& in, unsigned width, unsigned height, unsigned dpi, bool subsampled,
                 fr::realign::FieldSummary* summary) {
  const std::size_t stride = std::size_t{width} * 3;
  const fr::realign::Shifts paper =
      fr::realign::MeasurePaper(in.data(), stride, width, fr::realign::LookAheadLines(dpi, height));
  fr::realign::FieldEstimator estimator(dpi, width, height);
  for (unsigned y = 0; y < height; ++y) estimator.AddLine(in.data() + y * stride);
  *summary = fr::realign::Summarize(estimator.Field(), estimator.TilesWithEvidence());
  Image out(in.size());
  fr::realign::Filter filter(estimator.Field(), paper, dpi);
  filter.SetSubsampledChroma(subsampled);
  filter.Run(
      0, height, [&](std::uint32_t y) { return in.data() + y * stride; },
      [&](std::uint32_t y, const unsigned char* line, const unsigned char*) {
        std::memcpy(out.data() + y * stride, line, stride);
        return true;
      });
  return out;
}

struct Row {
  Case c;
  quality::Score rule, realign;
  quality::Score ruleQuarter[4], realignQuarter[4];  // top to bottom, varying rows only
  fr::realign::FieldSummary estimate;
  bool meetsTarget = true;
  // Empty exactly when meetsTarget is true, once Judge has run.
  std::string missed;
  quality::Crop crop;
  Image before, afterRule, afterRealign, truth;  // kept for failure crops only
  unsigned width = 0, height = 0;
};

// The least removal a row must reach: lossless from 0.5 px up 90 %, JPEG
// q90 from 1 px up 60 %, q75 from 1 px up 40 %; 0 where no target holds.
double LeastRemoval(const Case& c) {
  if (c.jpeg == 0) return c.shift >= 0.5 ? 0.90 : 0.0;
  if (c.shift < 1.0) return 0.0;
  return c.jpeg >= 90 ? 0.60 : 0.40;
}

// The most harmed pixels a row may have: 10 lossless, 20 JPEG.
long MostHarm(const Case& c) { return c.jpeg == 0 ? 10 : 20; }

// The targets: LeastRemoval and MostHarm, and never more harm than the rule.
void Judge(Row& row) {
  const Case& c = row.c;
  std::ostringstream why;
  const double least = LeastRemoval(c);
  if (least > 0.0 && row.realign.removal < least) {
    why << "removal " << static_cast<int>(std::lround(100 * row.realign.removal)) << " % < "
        << static_cast<int>(100 * least) << " %";
  }
  if (row.realign.harm > MostHarm(c)) {
    why << (why.tellp() > 0 ? "; " : "") << "harm " << row.realign.harm << " > " << MostHarm(c);
  }
  if (row.realign.harm > row.rule.harm) {
    why << (why.tellp() > 0 ? "; " : "") << "harm " << row.realign.harm << " > rule's "
        << row.rule.harm;
  }
  row.missed = why.str();
  row.meetsTarget = row.missed.empty();
}

Row RunCase(const Case& c, const samplegen::TruthScene& scene, const quality::Zones& zones,
            const std::string& scratch) {
  Row row;
  row.c = c;
  row.width = scene.width;
  row.height = scene.height;
  samplegen::ScannerModel straight = ModelFor(c);
  straight.red = straight.blue = {};
  Image truth = samplegen::ScanTruthScene(scene, straight);
  Image in = samplegen::ScanTruthScene(scene, ModelFor(c));
  if (c.jpeg != 0) {
    truth = JpegRoundTrip(truth, scene.width, scene.height, c.jpeg, scratch + "-t.jpg");
    in = JpegRoundTrip(in, scene.width, scene.height, c.jpeg, scratch + "-i.jpg");
  }
  const Image rule = RunRule(in, scene.width, scene.height, c.dpi);
  const Image realigned =
      RunRealign(in, scene.width, scene.height, c.dpi, c.jpeg != 0, &row.estimate);
  row.rule = quality::Measure(in, rule, truth, zones);
  row.realign = quality::Measure(in, realigned, truth, zones);
  if (Varies(c)) {
    for (unsigned q = 0; q < 4; ++q) {
      const unsigned top = scene.height * q / 4, bottom = scene.height * (q + 1) / 4;
      row.ruleQuarter[q] = quality::Measure(in, rule, truth, zones, top, bottom);
      row.realignQuarter[q] = quality::Measure(in, realigned, truth, zones, top, bottom);
    }
  }
  Judge(row);
  if (!row.meetsTarget) {
    row.crop = quality::WorstCrop(in, realigned, truth, zones, 96, 64);
    row.before = std::move(in);
    row.afterRule = rule;
    row.afterRealign = realigned;
    row.truth = std::move(truth);
  }
  return row;
}

std::string Pct(double v) {
  char text[16];
  std::snprintf(text, sizeof text, "%.0f %%", 100.0 * v);
  return text;
}

std::string Fixed(double v) {
  char text[16];
  std::snprintf(text, sizeof text, "%.2f", v);
  return text;
}

// Takes 32nds of a pixel and always prints the sign: 48 becomes "+1.50" and -16 becomes "-0.50".
std::string Px(int v) {
  char text[16];
  std::snprintf(text, sizeof text, "%+.2f", v / 32.0);
  return text;
}

std::string Codec(const Case& c) { return c.jpeg == 0 ? "no" : "q" + std::to_string(c.jpeg); }

// Red's field in a few numbers (blue's mirrors it on these pages): dx at
// the left edge, centre and right edge of the middle line; dy at the top,
// middle and bottom of the centre column.
std::string Estimate(const fr::realign::FieldSummary& s) {
  if (s.tiles == 0) return "none";
  std::ostringstream o;
  o << "R dx " << Px(s.at[1][0].redDx) << " " << Px(s.at[1][1].redDx) << " " << Px(s.at[1][2].redDx)
    << ", dy " << Px(s.at[0][1].redDy) << " " << Px(s.at[1][1].redDy) << " "
    << Px(s.at[2][1].redDy);
  return o.str();
}

std::string Table(const std::vector<Row>& rows) {
  std::ostringstream o;
  o << "| DPI | shift px | direction | JPEG | removal rule | removal realign | harm rule | "
       "harm realign | chroma art. rule / realign | luma art. rule / realign | luma err. in / "
       "realign | estimated (px) | target |\n";
  o << "|---|---|---|---|---|---|---|---|---|---|---|---|---|\n";
  for (const Row& r : rows) {
    o << "| " << r.c.dpi << " | " << r.c.shift << " | " << r.c.direction
      << (r.c.tinted ? ", cream paper" : "") << " | " << Codec(r.c) << " | " << Pct(r.rule.removal)
      << " | " << Pct(r.realign.removal) << " | " << r.rule.harm << " | " << r.realign.harm << " | "
      << r.rule.chromaArtifacts << " / " << r.realign.chromaArtifacts << " | "
      << r.rule.lumaArtifacts << " / " << r.realign.lumaArtifacts << " | "
      << Fixed(r.realign.lumaErrorIn) << " / " << Fixed(r.realign.lumaErrorOut) << " | "
      << Estimate(r.estimate) << " | " << (r.meetsTarget ? "met" : r.missed) << " |\n";
  }
  return o.str();
}

// Removal and harm by quarters of the page, top to bottom, for the rows
// whose shift varies.
std::string QuarterTable(const std::vector<Row>& rows) {
  std::ostringstream o;
  o << "| DPI | page | JPEG | removal realign by quarter | harm realign by quarter | "
       "removal rule by quarter | harm rule by quarter |\n";
  o << "|---|---|---|---|---|---|---|\n";
  const auto list = [&](const quality::Score* s, bool removal) {
    std::string text;
    for (int q = 0; q < 4; ++q) {
      text += (q > 0 ? " / " : "") + (removal ? Pct(s[q].removal) : std::to_string(s[q].harm));
    }
    return text;
  };
  for (const Row& r : rows) {
    if (!Varies(r.c)) continue;
    o << "| " << r.c.dpi << " | " << r.c.direction << " | " << Codec(r.c) << " | "
      << list(r.realignQuarter, true) << " | " << list(r.realignQuarter, false) << " | "
      << list(r.ruleQuarter, true) << " | " << list(r.ruleQuarter, false) << " |\n";
  }
  return o.str();
}

// Summary lines: the least removal and the most harm over the rows that
// the targets cover, per mode.
std::string Summary(const std::vector<Row>& rows) {
  struct Span {
    double least = 1e9;
    long most = 0;
  };
  // Lossless constant, lossless varying, q90, q75.
  Span rule[4], realign[4];
  long ruleHarmMax = 0, realignHarmMax = 0;
  int met = 0;
  for (const Row& r : rows) {
    ruleHarmMax = std::max(ruleHarmMax, r.rule.harm);
    realignHarmMax = std::max(realignHarmMax, r.realign.harm);
    met += r.meetsTarget ? 1 : 0;
    if (LeastRemoval(r.c) == 0.0) continue;
    const int kind = r.c.jpeg == 0 ? (Varies(r.c) ? 1 : 0) : (r.c.jpeg >= 90 ? 2 : 3);
    rule[kind].least = std::min(rule[kind].least, r.rule.removal);
    realign[kind].least = std::min(realign[kind].least, r.realign.removal);
  }
  const char* names[4] = {"lossless constant, 0.5 to 2 px", "lossless varying", "JPEG q90, 1 px up",
                          "JPEG q75, 1 px up"};
  std::ostringstream o;
  o << "- Rows meeting every target: " << met << " of " << rows.size() << ".\n";
  for (int k = 0; k < 4; ++k) {
    if (realign[k].least > 1.0) continue;
    o << "- Least removal, " << names[k] << ": rule " << Pct(rule[k].least) << ", realign "
      << Pct(realign[k].least) << ".\n";
  }
  o << "- Most harmed pixels on a page: rule " << ruleHarmMax << ", realign " << realignHarmMax
    << ".\n";
  return o.str();
}

// Before, rule, realign and truth side by side at 3:1.
void WriteCrop(const Row& r, const std::string& path) {
  const int scale = 3, gap = 6, panels = 4;
  const quality::Crop& c = r.crop;
  const unsigned w = c.width * scale, h = c.height * scale;
  // A crop of 96 x 64 gives panels of 288 x 192 and a picture 4 * 288 + 3 * 6 = 1170 pixels wide.
  const unsigned total = panels * w + (panels - 1) * gap;
  Image out(std::size_t{total} * h * 3, 128);  // gray bars between the panels
  const Image* sources[panels] = {&r.before, &r.afterRule, &r.afterRealign, &r.truth};
  for (int p = 0; p < panels; ++p) {
    for (unsigned y = 0; y < h; ++y) {
      for (unsigned x = 0; x < w; ++x) {
        // The integer division repeats each source pixel three times in both directions: output
        // columns 0 to 2 read column left, 3 to 5 read left + 1. Nothing is smoothed, so single
        // fringe pixels stay visible.
        const std::size_t from =
            (std::size_t{c.top + y / scale} * r.width + c.left + x / scale) * 3;
        // Panel p starts at p * (w + gap), so with w = 288 the second panel begins at column 294.
        // The gap columns are never written and keep the gray fill.
        const std::size_t to = (std::size_t{y} * total + p * (w + gap) + x) * 3;
        std::memcpy(&out[to], &(*sources[p])[from], 3);
      }
    }
  }
  WritePng(out, total, h, path);
}

std::string CropName(const Case& c) {
  std::ostringstream o;
  std::string direction = c.direction;
  for (char& ch : direction) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '-';
  }
  o << "quality-" << c.dpi << "-" << direction << "-" << static_cast<int>(c.shift * 10)
    << (c.tinted ? "-cream" : "") << (c.jpeg != 0 ? "-q" + std::to_string(c.jpeg) : "") << ".png";
  return o.str();
}

void WriteDocs(const std::string& docs, const std::vector<Row>& rows) {
  const std::string path = docs + "/QUALITY.md";
  const std::string begin = "<!-- quality-table:begin -->", end = "<!-- quality-table:end -->";
  std::string text;
  {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    text = all.str();
  }
  std::ostringstream generated;
  generated << begin << "\n\n"
            << Summary(rows) << "\n"
            << Table(rows) << "\nBy quarters of the page's height, top to bottom:\n\n"
            << QuarterTable(rows);
  std::filesystem::create_directories(docs + "/images");
  int crops = 0;
  std::ostringstream pictures;
  std::vector<std::pair<unsigned, int>> shown;  // one picture per resolution and codec
  for (const Row& r : rows) {
    if (r.meetsTarget || crops >= 9) continue;
    const std::pair<unsigned, int> kind(r.c.dpi, r.c.jpeg);
    if (std::find(shown.begin(), shown.end(), kind) != shown.end()) continue;
    shown.push_back(kind);
    const std::string name = CropName(r.c);
    WriteCrop(r, docs + "/images/" + name);
    pictures << "\n"
             << r.c.dpi << " DPI, " << r.c.shift << " px " << r.c.direction
             << (r.c.jpeg != 0 ? ", JPEG " + Codec(r.c) : "") << " (" << r.missed
             << "): before, rule, realign, truth\n\n![" << name << "](images/" << name << ")\n";
    ++crops;
  }
  if (crops > 0)
    generated << "\nCases that miss a target, cropped where most fringe is left:\n"
              << pictures.str();
  generated << "\n" << end;
  const std::size_t a = text.find(begin), b = text.find(end);
  if (a != std::string::npos && b != std::string::npos && b > a) {
    text.replace(a, b + end.size() - a, generated.str());
  } else {
    text += "\n" + generated.str() + "\n";
  }
  std::ofstream(path) << text;
}

}  // namespace

int main(int argc, char** argv) {
  std::string docs;
  bool quick = false;
  for (int k = 1; k < argc; ++k) {
    if (std::strcmp(argv[k], "--docs") == 0 && k + 1 < argc) {
      docs = argv[++k];
    } else if (std::strcmp(argv[k], "--quick") == 0) {
      quick = true;
    } else {
      std::fprintf(stderr, "usage: fr_bench_quality [--docs DIR] [--quick]\n");
      return 2;
    }
  }
  std::vector<Case> cases;
  const unsigned dpis[] = {200, 300, 600};
  struct Varying {
    Profile profile;
    const char* name;
    double shift;
  };
  const Varying varying[] = {
      {Profile::kDrift, "drift 0.3 to 2", 2.0},
      {Profile::kWobble, "wobble 0 +-0.75, 1 in", 0.75},
      {Profile::kWobbleOffset, "wobble 1 +-0.5, 0.5 in", 1.5},
      {Profile::kLens, "lens linear", 1.5},
      {Profile::kLensCurve, "lens cubic", 1.5},
      {Profile::kDriftLens, "drift + lens 1", 2.0},
      {Profile::kWobbleLens, "wobble + lens 1", 1.0},
      {Profile::kPhotoTop, "drift, photo top inch", 2.0},
      {Profile::kBlankTop, "drift, blank top inch", 2.0},
  };
  const int codecs[] = {0, 90, 75};
  for (unsigned dpi : dpis) {
    for (int jpeg : codecs) {
      if (quick && jpeg == 75) continue;
      for (const char* direction : {"feed", "across", "mixed"}) {
        for (double shift : {0.3, 0.5, 1.0, 1.5, 2.0}) {
          if (quick && shift != 1.0) continue;
          cases.push_back({dpi, shift, direction, jpeg});
        }
      }
      cases.push_back({dpi, 1.5, "lens", jpeg});
    }
  }
  // Cream paper, whose tint the guard and the halving test must see past.
  for (int jpeg : codecs) {
    for (const char* direction : {"feed", "mixed"}) {
      if (!quick || jpeg == 0) cases.push_back({300, 1.0, direction, jpeg, true});
    }
  }
  // Shifts that vary over the tall page.
  for (unsigned dpi : dpis) {
    for (int jpeg : codecs) {
      if (quick && (jpeg == 75 || dpi != 300)) continue;
      for (const Varying& v : varying) {
        cases.push_back({dpi, v.shift, v.name, jpeg, false, v.profile});
      }
    }
  }
  // Scenes and zones by resolution and page (SceneKey).
  std::map<unsigned, samplegen::TruthScene> scenes;
  std::map<unsigned, quality::Zones> zones;
  for (const Case& c : cases) {
    const unsigned key = SceneKey(c);
    if (scenes.count(key) != 0) continue;
    if (Varies(c)) {
      samplegen::TallPage layout;
      layout.top = TopOf(c);
      scenes[key] = samplegen::DrawTallTruthScene(c.dpi, layout);
    } else {
      scenes[key] = samplegen::DrawTruthScene(
          c.dpi, c.tinted ? samplegen::Paper::kTinted : samplegen::Paper::kWhite);
    }
    samplegen::ScannerModel straight;
    straight.noiseSeed = 1000 + c.dpi;
    zones[key] = quality::MakeZones(scenes[key], samplegen::ScanTruthScene(scenes[key], straight));
  }
  std::vector<Row> rows(cases.size());
  std::atomic<std::size_t> next{0};
  const std::string scratch =
      (std::filesystem::temp_directory_path() /
       ("fr-quality-" +
        std::to_string(std::chrono::steady_clock::now().time_since_epoch().count())))
          .string();
  // The tall rows are run first: they take longest.
  std::vector<std::size_t> order(cases.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::stable_partition(order.begin(), order.end(),
                        [&](std::size_t k) { return Varies(cases[k]); });
  std::vector<std::thread> workers;
  const unsigned threads = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (std::size_t n; (n = next++) < cases.size();) {
        const std::size_t k = order[n];
        rows[k] = RunCase(cases[k], scenes.at(SceneKey(cases[k])), zones.at(SceneKey(cases[k])),
                          scratch + "-" + std::to_string(t));
        std::fprintf(stderr, ".");
      }
    });
  }
  for (auto& w : workers) w.join();
  std::fprintf(stderr, "\n");
  std::printf("%s\n%s", Summary(rows).c_str(), Table(rows).c_str());
  if (!docs.empty()) WriteDocs(docs, rows);
  return 0;
}
