// PpmWriter.h: writes 24-bit pixels as a binary PPM (P6) file.
//
// Errors: returns false when the file cannot be written completely; the
// partial file is left behind. Thread safety: none needed.
#ifndef FR_EXAMPLES_PPMWRITER_H
#define FR_EXAMPLES_PPMWRITER_H

#include <cstddef>
#include <string>

// Writes nHeight lines of nWidth pixels (3 bytes, red first) found at
// nStride bytes per line; fill bytes are not written.
bool writePpm(const std::string& path, const unsigned char* pPixels, unsigned int nWidth,
              unsigned int nHeight, std::size_t nStride);

#endif  // FR_EXAMPLES_PPMWRITER_H
