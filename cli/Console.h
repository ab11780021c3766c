// Console.h: everything the tool says on standard error, from any thread.
//
// Lines read "defringe: " + text. Errors are always shown; warnings and
// notes unless quiet (-q); details only when verbose (-v). The progress
// line is drawn only when standard error is a terminal and the tool is not
// quiet; it is redrawn at most ten times a second and erased before any
// other line, so messages and progress never mix.
//
// Thread safety: every method may be called from any thread (one mutex).
#ifndef FR_CLI_CONSOLE_H
#define FR_CLI_CONSOLE_H

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

namespace fr::cli {

enum class Verbosity { kQuiet = -1, kNormal = 0, kVerbose = 1 };

class Console {
 public:
  // `out` receives the lines (normally stderr); progress is drawn when
  // `terminal` is true and the verbosity is not quiet.
  Console(Verbosity verbosity, bool terminal, std::FILE* out = stderr);
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  void Error(const std::string& text);
  void Warning(const std::string& text);  // "defringe: " + text, unless quiet
  void Note(const std::string& text);     // the same
  void Detail(const std::string& text);   // only when verbose

  // Progress of the files in flight: `slot` is the file's index in the
  // batch, `fraction` from 0 to 1. End removes the file from the line and
  // counts it as finished.
  void SetTotal(std::size_t files);
  void Progress(std::size_t slot, const std::string& name, double fraction);
  void End(std::size_t slot);
  // Erases the progress line for good (at the end of the run).
  void Finish();

 private:
  void line(const std::string& text);  // REQUIRES: mutex held
  void erase();                        // REQUIRES: mutex held
  void draw(bool force);               // REQUIRES: mutex held

  std::mutex mutex_;
  const Verbosity verbosity_;
  const bool drawProgress_;
  std::FILE* out_;
  std::size_t total_ = 0;
  std::size_t finished_ = 0;
  std::map<std::size_t, std::pair<std::string, double>> active_;
  std::size_t drawnWidth_ = 0;
  std::chrono::steady_clock::time_point lastDraw_{};
};

}  // namespace fr::cli

#endif  // FR_CLI_CONSOLE_H
