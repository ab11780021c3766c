// PixelConversion.cpp: the YIQ conversions of the engine's pixel types.
//
// Every product and sum is an IEEE double evaluated left to right; the
// engine target is compiled without FMA contraction, so these functions give
// the same bits on every build.
#include <cstdint>

#include "engine/CImageFringeRemoval.h"

namespace {

// The nine products channel * coefficient for every byte value. A table
// entry is the same double as the product computed on the spot, so a line
// converted through the tables equals pixel-by-pixel ToYIQ bit for bit.
struct YIQProducts {
  double yr[256], yg[256], yb[256];
  double ir[256], ig[256], ib[256];
  double qr[256], qg[256], qb[256];

  YIQProducts() {
    for (int v = 0; v < 256; ++v) {
      const double d = v;
      yr[v] = d * 0.299;
      yg[v] = d * 0.587;
      yb[v] = d * 0.114;
      ir[v] = d * 0.596;
      ig[v] = d * 0.274;
      ib[v] = d * 0.322;
      qr[v] = d * 0.211;
      qg[v] = d * 0.523;
      qb[v] = d * 0.312;
    }
  }
};

const YIQProducts& products() {
  static const YIQProducts table;
  return table;
}

unsigned char clampToByte(double v) {
  double c = v < 0.0 ? 0.0 : v;  // max(0.0, v)
  c = c > 255.0 ? 255.0 : c;     // min(255.0, c)
  return static_cast<unsigned char>(static_cast<std::int32_t>(c));
}

}  // namespace

void CImageFringeRemoval::SRGBTripple::ToYIQ(unsigned char r, unsigned char g, unsigned char b,
                                             double* y, double* i, double* q) {
  const double dr = r;
  const double dg = g;
  const double db = b;
  *y = dr * 0.299 + dg * 0.587 + db * 0.114;
  *i = dr * 0.596 - dg * 0.274 - db * 0.322;
  *q = dr * 0.211 - dg * 0.523 + db * 0.312;
}

void CImageFringeRemoval::SRGBTripple::ToYIQ(const SRGBTripple* pPixels, unsigned int nCount,
                                             SYIQTripple* pTarget) {
  const YIQProducts& t = products();
  const unsigned char* p = reinterpret_cast<const unsigned char*>(pPixels);
  for (unsigned int k = 0; k < nCount; ++k, p += 3) {
    const unsigned char r = p[0];
    const unsigned char g = p[1];
    const unsigned char b = p[2];
    pTarget[k].y = t.yr[r] + t.yg[g] + t.yb[b];
    pTarget[k].i = t.ir[r] - t.ig[g] - t.ib[b];
    pTarget[k].q = t.qr[r] - t.qg[g] + t.qb[b];
  }
}

CImageFringeRemoval::SRGBTripple::operator SYIQTripple() const {
  SYIQTripple out;
  ToYIQ(r, g, b, &out.y, &out.i, &out.q);
  return out;
}

void CImageFringeRemoval::SYIQTripple::ToRGB(double y, double i, double q, unsigned char* r,
                                             unsigned char* g, unsigned char* b) {
  *r = clampToByte(1.0 * y + 0.956 * i + 0.621 * q);
  *g = clampToByte(1.0 * y - 0.272 * i - 0.647 * q);
  *b = clampToByte(1.0 * y - 1.106 * i + 1.703 * q);
}

CImageFringeRemoval::SYIQTripple::operator SRGBTripple() const {
  SRGBTripple out;
  ToRGB(y, i, q, &out.r, &out.g, &out.b);
  return out;
}
