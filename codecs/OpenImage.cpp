// OpenImage.cpp: the choice of reader by a file's first bytes and of writer
// by format, over every codec of this build.
#include <cstdio>
#include <memory>
#include <string>

#include "codecs/ImageFile.h"
#include "codecs/internal/Codecs.h"

namespace fr::codecs {

// Routes each request to the codec of one format: opening and probing by path first let
// OpenAndSniff pick the format and open the file, then pass that same stream to the stream
// variants, which can also be called directly with a known format. Writers and their chunk sizes
// are chosen by the format the caller names. A null stream from OpenAndSniff ends the call at
// once, leaving *error as that function left it.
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

// Clears *probe before anything is read, so results of an earlier probe never mix with this one.
// PNM has no probe and gives false with an error, although OpenImageStream does open it.
bool ProbeImageStream(std::FILE* file, FileFormat format, const std::string& name,
                      ImageProbe* probe, std::string* error) {
  *probe = ImageProbe();
  probe->format = format;
  switch (format) {
    case FileFormat::kTiff:
      return ProbeTiff(file, name, probe, error);
    case FileFormat::kPng:
    case FileFormat::kJpeg: {
      const bool read =
          format == FileFormat::kPng ? ProbePng(file, probe, error) : ProbeJpeg(file, probe, error);
      // These two formats yield a single page, so the page list gets a copy of the probe's own
      // PageProbe part. It must come after the header is read, since later changes to *probe would
      // not reach the copy.
      if (read) probe->pages.push_back(static_cast<const PageProbe&>(*probe));
      return read;
    }
    case FileFormat::kPnm:
      break;
  }
  // No codec received the stream on this path, so it is closed here.
  std::fclose(file);
  *error = "no header probe for this format";
  return false;
}

// acceptRgb16 goes to every reader except the JPEG one. The stream is closed here only when the
// format matches no case.
std::unique_ptr<ImageReader> OpenImageStream(std::FILE* file, FileFormat format,
                                             const std::string& name, std::string* error,
                                             bool acceptRgb16) {
  switch (format) {
    case FileFormat::kTiff:
      return OpenTiff(file, name, acceptRgb16, error);
    case FileFormat::kPng:
      return OpenPng(file, acceptRgb16, error);
    case FileFormat::kJpeg:
      return OpenJpeg(file, error);
    case FileFormat::kPnm:
      return OpenPnm(file, acceptRgb16, error);
  }
  std::fclose(file);
  *error = "unknown format";
  return nullptr;
}

std::unique_ptr<ImageWriter> NewImageWriter(FileFormat format, std::FILE* file,
                                            const WriteOptions& options) {
  switch (format) {
    case FileFormat::kTiff:
      return NewTiffWriter(file, options);
    case FileFormat::kPng:
      return NewPngWriter(file, options);
    case FileFormat::kJpeg:
      return NewJpegWriter(file, options);
    case FileFormat::kPnm:
      return NewPnmWriter(file);
  }
  return nullptr;
}

// Only TIFF's figure depends on the options; PNG's follows from the page alone, and JPEG and PNM
// report 0.
std::uint64_t WriteChunkBytes(FileFormat format, const PageInfo& info,
                              const WriteOptions& options) {
  switch (format) {
    case FileFormat::kTiff:
      return TiffChunkBytes(info, options);
    case FileFormat::kPng:
      return PngChunkBytes(info);
    case FileFormat::kJpeg:
    case FileFormat::kPnm:
      return 0;
  }
  return 0;
}

}  // namespace fr::codecs
