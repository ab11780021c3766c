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
  PrintingPolicyDebugConsole() : m_enabled(true) {}

  void SetMask(DWORD mask) { m_enabled = (mask & 1u) != 0; }
  bool IsActive() const { return m_enabled; }
  // False when switched off or for a null text; true once delivered.
  bool Print(const char* text) {
    if (!m_enabled || text == nullptr) return false;
    OutputDebugStringA(text);
    return true;
  }
  const char* LineEnd() const { return "\r\n"; }

 private:
  bool m_enabled;
};

#endif  // FR_PLATFORMCORE_PRINTINGPOLICYDEBUGCONSOLE_H
