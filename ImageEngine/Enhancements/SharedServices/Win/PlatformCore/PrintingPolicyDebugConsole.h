// PrintingPolicyDebugConsole.h: the printing policy that sends each line to
// the debugger console (standard error on our POSIX layer).
//
// Its switch is bit 0 (value 1) of the output mask; it starts on. Each text
// is delivered whole by one OutputDebugStringA call. Not polymorphic: a
// logger holds it by value. No failure path; never throws.
// Thread safety: Print may run on several threads once the mask is set.
#ifndef FR_PLATFORMCORE_PRINTINGPOLICYDEBUGCONSOLE_H
#define FR_PLATFORMCORE_PRINTINGPOLICYDEBUGCONSOLE_H

#include "platform/win32.h"

class PrintingPolicyDebugConsole {
 public:
  PrintingPolicyDebugConsole() : enabled_(true) {}

  void SetMask(DWORD mask) { enabled_ = (mask & 1u) != 0; }
  bool IsActive() const { return enabled_; }
  // False when switched off or for a null text; true once delivered.
  bool Print(const char* text) {
    if (!enabled_ || text == nullptr) return false;
    OutputDebugStringA(text);
    return true;
  }
  const char* LineEnd() const { return "\r\n"; }

 private:
  bool enabled_;
};

#endif  // FR_PLATFORMCORE_PRINTINGPOLICYDEBUGCONSOLE_H
