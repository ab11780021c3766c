// Levels.h: the rule's YIQ in exact integers and what a sample type's
// levels are worth, shared by the realigning filter's translation units.
//
// Thread safety: pure functions. Errors: none. Units: levels; I, Q and Y
// are 1000 times the rule's coefficients applied to the samples.
#ifndef FR_REALIGN_LEVELS_H
#define FR_REALIGN_LEVELS_H

#include <cstdint>

namespace fr::realign {

inline std::int64_t IOf(std::int64_t r, std::int64_t g, std::int64_t b) {
  return 596 * r - 274 * g - 322 * b;
}
inline std::int64_t QOf(std::int64_t r, std::int64_t g, std::int64_t b) {
  return 211 * r - 523 * g + 312 * b;
}
inline std::int64_t YOf(std::int64_t r, std::int64_t g, std::int64_t b) {
  return 299 * r + 587 * g + 114 * b;
}
// The luma of the pixel whose red is at p.
template <typename Value>
inline std::int64_t LumaOf(const Value* p) {
  return YOf(p[0], p[1], p[2]);
}

// What a sample type's levels are worth against 8-bit levels, and its
// largest level.
template <typename Value>
constexpr std::int64_t kLevelScale = sizeof(Value) == 1 ? 1 : 257;
template <typename Value>
constexpr std::int64_t kTop = 255 * kLevelScale<Value>;

// a / b rounded down. REQUIRES: b > 0.
inline std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  return a >= 0 ? a / b : -((-a + b - 1) / b);
}

}  // namespace fr::realign

#endif  // FR_REALIGN_LEVELS_H
