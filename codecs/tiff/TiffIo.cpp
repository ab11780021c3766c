// TiffIo.cpp: libtiff's client procedures on a FILE, and its messages.
#include "codecs/tiff/TiffIo.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <new>

#include "codecs/ImageFile.h"
#include "codecs/Limits.h"

namespace fr::codecs {
namespace {

// End of file and a read error both come back as a short count, which libtiff compares with what
// it asked for; neither is recorded in `io`.
tmsize_t ioRead(thandle_t h, void* buf, tmsize_t size) {
  auto* io = static_cast<TiffIo*>(h);
  return static_cast<tmsize_t>(std::fread(buf, 1, static_cast<std::size_t>(size), io->file));
}

tmsize_t ioWrite(thandle_t h, void* buf, tmsize_t size) {
  auto* io = static_cast<TiffIo*>(h);
  const std::size_t n = std::fwrite(buf, 1, static_cast<std::size_t>(size), io->file);
  // Only the first failure is kept, since later ones tend to follow from it. EIO stands in when
  // errno is 0, so a nonzero writeErrno marks a failure even without a system code.
  if (n != static_cast<std::size_t>(size) && io->writeErrno == 0)
    io->writeErrno = errno != 0 ? errno : EIO;
  return static_cast<tmsize_t>(n);
}

toff_t ioSeek(thandle_t h, toff_t offset, int whence) {
  auto* io = static_cast<TiffIo*>(h);
  // libtiff passes offsets as unsigned; SEEK_CUR and SEEK_END may move back.
  const auto signedOffset = static_cast<long>(static_cast<std::int64_t>(offset));
  if (std::fseek(io->file, signedOffset, whence) != 0) {
    if (io->writeErrno == 0) io->writeErrno = errno != 0 ? errno : EIO;
    // toff_t is unsigned, so -1 becomes its largest value, which libtiff takes as a failed seek.
    return static_cast<toff_t>(-1);
  }
  return static_cast<toff_t>(std::ftell(io->file));
}

int ioClose(thandle_t) { return 0; }  // the FILE belongs to the reader or the caller

// Measures by seeking to the end, then puts the position back, because libtiff's next read or
// write goes on from wherever the FILE stands. An unknown size is reported as 0.
toff_t ioSize(thandle_t h) {
  auto* io = static_cast<TiffIo*>(h);
  const long here = std::ftell(io->file);
  std::fseek(io->file, 0, SEEK_END);
  const long end = std::ftell(io->file);
  std::fseek(io->file, here, SEEK_SET);
  return end < 0 ? 0 : static_cast<toff_t>(end);
}

// Returning 0 tells libtiff that no mapping is available, so it goes through the read procedure
// and ioUnmap has nothing to release. Both kinds of TIFF use this pair.
int ioMap(thandle_t, void**, toff_t*) { return 0; }
void ioUnmap(thandle_t, void*, toff_t) {}

int onError(TIFF*, void* user, const char*, const char* format, va_list ap) {
  auto* io = static_cast<TiffIo*>(user);
  // An empty first byte means no error yet. TiffReader clears that byte to start collecting
  // afresh, for example once a page has been described. Longer messages are cut to fit.
  if (io->message[0] == '\0') std::vsnprintf(io->message, sizeof io->message, format, ap);
  return 1;  // handled: the process-wide handler stays silent
}

int onWarning(TIFF*, void* user, const char*, const char* format, va_list ap) {
  auto* io = static_cast<TiffIo*>(user);
  char text[256];
  std::vsnprintf(text, sizeof text, format, ap);
  // The warning is known only by its wording, in either spelling. The flag is set here and not
  // cleared: TiffReader resets it before it moves to another directory.
  if (std::strstr(text, "ColorMap") != nullptr || std::strstr(text, "Colormap") != nullptr) {
    io->colormapIgnored = true;
  }
  return 1;
}

tmsize_t memoryRead(thandle_t h, void* buf, tmsize_t size) {
  auto* m = static_cast<MemoryTiff*>(h);
  // A seek may leave the position past the end, where the unsigned subtraction would wrap, so
  // nothing is left then. With 100 bytes, position 90 and a request for 20, 10 are copied and
  // returned.
  const std::uint64_t left = m->position < m->bytes.size() ? m->bytes.size() - m->position : 0;
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, size));
  std::memcpy(buf, m->bytes.data() + m->position, n);
  m->position += n;
  return static_cast<tmsize_t>(n);
}

tmsize_t memoryWrite(thandle_t h, void* buf, tmsize_t size) {
  auto* m = static_cast<MemoryTiff*>(h);
  // Writing inside the existing bytes overwrites them without shrinking the file; writing past
  // them grows it, and resize fills a gap with zeros. With 8 bytes, position 12 and size 4, the
  // file becomes 16 bytes and bytes 8 to 11 are 0.
  const std::uint64_t end = m->position + static_cast<std::uint64_t>(size);
  try {
    if (end > m->bytes.size()) m->bytes.resize(end);
  } catch (const std::bad_alloc&) {
    return 0;  // libtiff reports the short write
  }
  std::memcpy(m->bytes.data() + m->position, buf, static_cast<std::size_t>(size));
  m->position = end;
  return size;
}

// SEEK_SET keeps base at 0. The offset is read as signed so that it can move back: with 100 bytes,
// SEEK_END and -4 give 96. A position past the end is accepted and takes no memory until a write.
toff_t memorySeek(thandle_t h, toff_t offset, int whence) {
  auto* m = static_cast<MemoryTiff*>(h);
  const auto signedOffset = static_cast<std::int64_t>(offset);
  std::int64_t base = 0;
  if (whence == SEEK_CUR) base = static_cast<std::int64_t>(m->position);
  if (whence == SEEK_END) base = static_cast<std::int64_t>(m->bytes.size());
  if (base + signedOffset < 0) return static_cast<toff_t>(-1);
  m->position = static_cast<std::uint64_t>(base + signedOffset);
  return m->position;
}

toff_t memorySize(thandle_t h) { return static_cast<MemoryTiff*>(h)->bytes.size(); }

// Warnings are dropped; returning 1 also keeps the process-wide handler silent.
int memoryWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

int memoryError(TIFF*, void* user, const char*, const char* format, va_list ap) {
  auto* m = static_cast<MemoryTiff*>(user);
  if (m->message[0] == '\0') std::vsnprintf(m->message, sizeof m->message, format, ap);
  return 1;
}

}  // namespace

// `memory` is both the client handle and the handlers' user data, so it must outlive the TIFF and
// stay at its address. ioClose leaves it alone, so its bytes can still be used after closing.
TIFF* OpenMemoryTiff(MemoryTiff* memory, const char* mode) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr) return nullptr;
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(kMaxTiffAllocation));
  TIFFOpenOptionsSetErrorHandlerExtR(options, memoryError, memory);
  TIFFOpenOptionsSetWarningHandlerExtR(options, memoryWarning, memory);
  TIFF* tif = TIFFClientOpenExt("memory", mode, memory, memoryRead, memoryWrite, memorySeek,
                                ioClose, memorySize, ioMap, ioUnmap, options);
  // libtiff takes over the settings while opening, so the options can go whether or not that
  // succeeded.
  TIFFOpenOptionsFree(options);
  return tif;
}

// The caller sets io->file first and keeps `io` in place until the TIFF is closed. A null from the
// options allocation leaves no message, so TiffReason then gives its fallback.
TIFF* OpenTiffOn(TiffIo* io, const char* name, const char* mode) {
  io->name = name;
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr) return nullptr;
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(kMaxTiffAllocation));
  TIFFOpenOptionsSetErrorHandlerExtR(options, onError, io);
  TIFFOpenOptionsSetWarningHandlerExtR(options, onWarning, io);
  TIFF* tif = TIFFClientOpenExt(name, mode, io, ioRead, ioWrite, ioSeek, ioClose, ioSize, ioMap,
                                ioUnmap, options);
  TIFFOpenOptionsFree(options);
  return tif;
}

std::string PlainTiffMessage(const std::string& message, const std::string& fileName,
                             const char* fallback) {
  std::string text = message;
  const std::string prefix = fileName + ": ";
  // Only a leading name is removed: "a.tif: bad tag" for "a.tif" becomes "bad tag". This comes
  // before the empty test, so a message that was nothing but the prefix yields the fallback.
  if (!fileName.empty() && text.compare(0, prefix.size(), prefix) == 0)
    text.erase(0, prefix.size());
  // libtiff asks a coding's own state for its predictor and complains when
  // the coding has none ("... plugin is not configured"): our query, not a
  // cause.
  if (text.empty() || text.find("plugin is not configured") != std::string::npos) return fallback;
  // libtiff's words for a codec that it was built without, or does not
  // know, mean the same to a user.
  if (text.find("compression support is not configured") != std::string::npos ||
      text.find("coding is not implemented") != std::string::npos) {
    return "its compression is not available in this build of libtiff";
  }
  return text;
}

std::string TiffReason(const TiffIo& io, const char* fallback) {
  return PlainTiffMessage(io.message, io.name, fallback);
}

Resolution TiffResolution(TIFF* tif) {
  Resolution r;
  float xres = 0.0f;
  float yres = 0.0f;
  std::uint16_t unit = RESUNIT_INCH;
  if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres) && xres > 0.0f) {
    // Written as !(yres > 0) so that NaN is replaced by the X value as well as zero and negatives.
    // X 300 without a usable Y gives 300 by 300.
    if (!TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yres) || !(yres > 0.0f)) yres = xres;
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    r.x = xres;
    r.y = yres;
    r.unit = unit == RESUNIT_CENTIMETER ? ResolutionUnit::kCentimeter
             : unit == RESUNIT_INCH     ? ResolutionUnit::kInch
                                        : ResolutionUnit::kNone;
  }
  return r;
}

}  // namespace fr::codecs
