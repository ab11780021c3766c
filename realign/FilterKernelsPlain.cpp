// FilterKernelsPlain.cpp: the kernels in portable C++, the reference that
// every other version matches; any processor runs them.
#define FR_FILTER_KERNEL_NAMESPACE plain
#define FR_FILTER_KERNEL_NAME "plain"
#define FR_FILTER_KERNEL_LEVEL 0
#include "realign/FilterKernelsImpl.h"

const fr::realign::FilterKernels* fr::realign::PlainFilterKernels() { return &plain::kKernels; }
