// ShareFiles.cpp: writes the man page and the completion script from their
// templates, with the formats of this build's table (codecs/Formats.h) in
// place of
//   @PROJECT_VERSION@    the project's version, as -V prints it
//   @FORMAT_NAMES@       the --format names, between blanks: "tiff png jpeg pnm"
//   @FORMAT_CHOICES@     the same in a sentence: "tiff, png, jpeg or pnm"
//   @IMAGE_EXTENSIONS@   every extension of an image file, lower case, then
//                        upper case, for a bash pattern: "tif|tiff|...|PBM"
// so that what they offer is what the build holds.
//
//   defringe_share_files TEMPLATE OUTPUT
// Exit status 0, or 1 with a message when a file cannot be read or written.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>

#include "codecs/Formats.h"

namespace {

std::string imageExtensions() {
  std::string lower;
  std::string upper;
  for (const fr::codecs::FormatDescriptor& row : fr::codecs::Formats()) {
    for (const std::string& ext : row.extensions) {
      const std::string bare = ext.substr(1);  // without the dot
      std::string caps = bare;
      std::transform(caps.begin(), caps.end(), caps.begin(),
                     [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
      lower += (lower.empty() ? "" : "|") + bare;
      upper += "|" + caps;
    }
  }
  return lower + upper;
}

void replaceAll(std::string* text, const std::string& from, const std::string& to) {
  for (std::size_t at = text->find(from); at != std::string::npos;
       at = text->find(from, at + to.size())) {
    text->replace(at, from.size(), to);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: defringe_share_files TEMPLATE OUTPUT\n");
    return 1;
  }
  std::string text;
  std::FILE* in = std::fopen(argv[1], "rb");
  char buffer[4096];
  for (std::size_t n = 0; in != nullptr && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) {
    text.append(buffer, n);
  }
  if (in == nullptr || std::ferror(in) != 0) {
    std::fprintf(stderr, "%s: cannot be read\n", argv[1]);
    return 1;
  }
  std::fclose(in);
  replaceAll(&text, "@FORMAT_NAMES@", fr::codecs::ListFormats(false, " ", " "));
  replaceAll(&text, "@FORMAT_CHOICES@", fr::codecs::ListFormats(false, ", ", " or "));
  replaceAll(&text, "@IMAGE_EXTENSIONS@", imageExtensions());
  replaceAll(&text, "@PROJECT_VERSION@", FR_VERSION);
  std::FILE* out = std::fopen(argv[2], "wb");
  if (out == nullptr || std::fwrite(text.data(), 1, text.size(), out) != text.size() ||
      std::fclose(out) != 0) {
    std::fprintf(stderr, "%s: cannot be written\n", argv[2]);
    return 1;
  }
  return 0;
}
