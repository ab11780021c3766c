// FringeKernels.cpp: the choice of kernels at run time, and the stage hook.
#include "engine/FringeKernels.h"

#include <atomic>

namespace fr {
namespace engine {
namespace {

bool processorHasAvx2() {
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
  // Also checks that the system saves the AVX registers.
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

// The local static is set on the first call and kept, so the processor is asked at most once. Null
// from avx2Kernels() is tested first, which sends a build without AVX2 to the baseline.
const Kernels* automaticChoice() {
  static const Kernels* const choice =
      avx2Kernels() != nullptr && processorHasAvx2() ? avx2Kernels() : baselineKernels();
  return choice;
}

// Null stands for the automatic choice; activeKernels reads it on each call.
std::atomic<const Kernels*> g_chosen{nullptr};
std::atomic<int> g_stageLimit{0};

const Kernels* kernelsOf(KernelPath path) {
  return path == KernelPath::kAvx2 ? avx2Kernels() : baselineKernels();
}

}  // namespace

const Kernels& activeKernels() {
  // Relaxed order is enough: the pointer leads to a constant table, and no other data is handed
  // over with it.
  const Kernels* chosen = g_chosen.load(std::memory_order_relaxed);
  return chosen != nullptr ? *chosen : *automaticChoice();
}

bool kernelPathAvailable(KernelPath path) {
  if (kernelsOf(path) == nullptr) return false;
  return path != KernelPath::kAvx2 || processorHasAvx2();
}

bool selectKernelPath(KernelPath path) {
  // Checked before the store, so a refused path leaves the earlier choice in force.
  if (!kernelPathAvailable(path)) return false;
  g_chosen.store(kernelsOf(path), std::memory_order_relaxed);
  return true;
}

void resetKernelPath() { g_chosen.store(nullptr, std::memory_order_relaxed); }

void setStageLimit(Stage stage) {
  g_stageLimit.store(static_cast<int>(stage), std::memory_order_relaxed);
}

Stage stageLimit() { return static_cast<Stage>(g_stageLimit.load(std::memory_order_relaxed)); }

}  // namespace engine
}  // namespace fr
