// Pnm.h: binary PNM files (P4 bilevel, P5 gray, P6 RGB, maxval 255), the
// one format of the codecs' core library (fr_codecs_core), which needs no
// third-party library and builds on every platform.
//
// Reading follows the format's header grammar: blanks and comments ("#" to
// the end of the line) may stand before and inside every header field, and
// a comment that directly follows a number ends it as a blank would, the
// maxval included (the line end after such a comment is the one blank that
// precedes the raster). Plain (text) PNM, PAM, a maxval other than 255 and
// a file shorter than its header says are refused before any pixel memory
// is taken. The page is described as ImageFile.h says: P4 is bilevel with
// minIsWhite, P5 gray with 0 black; PNM carries no resolution. Only the
// first image of a file is read.
//
// Errors: a reason without the file name, such as "truncated file (5 of 6
// pixel bytes)"; the same reasons whichever program reads the file.
// Thread safety: as ImageFile.h.
#ifndef FR_CODECS_PNM_PNM_H
#define FR_CODECS_PNM_PNM_H

#include <cstdio>
#include <memory>
#include <string>

#include "codecs/ImageFile.h"

namespace fr::codecs {

// Opens the PNM file at `path`. A missing, unreadable or empty file and a
// file of no known format get the reasons that OpenImage gives; a file of
// another format that its first bytes name is refused as "a TIFF file, not
// PNM" (and so on). Null and *error on failure.
std::unique_ptr<ImageReader> OpenPnmFile(const std::string& path, std::string* error);

// A writer of one page to `file` (which stays the caller's) as P6, P5 or P4
// by the page's mode, the bilevel and gray senses converted to PNM's.
std::unique_ptr<ImageWriter> NewPnmWriter(std::FILE* file);

}  // namespace fr::codecs

#endif  // FR_CODECS_PNM_PNM_H
