// TruthPage.h: ground-truth pages for measuring fringe removal.
//
// A test page (black body text, coloured headings and words, a photo block
// with dark-edged detail, coloured hairlines beside text, a highlighter
// stroke, a stamp over text, saturated swatches with black labels and a
// leaf graphic with a black outline) is drawn at four times the scan
// resolution. A tall page stacks several such pages (different words on
// each) below an optional top inch that is a photo or blank paper, with a
// band of a thin coloured grid (0.5 pt lines) after the first. ScanTruthScene
// then models a scanner: the red and blue channels see the 4x scene
// displaced (by a constant; by a horizontal shift that grows toward the left
// and right edges, linearly or as the cube of the distance from the centre,
// as a lens does; by a vertical shift that drifts down the page and wobbles
// with the feed motor, as a sheet-fed scanner does), each pixel integrates
// its 4 x 4 subpixels, the result is blurred (sigma 0.5 px) and noise (sigma
// 1.2 per channel) is added. The same scene scanned with no displacement is
// the truth.
//
// Every pixel also carries labels from the scene: whether its footprint
// touches neutral (black) ink or a coloured object. The quality benchmark
// builds its zones from them.
//
// Everything is a pure function of its parameters: only +, -, *, / and
// fixed constants, integer noise from a fixed hash. No file I/O.
//
// Thread safety: no state is kept; separate calls may run in parallel.
// Units: pixels at the scan resolution unless said otherwise, dots per inch.
#ifndef FR_SAMPLEGEN_TRUTHPAGE_H
#define FR_SAMPLEGEN_TRUTHPAGE_H

#include <cstdint>
#include <vector>

namespace samplegen {

// Labels of a scan pixel (bit flags).
enum TruthLabel : unsigned char {
  kLabelInk = 1,     // footprint touches neutral dark ink (text, outlines)
  kLabelColour = 2,  // footprint touches a coloured object
};

// The scene at 4x: rgb holds (4 * width) x (4 * height) pixels, 3 bytes
// each, red first, lines without fill; labels one byte per scan pixel.
struct TruthScene {
  unsigned dpi = 0;
  unsigned width = 0;   // scan pixels
  unsigned height = 0;  // scan lines
  std::vector<unsigned char> rgb;
  std::vector<unsigned char> labels;
};

// Where one channel sees the scene, in scan pixels: the channel's value at
// x, y is the scene's at x - dx(x), y - dy(y), with u = (x - width / 2) /
// (width / 2) running -1 .. 1 across the page, t = y / height 0 .. 1 down it,
//   dx(x) = dx + edgeDx * u + edgeCurve * u^3,
//   dy(y) = dy + driftDy * t + wobbleDy * wave(y / (wobbleInches * dpi)),
// wave() a smooth periodic wave of period 1 between -1 and 1 (two parabolic
// arcs, so that it needs nothing but + - * /).
struct ChannelShift {
  double dx = 0.0;
  double dy = 0.0;
  double edgeDx = 0.0;        // extra horizontal shift at the right edge (minus at the left)
  double edgeCurve = 0.0;     // the same, growing as the cube of the distance from the centre
  double driftDy = 0.0;       // vertical shift added from 0 at the top to this at the bottom
  double wobbleDy = 0.0;      // amplitude of the periodic vertical shift
  double wobbleInches = 1.0;  // its period

  bool Varies() const { return driftDy != 0.0 || wobbleDy != 0.0; }
};

struct ScannerModel {
  ChannelShift red;
  ChannelShift blue;  // green is the reference and is never displaced
  bool blur = true;   // Gaussian, sigma 0.5 px
  double noiseSigma = 1.2;
  std::uint64_t noiseSeed = 1;
};

// The paper's colour: white, or a cream tint (240, 232, 205), whose
// chroma (about 20) is above the rule's threshold of 10.
enum class Paper { kWhite, kTinted };

// Draws the test page for nDpi (2.0 x 1.55 inches: 400 x 310 at 200 DPI).
// REQUIRES: 100 <= nDpi <= 1200. Throws std::bad_alloc.
TruthScene DrawTruthScene(unsigned nDpi, Paper paper = Paper::kWhite);

// What the top inch of a tall page holds: the first page's text (no extra
// inch), a photo over the whole width, or blank paper.
enum class TopInch { kText, kPhoto, kBlank };

struct TallPage {
  unsigned copies = 3;  // test pages stacked, 1.55 inches each
  TopInch top = TopInch::kText;
};

// Kept beside the tall page: the band of the coloured grid, 0.4 inches
// below the first test page, lines 1/144 inch wide every 0.12 inch.
constexpr double kGridBandInches = 0.4;

// Draws a tall page for nDpi, 2.0 inches wide and (1 if the top inch is a
// photo or blank) + 1.55 * copies + kGridBandInches tall, on white paper.
// REQUIRES: 100 <= nDpi <= 1200, copies >= 1. Throws std::bad_alloc.
TruthScene DrawTallTruthScene(unsigned nDpi, const TallPage& layout);

// The scan of the scene: width x height pixels, 3 bytes each, lines
// without fill. Throws std::bad_alloc.
std::vector<unsigned char> ScanTruthScene(const TruthScene& scene, const ScannerModel& model);

}  // namespace samplegen

#endif  // FR_SAMPLEGEN_TRUTHPAGE_H
