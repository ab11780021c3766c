// PngShared.h: what the PNG reader and writer share, for codecs/png/ only.
//
// libpng reports errors by longjmp. Every libpng call that can fail runs in
// a small guard function that holds no C++ object with a destructor, so the
// jump never skips one; the message is copied into a fixed buffer by the
// error callback, which allocates nothing.
#ifndef FR_CODECS_PNG_PNGSHARED_H
#define FR_CODECS_PNG_PNGSHARED_H

#include <png.h>

namespace fr::codecs {

// libpng's first error of one read or write struct, and its first warning
// where keepWarning is the handler.
struct PngMessage {
  char text[256] = {};
  char warning[256] = {};
};

// The error callback: keeps the first message and jumps back to the guard.
[[noreturn]] void PngOnError(png_structp png, png_const_charp message);
// The warning callback that ignores warnings.
void PngIgnoreWarning(png_structp png, png_const_charp message);
// The warning callback that keeps the first one: libpng warns when it drops
// a damaged ancillary chunk (a CRC error).
void PngKeepWarning(png_structp png, png_const_charp message);

// The keyword of the iTXt chunk that holds the XMP packet.
constexpr char kPngXmpKeyword[] = "XML:com.adobe.xmp";

}  // namespace fr::codecs

#endif  // FR_CODECS_PNG_PNGSHARED_H
