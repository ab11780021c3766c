// PpmWriter.cpp: see PpmWriter.h; the codecs' PNM writer does the writing.
#include "examples/PpmWriter.h"

#include <cstdio>
#include <memory>

#include "codecs/pnm/Pnm.h"

// Streams the pixels line by line through a PNM page writer, where the first failed step skips the
// remaining ones.
bool writePpm(const std::string& path, const unsigned char* pPixels, unsigned int nWidth,
              unsigned int nHeight, std::size_t nStride) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  fr::codecs::PageInfo page;
  page.width = nWidth;
  page.height = nHeight;
  page.mode = fr::codecs::PixelMode::kRgb;
  std::string note;
  std::string error;
  const std::unique_ptr<fr::codecs::ImageWriter> writer = fr::codecs::NewPnmWriter(file);
  bool ok = writer->StartPage(page, &note, &error);
  for (unsigned int y = 0; ok && y < nHeight; ++y) {
    // One line per call steps over the fill: width 3 at stride 12 passes offsets 0, 12, 24.
    ok = writer->WriteLines(pPixels + y * nStride, 1, &error);
  }
  ok = ok && writer->FinishPage(&error) && writer->Finish(&error);
  // fclose stands first so that the file is closed even after a failure, and a failed final flush
  // also gives false.
  return std::fclose(file) == 0 && ok;
}
