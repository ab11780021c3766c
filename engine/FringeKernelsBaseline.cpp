// FringeKernelsBaseline.cpp: the kernels for the build's own target (SSE2
// on x86, plain C++ elsewhere); every processor of the build runs them.
#define FR_KERNEL_NAMESPACE baseline
#if defined(__SSE2__)
#define FR_KERNEL_NAME "SSE2"
#else
#define FR_KERNEL_NAME "portable"
#endif
#include "engine/FringeKernelsImpl.h"

const fr::engine::Kernels* fr::engine::baselineKernels() { return &baseline::kKernels; }
