// Limits.h: the largest pages that the codecs accept.
//
// Every size declared in a file header is checked against these before any
// memory is taken for it, so a corrupt or hostile header cannot make the tool
// allocate gigabytes. The limits are far above real scans: a 600 DPI page of
// 1.7 m by 44 m fits, and streaming keeps only a few lines of it in memory.
// Units: pixels and bytes.
#ifndef FR_CODECS_LIMITS_H
#define FR_CODECS_LIMITS_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace fr::codecs {

constexpr std::uint32_t kMaxWidth = 1u << 20;   // 1,048,576 pixels per line
constexpr std::uint32_t kMaxHeight = 1u << 22;  // 4,194,304 lines
// Width × height × channels of one page, as 8-bit samples.
constexpr std::uint64_t kMaxPageSamples = std::uint64_t{1} << 34;  // 16 Gi
// Pages that a codec must hold whole (interlaced PNG, progressive JPEG).
constexpr std::uint64_t kMaxWholePageBytes = std::uint64_t{1} << 31;  // 2 GiB
// The largest single allocation that libtiff may make for one file.
constexpr std::uint64_t kMaxTiffAllocation = std::uint64_t{1} << 30;  // 1 GiB

// The most bytes that `compressed` bytes of a TIFF strip or tile can decode
// to with compression `code`, from what each coding can express at best
// (PackBits 128 bytes from 2, Deflate about 1032 to 1, LZW codes of at
// least 9 bits for strings of at most 4096 bytes, CCITT at least one bit
// per line of `lineBytes`). UINT64_MAX for codings without such a bound
// (JPEG may be arithmetic-coded; LZMA, ZSTD, WebP), which the memory budget
// alone then limits. A file whose data cannot fill what its header declares
// is truncated or corrupt, and is refused before the memory is taken.
std::uint64_t MaxTiffDecodedBytes(std::uint16_t code, std::uint64_t compressed,
                                  std::uint64_t lineBytes);

// The same for a zlib stream (PNG image data).
constexpr std::uint64_t kMaxDeflateRatio = 1032;

// The ancillary chunks (texts, eXIf, ...) that libpng keeps of one PNG file,
// each at most 8 MiB decoded: a scan carries a few dozen at most.
constexpr unsigned kMaxPngAncillaryChunks = 64;
// The PNG texts (XMP included) kept before the image data, and again after
// it; the ones beyond are left out.
constexpr std::size_t kMaxPngTextBytes = std::size_t{16} << 20;

// Checks a declared page size (defined with the other refusals, Admission.cpp).
// On refusal sets *error, for example
// "declared size 2000000 x 3 pixels exceeds the limit of 1048576 pixels per line".
bool CheckPageSize(std::uint64_t width, std::uint64_t height, unsigned channels, bool wholePage,
                   std::string* error);

}  // namespace fr::codecs

#endif  // FR_CODECS_LIMITS_H
