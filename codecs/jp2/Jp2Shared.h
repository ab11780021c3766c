// Jp2Shared.h: what the JPEG 2000 reader, probe and writer share: OpenJPEG
// streams over the standard library's FILE, OpenJPEG's messages gathered
// for a reason, and the JP2 boxes that OpenJPEG does not read or write
// (resolution, XMP), found and added by Jp2Boxes.cpp.
//
// A JP2 file is a chain of boxes (length, type, contents): the signature,
// `ftyp`, the header superbox `jp2h` (image header `ihdr`, colour `colr`,
// resolution `res `), `uuid` boxes (XMP among them) and the codestream
// `jp2c`. A raw J2K codestream is the `jp2c` box's contents alone.
//
// Thread safety: plain functions and objects used by one thread at a time.
#ifndef FR_CODECS_JP2_JP2SHARED_H
#define FR_CODECS_JP2_JP2SHARED_H

#include <openjpeg.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "codecs/ImageFile.h"

namespace fr::codecs {

// The first bytes of a JP2 file and of a raw codestream (SOC, SIZ).
bool IsJp2File(const unsigned char* bytes, std::size_t size);
bool IsJ2kCodestream(const unsigned char* bytes, std::size_t size);

// An OpenJPEG stream that reads `file` from where it stands, or writes to
// it; the file stays the caller's. Null when OpenJPEG cannot make one.
opj_stream_t* NewReadStream(std::FILE* file);
opj_stream_t* NewWriteStream(std::FILE* file);

// OpenJPEG's last error, gathered by its handlers (which must not throw).
struct Jp2Message {
  char text[256] = {};
};
void SetJp2Handlers(opj_codec_t* codec, Jp2Message* message);
// "what: OpenJPEG's message", or "what" alone.
std::string Jp2Reason(const char* what, const Jp2Message& message);

// What the boxes of a JP2 file say beside the codestream.
struct Jp2Boxes {
  Resolution resolution;           // from `res ` (capture resolution first, else display)
  std::string xmp;                 // the XMP packet of its uuid box
  std::vector<unsigned char> icc;  // the ICC profile of `colr` (method 2 or 3)
  bool palette = false;            // `pclr`: the samples are indices into a palette
};
// Reads the boxes of the JP2 file `file` from its start and puts it back
// there. False with *error when the chain of boxes is broken before the
// codestream.
bool ReadJp2Boxes(std::FILE* file, Jp2Boxes* boxes, std::string* error);

// Copies the JP2 file `in` (from its start) to `out` with, in its header,
// a `res ` box holding `resolution` (when known) and a `colr` box holding
// the ICC profile `icc` (when given; OpenJPEG 2.5 cannot write one), and an
// XMP uuid box holding `xmp` (when given) after the header. False with
// *error on a read or write failure or a chain of boxes that is not a JP2
// file's.
bool CopyWithBoxes(std::FILE* in, std::FILE* out, const Resolution& resolution,
                   const std::vector<unsigned char>& icc, const std::string& xmp,
                   std::string* error);

}  // namespace fr::codecs

#endif  // FR_CODECS_JP2_JP2SHARED_H
