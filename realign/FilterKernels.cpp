// FilterKernels.cpp: the choice of the realigning filter's kernels at run
// time.
#include "realign/FilterKernels.h"

#include <atomic>

namespace fr::realign {
namespace {

bool ProcessorHasAvx2() {
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
  // Also checks that the system saves the AVX registers.
  return __builtin_cpu_supports("avx2");
#else
  // With other compilers or targets, the AVX2 kernels count as unavailable even when they are
  // compiled in.
  return false;
#endif
}

const FilterKernels* KernelsOf(FilterKernelPath path) {
  switch (path) {
    case FilterKernelPath::kAvx2:
      return Avx2FilterKernels();
    case FilterKernelPath::kSse2:
      return Sse2FilterKernels();
    case FilterKernelPath::kPlain:
      break;
  }
  return PlainFilterKernels();
}

const FilterKernels* AutomaticChoice() {
  // Initialised once, on the first call, even if several threads arrive together; later calls skip
  // the processor check.
  static const FilterKernels* const choice =
      FilterKernelPathAvailable(FilterKernelPath::kAvx2)   ? Avx2FilterKernels()
      : FilterKernelPathAvailable(FilterKernelPath::kSse2) ? Sse2FilterKernels()
                                                           : PlainFilterKernels();
  return choice;
}

// Null means no hook has chosen. Relaxed order is enough because the tables pointed to are
// constants.
std::atomic<const FilterKernels*> g_chosen{nullptr};

}  // namespace

const FilterKernels& ActiveFilterKernels() {
  // One load serves both the test and the dereference, so a reset in between cannot yield null.
  const FilterKernels* chosen = g_chosen.load(std::memory_order_relaxed);
  return chosen != nullptr ? *chosen : *AutomaticChoice();
}

bool FilterKernelPathAvailable(FilterKernelPath path) {
  if (KernelsOf(path) == nullptr) return false;
  // SSE2 and plain need only be compiled in; AVX2 also needs the processor's support.
  return path != FilterKernelPath::kAvx2 || ProcessorHasAvx2();
}

bool SelectFilterKernelPath(FilterKernelPath path) {
  // Refusing first keeps null, which would mean automatic, out of g_chosen.
  if (!FilterKernelPathAvailable(path)) return false;
  g_chosen.store(KernelsOf(path), std::memory_order_relaxed);
  return true;
}

void ResetFilterKernelPath() { g_chosen.store(nullptr, std::memory_order_relaxed); }

}  // namespace fr::realign
