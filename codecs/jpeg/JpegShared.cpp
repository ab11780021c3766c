// JpegShared.cpp: libjpeg's error callbacks for the JPEG reader and writer.
#include "codecs/jpeg/JpegShared.h"

namespace fr::codecs {
namespace {

[[noreturn]] void onErrorExit(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<JpegError*>(cinfo->err);
  if (e->text[0] == '\0') (*cinfo->err->format_message)(cinfo, e->text);
  std::longjmp(e->jump, 1);
}

void onEmit(j_common_ptr cinfo, int level) {
  auto* e = reinterpret_cast<JpegError*>(cinfo->err);
  if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) e->endedEarly = true;
  // A scan out of its progression is corrupt data: libjpeg only warns and
  // goes on, which a file of thousands of such scans turns into minutes.
  if (level < 0 && cinfo->err->msg_code == JWRN_BOGUS_PROGRESSION) onErrorExit(cinfo);
}

void onOutput(j_common_ptr) {}

}  // namespace

void InitJpegError(JpegError* e) {
  jpeg_std_error(&e->manager);
  e->manager.error_exit = onErrorExit;
  e->manager.emit_message = onEmit;
  e->manager.output_message = onOutput;
}

}  // namespace fr::codecs
