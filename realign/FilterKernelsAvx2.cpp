// FilterKernelsAvx2.cpp: the kernels for processors with AVX2. The build
// compiles this file alone with AVX2 enabled (never FMA); without that flag
// it provides no kernels.
#if defined(__AVX2__)
#define FR_FILTER_KERNEL_NAMESPACE avx2
#define FR_FILTER_KERNEL_NAME "AVX2"
#define FR_FILTER_KERNEL_LEVEL 2
#include "realign/FilterKernelsImpl.h"

const fr::realign::FilterKernels* fr::realign::Avx2FilterKernels() { return &avx2::kKernels; }
#else
#include "realign/FilterKernels.h"

const fr::realign::FilterKernels* fr::realign::Avx2FilterKernels() { return nullptr; }
#endif
