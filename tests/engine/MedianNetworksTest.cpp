// MedianNetworksTest.cpp: the comparator networks that stand in for the sort
// of the correction step select the median for every input. By the 0-1
// principle it is enough that they do so for every input of zeros and ones;
// all 2^9 and 2^25 of them are run, 64 at a time, one per bit.
#include <gtest/gtest.h>

#include <bitset>
#include <cstdint>

#include "engine/MedianNetworks.h"

namespace {

// Runs the n-input network over every 0/1 input; true when the middle
// output is the median of each.
template <unsigned int N, typename Network>
bool selectsTheMedianOfEveryBinaryInput(Network network) {
  static_assert(N > 6, "inputs beyond the first six vary per word");
  // Inputs 0 to 5 take the six bits of the pattern's position in a word.
  std::uint64_t low[6];
  for (unsigned int lane = 0; lane < 6; ++lane) {
    low[lane] = 0;
    for (unsigned int bit = 0; bit < 64; ++bit) {
      if ((bit >> lane) & 1u) low[lane] |= std::uint64_t{1} << bit;
    }
  }
  // expected[c]: the patterns whose median is 1, given c ones beyond lane 5.
  std::uint64_t expected[N + 1];
  for (unsigned int c = 0; c <= N; ++c) {
    expected[c] = 0;
    for (unsigned int bit = 0; bit < 64; ++bit) {
      if (std::bitset<6>(bit).count() + c > N / 2) expected[c] |= std::uint64_t{1} << bit;
    }
  }
  const auto exchange = [](std::uint64_t& a, std::uint64_t& b) {
    const std::uint64_t lo = a & b;  // min of 0/1 values
    b = a | b;
    a = lo;
  };
  for (std::uint32_t word = 0; word < (1u << (N - 6)); ++word) {
    std::uint64_t v[N];
    for (unsigned int lane = 0; lane < 6; ++lane) v[lane] = low[lane];
    for (unsigned int lane = 6; lane < N; ++lane) {
      v[lane] = ((word >> (lane - 6)) & 1u) ? ~std::uint64_t{0} : 0;
    }
    if (network(v, exchange) != expected[std::bitset<32>(word).count()]) return false;
  }
  return true;
}

TEST(MedianNetworks, SelectTheMedianOfEveryInput) {
  EXPECT_TRUE((selectsTheMedianOfEveryBinaryInput<9>(
      [](std::uint64_t* v, auto exchange) { return median_networks::median9(v, exchange); })));
  EXPECT_TRUE((selectsTheMedianOfEveryBinaryInput<25>(
      [](std::uint64_t* v, auto exchange) { return median_networks::median25(v, exchange); })));
}

}  // namespace
