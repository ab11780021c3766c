// TextBuffer.h: bounded copies into the library's fixed character buffers.
//
// Every function cuts silently to the buffer and always leaves it
// terminated; none reads or writes past the given size. Thread safety: none
// needed, all state is the caller's.
#ifndef FR_PLATFORMCORE_TEXTBUFFER_H
#define FR_PLATFORMCORE_TEXTBUFFER_H

#include <cstddef>
#include <cstring>

namespace text_buffer {

// Appends at most `limit` characters of text (and never more than fit) to
// the terminated contents of buffer[0..size).
inline void AppendLimited(char* buffer, std::size_t size, const char* text, std::size_t limit) {
  if (size == 0 || text == nullptr) return;
  std::size_t used = std::strlen(buffer);
  if (used >= size) return;  // REQUIRES: buffer is terminated within size
  std::size_t room = size - 1 - used;
  if (limit < room) room = limit;
  std::size_t n = 0;
  while (n < room && text[n] != '\0') ++n;
  std::memcpy(buffer + used, text, n);
  buffer[used + n] = '\0';
}

// Appends as much of text as fits.
inline void Append(char* buffer, std::size_t size, const char* text) {
  AppendLimited(buffer, size, text, size);
}

// Replaces the contents with as much of text as fits.
inline void Copy(char* buffer, std::size_t size, const char* text) {
  if (size == 0) return;
  buffer[0] = '\0';
  Append(buffer, size, text);
}

}  // namespace text_buffer

#endif  // FR_PLATFORMCORE_TEXTBUFFER_H
