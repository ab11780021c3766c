// OpenImage.cpp: the choice of reader by a file's first bytes and of writer
// by format, through the rows of the format table (Formats.h).
#include <cstdio>
#include <memory>
#include <string>

#include "codecs/Formats.h"
#include "codecs/ImageFile.h"
#include "codecs/internal/Codecs.h"

namespace fr::codecs {

// Turns a path or an open file into a reader, a probe result or a writer by looking up the
// format's row and calling the function it holds. The path versions sniff the format first, then
// pass the open file to their stream versions. A format may have no row, which gives a reason in
// `error`, a null writer or a chunk size of 0.
std::unique_ptr<ImageReader> OpenImage(const std::string& path, std::string* error,
                                       bool acceptRgb16) {
  FileFormat format = FileFormat::kPnm;
  std::FILE* file = OpenAndSniff(path, &format, error);
  if (file == nullptr) return nullptr;
  return OpenImageStream(file, format, path, error, acceptRgb16);
}

bool ProbeImage(const std::string& path, ImageProbe* probe, std::string* error) {
  FileFormat format = FileFormat::kPnm;
  std::FILE* file = OpenAndSniff(path, &format, error);
  if (file == nullptr) return false;
  return ProbeImageStream(file, format, path, probe, error);
}

// Takes over `file`: it goes to the row's probe or is closed here, so the caller must not use it
// afterwards. `*probe` is reset first, so even a failed probe leaves the format filled in and
// nothing stale.
bool ProbeImageStream(std::FILE* file, FileFormat format, const std::string& name,
                      ImageProbe* probe, std::string* error) {
  *probe = ImageProbe();
  probe->format = format;
  const FormatDescriptor* row = FindFormat(format);
  if (row != nullptr && row->probe != nullptr) return row->probe(file, name, probe, error);
  std::fclose(file);
  *error = row == nullptr ? AbsentFormatReason(format) : "no header probe for this format";
  return false;
}

std::unique_ptr<ImageReader> OpenImageStream(std::FILE* file, FileFormat format,
                                             const std::string& name, std::string* error,
                                             bool acceptRgb16) {
  const FormatDescriptor* row = FindFormat(format);
  if (row != nullptr) return row->openReader(file, name, acceptRgb16, error);
  std::fclose(file);
  *error = AbsentFormatReason(format);
  return nullptr;
}

std::unique_ptr<ImageWriter> NewImageWriter(FileFormat format, std::FILE* file,
                                            const WriteOptions& options) {
  const FormatDescriptor* row = FindFormat(format);
  // Unlike the stream functions above, a missing row leaves `file` open, so it stays with the
  // caller.
  return row != nullptr ? row->newWriter(file, options) : nullptr;
}

std::uint64_t WriteChunkBytes(FileFormat format, const PageInfo& info,
                              const WriteOptions& options) {
  const FormatDescriptor* row = FindFormat(format);
  // 0 stands both for a missing row and for a format that gives no chunk size.
  return row != nullptr && row->chunkBytes != nullptr ? row->chunkBytes(info, options) : 0;
}

}  // namespace fr::codecs
