// FilterKernelsTest.cpp: the realigning filter's kernels. Every path gives
// the plain path's results, line loop by line loop and page by page, and
// the candidate test for bytes is the rule's test in doubles for every
// colour.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/CImageFringeRemoval.h"
#include "realign/Field.h"
#include "realign/Filter.h"
#include "realign/FilterKernels.h"

namespace {

using fr::realign::FilterKernelPath;
using fr::realign::FilterKernels;
using fr::realign::Knot;
using fr::realign::ShiftField;
using fr::realign::Shifts;

constexpr std::int32_t kLuma8 = 254000, kChroma8 = 10000;
constexpr std::int32_t kLuma16 = 254000 * 257, kChroma16 = 10000 * 257 - 1;

std::vector<FilterKernelPath> AvailablePaths() {
  std::vector<FilterKernelPath> paths;
  for (FilterKernelPath p :
       {FilterKernelPath::kPlain, FilterKernelPath::kSse2, FilterKernelPath::kAvx2}) {
    if (fr::realign::FilterKernelPathAvailable(p)) paths.push_back(p);
  }
  return paths;
}

const FilterKernels& KernelsOf(FilterKernelPath path) {
  switch (path) {
    case FilterKernelPath::kAvx2:
      return *fr::realign::Avx2FilterKernels();
    case FilterKernelPath::kSse2:
      return *fr::realign::Sse2FilterKernels();
    case FilterKernelPath::kPlain:
      break;
  }
  return *fr::realign::PlainFilterKernels();
}

// Puts the automatic choice back however the test ends.
struct PathGuard {
  ~PathGuard() { fr::realign::ResetFilterKernelPath(); }
};

TEST(FilterKernels, PathsCanBeForcedAndTheBestIsChosen) {
  PathGuard guard;
  ASSERT_TRUE(fr::realign::FilterKernelPathAvailable(FilterKernelPath::kPlain));
  const std::vector<FilterKernelPath> paths = AvailablePaths();
  for (FilterKernelPath p : paths) {
    ASSERT_TRUE(fr::realign::SelectFilterKernelPath(p));
    EXPECT_EQ(&fr::realign::ActiveFilterKernels(), &KernelsOf(p));
  }
  const bool avx2 = fr::realign::FilterKernelPathAvailable(FilterKernelPath::kAvx2);
  EXPECT_EQ(fr::realign::SelectFilterKernelPath(FilterKernelPath::kAvx2), avx2);
  fr::realign::ResetFilterKernelPath();
  EXPECT_EQ(&fr::realign::ActiveFilterKernels(), &KernelsOf(paths.back()));
  std::string names;
  for (FilterKernelPath p : paths)
    names += std::string(names.empty() ? "" : ", ") + KernelsOf(p).name;
  std::printf("filter kernel paths here: %s; chosen: %s\n", names.c_str(),
              fr::realign::ActiveFilterKernels().name);
}

// For every colour, on every path: I and Q are the rule's coefficients
// times 1000, and the integer candidate test is the rule's test in the
// engine's doubles (luma below 254.0, chroma at least 10.0). A line holds
// the 256 blues of one red and green, read whole and from pixel 5, so that
// vector loops and their tails both take part.
TEST(FilterKernels, CandidateTestIsTheRulesOverAllColours) {
  const std::vector<FilterKernelPath> paths = AvailablePaths();
  std::vector<std::uint8_t> line(3 * 256);
  std::vector<std::int32_t> i(256), q(256);
  std::vector<std::uint32_t> columns(256);
  bool expected[256];
  for (int r = 0; r < 256; ++r) {
    for (int g = 0; g < 256; ++g) {
      for (int b = 0; b < 256; ++b) {
        line[3 * b] = static_cast<std::uint8_t>(r);
        line[3 * b + 1] = static_cast<std::uint8_t>(g);
        line[3 * b + 2] = static_cast<std::uint8_t>(b);
        double my, mi, mq;
        CImageFringeRemoval::SRGBTripple::ToYIQ(line[3 * b], line[3 * b + 1], line[3 * b + 2], &my,
                                                &mi, &mq);
        expected[b] = my < 254.0 && std::fabs(mi) + std::fabs(mq) >= 10.0;
      }
      for (FilterKernelPath p : paths) {
        const FilterKernels& k = KernelsOf(p);
        for (unsigned from : {0u, 5u}) {
          const unsigned count = 256 - from;
          k.lineIQ8(line.data() + 3 * from, count, i.data(), q.data());
          for (unsigned x = 0; x < count; ++x) {
            const int b = static_cast<int>(x + from);
            ASSERT_TRUE(i[x] == 596 * r - 274 * g - 322 * b && q[x] == 211 * r - 523 * g + 312 * b)
                << k.name << " " << r << "," << g << "," << b;
          }
          const std::uint32_t n = k.candidates8(line.data() + 3 * from, i.data(), q.data(), count,
                                                kLuma8, kChroma8, columns.data());
          std::uint32_t at = 0;
          for (unsigned x = 0; x < count; ++x) {
            const bool found = at < n && columns[at] == x;
            ASSERT_EQ(found, expected[x + from]) << k.name << " " << r << "," << g << "," << x;
            at += found ? 1 : 0;
          }
          ASSERT_EQ(at, n) << k.name;
        }
      }
    }
  }
}

// Random values in [lo, hi], some of them at the ends.
template <typename T>
std::vector<T> RandomValues(std::mt19937& rng, std::size_t n, std::int64_t lo, std::int64_t hi) {
  std::uniform_int_distribution<std::int64_t> value(lo, hi), pick(0, 9);
  std::vector<T> v(n);
  for (T& e : v) {
    const std::int64_t k = pick(rng);
    e = static_cast<T>(k == 0 ? lo : k == 1 ? hi : value(rng));
  }
  return v;
}

// The least of each channel over boxes of 1 to 13 lines of a page n
// pixels wide, ending anywhere on the line (least8 may read 31 bytes and
// least16 15 samples past the box: the lines are padded by that much and
// no more).
void ExpectBoxMinimaOfPlain(const FilterKernels& k, const FilterKernels& plain, std::mt19937& rng,
                            unsigned n) {
  constexpr std::size_t kBytePadding = 31, kWordPadding = 15;
  const auto bytes =
      RandomValues<std::uint8_t>(rng, 13 * 3 * std::size_t{n} + kBytePadding, 0, 255);
  const auto words =
      RandomValues<std::uint16_t>(rng, 13 * 3 * std::size_t{n} + kWordPadding, 0, 65535);
  std::vector<const std::uint8_t*> lines8;
  std::vector<const std::uint16_t*> lines16;
  for (unsigned l = 0; l < 13; ++l) {
    lines8.push_back(&bytes[3 * std::size_t{n} * l]);
    lines16.push_back(&words[3 * std::size_t{n} * l]);
  }
  std::uniform_int_distribution<unsigned> pixel(0, n - 1), lineCount(1, 13);
  for (int trial = 0; trial < 20; ++trial) {
    const unsigned a = pixel(rng), b = pixel(rng), count = lineCount(rng);
    const unsigned first = std::min(a, b), pixels = std::max(a, b) - first + 1;
    const std::size_t from = 13 - count;  // the last lines, to reach the padding
    std::int32_t want8[3], got8[3], want16[3], got16[3];
    plain.least8(lines8.data() + from, count, first, pixels, want8);
    k.least8(lines8.data() + from, count, first, pixels, got8);
    plain.least16(lines16.data() + from, count, first, pixels, want16);
    k.least16(lines16.data() + from, count, first, pixels, got16);
    SCOPED_TRACE(std::to_string(first) + "+" + std::to_string(pixels) + " x " +
                 std::to_string(count));
    ASSERT_TRUE(std::equal(want8, want8 + 3, got8));
    ASSERT_TRUE(std::equal(want16, want16 + 3, got16));
    for (int c = 0; c < 3; ++c) {  // the plain minimum is the box's
      std::int32_t least = 255;
      for (std::size_t l = from; l < 13; ++l) {
        for (unsigned x = first; x < first + pixels; ++x) {
          least = std::min<std::int32_t>(least, lines8[l][3 * x + c]);
        }
      }
      ASSERT_EQ(want8[c], least) << c;
      std::int32_t least16 = 65535;
      for (std::size_t l = from; l < 13; ++l) {
        for (unsigned x = first; x < first + pixels; ++x) {
          least16 = std::min<std::int32_t>(least16, lines16[l][3 * x + c]);
        }
      }
      ASSERT_EQ(want16[c], least16) << c;
    }
  }
}

// The line loops on every path against the plain ones, at lengths around
// every vector width and a page's, on buffers of exactly their size (so
// that the sanitizer sees any read past a line's end). Sums hold what 13
// lines of 16-bit I reach; the chroma straddles the candidate limits.
TEST(FilterKernels, LineLoopsGiveThePlainResultsAtEveryLength) {
  const FilterKernels& plain = *fr::realign::PlainFilterKernels();
  std::mt19937 rng(20270102);
  std::vector<unsigned> lengths;
  for (unsigned n = 0; n <= 40; ++n) lengths.push_back(n);
  for (unsigned n : {63u, 64u, 65u, 1000u, 2481u, 4960u}) lengths.push_back(n);
  for (FilterKernelPath p : AvailablePaths()) {
    const FilterKernels& k = KernelsOf(p);
    for (unsigned n : lengths) {
      SCOPED_TRACE(std::string(k.name) + " width " + std::to_string(n));
      const auto sums = RandomValues<std::int32_t>(rng, n, -500000000, 500000000);
      const auto a = RandomValues<std::int32_t>(rng, n, -39000000, 39000000);
      const auto b = RandomValues<std::int32_t>(rng, n, -39000000, 39000000);
      for (const auto change : {&FilterKernels::add, &FilterKernels::subtract}) {
        auto want = sums, got = sums;
        (plain.*change)(want.data(), a.data(), n);
        (k.*change)(got.data(), a.data(), n);
        ASSERT_EQ(got, want);
      }
      auto want = sums, got = sums;
      plain.move(want.data(), a.data(), b.data(), n);
      k.move(got.data(), a.data(), b.data(), n);
      ASSERT_EQ(got, want);
      std::vector<std::int64_t> wantPrefix(n + 1, -1), gotPrefix(n + 1, -1);
      plain.prefixSums(sums.data(), n, wantPrefix.data());
      k.prefixSums(sums.data(), n, gotPrefix.data());
      ASSERT_EQ(gotPrefix, wantPrefix);
      ASSERT_EQ(wantPrefix[0], 0);
      if (n > 0) {
        std::int64_t total = 0;
        for (std::int32_t s : sums) total += s;
        ASSERT_EQ(wantPrefix[n], total);
      }

      if (n > 0) ExpectBoxMinimaOfPlain(k, plain, rng, n);

      const auto bytes = RandomValues<std::uint8_t>(rng, 3 * std::size_t{n}, 0, 255);
      const auto words = RandomValues<std::uint16_t>(rng, 3 * std::size_t{n}, 0, 65535);
      std::vector<std::int32_t> wi(n), wq(n), gi(n), gq(n);
      plain.lineIQ8(bytes.data(), n, wi.data(), wq.data());
      k.lineIQ8(bytes.data(), n, gi.data(), gq.data());
      ASSERT_TRUE(gi == wi && gq == wq);
      std::vector<std::uint32_t> wantColumns(n), gotColumns(n);
      const auto candidates8 = [&](const FilterKernels& kk, std::uint32_t* columns) {
        return kk.candidates8(bytes.data(), wi.data(), wq.data(), n, kLuma8, kChroma8, columns);
      };
      std::uint32_t wn = candidates8(plain, wantColumns.data());
      ASSERT_EQ(candidates8(k, gotColumns.data()), wn);
      ASSERT_TRUE(std::equal(wantColumns.begin(), wantColumns.begin() + wn, gotColumns.begin()));

      plain.lineIQ16(words.data(), n, wi.data(), wq.data());
      k.lineIQ16(words.data(), n, gi.data(), gq.data());
      ASSERT_TRUE(gi == wi && gq == wq);
      // I and Q whose chroma lies at the 16-bit limit, in place of the
      // line's, so that both sides of it are tested (the luma comes from
      // the samples).
      const auto chroma = RandomValues<std::int32_t>(rng, n, kChroma16 - 10, kChroma16 + 10);
      const auto nearQ = RandomValues<std::int32_t>(rng, n, -2000000, 2000000);
      for (unsigned x = 0; x < n; ++x) {
        wq[x] = nearQ[x];
        wi[x] = (x % 2 == 0 ? 1 : -1) * (chroma[x] - std::abs(nearQ[x]));
      }
      const auto candidates16 = [&](const FilterKernels& kk, std::uint32_t* columns) {
        return kk.candidates16(words.data(), wi.data(), wq.data(), n, kLuma16, kChroma16, columns);
      };
      wn = candidates16(plain, wantColumns.data());
      for (std::uint32_t e = 0, x = 0; x < n; ++x) {  // the plain test is the rule's
        const std::uint16_t* px = &words[3 * x];
        const bool pass = 299 * px[0] + 587 * px[1] + 114 * px[2] < kLuma16 &&
                          std::abs(wi[x]) + std::abs(wq[x]) >= 2570000;
        ASSERT_EQ(e < wn && wantColumns[e] == x, pass) << x;
        e += pass ? 1 : 0;
      }
      ASSERT_EQ(candidates16(k, gotColumns.data()), wn);
      ASSERT_TRUE(std::equal(wantColumns.begin(), wantColumns.begin() + wn, gotColumns.begin()));
    }
  }
}

// A scan-like page: paper with a little noise, dark strokes whose red and
// blue are drawn offset by a pixel or two (fringes), a colourful patch and
// scattered coloured pixels.
template <typename Value>
std::vector<Value> MakePage(unsigned width, unsigned height, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> noise(-3, 3), any(0, 255), spot(0, 40);
  const auto ink = [&](int x, int y) {
    const bool stroke =
        (x % 11 >= 3 && x % 11 <= 5) || (y % 13 >= 6 && y % 13 <= 7) || ((x + 2 * y) % 17 <= 1);
    return stroke && !(x >= static_cast<int>(width) / 2 && y >= static_cast<int>(height) / 2);
  };
  constexpr int kTop = sizeof(Value) == 1 ? 255 : 65535;
  std::vector<Value> page(std::size_t{width} * height * 3);
  for (unsigned y = 0; y < height; ++y) {
    for (unsigned x = 0; x < width; ++x) {
      Value* p = &page[(std::size_t{y} * width + x) * 3];
      const int xi = static_cast<int>(x), yi = static_cast<int>(y);
      int c[3];
      const bool patch = x >= width / 2 && y >= height / 2;
      for (int ch = 0; ch < 3; ++ch) {
        const int dx = ch == 0 ? 1 : ch == 2 ? -2 : 0, dy = ch == 0 ? 1 : 0;
        c[ch] = patch ? (xi * 37 + yi * 11 * (ch + 1) + ch * 90) % 256
                      : (ink(xi + dx, yi + dy) ? 30 : 245) + noise(rng);
      }
      if (spot(rng) == 0) c[any(rng) % 3] = any(rng);
      for (int ch = 0; ch < 3; ++ch) {
        const int v = std::clamp(c[ch], 0, 255);
        p[ch] =
            static_cast<Value>(sizeof(Value) == 1 ? v : std::min(kTop, v * 257 + any(rng) % 200));
      }
    }
  }
  return page;
}

enum class FieldKind { kZero, kConstant, kVarying };

ShiftField MakeField(FieldKind kind, unsigned width, unsigned height) {
  if (kind == FieldKind::kConstant) {
    Shifts s;
    s.red.dx = 40;
    s.red.dy = 20;
    s.red.dxEdge = 12;
    s.blue.dx = -52;
    s.blue.dy = -9;
    return ShiftField::FromShifts(s, width, height);
  }
  ShiftField field(width, height, 8, 6, 80);
  for (std::uint32_t row = 0; row < field.KnotRows(); ++row) {
    std::vector<Knot> knots(field.KnotColumns());
    for (std::uint32_t j = 0; j < knots.size(); ++j) {
      if (kind == FieldKind::kZero) continue;
      const int v = static_cast<int>((row * 7 + j * 13) % 41) - 20;
      knots[j] = Knot{2 * v, v, -3 * v / 2, 40 - 2 * static_cast<int>(j % 5) * 10};
    }
    field.AddRow(knots);
  }
  return field;
}

template <typename Value>
std::vector<Value> RunFilter(const std::vector<Value>& page, const ShiftField& field,
                             const Shifts& paper, unsigned dpi, bool subsampled,
                             std::uint64_t* corrected) {
  const unsigned width = field.Width(), height = field.Height();
  const std::size_t samples = std::size_t{width} * 3;
  std::vector<Value> out(page.size());
  std::vector<Value> line(samples);  // one line, overwritten by every read
  fr::realign::BasicFilter<Value> filter(field, paper, dpi);
  filter.SetSubsampledChroma(subsampled);
  EXPECT_TRUE(filter.Run(
      0, height,
      [&](std::uint32_t y) {
        std::memcpy(line.data(), &page[y * samples], samples * sizeof(Value));
        return reinterpret_cast<const unsigned char*>(line.data());
      },
      [&](std::uint32_t y, const unsigned char* bytes, const unsigned char*) {
        std::memcpy(&out[y * samples], bytes, samples * sizeof(Value));
        return true;
      }));
  *corrected = filter.Corrected();
  return out;
}

// Every path gives the plain path's bytes and count of corrected pixels:
// 8- and 16-bit pages of widths around every vector width (and 1 px),
// under a field of zeros, a constant one and one that varies, with halved
// chroma on and off, at two resolutions (two guard radii).
template <typename Value>
void ExpectEveryPathGivesThePlainBytes() {
  PathGuard guard;
  const std::vector<FilterKernelPath> paths = AvailablePaths();
  std::uint64_t anyCorrected = 0;
  for (unsigned width : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 11u, 15u, 16u, 17u, 31u, 33u, 70u}) {
    const unsigned height = 23;
    const std::vector<Value> page = MakePage<Value>(width, height, width);
    for (FieldKind kind : {FieldKind::kZero, FieldKind::kConstant, FieldKind::kVarying}) {
      const ShiftField field = MakeField(kind, width, height);
      for (bool subsampled : {false, true}) {
        for (unsigned dpi : {300u, 600u}) {
          Shifts paper;
          paper.paperI = dpi == 600 ? 900 : 0;
          paper.paperQ = dpi == 600 ? -400 : 0;
          SCOPED_TRACE("width " + std::to_string(width) + " field " +
                       std::to_string(static_cast<int>(kind)) + " subsampled " +
                       std::to_string(subsampled) + " dpi " + std::to_string(dpi));
          ASSERT_TRUE(fr::realign::SelectFilterKernelPath(FilterKernelPath::kPlain));
          std::uint64_t want = 0;
          const std::vector<Value> plain = RunFilter(page, field, paper, dpi, subsampled, &want);
          anyCorrected += want;
          for (FilterKernelPath p : paths) {
            ASSERT_TRUE(fr::realign::SelectFilterKernelPath(p));
            std::uint64_t got = 0;
            const std::vector<Value> out = RunFilter(page, field, paper, dpi, subsampled, &got);
            ASSERT_TRUE(out == plain) << KernelsOf(p).name;
            ASSERT_EQ(got, want) << KernelsOf(p).name;
          }
        }
      }
    }
  }
  EXPECT_GT(anyCorrected, 0u);  // the pages do exercise the selection
}

TEST(FilterKernels, EveryPathGivesThePlainBytesOnBytePages) {
  ExpectEveryPathGivesThePlainBytes<std::uint8_t>();
}

TEST(FilterKernels, EveryPathGivesThePlainBytesOnSixteenBitPages) {
  ExpectEveryPathGivesThePlainBytes<std::uint16_t>();
}

}  // namespace
