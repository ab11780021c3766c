// Console.h: everything the tool says on standard error, from any thread.
//
// Lines read "defringe: " + text. Errors are always shown; warnings (what
// needs the user) unless quiet (-q); details, the notes of each file, only
// when verbose (-v). The progress
// line is drawn only when standard error is a terminal and the tool is not
// quiet; it is redrawn at most ten times a second and erased before any
// other line, so messages and progress never mix. It shows the whole
// batch's percentage (files weighted by their size), the time left once
// it can be told, and the files in flight, cut to one column less than the
// terminal is wide so that it never wraps.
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
#include <utility>
#include <vector>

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
  void Detail(const std::string& text);   // only when verbose

  // Shown where progress is drawn, and always when verbose: the run's
  // closing line.
  void Summary(const std::string& text);

  // Progress of the files in flight: `slot` is the file's index in the
  // batch, `fraction` from 0 to 1. End removes the file from the line and
  // counts it as finished. SetTotal gives every file's weight (its size)
  // and starts the clock of the estimate.
  void SetTotal(const std::vector<std::uint64_t>& weights);
  void Progress(std::size_t slot, const std::string& name, double fraction);
  void End(std::size_t slot);
  // Erases the progress line for good (at the end of the run).
  void Finish();

  // The progress line for a batch `done` of 1 (0 to 1), `seconds` after its
  // start, at most `columns - 1` characters; exposed for tests.
  static std::string ProgressText(double done, double seconds, std::size_t finished,
                                  std::size_t files,
                                  const std::vector<std::pair<std::string, double>>& active,
                                  std::size_t columns);

 private:
  void line(const std::string& text);  // REQUIRES: mutex held
  void erase();                        // REQUIRES: mutex held
  void draw(bool force);               // REQUIRES: mutex held

  std::mutex mutex_;
  const Verbosity verbosity_;
  const bool drawProgress_;
  std::FILE* out_;
  std::vector<std::uint64_t> weights_;
  double totalWeight_ = 0.0;
  double finishedWeight_ = 0.0;
  std::size_t finished_ = 0;
  std::chrono::steady_clock::time_point start_{};
  std::map<std::size_t, std::pair<std::string, double>> active_;
  std::size_t drawnWidth_ = 0;
  std::chrono::steady_clock::time_point lastDraw_{};
};

}  // namespace fr::cli

#endif  // FR_CLI_CONSOLE_H
