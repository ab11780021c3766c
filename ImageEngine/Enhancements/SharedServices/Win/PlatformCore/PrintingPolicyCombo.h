// PrintingPolicyCombo.h: the printing policy that sends each line to the
// debugger console and then to the log file.
//
// It holds a console part and a file part, built in that order and
// destroyed in the reverse order, and has no state of its own. The mask
// goes to both parts; the combination is active when either part is. Once
// active, every line goes to the file part too, which then reports its own
// failures (see PrintingPolicyFile.h). Never throws.
// Thread safety: as its parts.
#ifndef FR_PLATFORMCORE_PRINTINGPOLICYCOMBO_H
#define FR_PLATFORMCORE_PRINTINGPOLICYCOMBO_H

#include "ImageEngine/Enhancements/SharedServices/Win/PlatformCore/PrintingPolicyDebugConsole.h"
#include "ImageEngine/Enhancements/SharedServices/Win/PlatformCore/PrintingPolicyFile.h"
#include "platform/win32.h"

class PrintingPolicyCombo {
 public:
  void SetMask(DWORD mask) {
    console_.SetMask(mask);
    file_.SetMask(mask);
  }
  bool IsActive() const { return console_.IsActive() || file_.IsActive(); }
  // The console first, then the file; their results do not count.
  bool Print(const char* text) {
    if (!IsActive() || text == nullptr) return false;
    (void)console_.Print(text);
    (void)file_.Print(text);
    return true;
  }
  const char* LineEnd() const { return "\r\n"; }

 private:
  PrintingPolicyDebugConsole console_;
  PrintingPolicyFile file_;
};

#endif  // FR_PLATFORMCORE_PRINTINGPOLICYCOMBO_H
