// KernelsTest.cpp: the facts that the engine's kernels rest on, for every
// kernel path that this processor runs: the integer candidate test and the
// truncated planes over all 2^24 colours, the product tables behind the
// medians, and the window statistics against the rule's plain statement.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/FringeKernels.h"
#include "engine/YiqTables.h"
#include "tests/engine/TestFilter.h"

namespace {

using fr::engine::KernelPath;
using fr::engine::Kernels;

std::vector<const Kernels*> availableKernels() {
  std::vector<const Kernels*> all;
  if (fr::engine::kernelPathAvailable(KernelPath::kBaseline)) {
    all.push_back(fr::engine::baselineKernels());
  }
  if (fr::engine::kernelPathAvailable(KernelPath::kAvx2)) all.push_back(fr::engine::avx2Kernels());
  return all;
}

// findCandidates with its copy, checked: the bytes of pixels begin to
// end - 1 are copied, none before begin is written, and a later byte of
// the line is either left alone or copied. The copy's buffer ends where the
// line ends (so that ASan sees any write beyond it).
unsigned int findCopying(const Kernels* k, const unsigned char* bytes, unsigned int begin,
                         unsigned int end, unsigned int lineEnd, unsigned int* columns) {
  constexpr unsigned char kUntouched = 0xA5;
  std::vector<unsigned char> copy(3 * std::size_t{lineEnd}, kUntouched);
  const unsigned int n = k->findCandidates(bytes, begin, end, lineEnd, columns, copy.data());
  for (std::size_t at = 0; at < copy.size(); ++at) {
    const unsigned int x = static_cast<unsigned int>(at / 3);
    const bool copied = copy[at] == bytes[at], untouched = copy[at] == kUntouched;
    const bool sound = x < begin ? untouched : x < end ? copied : copied || untouched;
    if (!sound) {
      ADD_FAILURE() << k->name << ": the copy of byte " << at << " (pixels " << begin << " to "
                    << end << ", line " << lineEnd << ")";
      break;
    }
  }
  return n;
}

TEST(Kernels, BaselineIsAlwaysAvailableAndPathsCanBeForced) {
  ASSERT_TRUE(fr::engine::kernelPathAvailable(KernelPath::kBaseline));
  EXPECT_TRUE(fr::engine::selectKernelPath(KernelPath::kBaseline));
  EXPECT_EQ(&fr::engine::activeKernels(), fr::engine::baselineKernels());
  const bool avx2 = fr::engine::kernelPathAvailable(KernelPath::kAvx2);
  EXPECT_EQ(fr::engine::selectKernelPath(KernelPath::kAvx2), avx2);
  EXPECT_EQ(&fr::engine::activeKernels(),
            avx2 ? fr::engine::avx2Kernels() : fr::engine::baselineKernels());
  fr::engine::resetKernelPath();
  std::printf("kernel paths here: %s%s; chosen: %s\n", fr::engine::baselineKernels()->name,
              avx2 ? ", AVX2" : "", fr::engine::activeKernels().name);
}

// For every colour: the kernels' integer candidate test is the rule's test
// in doubles (y < 254.0 and chroma >= 10.0), and the planes are trunc(y)
// and trunc(chroma) of ToYIQ's values; the product tables give ToYIQ's I
// and Q bit for bit. A line holds the 256 blues of one red and green, so
// that vector loops, their tails and the end of a line all take part.
TEST(Kernels, CandidatesAndPlanesOverAllColours) {
  const fr::engine::YiqTables& t = fr::engine::yiqTables();
  const std::vector<const Kernels*> kernels = availableKernels();
  std::vector<unsigned char> line(3 * 256);
  std::vector<unsigned int> columns(256);
  std::uint8_t ty[256], tc[256];
  std::vector<unsigned char> medians(16 * 256), lineMedians(16 * 256);
  bool expected[256];
  unsigned int maxChroma = 0;
  for (int r = 0; r < 256; ++r) {
    for (int g = 0; g < 256; ++g) {
      for (int b = 0; b < 256; ++b) {
        line[3 * b] = static_cast<unsigned char>(r);
        line[3 * b + 1] = static_cast<unsigned char>(g);
        line[3 * b + 2] = static_cast<unsigned char>(b);
      }
      for (int b = 0; b < 256; ++b) {
        double y, i, q;
        RGB::ToYIQ(line[3 * b], line[3 * b + 1], line[3 * b + 2], &y, &i, &q);
        const double chroma = std::fabs(i) + std::fabs(q);
        expected[b] = y < 254.0 && chroma >= CImageFringeRemoval::c_nFringeTextThreshold;
        const auto truncY = static_cast<std::int32_t>(y);
        const auto truncC = static_cast<std::int32_t>(chroma);
        maxChroma = std::max(maxChroma, static_cast<unsigned int>(truncC));
        const double ti = (t.iq[0][r][0] + t.iq[1][g][0]) + t.iq[2][b][0];
        const double tq = (t.iq[0][r][1] + t.iq[1][g][1]) + t.iq[2][b][1];
        ASSERT_TRUE(std::memcmp(&ti, &i, sizeof i) == 0 && std::memcmp(&tq, &q, sizeof q) == 0)
            << r << "," << g << "," << b;
        for (const Kernels* k : kernels) {
          k->truncatedPlanes(&line[3 * b], 1, &ty[b], &tc[b], &medians[k->medianBytes * b]);
          ASSERT_TRUE(ty[b] == truncY && tc[b] == truncC)
              << k->name << " " << r << "," << g << "," << b;
        }
      }
      for (const Kernels* k : kernels) {
        // Whole lines and a ragged start, as the engine calls them.
        for (unsigned int from : {0u, 5u}) {
          const unsigned int n = findCopying(k, line.data(), from, 256, 256, columns.data());
          unsigned int at = 0;
          for (unsigned int x = from; x < 256; ++x) {
            const bool found = at < n && columns[at] == x;
            ASSERT_EQ(found, expected[x]) << k->name << " " << r << "," << g << "," << x;
            at += found;
          }
          ASSERT_EQ(at, n) << k->name;
        }
        std::uint8_t ly[256], lc[256];
        k->truncatedPlanes(line.data(), 256, ly, lc, lineMedians.data());
        ASSERT_TRUE(std::memcmp(ly, ty, 256) == 0 && std::memcmp(lc, tc, 256) == 0)
            << k->name << " " << r << "," << g;
      }
    }
  }
  EXPECT_EQ(maxChroma, 205u);  // a byte holds every truncated chroma
}

// The kernels read no byte past the line's last pixel: lines end at the
// end of their own allocation (so that ASan sees any overread), for every
// length up to a few vectors, coloured and mostly neutral.
TEST(Kernels, LinesEndWhereTheirMemoryEnds) {
  for (const Kernels* k : availableKernels()) {
    for (unsigned int width = 1; width <= 40; ++width) {
      std::vector<unsigned char> bytes(3 * width);
      for (unsigned int x = 0; x < width; ++x) {
        bytes[3 * x] = 200;  // (200, 60, 60): a candidate
        bytes[3 * x + 1] = 60;
        bytes[3 * x + 2] = 60;
      }
      std::vector<unsigned int> columns(width);
      EXPECT_EQ(findCopying(k, bytes.data(), 0, width, width, columns.data()), width)
          << k->name << " " << width;
      // Paper with one candidate, last: the neutral runs are skipped, the
      // candidate is found.
      std::vector<unsigned char> paper(3 * width, 250);
      std::memcpy(&paper[3 * (width - 1)], &bytes[0], 3);
      EXPECT_EQ(findCopying(k, paper.data(), 0, width, width, columns.data()), 1u)
          << k->name << " " << width;
      EXPECT_EQ(columns[0], width - 1) << k->name << " " << width;
      std::vector<std::uint8_t> ty(width), tc(width);
      std::vector<unsigned char> medians(k->medianBytes * width);
      k->truncatedPlanes(bytes.data(), width, ty.data(), tc.data(), medians.data());
      for (unsigned int x = 0; x < width; ++x) {
        ASSERT_EQ(ty[x], 101) << k->name << " " << width;
        ASSERT_EQ(tc[x], 112) << k->name << " " << width;
      }
    }
  }
}

// The window statistics as the rule states them, on the planes.
bool plainVerdict(const std::uint8_t* const* y, const std::uint8_t* const* c,
                  const fr::engine::WindowShape& w) {
  int maxY = 0, minY = 255, maxC = 0, minC = 100;
  unsigned int coloured = 0;
  for (unsigned int r = 0; r < w.side; ++r) {
    for (unsigned int s = 0; s < w.side; ++s) {
      const int ys = y[r][s * w.step], cs = c[r][s * w.step];
      coloured += cs >= 10;
      maxY = std::max(maxY, ys);
      minY = std::min(minY, ys);
      maxC = std::max(maxC, cs);
      minC = std::min(minC, cs);
    }
  }
  const int midC = (maxC + minC) / 2, midY = (maxY + minY) / 2;
  unsigned int hits = 0;
  for (unsigned int r = 0; r < w.side; ++r) {
    for (unsigned int s = 0; s < w.side; ++s) {
      hits += c[r][s * w.step] < midC && y[r][s * w.step] < midY;
    }
  }
  return hits >= w.threshold && coloured <= w.side * w.side / 2;
}

// The window shapes of the three resolution bands, on planes of values
// near the rule's limits (chroma 9 and 10, the middle values, the minimum
// chroma of 100 and above) and between unsampled values that would change
// the verdict if they were read. Each call takes a list of columns, as the
// engine gives them, in pairs and singly.
TEST(Kernels, WindowStatisticsFollowTheRule) {
  const fr::engine::WindowShape shapes[] = {{1, 1, 1}, {2, 2, 1}, {4, 2, 5}};
  const std::uint8_t lumas[] = {0, 40, 41, 100, 147, 148, 200, 254, 255};
  const std::uint8_t chromas[] = {0, 9, 10, 11, 55, 56, 100, 101, 150, 205};
  constexpr unsigned int kWidth = 48;  // columns of the planes, and 16 bytes more
  for (const Kernels* k : availableKernels()) {
    std::uint32_t state = 2024;
    const auto next = [&state](unsigned int n) {
      state = state * 1664525u + 1013904223u;
      return (state >> 8) % n;
    };
    for (const auto& shape : shapes) {
      unsigned int allowed = 0, windows = 0;
      for (int trial = 0; trial < 2000; ++trial) {
        std::uint8_t y[5][kWidth + 16], c[5][kWidth + 16];
        const unsigned int colouredShare = next(4);  // how often a sample is coloured
        for (auto& row : y) {
          for (auto& v : row) v = lumas[next(sizeof lumas)];
        }
        for (auto& row : c) {
          for (auto& v : row) v = next(4) < colouredShare ? chromas[2 + next(8)] : chromas[next(2)];
        }
        const std::uint8_t* yRows[5] = {y[0], y[1], y[2], y[3], y[4]};
        const std::uint8_t* cRows[5] = {c[0], c[1], c[2], c[3], c[4]};
        std::vector<unsigned int> columns, expected;
        for (unsigned int x = shape.half; x < kWidth - shape.half; ++x) {
          if (next(3) != 0) continue;
          columns.push_back(x);
          const std::uint8_t* yw[5];
          const std::uint8_t* cw[5];
          for (unsigned int r = 0; r < 5; ++r) {
            yw[r] = yRows[r] + (x - shape.half);
            cw[r] = cRows[r] + (x - shape.half);
          }
          if (plainVerdict(yw, cw, shape)) expected.push_back(x);
        }
        std::vector<unsigned int> kept(columns.size());
        const unsigned int n = k->selectWindows(yRows, cRows, columns.data(),
                                                static_cast<unsigned int>(columns.size()),
                                                kWidth + 16, shape, kept.data());
        kept.resize(n);
        ASSERT_EQ(kept, expected) << k->name << " side " << shape.side << " trial " << trial;
        allowed += n;
        windows += static_cast<unsigned int>(columns.size());
      }
      // Both verdicts occur often, or the comparison proves little.
      EXPECT_GT(allowed, windows / 20) << shape.side;
      EXPECT_LT(allowed, windows - windows / 20) << shape.side;
    }
  }
}

}  // namespace

namespace {

// The double that a median key stands for: ref(K) plus the key's last 12
// bits, less 2048, in units of 2^-54 (I) or 2^-55 (Q), where K is read
// from the key's upper bits.
double valueOfKey(std::int32_t key, bool isQ) {
  const double k = isQ ? (key >> 12) - 133365.0 : 2.0 * (key >> 12) - 151980.0;
  const double ref = (k * 0.001 + 0.75) - 0.75;
  return ref + ((key & 4095) - 2048) * (isQ ? 0x1p-55 : 0x1p-54);
}

}  // namespace

// For every colour, on the paths whose medians run on keys: the keys of I
// and Q give back ToYIQ's doubles bit for bit, and they order the colours
// as the doubles do. Within one exact integer K = 1000 I (or 1000 Q) the
// key grows with the double; across Ks every key of a smaller K is below
// every key of a larger one, and the doubles follow, because each lies
// within far less than half of 0.001 of K / 1000.
TEST(Kernels, MedianKeysOrderColoursAsTheirDoubles) {
  constexpr int kSpan = 2 * 152000;  // room for every K of I and of Q, offset by half
  std::vector<std::int32_t> lowest(2 * kSpan, INT32_MAX), highest(2 * kSpan, INT32_MIN);
  for (const Kernels* k : availableKernels()) {
    if (k->medianBytes != 8) continue;  // the keys of the AVX2 kernels
    std::fill(lowest.begin(), lowest.end(), INT32_MAX);
    std::fill(highest.begin(), highest.end(), INT32_MIN);
    std::vector<unsigned char> line(3 * 256);
    std::uint8_t ty[256], tc[256];
    std::vector<std::int32_t> keys(2 * 256);
    std::vector<unsigned char> keyBytes(8 * 256);
    long double farthest = 0.0L;
    for (int r = 0; r < 256; ++r) {
      for (int g = 0; g < 256; ++g) {
        for (int b = 0; b < 256; ++b) {
          line[3 * b] = static_cast<unsigned char>(r);
          line[3 * b + 1] = static_cast<unsigned char>(g);
          line[3 * b + 2] = static_cast<unsigned char>(b);
        }
        k->truncatedPlanes(line.data(), 256, ty, tc, keyBytes.data());
        std::memcpy(keys.data(), keyBytes.data(), keyBytes.size());
        for (int b = 0; b < 256; ++b) {
          double y, i, q;
          RGB::ToYIQ(line[3 * b], line[3 * b + 1], line[3 * b + 2], &y, &i, &q);
          const int ki = 596 * r - 274 * g - 322 * b, kq = 211 * r - 523 * g + 312 * b;
          const double values[2] = {i, q};
          const int ks[2] = {ki, kq};
          for (int ch = 0; ch < 2; ++ch) {
            const std::int32_t key = keys[2 * b + ch];
            const double back = valueOfKey(key, ch == 1);
            ASSERT_TRUE(std::memcmp(&back, &values[ch], sizeof back) == 0)
                << k->name << " " << r << "," << g << "," << b << " channel " << ch;
            farthest = std::max(farthest, std::fabs(values[ch] - ks[ch] / 1000.0L));
            const std::size_t slot = static_cast<std::size_t>(ch * kSpan + ks[ch] + kSpan / 2);
            lowest[slot] = std::min(lowest[slot], key);
            highest[slot] = std::max(highest[slot], key);
          }
        }
      }
    }
    EXPECT_LT(farthest, 1e-9L) << k->name;
    for (int ch = 0; ch < 2; ++ch) {
      std::int32_t below = INT32_MIN;
      for (int slot = ch * kSpan; slot < (ch + 1) * kSpan; ++slot) {
        if (lowest[slot] > highest[slot]) continue;  // no colour has this K
        ASSERT_GT(lowest[slot], below)
            << k->name << " channel " << ch << " K " << slot - ch * kSpan - kSpan / 2;
        below = highest[slot];
      }
    }
  }
}

// The corrections on windows of grays and of colours that differ by a gray
// (so that many samples share the exact integer I and Q while their
// doubles differ in the last bits), against the medians taken by sorting
// the doubles, for the three window shapes, columns singly and in groups.
TEST(Kernels, CorrectionsOfWindowsWithEqualIntegerChroma) {
  const fr::engine::WindowShape shapes[] = {{1, 1, 1}, {2, 2, 1}, {4, 2, 5}};
  constexpr unsigned int kWidth = 40;
  const unsigned char bases[][3] = {{0, 0, 0}, {40, 10, 0}, {0, 30, 25}, {12, 0, 7}};
  for (const Kernels* k : availableKernels()) {
    std::uint32_t state = 77;
    const auto next = [&state](unsigned int n) {
      state = state * 1664525u + 1013904223u;
      return (state >> 8) % n;
    };
    for (const auto& shape : shapes) {
      for (int trial = 0; trial < 300; ++trial) {
        // Two bases a trial, each shifted by a few grays.
        const unsigned char* base[2] = {bases[next(4)], bases[next(4)]};
        std::vector<unsigned char> lines[5];
        std::vector<unsigned char> medians[5];
        for (unsigned int r = 0; r < shape.side; ++r) {
          lines[r].resize(3 * kWidth);
          medians[r].resize(k->medianBytes * kWidth);
          for (unsigned int x = 0; x < kWidth; ++x) {
            const unsigned char* b = base[next(2)];
            const unsigned int gray = 60 + next(150);
            for (int c = 0; c < 3; ++c)
              lines[r][3 * x + c] = static_cast<unsigned char>(b[c] + gray);
          }
          std::vector<std::uint8_t> ty(kWidth), tc(kWidth);
          k->truncatedPlanes(lines[r].data(), kWidth, ty.data(), tc.data(),
                             k->medianBytes != 0 ? medians[r].data() : nullptr);
        }
        const unsigned char* lineRows[5];
        const unsigned char* medianRows[5];
        for (unsigned int r = 0; r < shape.side; ++r) {
          lineRows[r] = lines[r].data();
          medianRows[r] = medians[r].data();
        }
        const unsigned char* middle = lines[shape.side / 2].data();
        std::vector<unsigned int> columns;
        for (unsigned int x = shape.half; x < kWidth - shape.half; ++x) {
          if (next(2) == 0) columns.push_back(x);
        }
        std::vector<unsigned char> got(3 * kWidth, 0), expected(3 * kWidth, 0);
        // With the lines' median rows, and without them (lines too narrow
        // to hold them, or windows too small to gain by them).
        const bool withoutRows = trial % 2 == 1;
        k->correctPixels(lineRows, withoutRows ? nullptr : medianRows, middle, columns.data(),
                         static_cast<unsigned int>(columns.size()), shape, got.data());
        for (unsigned int x : columns) {
          std::vector<double> is, qs;
          for (unsigned int r = 0; r < shape.side; ++r) {
            for (unsigned int s = 0; s < shape.side; ++s) {
              const unsigned char* p = &lines[r][3 * (x - shape.half + s * shape.step)];
              double y, i, q;
              RGB::ToYIQ(p[0], p[1], p[2], &y, &i, &q);
              is.push_back(i);
              qs.push_back(q);
            }
          }
          std::sort(is.begin(), is.end());
          std::sort(qs.begin(), qs.end());
          double y, i, q;
          RGB::ToYIQ(middle[3 * x], middle[3 * x + 1], middle[3 * x + 2], &y, &i, &q);
          YIQ::ToRGB(y, is[is.size() / 2], qs[qs.size() / 2], &expected[3 * x],
                     &expected[3 * x + 1], &expected[3 * x + 2]);
        }
        ASSERT_EQ(got, expected) << k->name << " side " << shape.side << " trial " << trial;
      }
    }
  }
}

// The engine asks for the candidates of a line in chunks, so that a chunk
// usually ends before its line does: the pixels after the chunk's end,
// whatever they are, are neither reported nor let a candidate near the end
// go unreported, for every chunk length up to a few vectors and each
// position of the last candidate.
TEST(Kernels, CandidatesOfAChunkThatEndsBeforeItsLine) {
  constexpr unsigned int kLine = 60;
  const unsigned char paper[3] = {250, 248, 251}, colour[3] = {200, 60, 60};
  for (const Kernels* k : availableKernels()) {
    for (unsigned int begin : {0u, 3u}) {
      for (unsigned int end = begin + 1; end < kLine; ++end) {
        // -1: no candidate in the chunk; else the candidate's distance from the end.
        for (int last = -1; last < 7; ++last) {
          std::vector<unsigned char> line(3 * kLine);
          for (unsigned int x = 0; x < kLine; ++x) {
            std::memcpy(&line[3 * x], x >= end ? colour : paper, 3);
          }
          std::vector<unsigned int> expected;
          if (last >= 0 && end >= begin + 1 + static_cast<unsigned int>(last)) {
            const unsigned int at = end - 1 - static_cast<unsigned int>(last);
            std::memcpy(&line[3 * at], colour, 3);
            expected.push_back(at);
          }
          std::vector<unsigned int> columns(kLine);
          const unsigned int n = findCopying(k, line.data(), begin, end, kLine, columns.data());
          columns.resize(n);
          ASSERT_EQ(columns, expected)
              << k->name << " from " << begin << " to " << end << " last " << last;
        }
      }
    }
  }
}
