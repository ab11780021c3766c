// Metrics.h: scores of a filtered scan against its ground truth.
//
// Zones come from the scene's labels and the straight scan: the fringe zone
// (pixels within 4 px of neutral ink and more than 4 px from any coloured
// object) and the legitimate-colour pixels (on or next to a coloured object,
// truth chroma |I| + |Q| at least 8).
//
// Thread safety: pure functions. Units: pixels; chroma and luma in 8-bit
// YIQ levels; colour distance in CIE76 units.
#ifndef FR_BENCH_QUALITY_METRICS_H
#define FR_BENCH_QUALITY_METRICS_H

#include <vector>

#include "samplegen/TruthPage.h"

namespace quality {

using Image = std::vector<unsigned char>;

struct Zones {
  unsigned width = 0, height = 0;
  std::vector<unsigned char> fringe;  // 1 in the fringe zone
  std::vector<unsigned char> legit;   // 1 on legitimate colour
};

Zones MakeZones(const samplegen::TruthScene& scene, const Image& truth);

struct Score {
  double removal = 0.0;  // share of the excess chroma removed from the fringe zone
  long harm = 0;         // legitimate-colour pixels pushed more than 3 further from the truth
  long chromaArtifacts = 0;
  long lumaArtifacts = 0;
  // Mean |Y - Y_truth| over the fringe zone, before and after: the doubled
  // edge that misregistration leaves in luma.
  double lumaErrorIn = 0.0, lumaErrorOut = 0.0;
};

// Over the lines [top, bottom) of the page (all of them by default).
Score Measure(const Image& in, const Image& out, const Image& truth, const Zones& zones,
              unsigned top = 0, unsigned bottom = ~0u);

// The window of width x height pixels with the most excess chroma left in
// the fringe zone, plus harmed colour, after filtering.
struct Crop {
  unsigned left = 0, top = 0, width = 0, height = 0;
};
Crop WorstCrop(const Image& in, const Image& out, const Image& truth, const Zones& zones,
               unsigned width, unsigned height);

}  // namespace quality

#endif  // FR_BENCH_QUALITY_METRICS_H
