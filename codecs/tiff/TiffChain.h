// TiffChain.h: how a TIFF file's chain of directories ends, read from the
// file's bytes apart from libtiff, for codecs/tiff/ only.
//
// libtiff counts directories until one cannot be followed and stops there
// without saying why: a file cut inside its second page and a file of one
// page look the same to it. The walk below tells them apart.
#ifndef FR_CODECS_TIFF_TIFFCHAIN_H
#define FR_CODECS_TIFF_TIFFCHAIN_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace fr::codecs {

struct TiffChain {
  enum class End {
    kLast,  // the last directory's next pointer is 0
    kCut,   // a next pointer leads to bytes the file does not hold whole
    kLoop,  // a next pointer leads back to a directory already seen
  };
  End end = End::kLast;
  std::uint32_t directories = 0;  // directories followed before the end
  std::uint64_t offset = 0;       // kCut, kLoop: where the pointer leads
  std::uint32_t loopsTo = 0;      // kLoop: the index of the directory it leads back to
};

// Follows the chain of directories of `file` (a TIFF or BigTIFF of
// `fileSize` bytes; its position is put back), reading each directory's
// entry count and next pointer only. A header that cannot be read gives
// kCut with no directories.
TiffChain WalkTiffChain(std::FILE* file, std::uint64_t fileSize);

// The sentence for a chain that ends in kLoop, for the file's notes:
// "the chain of pages loops back to page 1 after page 3; read as 3 pages".
std::string TiffLoopNote(const TiffChain& chain);

}  // namespace fr::codecs

#endif  // FR_CODECS_TIFF_TIFFCHAIN_H
