// PixelConversion.cpp: the YIQ conversions of the engine's pixel types.
//
// Every product and sum is an IEEE double evaluated left to right; the
// engine target is compiled without FMA contraction, so these functions give
// the same bits on every build.
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/CImageFringeRemoval.h"
#include "engine/YiqTables.h"

namespace fr {
namespace engine {
namespace {

// Fills each entry from the same coefficient literals as the scalar ToYIQ below; change one there
// and it must change here too, or the two conversions drift apart.
YiqTables makeTables() {
  YiqTables t;
  for (int v = 0; v < 256; ++v) {
    const double d = v;
    t.yi[0][v][0] = d * 0.299;
    t.yi[0][v][1] = d * 0.596;
    t.yi[1][v][0] = d * 0.587;
    t.yi[1][v][1] = -(d * 0.274);
    t.yi[2][v][0] = d * 0.114;
    t.yi[2][v][1] = -(d * 0.322);
    t.q[0][v] = d * 0.211;
    t.q[1][v] = -(d * 0.523);
    t.q[2][v] = d * 0.312;
    // Repeats the i and q products as adjacent pairs, so one two-double load can fetch both.
    for (int c = 0; c < 3; ++c) {
      t.iq[c][v][0] = t.yi[c][v][1];
      t.iq[c][v][1] = t.q[c][v];
    }
  }
  return t;
}

}  // namespace

const YiqTables& yiqTables() {
  static const YiqTables table = makeTables();
  return table;
}

}  // namespace engine
}  // namespace fr

namespace {

// Drops the fraction instead of rounding: -3.2 gives 0, 254.9 gives 254 and 300 gives 255.
unsigned char clampToByte(double v) {
  double c = v < 0.0 ? 0.0 : v;  // max(0.0, v)
  c = c > 255.0 ? 255.0 : c;     // min(255.0, c)
  return static_cast<unsigned char>(static_cast<std::int32_t>(c));
}

}  // namespace

// Results stay unrounded: pure red (255, 0, 0) gives y 76.245, i 151.98, q 53.805.
void CImageFringeRemoval::SRGBTripple::ToYIQ(unsigned char r, unsigned char g, unsigned char b,
                                             double* y, double* i, double* q) {
  const double dr = r;
  const double dg = g;
  const double db = b;
  *y = dr * 0.299 + dg * 0.587 + db * 0.114;
  *i = dr * 0.596 - dg * 0.274 - db * 0.322;
  *q = dr * 0.211 - dg * 0.523 + db * 0.312;
}

// Reads the pixels as packed r, g, b bytes, so SRGBTripple must stay exactly three bytes without
// padding. pTarget needs room for nCount entries.
void CImageFringeRemoval::SRGBTripple::ToYIQ(const SRGBTripple* pPixels, unsigned int nCount,
                                             SYIQTripple* pTarget) {
  const fr::engine::YiqTables& t = fr::engine::yiqTables();
  const unsigned char* p = reinterpret_cast<const unsigned char*>(pPixels);
  for (unsigned int k = 0; k < nCount; ++k, p += 3) {
    const unsigned char r = p[0];
    const unsigned char g = p[1];
    const unsigned char b = p[2];
#if defined(__SSE2__)
    // Adds red and green before blue, as the scalar code does; regrouping could change the last
    // bit. The unaligned loads put no 16-byte alignment demand on the table.
    const __m128d yi = _mm_add_pd(_mm_add_pd(_mm_loadu_pd(t.yi[0][r]), _mm_loadu_pd(t.yi[1][g])),
                                  _mm_loadu_pd(t.yi[2][b]));
    _mm_storeu_pd(&pTarget[k].y, yi);  // y and i are adjacent
#else
    pTarget[k].y = t.yi[0][r][0] + t.yi[1][g][0] + t.yi[2][b][0];
    pTarget[k].i = t.yi[0][r][1] + t.yi[1][g][1] + t.yi[2][b][1];
#endif
    pTarget[k].q = t.q[0][r] + t.q[1][g] + t.q[2][b];
  }
}

CImageFringeRemoval::SRGBTripple::operator SYIQTripple() const {
  SYIQTripple out;
  ToYIQ(r, g, b, &out.y, &out.i, &out.q);
  return out;
}

// Clamping is needed because a sum can leave the byte range: for the pure red above, b comes to
// about -0.215 and is stored as 0.
void CImageFringeRemoval::SYIQTripple::ToRGB(double y, double i, double q, unsigned char* r,
                                             unsigned char* g, unsigned char* b) {
  *r = clampToByte(1.0 * y + 0.956 * i + 0.621 * q);
  *g = clampToByte(1.0 * y - 0.272 * i - 0.647 * q);
  *b = clampToByte(1.0 * y - 1.106 * i + 1.703 * q);
}

// Not an exact inverse: pure red returns as (254, 0, 0), since its red sum of about 254.95 is
// truncated.
CImageFringeRemoval::SYIQTripple::operator SRGBTripple() const {
  SRGBTripple out;
  ToRGB(y, i, q, &out.r, &out.g, &out.b);
  return out;
}
