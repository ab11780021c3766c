// Batch.cpp: running the jobs of a batch, one file at a time per worker.
#include "cli/Batch.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <new>
#include <system_error>
#include <vector>

#include "cli/Streams.h"
#include "codecs/Formats.h"
#include "pipeline/MemoryBudget.h"
#include "pipeline/PoolTasks.h"
#include "pipeline/RealignPage.h"
#include "platform/SafeFile.h"

namespace fr::cli {
namespace fs = std::filesystem;
using codecs::FileFormat;
using codecs::PageInfo;
using codecs::PixelMode;

namespace {

constexpr unsigned kDefaultDpi = 300;
constexpr unsigned kDefaultBandLines = 64;

bool sameFile(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec;
}

std::string writeFailure() {
  const int code = errno;
  return std::string("write error: ") + (code != 0 ? std::strerror(code) : "input/output error");
}

// "12.5 MiB"
std::string Mebibytes(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1 << 20));
  return text;
}

}  // namespace

namespace {

// One file of the batch: open, check, filter page by page, commit.
class FileRun {
 public:
  FileRun(const BatchOptions& options, const FileJob& job, std::size_t slot, std::size_t files,
          WorkPool& pool, Console& console, const std::atomic<bool>& cancel,
          const std::function<void(std::size_t, std::uint32_t)>& observe,
          std::atomic<bool>* warnedDpi, FileReport* report)
      : options_(options),
        job_(job),
        slot_(slot),
        files_(std::max<std::size_t>(1, files)),
        pool_(pool),
        console_(console),
        cancel_(cancel),
        observe_(observe),
        warnedDpi_(*warnedDpi),
        report_(*report),
        inputName_(IsStandardStream(job.input) ? kStandardInputName : job.input) {}

  ~FileRun() {
    writer_.reset();  // before the spool it may write into
  }
  FileRun(const FileRun&) = delete;
  FileRun& operator=(const FileRun&) = delete;

  void Run();

 private:
  bool fail(const std::string& subject, const std::string& reason) {
    report_.status = Outcome::kFailed;
    report_.error = subject + ": " + reason;
    console_.Error(report_.error);
    return false;
  }
  // False when the job ends here: failed, or skipped (status kSkipped).
  bool checkOutput();
  bool openInput();
  bool planPages();
  bool openOutputs();
  bool checkName(const PageInfo& info);
  bool checkPages();
  bool finishOutputs();
  // --sync: the outputs' data before they take their names, their folders
  // after.
  bool syncOutputs();
  bool syncFolders();
  bool optionsAskForChange() const;
  bool passWhole();
  std::string realignTakes(std::uint32_t index) const;
  bool copyInput(std::string* error);
  void makeWriters();
  bool startPages(std::uint32_t index, const PageInfo& info);
  PageIo pageIo(std::uint32_t index, const PageInfo& info);
  Outcome runPage(std::uint32_t index, const PageInfo& info, FilterConfig config, PageReport* page,
                  Failure* failure);
  bool processPage(std::uint32_t index);
  bool copyStoredPage(std::uint32_t index, const PageInfo& info);
  bool preparePage(std::uint32_t index, const PageInfo& info, FilterConfig* config,
                   PageReport* page);
  FilterConfig wantedConfig() const;
  std::uint64_t pageBytes(const PageInfo& info, const FilterConfig& config) const;
  Outcome holdMemory(std::uint32_t index, const PageInfo& info, FilterConfig* config);
  std::uint64_t writeChunkBytes(const PageInfo& info) const {
    codecs::WriteOptions write = options_.write;
    write.tasks = const_cast<pipeline::PoolTasks*>(&tasks_);  // only looked at, not used
    return codecs::WriteChunkBytes(format_, info, write);
  }
  unsigned chooseDpi(const PageInfo& info, PageReport* page);
  // A note goes into the report; on the console it is a detail (-v), or a
  // warning when `needsTheUser` (something of the input was left out).
  void note(const std::string& text, bool needsTheUser = false) {
    report_.notes.push_back(text);
    // Such a note says that the output differs from the input in more than
    // its pixels, so the input is not copied in its place.
    if (needsTheUser) outputDiffers_ = true;
    if (needsTheUser) {
      console_.Warning(inputName_ + ": " + text);
    } else {
      console_.Detail(inputName_ + ": " + text);
    }
  }
  std::string pageName(std::uint32_t index) const {
    return pages_ > 1 ? "page " + std::to_string(index + 1) + ": " : "";
  }
  // The file that a failure's side names.
  std::string fileOf(Side side) const {
    switch (side) {
      case Side::kOutput:
        return job_.output.string();
      case Side::kMask:
        return job_.mask;
      case Side::kInput:
        break;
    }
    return inputName_;
  }

  const BatchOptions& options_;
  const FileJob& job_;
  const std::size_t slot_;
  const std::size_t files_;  // in the batch
  WorkPool& pool_;
  Console& console_;
  const std::atomic<bool>& cancel_;
  const std::function<void(std::size_t, std::uint32_t)>& observe_;
  std::atomic<bool>& warnedDpi_;  // one warning per batch
  FileReport& report_;
  const std::string inputName_;       // for messages
  pipeline::PoolTasks tasks_{pool_};  // for the codecs; outlives reader_ and writer_

  std::unique_ptr<codecs::ImageReader> reader_;
  std::vector<PageInfo> described_;  // every page, from its header
  MemoryHold hold_;                  // the current page's working set
  bool maskIsNew_ = false;           // nothing stood under the mask's name
  unsigned chunks_ = 1;              // chunks in flight in the reader, and in the writer
  FileFormat format_ = FileFormat::kTiff;
  FileFormat maskFormat_ = FileFormat::kTiff;
  std::uint32_t pages_ = 0;
  OutputFile out_;  // the file, or standard output for "-"
  platform::SafeFile maskOut_;
  std::unique_ptr<codecs::ImageWriter> writer_;
  std::unique_ptr<codecs::ImageWriter> maskWriter_;
  bool cancelled_ = false;
  bool outputDiffers_ = false;  // a note that needs the user: something was left out or changed
  bool remake_ = false;         // an existing output that failed its check is replaced
  // Standard input's spool: owned by reader_, read again by the writer's
  // Finish (WriteOptions::source) while reader_ still holds it.
  std::FILE* inputSpool_ = nullptr;
};

bool FileRun::checkOutput() {
  const std::string output = job_.output.string();
  std::error_code ec;
  // One look at the output, and at the input only when the output exists
  // and the plan has not looked at it already.
  const FileId outputId = IsStandardStream(job_.output) ? FileId{} : IdentityOf(job_.output);
  const bool exists = outputId.exists;
  if (exists && !options_.inPlace && !IsStandardStream(job_.input) &&
      SameFile(job_.inputId.known ? job_.inputId : IdentityOf(job_.input), outputId)) {
    return fail(output, "is the input; use --in-place to replace it");
  }
  if (exists && outputId.folder) return fail(output, "is a folder");
  if (exists && options_.skipExisting) {
    if (!options_.verifyExisting || options_.verifyExisting(report_)) {
      report_.status = Outcome::kSkipped;
      console_.Detail(output + ": exists; skipped");
      return false;
    }
    // Not the output a report wrote (cut short, changed, or never told of):
    // it is made again in its place.
    console_.Detail(output +
                    ": exists, but no report wrote it with its size and checksum; made again");
    remake_ = true;
  }
  if (exists && !options_.overwrite && !options_.inPlace && !remake_) {
    return fail(output, "exists; use --overwrite to replace it");
  }
  if (!job_.mask.empty()) {
    if (sameFile(job_.input, job_.mask)) return fail(job_.mask, "is the input");
    if (fs::exists(job_.mask, ec) && !options_.overwrite) {
      return fail(job_.mask, "exists; use --overwrite to replace it");
    }
  }
  return true;
}

// Why `row`'s format cannot go to a pipe or a device: "TIFF needs a regular
// file; write PNM, PNG or JPEG (--format) to a pipe or a device", the
// formats of every build first.
std::string needsAFile(const codecs::FormatDescriptor& row) {
  std::vector<const char*> streamable;
  for (const bool core : {true, false}) {
    for (const codecs::FormatDescriptor& r : codecs::Formats()) {
      if (!r.needsSeekableOutput && r.core == core) streamable.push_back(r.name);
    }
  }
  std::string text = std::string(row.name) + " needs a regular file; write ";
  for (std::size_t i = 0; i < streamable.size(); ++i) {
    if (i != 0) text += i + 1 == streamable.size() ? " or " : ", ";
    text += streamable[i];
  }
  return text + " (--format) to a pipe or a device";
}

// Whether a file of `format` must be written with seeks back.
bool needsSeeks(FileFormat format) {
  const codecs::FormatDescriptor* row = codecs::FindFormat(format);
  return row != nullptr && row->needsSeekableOutput;
}

bool FileRun::openOutputs() {
  std::error_code ec;
  // -d makes its folders (and sub-folders for -r); -o writes only where a
  // folder exists, so that a mistyped path is an error, not a new folder.
  const fs::path folder = job_.output.parent_path();
  if (!options_.outputDir.empty() && !IsStandardStream(job_.output) && !folder.empty() &&
      !fs::exists(folder, ec)) {
    fs::create_directories(folder, ec);
    if (ec) return fail(folder.string(), "cannot create the folder: " + ec.message());
  }
  std::string error;
  const bool replace = options_.overwrite || options_.inPlace || remake_;
  out_.SetKeepMetadata(!options_.dropAttributes);
  maskOut_.SetKeepMetadata(!options_.dropAttributes);
  if (!out_.Open(job_.output.string(), replace, &error)) return fail(job_.output.string(), error);
  if (!job_.mask.empty() && !maskOut_.Open(job_.mask, options_.overwrite, &error)) {
    return fail(job_.mask, error);
  }
  // A format written with seeks back (libtiff writes a page's directory
  // last) is refused before the work rather than failing after it.
  if (!out_.Seekable() && needsSeeks(format_)) {
    return fail(job_.output.string(), needsAFile(*codecs::FindFormat(format_)));
  }
  if (!job_.mask.empty() && !maskOut_.Seekable() && needsSeeks(maskFormat_)) {
    return fail(job_.mask, needsAFile(*codecs::FindFormat(maskFormat_)));
  }
  return true;
}

// The window's resolution: --dpi, else the one written (--set-dpi or the
// file's), else 300 with one warning for the whole batch.
unsigned FileRun::chooseDpi(const PageInfo& info, PageReport* page) {
  if (options_.dpi != 0) {
    page->dpiSource = "option";
    return options_.dpi;
  }
  const unsigned dpi = info.resolution.DotsPerInch();
  if (dpi != 0) {
    page->dpiSource = options_.setDpi != 0 ? "set-dpi" : "file";
    return dpi;
  }
  page->dpiSource = "default";
  const std::string text = "no resolution in the file; filtered as 300 DPI";
  if (std::find(report_.notes.begin(), report_.notes.end(), text) == report_.notes.end()) {
    report_.notes.push_back(text);
  }
  if (!warnedDpi_.exchange(true)) {
    console_.Warning(inputName_ + ": warning: no resolution; " + std::to_string(kDefaultDpi) +
                     " DPI assumed (--dpi)");
  }
  return kDefaultDpi;
}

// Some formats' names tell the kind of page (PNM: .ppm colour, .pgm gray,
// .pbm bilevel); such a name holds only pages of its kind.
bool FileRun::checkName(const PageInfo& info) {
  const codecs::FormatDescriptor* row = codecs::FindFormat(format_);
  if (row == nullptr || row->kindExtensions.colour == nullptr || IsStandardStream(job_.output)) {
    return true;
  }
  const auto& kinds = row->kindExtensions;
  std::string ext = job_.output.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const bool rgb = info.mode == PixelMode::kRgb || info.mode == PixelMode::kRgb16;
  const char* fits = rgb                             ? kinds.colour
                     : info.mode == PixelMode::kGray ? kinds.gray
                                                     : kinds.bilevel;
  if (ext == row->DefaultExtension() || ext == fits ||
      (ext != kinds.colour && ext != kinds.gray && ext != kinds.bilevel)) {
    return true;
  }
  const char* kind = rgb ? "colour" : info.mode == PixelMode::kGray ? "gray" : "bilevel";
  return fail(job_.output.string(), std::string("a ") + kind + " page does not belong in a " + ext +
                                        " file; name it " + fits + " or " +
                                        row->DefaultExtension());
}

// Every page is described before anything is written, so that the whole
// file is refused at once when a page cannot be read, written in the
// output's format or filtered within the memory budget, and TIFF knows
// from all pages whether it must be BigTIFF.
bool FileRun::planPages() {
  std::string error;
  // A multi-page TIFF written to TIFF keeps the pages that the tool cannot
  // filter, copied as stored; elsewhere such a page refuses the file.
  reader_->KeepStoredPages(format_ == FileFormat::kTiff && pages_ > 1);
  if (!reader_->DescribePages(&described_, &error)) {
    if (passWhole()) return false;
    const auto index = static_cast<std::uint32_t>(described_.size());
    return fail(inputName_, pageName(index) + error + realignTakes(index));
  }
  const std::string listNote = reader_->PageListNote();
  if (!listNote.empty()) note(listNote, true);
  const MemoryBudget* budget = options_.budget;
  // Chunks decoded ahead and compressed behind: two per worker, fewer when
  // the largest page's would take more than a quarter of the budget. The
  // reader takes its number from its next page on.
  std::uint64_t chunkBytes = 0;
  for (const PageInfo& info : described_) {
    chunkBytes = std::max(chunkBytes, info.readAheadBytes + writeChunkBytes(info));
  }
  chunks_ = 2 * std::max(1u, pool_.Workers());
  while (budget != nullptr && budget->Limit() != 0 && chunks_ > 1 &&
         chunkBytes * chunks_ > budget->Limit() / 4) {
    chunks_ /= 2;
  }
  reader_->UseTasks(&tasks_, chunks_);
  for (std::uint32_t index = 0; index < described_.size(); ++index) {
    const PageInfo& info = described_[index];
    if (!codecs::FormatHoldsPage(format_, info, &error)) {
      return fail(job_.output.string(), pageName(index) + error);
    }
    if (!job_.mask.empty() && !codecs::FormatHoldsPage(maskFormat_, info, &error)) {
      return fail(job_.mask, pageName(index) + error);
    }
    FilterConfig least = wantedConfig();
    least.bandLines = 0;
    least.stripLines = 1;
    const std::uint64_t need = pageBytes(info, least);
    if (budget != nullptr && budget->Limit() != 0 && need > budget->Limit()) {
      return fail(inputName_, pageName(index) + "needs at least " + Mebibytes(need) +
                                  " of memory, more than the budget of " +
                                  Mebibytes(budget->Limit()) + " (--memory MB raises it)");
    }
  }
  return true;
}

FilterConfig FileRun::wantedConfig() const {
  FilterConfig config;
  config.dpi = 600;  // counted with the largest window; the page's own is set later
  config.mode = options_.mode;
  config.stripLines = std::max(1u, options_.stripLines);
  // Fewer files than workers: the spare workers take bands of the pages.
  // As many files as workers: each file runs sequentially on its own.
  const std::size_t workers = pool_.Workers();
  config.bandLines = options_.bandLines >= 0 ? static_cast<unsigned>(options_.bandLines)
                     : workers > files_      ? kDefaultBandLines
                                             : 0;
  config.bandsPerChunk = static_cast<unsigned>(std::max<std::size_t>(1, workers / files_));
  return config;
}

// The page's whole working set: the reader's buffers, the writers' (a few
// lines and their coders' state) and the filter's or the copy's.
std::uint64_t FileRun::pageBytes(const PageInfo& info, const FilterConfig& config) const {
  const bool mask = !job_.mask.empty();
  // A page copied as stored: the writer's buffer of stored bytes and its
  // state, and an empty mask's lines.
  if (!info.storedOnly.empty()) {
    return (std::uint64_t{2} << 20) +
           (mask ? 4 * codecs::LineBytes(PixelMode::kBilevel, info.width) + (1u << 20) : 0);
  }
  // The chunks in flight in the reader and the writer count too.
  const std::uint64_t writer =
      4 * codecs::LineBytes(info.mode, info.width) + (1u << 20) +
      std::uint64_t{chunks_} * (info.readAheadBytes + writeChunkBytes(info));
  const std::uint64_t maskWriter =
      mask ? 4 * codecs::LineBytes(PixelMode::kBilevel, info.width) + (1u << 20) : 0;
  const std::uint64_t work =
      info.mode == PixelMode::kRgb16 ? pipeline::RealignWorkingSet(info.width, info.height, config,
                                                                   mask, true, pool_.Workers())
      : info.mode == PixelMode::kRgb
          ? pipeline::FilterWorkingSet(info.width, info.height, config, pool_.Workers(), mask)
          : pipeline::CopyWorkingSet(info, config.stripLines * 4, mask);
  return info.readerBytes + writer + maskWriter + work;
}

// Takes the page's working set from the budget: waits while other pages
// hold what it needs at least, and shrinks the bands in flight (then the
// strips) to what it gets.
Outcome FileRun::holdMemory(std::uint32_t index, const PageInfo& info, FilterConfig* config) {
  hold_.Reset();
  *config = wantedConfig();
  MemoryBudget* budget = options_.budget;
  if (budget == nullptr) return Outcome::kDone;
  FilterConfig least = *config;
  least.bandLines = 0;
  least.stripLines = 1;
  const std::uint64_t granted =
      budget->Take(pageBytes(info, least), pageBytes(info, *config), &cancel_);
  if (granted == 0) {
    if (cancel_.load()) return Outcome::kCancelled;
    fail(inputName_,
         pageName(index) + "needs more memory than the budget of " + Mebibytes(budget->Limit()));
    return Outcome::kFailed;
  }
  hold_ = MemoryHold(budget, granted);
  while (pageBytes(info, *config) > granted) {
    if (config->bandLines != 0 && config->bandsPerChunk > 1) {
      config->bandsPerChunk /= 2;
    } else if (config->bandLines != 0) {
      config->bandLines = 0;
    } else if (config->stripLines > 1) {
      config->stripLines /= 2;
    } else {
      break;
    }
  }
  hold_.ShrinkTo(pageBytes(info, *config));
  return Outcome::kDone;
}

// The writers of the output and the mask, made at the first page, from
// the description of all pages (BigTIFF when any of them needs it).
void FileRun::makeWriters() {
  codecs::WriteOptions write = options_.write;
  write.bigTiff = codecs::NeedsBigTiff(described_);
  write.tasks = &tasks_;
  write.chunksInFlight = chunks_;
  // A page whose pixels all stay as they are may be copied rather than
  // encoded again (JPEG to JPEG, which would lose more of it), from a file
  // or from standard input's spool; a new resolution asks for new bytes.
  // A file is copied by finishOutputs once all its pages are through; only
  // an output that cannot be opened again (a FIFO, a device) leaves it to
  // a writer that spools its encoding (JPEG). A TIFF output always has the
  // source: it copies a page's strips as stored and writes its tags anew;
  // a PDF is always written from the document it came from.
  if ((!optionsAskForChange() && !out_.Seekable()) || format_ == FileFormat::kTiff ||
      reader_->Format() == FileFormat::kPdf) {
    write.source.format = reader_->Format();
    write.source.stream = inputSpool_;
    if (inputSpool_ == nullptr) write.source.path = job_.input;
  }
  writer_ = codecs::NewImageWriter(format_, out_.Stream(), write);
  if (!job_.mask.empty()) {
    std::vector<PageInfo> maskPages = described_;
    for (PageInfo& p : maskPages) {
      p.mode = PixelMode::kBilevel;
      p.tiffBig = false;
      p.storedBytes = 0;
    }
    codecs::WriteOptions maskWrite;
    maskWrite.tiffCompression = codecs::kTiffCcittG4;
    maskWrite.bigTiff = codecs::NeedsBigTiff(maskPages);
    maskWriter_ = codecs::NewImageWriter(maskFormat_, maskOut_.Stream(), maskWrite);
  }
}

// Starts the page in the output and, when there is one, in the mask: a
// bilevel page of the same size where a set (black) bit marks a correction.
bool FileRun::startPages(std::uint32_t index, const PageInfo& info) {
  std::string error;
  std::string writerNote;
  if (!writer_->StartPage(info, &writerNote, &error)) return fail(job_.output.string(), error);
  if (!writerNote.empty()) note(pageName(index) + writerNote, true);
  if (maskWriter_ == nullptr) return true;
  PageInfo maskInfo;
  maskInfo.width = info.width;
  maskInfo.height = info.height;
  maskInfo.mode = PixelMode::kBilevel;
  maskInfo.minIsWhite = true;
  maskInfo.resolution = info.resolution;
  maskInfo.storedAs = "bilevel";
  std::string maskNote;
  if (!maskWriter_->StartPage(maskInfo, &maskNote, &error)) return fail(job_.mask, error);
  return true;
}

PageIo FileRun::pageIo(std::uint32_t index, const PageInfo& info) {
  PageIo io;
  io.reader = reader_.get();
  io.writer = writer_.get();
  io.mask = maskWriter_.get();
  io.cancel = &cancel_;
  const double pages = pages_;
  io.progress = [this, index, pages, &info](std::uint32_t lines) {
    if (observe_) observe_(slot_, lines);
    console_.Progress(slot_, fs::path(inputName_).filename().string(),
                      (index + static_cast<double>(lines) / info.height) / pages);
  };
  return io;
}

// Filters an RGB page, or copies a page without colour, from the reader to
// the writers with the settings that its memory was counted with. `info`
// must outlive the run (the progress display reads it).
Outcome FileRun::runPage(std::uint32_t index, const PageInfo& info, FilterConfig config,
                         PageReport* page, Failure* failure) {
  const PageIo io = pageIo(index, info);
  if (!page->filtered) {
    page->note = info.storedAs + " has no colour; copied unchanged";
    note(pageName(index) + page->note);
    page->stats.pixels = std::uint64_t{info.width} * info.height;
    return pipeline::CopyPage(info, io, config.stripLines * 4, failure);
  }
  if (info.expanded) note(pageName(index) + info.storedAs + " expanded to RGB for filtering");
  page->dpi = chooseDpi(info, page);
  config.dpi = page->dpi;
  config.shiftGiven = options_.shiftGiven;
  config.shift = options_.shift;
  return pipeline::FilterRgbPage(info, io, config, &pool_, &page->stats, failure);
}

// What every page needs before it is written: its memory held, the
// writers made at the first page, and its report begun. False when the page
// cannot go on (cancelled_ says whether it was cancelled).
bool FileRun::preparePage(std::uint32_t index, const PageInfo& info, FilterConfig* config,
                          PageReport* page) {
  const Outcome held = holdMemory(index, info, config);
  if (held != Outcome::kDone) {
    cancelled_ = held == Outcome::kCancelled;
    return false;
  }
  if (writer_ == nullptr) makeWriters();
  page->index = index + 1;
  page->width = info.width;
  page->height = info.height;
  page->storedAs = info.storedAs;
  return true;
}

bool FileRun::processPage(std::uint32_t index) {
  std::string error;
  PageInfo info;
  if (!reader_->StartPage(index, &info, &error)) return fail(inputName_, pageName(index) + error);
  if (options_.setDpi != 0) {
    info.resolution = {static_cast<double>(options_.setDpi), static_cast<double>(options_.setDpi),
                       codecs::ResolutionUnit::kInch};
  }
  if (!checkName(info)) return false;
  if (!info.storedOnly.empty()) return copyStoredPage(index, info);
  FilterConfig config;
  PageReport page;
  if (!preparePage(index, info, &config, &page)) return false;
  page.filtered = info.mode == PixelMode::kRgb || info.mode == PixelMode::kRgb16;
  if (!startPages(index, info)) return false;

  Failure failure;
  const Outcome outcome = runPage(index, info, config, &page, &failure);
  if (outcome == Outcome::kCancelled) {
    cancelled_ = true;
    return false;
  }
  if (outcome == Outcome::kFailed) {
    return fail(fileOf(failure.side), pageName(index) + failure.reason);
  }
  // A page without a corrected pixel may keep its stored strips (TIFF).
  // An unchanged page keeps its coded data, unless --quality asks for new.
  if (page.stats.pixelsCorrected == 0 && options_.write.jpegQuality == 0) writer_->PageUnchanged();
  // What the input keeps after the page's pixels goes after them again.
  std::string trailerNote;
  writer_->SetPageTrailer(reader_->PageTrailer(&trailerNote));
  if (!trailerNote.empty()) note(pageName(index) + trailerNote, true);
  if (!writer_->FinishPage(&error)) return fail(job_.output.string(), error);
  if (maskWriter_ != nullptr && !maskWriter_->FinishPage(&error)) return fail(job_.mask, error);
  hold_.Reset();
  if (page.filtered) {
    console_.Detail(
        inputName_ + ": " + pageName(index) + std::to_string(info.width) + "x" +
        std::to_string(info.height) + ", " + std::to_string(page.dpi) + " DPI (" + page.dpiSource +
        "), " + std::to_string(page.stats.pixelsCorrected) + " of " +
        std::to_string(page.stats.pixelsExamined) + " pixels corrected" +
        (page.stats.realigned ? "; shift " + pipeline::DescribeShifts(page.stats.shifts) : ""));
  }
  report_.pages.push_back(page);
  return true;
}

// A page of a kind the tool cannot filter, in a multi-page TIFF written to
// TIFF: copied as the input stores it, with an empty page in the mask; the
// user is told, since a colour page so copied keeps any fringe it has.
bool FileRun::copyStoredPage(std::uint32_t index, const PageInfo& info) {
  FilterConfig config;
  PageReport page;
  if (!preparePage(index, info, &config, &page)) return false;
  page.filtered = false;
  page.stats.pixels = std::uint64_t{info.width} * info.height;
  page.note = info.storedAs + " cannot be filtered; copied as stored";
  std::string error;
  if (!writer_->CopyStoredPage(info, &error)) {
    return fail(job_.output.string(), pageName(index) + error);
  }
  if (maskWriter_ != nullptr) {
    PageInfo maskInfo;
    maskInfo.width = info.width;
    maskInfo.height = info.height;
    maskInfo.mode = PixelMode::kBilevel;
    maskInfo.minIsWhite = true;
    maskInfo.resolution = info.resolution;
    maskInfo.storedAs = "bilevel";
    std::string maskNote;
    const std::vector<unsigned char> line(codecs::LineBytes(PixelMode::kBilevel, info.width), 0);
    if (!maskWriter_->StartPage(maskInfo, &maskNote, &error)) return fail(job_.mask, error);
    for (std::uint32_t y = 0; y < info.height; ++y) {
      if (cancel_.load()) {
        cancelled_ = true;
        return false;
      }
      if (!maskWriter_->WriteLines(line.data(), 1, &error)) return fail(job_.mask, error);
    }
    if (!maskWriter_->FinishPage(&error)) return fail(job_.mask, error);
  }
  hold_.Reset();
  note(pageName(index) + page.note, true);
  report_.pages.push_back(page);
  return true;
}

bool FileRun::openInput() {
  std::string error;
  // Only the realigning mode filters 16-bit RGB; the rule's refuses it.
  const bool wide = options_.mode == FilterMode::kRealign;
  if (IsStandardStream(job_.input)) {
    FileFormat format = FileFormat::kPnm;
    std::FILE* copy = SpoolStandardInput(&format, &error);
    if (copy != nullptr) {
      reader_ = codecs::OpenImageStream(copy, format, kStandardInputName, &error, wide);
      if (reader_ != nullptr) inputSpool_ = copy;
    }
  } else {
    reader_ = codecs::OpenImage(job_.input, &error, wide);
  }
  if (reader_ == nullptr) return passWhole() ? false : fail(inputName_, error + realignTakes(0));
  reader_->UseTasks(&tasks_);
  return true;
}

// The output's format and the page count, checked against what the output
// and the mask can hold.
bool FileRun::checkPages() {
  format_ = job_.format ? *job_.format : reader_->Format();
  report_.format = codecs::FormatName(format_);
  pages_ = reader_->PageCount();
  if (!job_.mask.empty()) FormatFromExtension(job_.mask, &maskFormat_);
  auto holdsPages = [this](FileFormat format) {
    const codecs::FormatDescriptor* row = codecs::FindFormat(format);
    return pages_ == 1 || (row != nullptr && row->holds.severalPages);
  };
  // The format of this build that holds several pages, for the advice.
  const codecs::FormatDescriptor* several = nullptr;
  for (const codecs::FormatDescriptor& row : codecs::Formats()) {
    if (several == nullptr && row.holds.severalPages) several = &row;
  }
  report_.pageCount = pages_;
  const codecs::FormatDescriptor* out = codecs::FindFormat(format_);
  if (out != nullptr && out->holds.fromItsOwnInputOnly && reader_->Format() != format_) {
    return fail(inputName_, std::string(out->name) + " is written only from a " + out->name +
                                " input, whose images it puts back");
  }
  if (!holdsPages(format_)) {
    std::string advice;
    if (several != nullptr) {
      // What works where the output is: a name of -o tells its format, and
      // standard output holds no format that needs a file.
      advice = std::string("; write ") + several->name;
      FileFormat named;
      fs::path renamed = job_.output;
      renamed.replace_extension(several->DefaultExtension());
      if (IsStandardStream(job_.output) && several->needsSeekableOutput) {
        advice += " to a file (-o NAME" + std::string(several->DefaultExtension()) + ")";
      } else if (!options_.output.empty() &&
                 FormatFromExtension(job_.output.filename().string(), &named)) {
        advice += " under a " + std::string(several->DefaultExtension()) + " name (-o " +
                  renamed.string() + ")";
      } else {
        advice += " (--format " + several->names.front() + ")";
      }
    }
    return fail(inputName_, "has " + std::to_string(pages_) + " pages, but " +
                                codecs::FormatName(format_) + " holds one" + advice);
  }
  if (!job_.mask.empty() && !holdsPages(maskFormat_)) {
    return fail(job_.mask,
                "the input has " + std::to_string(pages_) +
                    (several != nullptr ? std::string(" pages: give the mask a ") +
                                              several->DefaultExtension() + " name"
                                        : std::string(" pages, but the mask's format holds one")));
  }
  return true;
}

// Whether the options ask the output for something that its input does
// not hold (a resolution, a compression, a quality, a subsampling, a PNG
// level), which a copy of the input would not carry. Options of other
// formats than the output's do not count.
bool FileRun::optionsAskForChange() const {
  const codecs::WriteOptions& w = options_.write;
  const codecs::FormatDescriptor* row = codecs::FindFormat(format_);
  const auto takes = [row](codecs::WriteOption option) {
    return row == nullptr || row->Takes(option);
  };
  return options_.setDpi != 0 || (w.tiffCompression != 0 && takes(codecs::kOptionCompression)) ||
         (w.jpegQuality != 0 &&
          (takes(codecs::kOptionQuality) || takes(codecs::kOptionQualityWithJpegCompression))) ||
         ((w.jpegLumaH != 0 || w.jpegLumaV != 0) && takes(codecs::kOptionSubsampling)) ||
         (w.pngLevel >= 0 && takes(codecs::kOptionPngLevel));
}

// What to add to the rule's refusal of page `index` when the realigning
// mode would filter it (16-bit RGB); empty otherwise, and for standard
// input, which cannot be read again.
std::string FileRun::realignTakes(std::uint32_t index) const {
  if (options_.mode != FilterMode::kRule || IsStandardStream(job_.input)) return "";
  std::string error;
  const std::unique_ptr<codecs::ImageReader> wide = codecs::OpenImage(job_.input, &error, true);
  std::vector<PageInfo> pages;
  if (wide == nullptr) return "";
  wide->DescribePages(&pages, &error);
  if (index >= pages.size() || pages[index].mode != PixelMode::kRgb16) return "";
  return "; the realigning mode (--mode realign, the default) takes 16-bit RGB";
}

// A file that the reader refuses, but whose every page is of a kind that
// cannot carry a colour fringe (16-bit gray, gray with alpha, bilevel, no
// pixel showing), is its own output when the output's format is the
// input's: it is copied byte for byte, or left as it was in place, and the
// job is done. False, with nothing done, for any other file; the caller
// then refuses it as before. A mask would need the pages' lines, so a run
// with one refuses the file too.
bool FileRun::passWhole() {
  if (IsStandardStream(job_.input) || !job_.mask.empty()) return false;
  codecs::ImageProbe probe;
  std::string error;
  if (!codecs::ProbeImage(job_.input, &probe, &error) || probe.pages.size() != probe.pageCount ||
      probe.pages.empty()) {
    return false;
  }
  for (const codecs::PageProbe& p : probe.pages) {
    if (!p.colourless) return false;
  }
  format_ = job_.format ? *job_.format : probe.format;
  if (format_ != probe.format || optionsAskForChange()) return false;
  // A name that tells the kind of page (PNM) must fit the pages copied.
  PageInfo kind;
  for (const codecs::PageProbe& p : probe.pages) {
    kind.mode = p.storedAs == "bilevel" ? PixelMode::kBilevel : PixelMode::kGray;
    if (!checkName(kind)) return true;
  }
  report_.format = codecs::FormatName(format_);
  report_.pageCount = static_cast<std::uint32_t>(probe.pages.size());
  const std::string text =
      (probe.pages.size() == 1 ? probe.storedAs + " cannot" : std::string("no page can")) +
      " carry a colour fringe: " +
      (options_.inPlace
           ? std::string("left as it was")
           : "the input " + std::string(codecs::FormatName(format_)) + " copied byte for byte");
  for (std::uint32_t i = 0; i < probe.pages.size(); ++i) {
    PageReport page;
    page.index = i + 1;
    page.width = probe.pages[i].width;
    page.height = probe.pages[i].height;
    page.storedAs = probe.pages[i].storedAs;
    page.stats.pixels = std::uint64_t{page.width} * page.height;
    page.note = text;
    report_.pages.push_back(page);
  }
  report_.status = Outcome::kDone;
  if (options_.dryRun) return true;
  note(text);
  if (options_.inPlace) return true;
  if (!openOutputs()) return true;
  if (!copyInput(&error)) {
    fail(job_.output.string(), error);
    return true;
  }
  const bool flushed = std::fflush(out_.Stream()) == 0 && std::ferror(out_.Stream()) == 0;
  if (!flushed) {
    fail(job_.output.string(), writeFailure());
  } else if (!out_.Commit(&error)) {
    fail(job_.output.string(), error);
  } else {
    report_.status = Outcome::kDone;
  }
  return true;
}

// Copies the input into the output's stream, byte for byte: the file
// again, or standard input's spool.
bool FileRun::copyInput(std::string* error) {
  std::FILE* input = inputSpool_ != nullptr ? inputSpool_ : std::fopen(job_.input.c_str(), "rb");
  if (input == nullptr) {
    *error = std::string("cannot read the input again: ") + std::strerror(errno);
    return false;
  }
  bool ok = input != inputSpool_ || std::fseek(input, 0, SEEK_SET) == 0;
  if (!ok) *error = std::string("cannot read standard input again: ") + std::strerror(errno);
  std::vector<char> buffer(1 << 16);
  while (ok) {
    const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), input);
    if (n > 0 && std::fwrite(buffer.data(), 1, n, out_.Stream()) != n) {
      *error = writeFailure();
      ok = false;
    } else if (n < buffer.size()) {
      break;
    }
  }
  if (ok && std::ferror(input) != 0) {
    *error = std::string("read error: ") + std::strerror(errno);
    ok = false;
  }
  if (input != inputSpool_) std::fclose(input);
  return ok;
}

// Ends the files and puts them in place under their names: both or
// neither. Both files are complete before either is put in place, the
// mask goes first, and an output that cannot be put in place takes back
// the mask it came with when that mask is new.
bool FileRun::finishOutputs() {
  std::string error;
  std::uint64_t corrected = 0;
  for (const PageReport& p : report_.pages) corrected += p.stats.pixelsCorrected;
  // No pixel changed, the output's format is the input's and nothing else
  // was asked of it or left out: the input itself is the output, in its
  // own layout, compression and palette.
  std::error_code regularError;
  const bool readAgain = inputSpool_ != nullptr || fs::is_regular_file(job_.input, regularError);
  const bool unchanged = corrected == 0 && reader_->Format() == format_ && !optionsAskForChange() &&
                         !outputDiffers_ && readAgain;
  if (unchanged) writer_->SourceUnchanged();
  if (!writer_->Finish(&error)) return fail(job_.output.string(), error);
  bool copied = writer_->CopiedSource();
  bool leftAlone = false;
  // In place, an unchanged file is left alone, even where the writer sent
  // the input's bytes itself (PDF, whose writer always has its source).
  if (unchanged && out_.Seekable() && (!copied || options_.inPlace)) {
    writer_.reset();  // it holds the stream that the copy replaces
    copied = false;
    if (options_.inPlace) {
      out_.Discard();
      leftAlone = true;
    } else if (!out_.Open(job_.output.string(), options_.overwrite || options_.inPlace, &error) ||
               !copyInput(&error)) {
      return fail(job_.output.string(), error);  // the output starts afresh for the copy
    } else {
      copied = true;
    }
  }
  if (copied || leftAlone) {
    const std::string text = leftAlone ? std::string("no pixel changed: left as it was")
                                       : "no pixel changed: the input " +
                                             std::string(codecs::FormatName(reader_->Format())) +
                                             " copied byte for byte";
    for (PageReport& p : report_.pages) p.note = text;
    note(text);
  }
  if (maskWriter_ != nullptr && !maskWriter_->Finish(&error)) return fail(job_.mask, error);
  reader_.reset();  // the input is closed before an in-place replacement
  inputSpool_ = nullptr;
  if (leftAlone) {
    if (!job_.mask.empty() &&
        (std::fflush(maskOut_.Stream()) != 0 || std::ferror(maskOut_.Stream()) != 0)) {
      return fail(job_.mask, writeFailure());
    }
    if (!job_.mask.empty() && !maskOut_.Commit(&error)) return fail(job_.mask, error);
    return true;
  }
  const bool flushed = std::fflush(out_.Stream()) == 0 && std::ferror(out_.Stream()) == 0;
  if (!flushed) return fail(job_.output.string(), writeFailure());
  if (!job_.mask.empty() &&
      (std::fflush(maskOut_.Stream()) != 0 || std::ferror(maskOut_.Stream()) != 0)) {
    return fail(job_.mask, writeFailure());
  }
  if (options_.sync && !syncOutputs()) return false;
  // The mask takes its name first: a name that appeared meanwhile refuses
  // it while the output (an input replaced in place among them) is still
  // untouched; an output that cannot be put in place then takes back the
  // mask when it is new.
  if (!job_.mask.empty() && !maskOut_.Commit(&error)) return fail(job_.mask, error);
  if (!out_.Commit(&error)) {
    if (!job_.mask.empty() && maskIsNew_) {
      std::error_code ec;
      fs::remove(job_.mask, ec);
    }
    return fail(job_.output.string(), error);
  }
  return !options_.sync || syncFolders();
}

// The folder that holds a file we wrote: a link's target's, since the file
// is written where the link points.
fs::path holdingFolder(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_symlink(path, ec)) return path.parent_path();
  const fs::path target = fs::canonical(path, ec);
  return ec ? path.parent_path() : target.parent_path();
}

bool FileRun::syncOutputs() {
  std::string error;
  if (!IsStandardStream(job_.output) && out_.Seekable() && !SyncFile(out_.Stream(), &error)) {
    return fail(job_.output.string(), error);
  }
  if (!job_.mask.empty() && maskOut_.Seekable() && !SyncFile(maskOut_.Stream(), &error)) {
    return fail(job_.mask, error);
  }
  return true;
}

bool FileRun::syncFolders() {
  std::string error;
  if (!IsStandardStream(job_.output) && !SyncFolder(holdingFolder(job_.output), &error)) {
    return fail(job_.output.string(), error);
  }
  if (!job_.mask.empty() && !SyncFolder(holdingFolder(job_.mask), &error)) {
    return fail(job_.mask, error);
  }
  return true;
}

void FileRun::Run() {
  report_.input = job_.input;
  report_.output = job_.output.string();
  report_.mask = job_.mask;
  if (!job_.refusal.empty()) {
    fail(job_.refusalSubject, job_.refusal);
    return;
  }
  if (cancel_.load()) {
    report_.status = Outcome::kCancelled;
    return;
  }
  if (!checkOutput() || !openInput() || !checkPages() || !planPages()) return;
  std::error_code existsError;
  maskIsNew_ = !job_.mask.empty() && !IsStandardStream(job_.mask) &&
               !fs::exists(fs::symlink_status(job_.mask, existsError));
  if (options_.dryRun) {
    report_.status = Outcome::kDone;
    return;
  }
  if (!openOutputs()) return;
  for (std::uint32_t index = 0; index < pages_; ++index) {
    if (!processPage(index)) {
      if (cancelled_) report_.status = Outcome::kCancelled;
      return;  // out_ and maskOut_ discard their temporary files
    }
  }
  // A document without a page to filter (a PDF without colour images) is
  // still written: its writer copies it.
  if (writer_ == nullptr) makeWriters();
  if (finishOutputs()) report_.status = Outcome::kDone;
}

}  // namespace

std::size_t FilesAtOnce(std::uint64_t descriptorsLeft, bool mask, unsigned workers) {
  const std::uint64_t perFile = kDescriptorsPerFile + (mask ? 1 : 0);
  const std::uint64_t room =
      descriptorsLeft > kDescriptorsKept ? descriptorsLeft - kDescriptorsKept : 0;
  const std::uint64_t files = std::max<std::uint64_t>(1, room / perFile);
  return files >= workers ? 0 : static_cast<std::size_t>(files);
}

std::vector<FileReport> RunBatch(const BatchOptions& options, const std::vector<FileJob>& jobs,
                                 WorkPool& pool, Console& console, const std::atomic<bool>& cancel,
                                 const std::function<void(std::size_t, std::uint32_t)>& observe) {
  std::vector<FileReport> reports(jobs.size());
  std::atomic<bool> warnedDpi{false};
  std::vector<std::uint64_t> sizes;
  for (const FileJob& job : jobs) {
    std::error_code ec;
    std::uint64_t size = 0;
    if (job.inputId.known) {
      size = job.inputId.size;
    } else if (!IsStandardStream(job.input)) {
      size = fs::file_size(job.input, ec);
    }
    sizes.push_back(ec || size == 0 ? 1 : size);
  }
  console.SetTotal(sizes);
  // With a limit of files open at once, that many runners take the jobs in
  // turn; else every job is posted and the workers bound how many run.
  const bool limited = options.filesAtOnce != 0 && options.filesAtOnce < jobs.size();
  const std::size_t inFlight = limited ? options.filesAtOnce : jobs.size();
  auto runJob = [&](std::size_t i) {
    try {
      FileRun run(options, jobs[i], i, inFlight, pool, console, cancel, observe, &warnedDpi,
                  &reports[i]);
      run.Run();
    } catch (const std::bad_alloc&) {
      reports[i].status = Outcome::kFailed;
      reports[i].error = jobs[i].input + ": out of memory";
      console.Error(reports[i].error);
    } catch (const std::exception& e) {
      reports[i].status = Outcome::kFailed;
      reports[i].error = jobs[i].input + ": " + e.what();
      console.Error(reports[i].error);
    }
    if (options.fileEnded) options.fileEnded(reports[i]);
    console.End(i);
  };
  std::atomic<std::size_t> next{0};
  for (std::size_t i = 0; i < inFlight; ++i) {
    if (!limited) {
      pool.Post([&runJob, i] { runJob(i); });
      continue;
    }
    pool.Post([&] {
      for (std::size_t job; (job = next.fetch_add(1)) < jobs.size();) runJob(job);
    });
  }
  pool.WaitJobs();
  console.Finish();
  return reports;
}

}  // namespace fr::cli
