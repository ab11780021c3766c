// Console.cpp: serialised messages and one redrawn progress line.
#include "cli/Console.h"

#include <algorithm>
#include <cmath>

#include "platform/terminal.h"

namespace fr::cli {

// Whether to draw is settled here for good; the field is const, so Progress can test it before
// taking the mutex.
Console::Console(Verbosity verbosity, bool terminal, std::FILE* out)
    : verbosity_(verbosity), drawProgress_(terminal && verbosity != Verbosity::kQuiet), out_(out) {}

// The forced redraw skips the ten-a-second limit; otherwise the progress erased for this message
// could stay missing until a later update.
void Console::line(const std::string& text) {
  erase();
  std::fprintf(out_, "defringe: %s\n", text.c_str());
  std::fflush(out_);
  draw(true);
}

void Console::Error(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  line(text);
}

void Console::Warning(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (verbosity_ != Verbosity::kQuiet) line(text);
}

void Console::Detail(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (verbosity_ == Verbosity::kVerbose) line(text);
}

void Console::Summary(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (drawProgress_ || verbosity_ == Verbosity::kVerbose) line(text);
}

void Console::SetTotal(const std::vector<std::uint64_t>& weights) {
  std::lock_guard<std::mutex> lock(mutex_);
  weights_ = weights;
  totalWeight_ = 0.0;
  for (std::uint64_t w : weights) totalWeight_ += static_cast<double>(w);
  finishedWeight_ = 0.0;
  finished_ = 0;
  start_ = std::chrono::steady_clock::now();
}

void Console::Progress(std::size_t slot, const std::string& name, double fraction) {
  if (!drawProgress_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  active_[slot] = {name, fraction};
  draw(false);
}

void Console::End(std::size_t slot) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++finished_;
  // The file's full weight moves here and its active entry goes under the same lock, so draw never
  // counts it twice. A slot beyond the weights adds nothing.
  if (slot < weights_.size()) finishedWeight_ += static_cast<double>(weights_[slot]);
  if (!drawProgress_) return;
  active_.erase(slot);
  draw(false);
}

void Console::Finish() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Emptied first, so that a message printed later finds nothing to redraw.
  active_.clear();
  erase();
}

void Console::erase() {
  if (drawnWidth_ == 0) return;
  // Blanks the old text with as many spaces as it had bytes, then returns to the first column.
  std::fprintf(out_, "\r%*s\r", static_cast<int>(drawnWidth_), "");
  std::fflush(out_);
  drawnWidth_ = 0;
}

namespace {

// 65 seconds give "1:05" and 3725 give "1:02:05".
std::string clock(double seconds) {
  const long s = std::lround(seconds);
  char text[32];
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  }
  return text;
}

}  // namespace

// The time left assumes a steady rate: a quarter done after 30 seconds gives 30 * 0.75 / 0.25 =
// 90, shown as "1:30 left". The 0.01 threshold also keeps the division away from zero.
std::string Console::ProgressText(double done, double seconds, std::size_t finished,
                                  std::size_t files,
                                  const std::vector<std::pair<std::string, double>>& active,
                                  std::size_t columns) {
  done = std::clamp(done, 0.0, 1.0);
  // Rounded down, so 100% appears only when the whole weight is done.
  std::string text =
      "defringe: " + std::to_string(static_cast<int>(std::floor(done * 100.0))) + "%";
  if (files > 1) text += ", " + std::to_string(finished) + "/" + std::to_string(files) + " files";
  // An estimate only once there is something to go by.
  if (done >= 0.01 && seconds >= 1.0) text += ", " + clock(seconds * (1.0 - done) / done) + " left";
  std::string names;
  for (const auto& [name, fraction] : active) {
    names += (names.empty() ? ": " : ", ") + name + " " +
             std::to_string(static_cast<int>(std::floor(fraction * 100.0))) + "%";
  }
  text += names;
  // With 80 columns the room is 79: longer text is cut to 76 and gets three dots. Below a room of
  // 3 it is cut without dots.
  const std::size_t room = columns > 1 ? columns - 1 : 0;
  if (text.size() > room) {
    text.resize(room >= 3 ? room - 3 : room);
    if (room >= 3) text += "...";
  }
  return text;
}

void Console::draw(bool force) {
  if (!drawProgress_ || active_.empty()) return;
  const auto now = std::chrono::steady_clock::now();
  if (!force && now - lastDraw_ < std::chrono::milliseconds(100)) return;
  lastDraw_ = now;
  // Weights 100 (finished) and 300 (half done) give 100 + 150 of 400, shown as 62%. A total weight
  // of zero shows 0%.
  double done = finishedWeight_;
  std::vector<std::pair<std::string, double>> active;
  for (const auto& [slot, entry] : active_) {
    if (slot < weights_.size()) done += static_cast<double>(weights_[slot]) * entry.second;
    active.push_back(entry);
  }
  const int columns = FrTerminalColumns(2);
  const std::string text =
      ProgressText(totalWeight_ > 0.0 ? done / totalWeight_ : 0.0,
                   std::chrono::duration<double>(now - start_).count(), finished_, weights_.size(),
                   active, columns > 0 ? static_cast<std::size_t>(columns) : 80);
  // Must run while drawnWidth_ still holds the previous length, since a shorter new text would
  // leave the old tail visible.
  erase();
  std::fputs(text.c_str(), out_);
  std::fflush(out_);
  drawnWidth_ = text.size();
}

}  // namespace fr::cli
