// MemoryImage.h: pages held in memory behind the reader and writer interface
// of ImageFile.h, for made pages (the sample scan) and for tests.
//
// Ownership: a MemoryPage owns its lines. A MemoryReader keeps its pages by
// value; a MemoryWriter collects what is written into its own pages.
// Thread safety: one thread per object. Errors: only the preconditions of
// the interface; nothing throws except std::bad_alloc.
#ifndef FR_CODECS_MEMORYIMAGE_H
#define FR_CODECS_MEMORYIMAGE_H

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "codecs/ImageFile.h"

namespace fr::codecs {

struct MemoryPage {
  PageInfo info;
  std::vector<unsigned char> lines;  // height lines at LineBytes(mode, width)
};

class MemoryReader final : public ImageReader {
 public:
  explicit MemoryReader(std::vector<MemoryPage> pages, FileFormat format = FileFormat::kTiff)
      : pages_(std::move(pages)), format_(format) {}

  // Called with the line index before each ReadLines; tests use it to stop
  // or fail a run at a chosen line. Answering false fails the read.
  std::function<bool(std::uint32_t line)> beforeRead;

  FileFormat Format() const override { return format_; }
  std::uint32_t PageCount() const override { return static_cast<std::uint32_t>(pages_.size()); }
  bool StartPage(std::uint32_t index, PageInfo* info, std::string* error) override {
    if (index >= pages_.size()) {
      *error = "no such page";
      return false;
    }
    page_ = index;
    row_ = 0;
    *info = pages_[index].info;
    return true;
  }
  bool ReadLines(unsigned char* lines, std::uint32_t count, std::string* error) override {
    if (beforeRead && !beforeRead(row_)) {
      *error = "read error: injected";
      return false;
    }
    const MemoryPage& p = pages_[page_];
    const std::uint64_t bytes = LineBytes(p.info.mode, p.info.width);
    std::memcpy(lines, p.lines.data() + row_ * bytes, bytes * count);
    row_ += count;
    return true;
  }

 private:
  std::vector<MemoryPage> pages_;
  FileFormat format_;
  std::uint32_t page_ = 0;
  std::uint32_t row_ = 0;
};

class MemoryWriter final : public ImageWriter {
 public:
  std::vector<MemoryPage> pages;
  bool finished = false;

  bool MultiPage() const override { return true; }
  bool StartPage(const PageInfo& info, std::string* note, std::string*) override {
    note->clear();
    pages.push_back(MemoryPage{info, {}});
    pages.back().lines.reserve(LineBytes(info.mode, info.width) * info.height);
    return true;
  }
  bool WriteLines(const unsigned char* lines, std::uint32_t count, std::string*) override {
    MemoryPage& p = pages.back();
    p.lines.insert(p.lines.end(), lines, lines + LineBytes(p.info.mode, p.info.width) * count);
    return true;
  }
  bool FinishPage(std::string*) override { return true; }
  bool Finish(std::string*) override {
    finished = true;
    return true;
  }
};

}  // namespace fr::codecs

#endif  // FR_CODECS_MEMORYIMAGE_H
