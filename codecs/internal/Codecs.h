// Codecs.h: the per-format readers and writers behind ImageFile.h, for the
// codec files only. Each factory takes an open file and keeps it: readers
// close theirs, writers leave theirs to the caller (ImageFile.h).
#ifndef FR_CODECS_INTERNAL_CODECS_H
#define FR_CODECS_INTERNAL_CODECS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "codecs/ImageFile.h"
#include "codecs/pnm/Pnm.h"

namespace fr::codecs {

// Readers: take ownership of `file` (positioned at its start) whatever
// they answer; null and *error when the header cannot be used.
std::unique_ptr<ImageReader> OpenTiff(std::FILE* file, const std::string& path, bool acceptRgb16,
                                      std::string* error);
std::unique_ptr<ImageReader> OpenPng(std::FILE* file, bool acceptRgb16, std::string* error);
std::unique_ptr<ImageReader> OpenJpeg(std::FILE* file, std::string* error);
std::unique_ptr<ImageReader> OpenJp2(std::FILE* file, bool acceptRgb16, std::string* error);
std::unique_ptr<ImageReader> OpenPdf(std::FILE* file, const std::string& name, bool acceptRgb16,
                                     std::string* error);
std::unique_ptr<ImageReader> OpenPnm(std::FILE* file, bool acceptRgb16, std::string* error);

// Whether this machine stores the most significant byte of a word first.
inline bool BigEndianMachine() {
  const std::uint16_t one = 1;
  unsigned char first = 0;
  std::memcpy(&first, &one, 1);
  return first == 0;
}

// Swaps the two bytes of each of the `count` 16-bit samples at `bytes`
// (between a file's byte order and the machine's).
inline void SwapSampleBytes(unsigned char* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i, bytes += 2) std::swap(bytes[0], bytes[1]);
}

// Header probes for ProbeImage; they take `file` and close it. PNG and
// JPEG fill the fields of the one page (ProbeImage adds it to `pages`);
// TIFF fills `pageCount` and `pages` too, `name` going into libtiff's
// messages.
bool ProbePng(std::FILE* file, ImageProbe* probe, std::string* error);
bool ProbeJpeg(std::FILE* file, ImageProbe* probe, std::string* error);
bool ProbeJp2(std::FILE* file, ImageProbe* probe, std::string* error);
bool ProbePdf(std::FILE* file, const std::string& name, ImageProbe* probe, std::string* error);
bool ProbeTiff(std::FILE* file, const std::string& name, ImageProbe* probe, std::string* error);
// Binary PNM (P4, P5, P6), whatever its maxval.
bool ProbePnm(std::FILE* file, ImageProbe* probe, std::string* error);

std::unique_ptr<ImageWriter> NewTiffWriter(std::FILE* file, const WriteOptions& options);
std::unique_ptr<ImageWriter> NewPngWriter(std::FILE* file, const WriteOptions& options);
std::unique_ptr<ImageWriter> NewJpegWriter(std::FILE* file, const WriteOptions& options);
std::unique_ptr<ImageWriter> NewJp2Writer(std::FILE* file, const WriteOptions& options);
std::unique_ptr<ImageWriter> NewPdfWriter(std::FILE* file, const WriteOptions& options);

// Opens `path` for reading and names its format by its first bytes: the
// file positioned at its start, which the caller then owns. Null and
// *error for a missing, unreadable or empty file and for one of no format
// of ours ("not an image file that defringe reads (...)"). A file of a
// format that this build lacks is opened as that format, so that it is
// called what it is (its reader's lookup then refuses it).
std::FILE* OpenAndSniff(const std::string& path, FileFormat* format, std::string* error);

// WriteChunkBytes (ImageFile.h) of the chunked writers.
std::uint64_t PngChunkBytes(const PageInfo& info);
std::uint64_t TiffChunkBytes(const PageInfo& info, const WriteOptions& options);

// Copies `text` into a fixed buffer, cut to its size and always terminated:
// for messages gathered inside C callbacks, where nothing may allocate.
void CopyMessage(char* buffer, std::size_t size, const char* text);

// The reason for a failed read of the standard library's FILE: a read error
// with the system's text, or "truncated file" at its end.
std::string ReadFailure(std::FILE* file);

// "write error: " and the system's text for errno.
std::string WriteFailure();

// Copies the rest of `from` to `to`; false with ReadFailure's or
// WriteFailure's reason when a read or a write fails.
bool CopyRest(std::FILE* from, std::FILE* to, std::string* error);

}  // namespace fr::codecs

#endif  // FR_CODECS_INTERNAL_CODECS_H
