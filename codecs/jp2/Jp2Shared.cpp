// Jp2Shared.cpp: OpenJPEG streams over FILE and OpenJPEG's messages.
#include "codecs/jp2/Jp2Shared.h"

#include <sys/types.h>

#include <cstring>

#include "codecs/internal/Codecs.h"

namespace fr::codecs {
namespace {

// A short read is passed on as its count, so the end is reported only by the next call, which gets
// nothing. A read error that yields no bytes looks the same as the end.
OPJ_SIZE_T readFile(void* buffer, OPJ_SIZE_T bytes, void* user) {
  const std::size_t got = std::fread(buffer, 1, bytes, static_cast<std::FILE*>(user));
  // OpenJPEG takes (OPJ_SIZE_T)-1 as the end of the stream.
  return got == 0 ? static_cast<OPJ_SIZE_T>(-1) : got;
}

// A short count tells OpenJPEG of the failure, and the FILE's error flag stays set: Jp2Writer
// tests it with ferror to report the write failure instead of OpenJPEG's message.
OPJ_SIZE_T writeFile(void* buffer, OPJ_SIZE_T bytes, void* user) {
  return std::fwrite(buffer, 1, bytes, static_cast<std::FILE*>(user));
}

OPJ_OFF_T skipFile(OPJ_OFF_T bytes, void* user) {
  return fseeko(static_cast<std::FILE*>(user), static_cast<off_t>(bytes), SEEK_CUR) == 0 ? bytes
                                                                                         : -1;
}

OPJ_BOOL seekFile(OPJ_OFF_T offset, void* user) {
  return fseeko(static_cast<std::FILE*>(user), static_cast<off_t>(offset), SEEK_SET) == 0
             ? OPJ_TRUE
             : OPJ_FALSE;
}

opj_stream_t* newStream(std::FILE* file, bool input) {
  opj_stream_t* stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, input ? OPJ_TRUE : OPJ_FALSE);
  if (stream == nullptr) return nullptr;
  // With no free function, destroying the stream leaves the FILE open for its owner to close.
  opj_stream_set_user_data(stream, file, nullptr);
  if (input) {
    // The length runs from the current position to the end: a file of 1000 bytes standing at 200
    // gives 800. If a position cannot be had, it is 0.
    const off_t start = ftello(file);
    off_t end = -1;
    if (start >= 0 && fseeko(file, 0, SEEK_END) == 0) end = ftello(file);
    // Without this the first read would start at the end.
    if (start >= 0) fseeko(file, start, SEEK_SET);
    opj_stream_set_user_data_length(
        stream, end > start ? static_cast<OPJ_UINT64>(end - start) : OPJ_UINT64{0});
    opj_stream_set_read_function(stream, readFile);
  } else {
    opj_stream_set_write_function(stream, writeFile);
  }
  opj_stream_set_skip_function(stream, skipFile);
  opj_stream_set_seek_function(stream, seekFile);
  return stream;
}

// OpenJPEG's handlers: they keep the last error and ignore the rest.
void onError(const char* text, void* user) {
  auto* message = static_cast<Jp2Message*>(user);
  CopyMessage(message->text, sizeof message->text, text);
  // OpenJPEG's messages end in a newline.
  const std::size_t n = std::strlen(message->text);
  // Testing n first keeps an empty message from indexing before the array.
  if (n > 0 && message->text[n - 1] == '\n') message->text[n - 1] = '\0';
}

void ignore(const char*, void*) {}

}  // namespace

bool IsJp2File(const unsigned char* b, std::size_t size) {
  static const unsigned char kSignature[12] = {0,   0,   0,    12,   'j',  'P',
                                               ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
  // The first 8 bytes are all that a caller may have.
  return size >= 8 && std::memcmp(b, kSignature, size < 12 ? size : 12) == 0;
}

// The size test comes first, so that b[3] is never read from a shorter buffer.
bool IsJ2kCodestream(const unsigned char* b, std::size_t size) {
  return size >= 4 && b[0] == 0xFF && b[1] == 0x4F && b[2] == 0xFF && b[3] == 0x51;
}

opj_stream_t* NewReadStream(std::FILE* file) { return newStream(file, true); }
opj_stream_t* NewWriteStream(std::FILE* file) { return newStream(file, false); }

// The codec keeps the pointer, so `message` must outlive its use; each new codec needs this call
// again.
void SetJp2Handlers(opj_codec_t* codec, Jp2Message* message) {
  opj_set_error_handler(codec, onError, message);
  opj_set_warning_handler(codec, ignore, nullptr);
  opj_set_info_handler(codec, ignore, nullptr);
}

std::string Jp2Reason(const char* what, const Jp2Message& message) {
  if (message.text[0] == '\0') return what;
  return std::string(what) + ": " + message.text;
}

}  // namespace fr::codecs
