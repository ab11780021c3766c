// FilterKernels.h: the realigning filter's line-level loops, in one
// version per instruction set, chosen once at run time.
//
// Every version computes the same integers as the plain one (integer
// arithmetic only, no rounding anywhere), so every version gives the same
// bytes; the realigning filter's tests run each one against the plain
// version, and the candidate test against the rule's doubles for every
// colour. The plain version is portable C++; the SSE2 version needs SSE2
// (the 32-bit Windows module's floor, and every x86-64 processor); the
// AVX2 version is used where the processor has AVX2 and the build could
// compile it. Lines of 16-bit samples take the plain loops for their I and
// Q in every version (their products need 32-bit multiplies, which SSE2
// lacks); their sums, candidates and box minima run in vectors too.
//
// Internal to the realigning filter. The kernels keep no state and may run
// on any number of threads at once; SelectFilterKernelPath and
// ResetFilterKernelPath are test and benchmark hooks, to be called while
// no filter runs.
#ifndef FR_REALIGN_FILTERKERNELS_H
#define FR_REALIGN_FILTERKERNELS_H

#include <cstdint>

namespace fr::realign {

struct FilterKernels {
  const char* name;
  // I and Q times 1000 (596r - 274g - 322b and 211r - 523g + 312b) of the
  // count pixels at line (3 samples a pixel, red first) into i[0 .. count)
  // and q[0 .. count). Reads exactly 3 * count samples.
  void (*lineIQ8)(const std::uint8_t* line, std::uint32_t count, std::int32_t* i, std::int32_t* q);
  void (*lineIQ16)(const std::uint16_t* line, std::uint32_t count, std::int32_t* i,
                   std::int32_t* q);
  // sums[x] += values[x] for x in [0, count).
  void (*add)(std::int32_t* sums, const std::int32_t* values, std::uint32_t count);
  // sums[x] -= values[x].
  void (*subtract)(std::int32_t* sums, const std::int32_t* values, std::uint32_t count);
  // sums[x] += enter[x] - leave[x].
  void (*move)(std::int32_t* sums, const std::int32_t* enter, const std::int32_t* leave,
               std::uint32_t count);
  // prefix[0] = 0 and prefix[x + 1] = prefix[x] + values[x], in 64 bits,
  // for x in [0, count).
  void (*prefixSums)(const std::int32_t* values, std::uint32_t count, std::int64_t* prefix);
  // The rule's candidate test over a line of count pixels whose I and Q
  // (as lineIQ gives them) are i and q: writes to columns, in order, the x
  // with 299r + 587g + 114b < lumaLimit and |i[x]| + |q[x]| > chromaLimit,
  // and returns how many. For bytes, limits of 254000 and 10000 are exactly
  // the rule's test in doubles (luma below 254.0, chroma at least 10.0;
  // the tests check every colour). REQUIRES: columns holds count values.
  std::uint32_t (*candidates8)(const std::uint8_t* line, const std::int32_t* i,
                               const std::int32_t* q, std::uint32_t count, std::int32_t lumaLimit,
                               std::int32_t chromaLimit, std::uint32_t* columns);
  std::uint32_t (*candidates16)(const std::uint16_t* line, const std::int32_t* i,
                                const std::int32_t* q, std::uint32_t count, std::int32_t lumaLimit,
                                std::int32_t chromaLimit, std::uint32_t* columns);
  // The least of each channel over a box: the pixels first to
  // first + pixels - 1 of each of the count lines, into least[0 .. 2].
  // least8 may read up to 31 bytes, least16 up to 15 samples, past the
  // box's last pixel on each line (the caller pads its lines). REQUIRES:
  // count and pixels at least 1.
  void (*least8)(const std::uint8_t* const* lines, std::uint32_t count, std::uint32_t first,
                 std::uint32_t pixels, std::int32_t* least);
  void (*least16)(const std::uint16_t* const* lines, std::uint32_t count, std::uint32_t first,
                  std::uint32_t pixels, std::int32_t* least);
};

enum class FilterKernelPath { kPlain, kSse2, kAvx2 };

// The kernels in use: the best the processor runs, unless a hook chose.
const FilterKernels& ActiveFilterKernels();
// Whether this build and this processor can run the path.
bool FilterKernelPathAvailable(FilterKernelPath path);
// Makes path the one in use; false (and no change) when it is not available.
bool SelectFilterKernelPath(FilterKernelPath path);
// Back to the automatic choice.
void ResetFilterKernelPath();

// The versions, for the dispatcher (null when not compiled in).
const FilterKernels* PlainFilterKernels();
const FilterKernels* Sse2FilterKernels();
const FilterKernels* Avx2FilterKernels();

}  // namespace fr::realign

#endif  // FR_REALIGN_FILTERKERNELS_H
