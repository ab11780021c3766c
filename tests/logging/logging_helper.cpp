// logging_helper: a small host for the process-wide loggers. Tests copy it
// into a temporary folder beside a "Debug.ini" of their own and read back
// its "SFTest.log", standard output and standard error.
//
// Each argument is one step, run in order:
//   prefs         print ReadDebugIniPreferences("ImageProcessing") on stdout
//   print:TEXT    GetImageProcessingLogger()->Print("%s", TEXT)
//   raw:TEXT      GetImageProcessingLogger()->PrintRaw("%s", TEXT)
//   ods:TEXT      GetOdsLogger()->Print("%s", TEXT)
//   identity      print whether the accessors keep their objects
//   late          trace through both accessors after the loggers are gone
//   superuser     print 1 when running as the superuser, else 0
//   burst:TAG:T:N T threads print N lines each at once, "TAG t n " and a
//                 long filler, so that concurrent writers would tear them
// In TEXT the two characters "\n" stand for a line break.
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ImageEngine/Enhancements/SharedServices/Win/PlatformCore/AbstractLogger.h"
#include "ImageEngine/Enhancements/SharedServices/Win/PlatformCore/PreferencesStorage.h"
#include "platform/test_hooks.h"

namespace {

std::string Unescape(const char* text) {
  std::string out;
  for (const char* c = text; *c != '\0'; ++c) {
    if (c[0] == '\\' && c[1] == 'n') {
      out += '\n';
      ++c;
    } else {
      out += *c;
    }
  }
  return out;
}

// Built before main, so destroyed after the loggers that main builds: its
// destructor traces into loggers that are already gone.
struct LateTracer {
  bool armed = false;
  ~LateTracer() {
    if (!armed) return;
    GetImageProcessingLogger()->Print("%s", "late trace line");
    GetOdsLogger()->Print("%s", "late report");
    std::fputs("late done\n", stdout);
  }
} g_lateTracer;

bool StartsWith(const char* text, const char* prefix, const char** rest) {
  const std::size_t n = std::strlen(prefix);
  if (std::strncmp(text, prefix, n) != 0) return false;
  *rest = text + n;
  return true;
}

void Burst(const char* spec) {
  char tag[32] = {};
  unsigned threads = 0;
  unsigned lines = 0;
  if (std::sscanf(spec, "%31[^:]:%u:%u", tag, &threads, &lines) != 3) return;
  const std::string filler(300, 'x');
  GetImageProcessingLogger();  // built before the threads share it
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (unsigned n = 0; n < lines; ++n) {
        GetImageProcessingLogger()->Print("%s %u %u %s", tag, t, n, filler.c_str());
      }
    });
  }
  for (std::thread& w : workers) w.join();
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* text = nullptr;
    if (std::strcmp(argv[i], "prefs") == 0) {
      DWORD mask = 99;
      bool showTime = true, showModule = true, showThread = true;
      const bool ok =
          ReadDebugIniPreferences("ImageProcessing", &mask, &showTime, &showModule, &showThread);
      std::printf("ok=%d mask=%lu time=%d module=%d thread=%d\n", ok,
                  static_cast<unsigned long>(mask), showTime, showModule, showThread);
    } else if (StartsWith(argv[i], "print:", &text)) {
      GetImageProcessingLogger()->Print("%s", Unescape(text).c_str());
    } else if (StartsWith(argv[i], "raw:", &text)) {
      GetImageProcessingLogger()->PrintRaw("%s", Unescape(text).c_str());
    } else if (StartsWith(argv[i], "ods:", &text)) {
      GetOdsLogger()->Print("%s", Unescape(text).c_str());
    } else if (std::strcmp(argv[i], "identity") == 0) {
      AbstractLogger* ip = GetImageProcessingLogger();
      AbstractLogger* ods = GetOdsLogger();
      std::printf("ip-same=%d ods-same=%d distinct=%d\n", ip == GetImageProcessingLogger(),
                  ods == GetOdsLogger(), ip != ods);
    } else if (std::strcmp(argv[i], "late") == 0) {
      g_lateTracer.armed = true;
    } else if (StartsWith(argv[i], "burst:", &text)) {
      Burst(text);
    } else if (std::strcmp(argv[i], "superuser") == 0) {
      std::printf("%d\n", FrTestRunningAsSuperuser());
    } else {
      std::fprintf(stderr, "logging_helper: unknown step %s\n", argv[i]);
      return 2;
    }
    std::fflush(stdout);
  }
  return 0;
}
