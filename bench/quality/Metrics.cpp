// Metrics.cpp: zones, removal, harm and artifacts.
#include "bench/quality/Metrics.h"

#include <algorithm>
#include <cmath>

namespace quality {
namespace {

// Derives pixel masks from a scene's labels and its straight scan, then judges a filtered scan
// against that truth. MakeZones fixes the masks once; Measure and WorstCrop then read them along
// with three images of the same size, all interleaved RGB indexed as 3 * k for mask pixel k.
// Fringe and luma errors are taken in YIQ, damage to real colour in Lab. The functions keep no
// state between calls except a constant lookup table.
struct Yiq {
  double y, i, q;
};

Yiq ToYiq(const unsigned char* p) {
  const double r = p[0], g = p[1], b = p[2];
  return {r * 0.299 + g * 0.587 + b * 0.114, r * 0.596 - g * 0.274 - b * 0.322,
          r * 0.211 - g * 0.523 + b * 0.312};
}

double Chroma(const unsigned char* p) {
  const Yiq c = ToYiq(p);
  return std::fabs(c.i) + std::fabs(c.q);
}

struct Lab {
  double l, a, b;
};

double Linear(int v) {
  const double c = v / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

Lab ToLab(const unsigned char* p) {
  // Built on the first call and only read afterwards; C++ makes that initialisation thread-safe,
  // which matters because the bench scores cases on several threads.
  static const auto table = [] {
    std::vector<double> t(256);
    for (int v = 0; v < 256; ++v) t[v] = Linear(v);
    return t;
  }();
  const double r = table[p[0]], g = table[p[1]], b = table[p[2]];
  const double x = (0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047;
  const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  const double z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883;
  const auto f = [](double t) {
    // Both branches give 6/29 at the threshold, so the curve has no jump there.
    return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0;
  };
  const double fx = f(x), fy = f(y), fz = f(z);
  return {116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

double DeltaE(const unsigned char* a, const unsigned char* b) {
  const Lab p = ToLab(a), q = ToLab(b);
  return std::sqrt((p.l - q.l) * (p.l - q.l) + (p.a - q.a) * (p.a - q.a) +
                   (p.b - q.b) * (p.b - q.b));
}

// Square dilation of a mask by radius r (Chebyshev distance <= r).
std::vector<unsigned char> Dilate(const std::vector<unsigned char>& m, unsigned w, unsigned h,
                                  int r) {
  // Rows first, then columns over that result, which equals a full square search: for r = 4, at
  // most 18 lookups a pixel instead of 81. Positions outside the image count as unset.
  std::vector<unsigned char> across(m.size()), out(m.size());
  for (unsigned y = 0; y < h; ++y) {
    for (unsigned x = 0; x < w; ++x) {
      unsigned char v = 0;
      for (int k = -r; k <= r && !v; ++k) {
        const int px = static_cast<int>(x) + k;
        if (px >= 0 && px < static_cast<int>(w)) v = m[std::size_t{y} * w + px];
      }
      across[std::size_t{y} * w + x] = v;
    }
  }
  for (unsigned y = 0; y < h; ++y) {
    for (unsigned x = 0; x < w; ++x) {
      unsigned char v = 0;
      for (int k = -r; k <= r && !v; ++k) {
        const int py = static_cast<int>(y) + k;
        if (py >= 0 && py < static_cast<int>(h)) v = across[std::size_t(py) * w + x];
      }
      out[std::size_t{y} * w + x] = v;
    }
  }
  return out;
}

}  // namespace

Zones MakeZones(const samplegen::TruthScene& scene, const Image& truth) {
  Zones z;
  z.width = scene.width;
  z.height = scene.height;
  const std::size_t n = std::size_t{z.width} * z.height;
  std::vector<unsigned char> ink(n), colour(n);
  for (std::size_t k = 0; k < n; ++k) {
    ink[k] = (scene.labels[k] & samplegen::kLabelInk) ? 1 : 0;
    colour[k] = (scene.labels[k] & samplegen::kLabelColour) ? 1 : 0;
  }
  const auto nearInk = Dilate(ink, z.width, z.height, 4);
  const auto nearColour = Dilate(colour, z.width, z.height, 4);
  const auto onColour = Dilate(colour, z.width, z.height, 1);
  z.fringe.resize(n);
  z.legit.resize(n);
  for (std::size_t k = 0; k < n; ++k) {
    // The two masks can't overlap: legit needs colour within 1 px, while fringe excludes
    // everything within 4 px of it.
    z.fringe[k] = nearInk[k] && !nearColour[k];
    z.legit[k] = onColour[k] && Chroma(&truth[3 * k]) >= 8.0;
  }
  return z;
}

Score Measure(const Image& in, const Image& out, const Image& truth, const Zones& zones,
              unsigned top, unsigned bottom) {
  Score s;
  double cIn = 0.0, cOut = 0.0, cTruth = 0.0, yIn = 0.0, yOut = 0.0;
  std::size_t inZone = 0;
  // Clamping lets the default bottom of ~0u mean the whole page; a top at or past the end leaves
  // the loop empty and the score at zeros.
  const std::size_t n = std::size_t{zones.width} * std::min(bottom, zones.height);
  for (std::size_t k = std::size_t{zones.width} * top; k < n; ++k) {
    const unsigned char *a = &in[3 * k], *b = &out[3 * k], *t = &truth[3 * k];
    if (zones.fringe[k]) {
      cIn += Chroma(a);
      cOut += Chroma(b);
      cTruth += Chroma(t);
      const double yt = ToYiq(t).y;
      yIn += std::fabs(ToYiq(a).y - yt);
      yOut += std::fabs(ToYiq(b).y - yt);
      ++inZone;
    }
    const bool changed = a[0] != b[0] || a[1] != b[1] || a[2] != b[2];
    // Must follow the fringe sums, which need untouched pixels too; only the harm and artifact
    // counts can skip them.
    if (!changed) continue;
    if (zones.legit[k]) {
      if (DeltaE(b, t) > DeltaE(a, t) + 3.0) ++s.harm;
    } else {
      const Yiq ya = ToYiq(a), yb = ToYiq(b), yt = ToYiq(t);
      const double before = std::fabs(ya.i - yt.i) + std::fabs(ya.q - yt.q);
      const double after = std::fabs(yb.i - yt.i) + std::fabs(yb.q - yt.q);
      if (after > before + 10.0) ++s.chromaArtifacts;
    }
    const Yiq ya = ToYiq(a), yb = ToYiq(b), yt = ToYiq(t);
    // Tested in both branches' pixels, so one pixel can count as harm and as a luma artifact.
    if (std::fabs(yb.y - yt.y) > std::fabs(ya.y - yt.y) + 6.0) ++s.lumaArtifacts;
  }
  // With sums of 500 in, 140 out and 100 in the truth, removal is 360 / 400 = 0.9. It goes
  // negative when the filter adds chroma and above 1 when it drops below the truth's.
  s.removal = cIn - cTruth > 0.0 ? (cIn - cOut) / (cIn - cTruth) : 0.0;
  if (inZone > 0) {
    s.lumaErrorIn = yIn / inZone;
    s.lumaErrorOut = yOut / inZone;
  }
  return s;
}

Crop WorstCrop(const Image& in, const Image& out, const Image& truth, const Zones& zones,
               unsigned width, unsigned height) {
  Crop best;
  best.width = std::min(width, zones.width);
  best.height = std::min(height, zones.height);
  // Below any possible score, so the first window is taken even on a clean page; later ties keep
  // the earlier window.
  double bestScore = -1.0;
  // Windows overlap by half, so a 96 x 64 crop moves 48 px across and 32 px down.
  for (unsigned top = 0; top + best.height <= zones.height; top += best.height / 2) {
    for (unsigned left = 0; left + best.width <= zones.width; left += best.width / 2) {
      double score = 0.0;
      for (unsigned y = top; y < top + best.height; ++y) {
        for (unsigned x = left; x < left + best.width; ++x) {
          const std::size_t k = std::size_t{y} * zones.width + x;
          // Clamped per pixel so that spots with less chroma than the truth can't hide fringe
          // elsewhere in the window.
          if (zones.fringe[k]) score += std::max(0.0, Chroma(&out[3 * k]) - Chroma(&truth[3 * k]));
          if (zones.legit[k] &&
              DeltaE(&out[3 * k], &truth[3 * k]) > DeltaE(&in[3 * k], &truth[3 * k]) + 3.0) {
            score += 100.0;
          }
        }
      }
      if (score > bestScore) {
        bestScore = score;
        best.left = left;
        best.top = top;
      }
    }
  }
  return best;
}

}  // namespace quality
