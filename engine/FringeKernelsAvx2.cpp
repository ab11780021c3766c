// FringeKernelsAvx2.cpp: the kernels for processors with AVX2. The build
// compiles this file alone with AVX2 enabled (never FMA); without that flag
// it provides no kernels.
#if defined(__AVX2__)
#define FR_KERNEL_NAMESPACE avx2
#define FR_KERNEL_NAME "AVX2"
#include "engine/FringeKernelsImpl.h"

const fr::engine::Kernels* fr::engine::avx2Kernels() { return &avx2::kKernels; }
#else
#include "engine/FringeKernels.h"

const fr::engine::Kernels* fr::engine::avx2Kernels() { return nullptr; }
#endif
