// PpmWriter.cpp: see PpmWriter.h.
#include "examples/PpmWriter.h"

#include <fstream>

bool writePpm(const std::string& path, const unsigned char* pPixels, unsigned int nWidth,
              unsigned int nHeight, std::size_t nStride) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out << "P6\n" << nWidth << ' ' << nHeight << "\n255\n";
  const auto lineBytes = static_cast<std::streamsize>(3 * std::size_t{nWidth});
  for (unsigned int y = 0; y < nHeight; ++y) {
    out.write(reinterpret_cast<const char*>(pPixels + y * nStride), lineBytes);
  }
  out.flush();
  return static_cast<bool>(out);
}
