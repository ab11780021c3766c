// Console.cpp: serialised messages and one redrawn progress line.
#include "cli/Console.h"

#include <cmath>

namespace fr::cli {

Console::Console(Verbosity verbosity, bool terminal, std::FILE* out)
    : verbosity_(verbosity), drawProgress_(terminal && verbosity != Verbosity::kQuiet), out_(out) {}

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

void Console::Note(const std::string& text) { Warning(text); }

void Console::Detail(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (verbosity_ == Verbosity::kVerbose) line(text);
}

void Console::SetTotal(std::size_t files) {
  std::lock_guard<std::mutex> lock(mutex_);
  total_ = files;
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
  if (!drawProgress_) return;
  active_.erase(slot);
  draw(false);
}

void Console::Finish() {
  std::lock_guard<std::mutex> lock(mutex_);
  active_.clear();
  erase();
}

void Console::erase() {
  if (drawnWidth_ == 0) return;
  std::fprintf(out_, "\r%*s\r", static_cast<int>(drawnWidth_), "");
  std::fflush(out_);
  drawnWidth_ = 0;
}

void Console::draw(bool force) {
  if (!drawProgress_ || active_.empty()) return;
  const auto now = std::chrono::steady_clock::now();
  if (!force && now - lastDraw_ < std::chrono::milliseconds(100)) return;
  lastDraw_ = now;
  std::string text = "defringe: ";
  if (total_ > 1) text += std::to_string(finished_) + "/" + std::to_string(total_) + " files";
  for (const auto& [slot, entry] : active_) {
    if (text.size() > 70) {
      text += " ...";
      break;
    }
    const int percent = static_cast<int>(std::floor(entry.second * 100.0));
    text += (text.back() == ' ' ? "" : ", ") + entry.first + " " + std::to_string(percent) + "%";
  }
  erase();
  std::fputs(text.c_str(), out_);
  std::fflush(out_);
  drawnWidth_ = text.size();
}

}  // namespace fr::cli
