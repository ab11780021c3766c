// PngShared.cpp: libpng's message callbacks for the PNG reader and writer.
#include "codecs/png/PngShared.h"

#include "codecs/internal/Codecs.h"

namespace fr::codecs {

// Messages are kept in the PngMessage that libpng holds as its error pointer; an empty buffer
// there means none is kept yet.
[[noreturn]] void PngOnError(png_structp png, png_const_charp message) {
  auto* m = static_cast<PngMessage*>(png_get_error_ptr(png));
  if (m != nullptr && m->text[0] == '\0') CopyMessage(m->text, sizeof m->text, message);
  // The guard that called setjmp must still be running, since a jump into a returned function is
  // undefined.
  png_longjmp(png, 1);
}

void PngIgnoreWarning(png_structp, png_const_charp) {}

void PngKeepWarning(png_structp png, png_const_charp message) {
  auto* m = static_cast<PngMessage*>(png_get_error_ptr(png));
  if (m != nullptr && m->warning[0] == '\0') CopyMessage(m->warning, sizeof m->warning, message);
}

}  // namespace fr::codecs
