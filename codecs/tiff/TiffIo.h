// TiffIo.h: libtiff on our own FILE, for the TIFF reader and writer only.
//
// libtiff works through client procedures on the caller's FILE, and its
// messages are gathered per file into TiffIo (never through the
// process-wide handlers, which threads would share). The FILE belongs to
// the reader or the writer's caller; closing the TIFF does not close it.
#ifndef FR_CODECS_TIFF_TIFFIO_H
#define FR_CODECS_TIFF_TIFFIO_H

#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "codecs/ImageFile.h"

namespace fr::codecs {

struct TiffIo {
  std::FILE* file = nullptr;
  std::string name;        // as given to libtiff, which puts it before its messages
  int writeErrno = 0;      // the first failed write or seek (a seek flushes)
  char message[512] = {};  // libtiff's first error
  // libtiff dropped a colour map it found unusable (a warning only): a
  // palette page would then be read as gray.
  bool colormapIgnored = false;
};

// TIFFClientOpenExt on io->file with libtiff's allocation limit and our
// message handlers; null on failure (the reason is in io->message).
TIFF* OpenTiffOn(TiffIo* io, const char* name, const char* mode);

// libtiff's first message as a plain reason (PlainTiffMessage in
// ImageFile.h), else `fallback`.
std::string TiffReason(const TiffIo& io, const char* fallback);

// The current directory's resolution with its unit (a missing Y resolution
// is the X one, a missing unit inches); unknown (x 0) without an X one.
Resolution TiffResolution(TIFF* tif);

// A TIFF file held in memory, for encoding or decoding strips with
// libtiff's own codecs apart from the file (one per task). Out of memory
// while libtiff writes becomes a failed write, never an exception.
struct MemoryTiff {
  std::vector<unsigned char> bytes;
  std::uint64_t position = 0;
  char message[512] = {};  // libtiff's first error
};

// TIFFClientOpenExt on `memory` with the same allocation limit and
// per-file messages as OpenTiffOn; null on failure. Close with TIFFCleanup
// (nothing more is written) or TIFFClose (the directory is written).
TIFF* OpenMemoryTiff(MemoryTiff* memory, const char* mode);

}  // namespace fr::codecs

#endif  // FR_CODECS_TIFF_TIFFIO_H
