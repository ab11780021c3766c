// FieldKernels.h: the loops of the field estimate's tile correlation, in a
// plain version and an SSE2 one, chosen once at run time.
//
// A tile's red or blue gradients are held as a plane of pairs (horizontal
// gradient, vertical gradient; int16 each) so that the correlation at the
// 7 horizontal lags of one vertical lag reads 8 pairs in a row; the
// refinement resamples each edge pixel's patch down its 8 columns at once;
// and the lines' bytes are split into the planes that the tiles read. Both
// versions compute the same integers (no rounding anywhere), so the field
// is the same whichever runs; the realigning filter's tests run each one
// against the plain version. The SSE2 version needs SSE2 (the 32-bit
// Windows module's floor, and every x86-64 processor).
//
// Internal to the field estimate. The kernels keep no state and may run on
// any number of threads at once; SelectFieldKernelPath and
// ResetFieldKernelPath are test and benchmark hooks, to be called while no
// estimate runs.
#ifndef FR_REALIGN_FIELDKERNELS_H
#define FR_REALIGN_FIELDKERNELS_H

#include <cstdint>

namespace fr::realign {

// The lags of a kernel's row of sums: 7 (-3 to +3) and one more, which
// pads the row to 8 (its sum is read by nobody).
constexpr int kFieldLagsPerRow = 8;

struct FieldKernels {
  const char* name;
  // out[2x] = mid[x + 1] - mid[x - 1] and out[2x + 1] = down[x] - up[x]
  // for x in [0, count): a line's gradients as pairs. mid is read from
  // index -1 to count. REQUIRES: samples within 0 to 32767, so that every
  // difference is an int16.
  void (*gradientPairs)(const std::int16_t* up, const std::int16_t* mid, const std::int16_t* down,
                        std::uint32_t count, std::int16_t* out);
  // For each of the `rows` rows r and each lag l in [0, kFieldLagsPerRow):
  // sums[r * kFieldLagsPerRow + l] += gx * pairs[r][2l] + gy * pairs[r][2l + 1].
  // REQUIRES: |gx|, |gy| and every pair's values below 32768, and the
  // sums stay within int32 (the caller flushes them).
  void (*correlatePairs)(const std::int16_t* const* pairs, int rows, std::int32_t gx,
                         std::int32_t gy, std::int32_t* sums);
  // A patch's 8 columns resampled down the lines with 4 taps:
  // down[b * 8 + i] = sum over t of taps[t] * rows[b + t][i], for b in
  // [0, 5) and i in [0, 8). Reads 8 samples of each of the 8 rows.
  // REQUIRES: |taps| below 32768, samples within 0 to 32767, and the sums
  // within int32.
  void (*resampleColumns)(const std::int16_t* const* rows, const int* taps, std::int32_t* down);
  // A line of count pixels, 3 bytes each (red first), split into three
  // planes of int16: red[x], green[x] and blue[x].
  void (*splitPlanes)(const std::uint8_t* line, std::uint32_t count, std::int16_t* red,
                      std::int16_t* green, std::int16_t* blue);
};

enum class FieldKernelPath { kPlain, kSse2 };

// The kernels in use: the best the build has, unless a hook chose.
const FieldKernels& ActiveFieldKernels();
// Whether this build has the path.
bool FieldKernelPathAvailable(FieldKernelPath path);
// Makes path the one in use; false (and no change) when it is not available.
bool SelectFieldKernelPath(FieldKernelPath path);
// Back to the automatic choice.
void ResetFieldKernelPath();

}  // namespace fr::realign

#endif  // FR_REALIGN_FIELDKERNELS_H
