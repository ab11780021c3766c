// ImageFixtures.h: small image files made by the tests, and read back, with the
// codec libraries called directly (not through the tool's own codecs), so
// that a fault on the tool's side cannot hide itself on both sides.
//
// Also: a runner for the defringe program (in a testing/ScratchDir.h folder).
// Errors: a fixture that cannot be written or read fails the current test
// (ADD_FAILURE) and returns an empty result. Thread safety: one test at a time.
#ifndef FR_TESTING_IMAGEFIXTURES_H
#define FR_TESTING_IMAGEFIXTURES_H

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "testing/ScratchDir.h"

struct tiff;  // libtiff's TIFF

namespace fixtures {

// One TIFF page as stored: samples packed as the tags say.
struct TiffPage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t samples = 3;      // samples per pixel
  std::uint16_t bits = 8;         // bits per sample
  std::uint16_t photometric = 2;  // RGB
  std::uint16_t compression = 1;  // none
  float xres = 0.0f;              // 0: no resolution tags
  float yres = 0.0f;
  std::uint16_t unit = 2;               // inch
  std::uint32_t tile = 0;               // tile side (a multiple of 16); 0: strips
  std::vector<unsigned char> icc;       // ICC profile; empty: none
  std::vector<std::uint16_t> colormap;  // 3 × 2^bits entries for palette pages
  std::vector<unsigned char> data;      // height lines, packed
};

void WriteTiff(const std::filesystem::path& path, const std::vector<TiffPage>& pages);
std::vector<TiffPage> ReadTiff(const std::filesystem::path& path);
// A one-page 8-bit RGB TIFF of SampleRgb(width, height, 300), with the tags
// that `tags` sets on it before the pixels are written.
void WriteTaggedTiff(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                     const std::function<void(struct tiff*)>& tags);

struct PngImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int colourType = 2;  // PNG_COLOR_TYPE_RGB
  int depth = 8;
  bool interlaced = false;
  std::uint32_t perMetre = 0;          // pHYs in pixels per metre; 0: none
  std::vector<unsigned char> palette;  // RGB triples for colour type 3
  std::vector<unsigned char> icc;      // read only: the iCCP profile
  std::vector<unsigned char> data;     // packed rows
  // Text chunks before the image data: tEXt, or iTXt when international;
  // read back from before the image data.
  struct Text {
    std::string keyword;
    std::string text;
    bool international = false;
  };
  std::vector<Text> texts;
  std::vector<unsigned char> trailingExif;  // written as an eXIf after the image data
};

void WritePng(const std::filesystem::path& path, const PngImage& image);
PngImage ReadPng(const std::filesystem::path& path);

struct JpegImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int components = 3;
  int densityUnit = 0;  // 0 none, 1 per inch, 2 per cm
  std::uint16_t xDensity = 1;
  std::uint16_t yDensity = 1;
  bool progressive = false;
  int quality = 95;
  int lumaH = 2;  // luma sampling factors: 2, 2 is 4:2:0
  int lumaV = 2;
  // Markers written after the header and read back: APP1, APP13 and COM,
  // as (marker code, data).
  std::vector<std::pair<int, std::vector<unsigned char>>> markers;
  std::vector<unsigned char> icc;        // read only: the APP2 profile
  std::vector<std::uint16_t> lumaTable;  // read only: quantisation table 0
  std::vector<unsigned char> data;
};

void WriteJpeg(const std::filesystem::path& path, const JpegImage& image);
JpegImage ReadJpeg(const std::filesystem::path& path);  // header and pixels

// A minimal well-formed ICC profile header for RGB pages (no tags).
std::vector<unsigned char> RgbIccProfile();

// A P6 file (no resolution).
void WritePpm(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
              const std::vector<unsigned char>& rgb);

// A synthetic scan with colour fringes (the project's sample page), RGB.
std::vector<unsigned char> SampleRgb(std::uint32_t width, std::uint32_t height, unsigned dpi,
                                     std::uint64_t seed = 1);

std::vector<unsigned char> ReadBytes(const std::filesystem::path& path);
void WriteBytes(const std::filesystem::path& path, const std::vector<unsigned char>& bytes);

struct RunResult {
  int status = -1;  // the exit status; -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// Runs the defringe program in `dir` with the given arguments (each quoted
// for the shell). `shellPrefix` is put before the command, for limits such
// as "ulimit -f 40;".
RunResult RunDefringe(const std::filesystem::path& dir, const std::vector<std::string>& args,
                      const std::string& shellPrefix = "");

}  // namespace fixtures

#endif  // FR_TESTING_IMAGEFIXTURES_H
