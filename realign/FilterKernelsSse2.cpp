// FilterKernelsSse2.cpp: the kernels for SSE2, which every processor of an
// x86 build has (the build's own target there); elsewhere it provides no
// kernels.
#if defined(__SSE2__)
#define FR_FILTER_KERNEL_NAMESPACE sse2
#define FR_FILTER_KERNEL_NAME "SSE2"
#define FR_FILTER_KERNEL_LEVEL 1
#include "realign/FilterKernelsImpl.h"

const fr::realign::FilterKernels* fr::realign::Sse2FilterKernels() { return &sse2::kKernels; }
#else
#include "realign/FilterKernels.h"

const fr::realign::FilterKernels* fr::realign::Sse2FilterKernels() { return nullptr; }
#endif
