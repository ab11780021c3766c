// Pnm.h: binary PNM files (P6 colour, P5 gray, P4 black and white) as
// bitmap records.
//
//   P6 <-> format 3 (RGB, 3 bytes per pixel in the order red, green, blue)
//   P5 <-> format 5 (gray, 1 byte per pixel)
//   P4 <-> format 6 (1 bit per pixel, leftmost pixel in the top bit)
//
// PBM's set bit is black while the record's set bit is white, so P4 data is
// inverted both ways; the unused low bits of a line's last byte are 0 in the
// record and in the file. Only a maxval of 255 is read. Comments may stand
// between the header's fields. Loaded records get the default stride (line
// bytes rounded up to 4) and resolution 0, since PNM carries none; only the
// first image of a file is read.
//
// Errors: every failure is a return value with a message "PATH: reason" in
// the caller's buffer (cut to its size), such as
// "scan.ppm: No such file or directory". Nothing throws. A declared size is
// checked against the record limit and the file's length before any pixel
// memory is taken. Thread safety: no shared state.
#ifndef FR_HOST_PNM_H
#define FR_HOST_PNM_H

#include <cstddef>

#include "bitmap/BitmapData.h"

namespace fr::host {

// Reads the file at `path` into a new record (see Records.h), which the
// caller owns. Returns null and writes the message on failure.
BitmapData* LoadPnm(const char* path, char* error, std::size_t errorSize) noexcept;

// Writes the record to `path` (replacing the file) as P6, P5 or P4 by its
// format; other formats are refused. The file is written beside its name
// (a hidden ".NAME.defringe-XXXXXXXX.tmp") and put in place when complete,
// so a failed write leaves what was there before and no partial file.
// A link, a device or a pipe under the name is written through in place
// and never removed. Returns false and writes the message on failure.
bool SavePnm(const BitmapData& record, const char* path, char* error,
             std::size_t errorSize) noexcept;

}  // namespace fr::host

#endif  // FR_HOST_PNM_H
