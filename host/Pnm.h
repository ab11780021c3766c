// Pnm.h: binary PNM files (P6 colour, P5 gray, P4 black and white) as
// bitmap records, through the codecs' PNM reader and writer (codecs/pnm/Pnm.h),
// so that a file gets the same answer here as from the command-line tool.
//
//   P6 <-> format 3 (RGB, 3 bytes per pixel in the order red, green, blue)
//   P5 <-> format 5 (gray, 1 byte per pixel)
//   P4 <-> format 6 (1 bit per pixel, leftmost pixel in the top bit)
//
// PBM's set bit is black while the record's set bit is white, so P4 data is
// inverted both ways; the unused low bits of a line's last byte are 0 in the
// record and in the file. Only a maxval of 255 is read; comments may stand
// wherever the format allows them. Loaded records get the default stride
// (line bytes rounded up to 4); PNM carries no resolution, so the caller
// gives one. Only the first image of a file is read.
//
// Errors: every failure is a return value with a message "PATH: reason" in
// the caller's buffer (cut to its size), such as
// "scan.ppm: No such file or directory"; the reasons for a file that cannot
// be read are the codecs'. A declared size is checked against the codecs'
// limits, the record limit and the file's length before any pixel memory
// is taken. Nothing throws. Thread safety: no shared state.
#ifndef FR_HOST_PNM_H
#define FR_HOST_PNM_H

#include <cstddef>
#include <cstdint>

#include "bitmap/BitmapData.h"

namespace fr::host {

// Reads the file at `path` into a new record (see Records.h) with the given
// resolution in dots per inch, which the caller owns. Returns null and
// writes the message on failure.
BitmapData* LoadPnm(const char* path, std::uint32_t resolution, char* error,
                    std::size_t errorSize) noexcept;

// Writes the record to `path` as P6, P5 or P4 by its format; other formats
// are refused, and so is a name whose extension is not a PNM one (.ppm,
// .pgm, .pbm, .pnm; a name without an extension is written as PNM). The
// file is written the safe way of platform/SafeFile.h, replacing what is
// there: the old file stays exactly as it was unless the save succeeds; a
// link is followed and kept; a FIFO or a character device is written into.
// Returns false and writes the message on failure.
bool SavePnm(const BitmapData& record, const char* path, char* error,
             std::size_t errorSize) noexcept;

}  // namespace fr::host

#endif  // FR_HOST_PNM_H
