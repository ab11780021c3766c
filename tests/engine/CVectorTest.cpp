// CVectorTest.cpp: the engine's sample vector: creation, release and
// requests too large to hold.
#include <gtest/gtest.h>

#include <new>

#include "tests/engine/FailingAllocator.h"
#include "tests/engine/TestFilter.h"

namespace {

TEST(CVector, CreateReleaseAndOversizedRequests) {
  CImageFringeRemoval::CVector<double> v;
  EXPECT_EQ(v.Items, nullptr);
  ASSERT_NE(v.create(25), nullptr);
  v.release();
  v.release();  // harmless
  EXPECT_EQ(v.Items, nullptr);

  // n * sizeof(T) beyond 32 bits asks for the largest count instead of a
  // wrapped one, so the allocation fails.
  using Yiqs = CImageFringeRemoval::CVector<YIQ>;
  EXPECT_EQ(Yiqs::requestCount(178956970u), 178956970u);  // 4 294 967 280 bytes
  EXPECT_EQ(Yiqs::requestCount(178956971u), std::numeric_limits<std::size_t>::max() / sizeof(YIQ));
  Yiqs yiqs;
  yiqs.create(4);
  EXPECT_THROW(yiqs.create(178956971u), std::bad_alloc);
  EXPECT_EQ(yiqs.Items, nullptr);
}

}  // namespace
