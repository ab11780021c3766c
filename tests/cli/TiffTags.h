// TiffTags.h: TIFF files written with libtiff from the tags of each page,
// for the tests of what the header probe, `defringe info` and the filter
// say about pages that the tool refuses as well as those it takes.
//
// Errors: a file that cannot be written fails the current test (gtest
// assertions). Thread safety: one test at a time.
#ifndef FR_TESTS_CLI_TIFFTAGS_H
#define FR_TESTS_CLI_TIFFTAGS_H

#include <tiffio.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace tifftags {

// One directory as its tags say, written with libtiff; the samples are
// zero (the JPEG page excepted, which libtiff encodes from RGB lines).
struct Tags {
  std::uint32_t width = 12;
  std::uint32_t height = 5;
  std::uint16_t photometric = PHOTOMETRIC_RGB;
  std::uint16_t samples = 3;
  std::uint16_t bits = 8;
  std::uint16_t compression = COMPRESSION_NONE;
  std::uint16_t planar = PLANARCONFIG_CONTIG;
  std::uint16_t sampleFormat = SAMPLEFORMAT_UINT;
  std::vector<std::uint16_t> extra;  // EXTRASAMPLES types
  float xres = 0.0f;                 // 0: no resolution tags
  float yres = 0.0f;
  std::uint16_t unit = RESUNIT_INCH;
  std::size_t iccBytes = 0;  // 0: no profile
};

// A TIFF with one directory per entry of `pages`, in order.
void writeTiff(const std::filesystem::path& path, const std::vector<Tags>& pages);

}  // namespace tifftags

#endif  // FR_TESTS_CLI_TIFFTAGS_H
