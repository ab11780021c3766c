// JpegShared.h: what the JPEG reader and writer share, for codecs/jpeg/ only.
//
// libjpeg reports errors by longjmp: every call that can fail runs in a
// guard function without C++ objects, and the message goes to a fixed
// buffer (JpegError).
#ifndef FR_CODECS_JPEG_JPEGSHARED_H
#define FR_CODECS_JPEG_JPEGSHARED_H

#include <csetjmp>
#include <cstddef>
#include <cstdio>

// jpeglib.h needs size_t and FILE declared before it.
#include <jerror.h>
#include <jpeglib.h>

namespace fr::codecs {

// libjpeg's error manager with the jump back to the guard, the first
// message, and whether the data ended early (a warning only in libjpeg).
struct JpegError {
  jpeg_error_mgr manager;  // first: libjpeg sees only this part
  std::jmp_buf jump;
  char text[JMSG_LENGTH_MAX] = {};
  bool endedEarly = false;
};

// Sets up `e` with the callbacks that keep the first message and jump.
void InitJpegError(JpegError* e);

// The APP1 signatures of EXIF and XMP.
constexpr char kExifSignature[] = "Exif\0";  // with the string's own zero: "Exif\0\0"
constexpr std::size_t kExifSignatureBytes = 6;
constexpr char kXmpSignature[] = "http://ns.adobe.com/xap/1.0/";  // and its zero
constexpr std::size_t kXmpSignatureBytes = sizeof kXmpSignature;

}  // namespace fr::codecs

#endif  // FR_CODECS_JPEG_JPEGSHARED_H
