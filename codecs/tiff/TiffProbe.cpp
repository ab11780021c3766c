// TiffProbe.cpp: what every directory of a TIFF file says, read from its
// tags alone (TiffHeader.h, as the reader reads them), whatever the reader
// would make of the page.
#include <cstdint>
#include <cstdio>
#include <string>

#include "codecs/ImageFile.h"
#include "codecs/internal/Codecs.h"
#include "codecs/tiff/TiffHeader.h"
#include "codecs/tiff/TiffIo.h"

namespace fr::codecs {

bool ProbeTiff(std::FILE* file, const std::string& name, ImageProbe* probe, std::string* error) {
  TiffIo io;
  io.file = file;
  TIFF* tif = OpenTiffOn(&io, name.c_str(), "rm");  // "m": no memory mapping of our FILE
  if (tif == nullptr) {
    *error = "corrupt TIFF: " + TiffReason(io, "cannot read the header");
    std::fclose(file);
    return false;
  }
  probe->pageCount = TIFFNumberOfDirectories(tif);
  probe->pages.clear();
  // Directories are read in order until one cannot be.
  for (std::uint32_t index = 0; index < probe->pageCount; ++index) {
    if (index > 0 && !TIFFReadDirectory(tif)) break;
    TiffPageHeader header;
    ReadTiffPageHeader(tif, &header);
    probe->pages.push_back(TiffPageProbe(header));
  }
  TIFFClose(tif);
  std::fclose(file);
  if (probe->pages.empty()) {
    *error = "corrupt TIFF: no image directory";
    return false;
  }
  static_cast<PageProbe&>(*probe) = probe->pages.front();
  return true;
}

}  // namespace fr::codecs
