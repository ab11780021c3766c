// Messages.h: how the default CallBack reads the plug-in's messages.
//
// The plug-in sends a command name followed by ":%" and a whole percentage
// for progress, ":OK", ":FAIL" (alone or with " - " and a reason) or
// ":FALSE" for the outcome, and "Error in function NAME - REASON" for a
// method's error. The default CallBack shows outcomes and errors as lines
// on standard error, and progress as a bar there when it is a terminal.
//
// Thread safety: pure functions, no state. Nothing throws.
#ifndef FR_HOST_MESSAGES_H
#define FR_HOST_MESSAGES_H

#include <cstddef>

namespace fr::host {

enum class MessageKind {
  kProgress,  // NAME:%PERCENT
  kOutcome,   // ends in ":OK", holds ":FAIL" or ":FALSE", or a method's error
  kOther,     // anything else; the default CallBack ignores it
};

// The kind of a message; for progress, *percent (when not null) receives the
// percentage and *nameLength the length of the name before ":%".
MessageKind ClassifyMessage(const char* message, int* percent, std::size_t* nameLength) noexcept;

// The text of a progress bar, starting with a carriage return so that each
// bar overwrites the last: "\rNAME [#########.....]  42%". The name is cut to
// 40 characters and the percentage clamped to 0 to 100 for the bar. The
// buffer is always terminated and the text cut to fit.
void FormatProgressBar(const char* name, std::size_t nameLength, int percent, char* buffer,
                       std::size_t size) noexcept;

}  // namespace fr::host

#endif  // FR_HOST_MESSAGES_H
