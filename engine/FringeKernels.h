// FringeKernels.h: the engine's inner loops, in one version per instruction
// set, chosen once at run time.
//
// Every version performs the same IEEE double operations in the same order
// (no FMA, no reassociation), or integer operations proved to give the same
// results (the candidate test, the AVX2 medians' keys), so every version
// gives the same bytes; the engine's tests run each one against the plain
// reference. The baseline
// version needs SSE2 at most (the 32-bit Windows module's floor); the AVX2
// version is used where the processor has AVX2 and the build could compile
// it.
//
// Internal to the engine: not part of the exported class. The kernels keep
// no state and may run on any number of threads at once; selectKernelPath
// and setStageLimit are test and benchmark hooks, to be called while no
// filter runs.
#ifndef FR_ENGINE_FRINGEKERNELS_H
#define FR_ENGINE_FRINGEKERNELS_H

#include <cstdint>

namespace fr {
namespace engine {

// One window's geometry, for the rule's statistics.
struct WindowShape {
  unsigned int half;                    // MaskSize / 2
  unsigned int step;                    // Incr
  unsigned int side;                    // samples per row and rows: 3 or 5
  unsigned int threshold;               // HitThreshold
  std::uint32_t bits;                   // bit j: byte j of a window row is a sample
  alignas(16) std::uint8_t select[16];  // 0xFF at the samples' bytes, else 0

  WindowShape(unsigned int nHalf, unsigned int nStep, unsigned int nThreshold)
      : half(nHalf), step(nStep), side(2 * nHalf / nStep + 1), threshold(nThreshold), bits(0) {
    for (unsigned int s = 0; s < side; ++s) bits |= 1u << (s * step);
    for (unsigned int j = 0; j < 16; ++j) select[j] = (bits >> j) & 1u ? 0xFF : 0x00;
  }
};

struct Kernels {
  const char* name;
  // Appends to columns the candidates among the pixels begin to end - 1 of
  // the line at bytes (3 bytes a pixel): those with
  // 299r + 587g + 114b < 254000 and
  // |596r - 274g - 322b| + |211r - 523g + 312b| > 10000, which is exactly
  // y < 254.0 and chroma >= 10.0 in the rule's doubles. Reads no byte
  // beyond pixel lineEnd - 1. Returns the number appended (at most
  // end - begin). Copies the bytes of pixels begin to end - 1 to copy (3
  // bytes a pixel, from column 0) as it reads them, and may copy there
  // those of later pixels of the line too (never beyond pixel lineEnd - 1).
  // REQUIRES: columns holds end - begin entries; those beyond the ones
  // appended may be overwritten with any value.
  unsigned int (*findCandidates)(const unsigned char* bytes, unsigned int begin, unsigned int end,
                                 unsigned int lineEnd, unsigned int* columns, unsigned char* copy);
  // For count pixels at bytes: ty[k] = trunc(y), tc[k] = trunc(|i| + |q|)
  // of pixel k, with y, i and q as ToYIQ computes them; and, unless
  // medians is null, at medians + medianBytes * k what correctPixels needs
  // of pixel k for the medians (see FringeKernelsImpl.h). Reads exactly
  // 3 * count bytes.
  void (*truncatedPlanes)(const unsigned char* bytes, unsigned int count, std::uint8_t* ty,
                          std::uint8_t* tc, unsigned char* medians);
  // The rule's window statistics from the planes: keeps, in order, the
  // columns of the middle line whose windows allow a correction (at most
  // half the samples coloured, enough of them darker and less coloured
  // than the window's middle values). lumaRows[r] and chromaRows[r] are
  // the planes of the window's r-th sampled line from column 0, of which
  // rowBytes bytes are readable (at least 16 from each window's first
  // column); the kernels may read any of them, but decide each column from
  // its window's samples alone. Returns the number kept. REQUIRES: kept
  // holds count entries; those beyond the ones kept may be overwritten with
  // any value.
  unsigned int (*selectWindows)(const std::uint8_t* const* lumaRows,
                                const std::uint8_t* const* chromaRows, const unsigned int* columns,
                                unsigned int count, unsigned int rowBytes, const WindowShape& shape,
                                unsigned int* kept);
  // Writes the corrected pixel of each column to destination (3 bytes a
  // pixel, from column 0): ToRGB of the luma of the pixel in middle and of
  // the I and Q medians of its window, whose sampled lines' bytes are
  // lines[0 .. side - 1]. medianRows[0 .. side - 1] hold what
  // truncatedPlanes gives for the medians of those lines (medianBytes a
  // pixel from column 0, wherever the windows read); medianRows may be
  // null (the I and Q then come from the lines' bytes).
  void (*correctPixels)(const unsigned char* const* lines, const unsigned char* const* medianRows,
                        const unsigned char* middle, const unsigned int* columns,
                        unsigned int count, const WindowShape& shape, unsigned char* destination);
  // Bytes a pixel that truncatedPlanes gives for the medians: 8 for the
  // median keys (AVX2), 16 for I and Q as doubles (SSE2), 0 when the
  // medians take nothing from the planes.
  unsigned int medianBytes;
  // Pixels of a line that the engine hands to findCandidates, and then to
  // the other kernels, at a time (at most kMaxChunkPixels): longer chunks
  // cost fewer calls and share more window statistics, but the SSE2 test
  // reads its chunk's copy from the first cache level.
  unsigned int chunkPixels;
};

constexpr unsigned int kMaxChunkPixels = 256;

enum class KernelPath { kBaseline, kAvx2 };

// The kernels in use: the best the processor runs, unless a hook chose.
const Kernels& activeKernels();
// Whether this build and this processor can run the path.
bool kernelPathAvailable(KernelPath path);
// Makes path the one in use; false (and no change) when it is not available.
bool selectKernelPath(KernelPath path);
// Back to the automatic choice.
void resetKernelPath();

// The versions, for the dispatcher (null when not compiled in).
const Kernels* baselineKernels();
const Kernels* avx2Kernels();

// Benchmark hook: where process stops with each line, to time the stages.
enum class Stage {
  kAll = 0,         // the whole rule
  kLines = 1,       // line bookkeeping and the copy of the middle line
  kCandidates = 2,  // and the candidate test
  kPlanes = 3,      // and the truncated planes that candidate windows read
  kWindows = 4,     // and the window statistics (no medians, nothing corrected)
};
void setStageLimit(Stage stage);
Stage stageLimit();

}  // namespace engine
}  // namespace fr

#endif  // FR_ENGINE_FRINGEKERNELS_H
