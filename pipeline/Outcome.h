// Outcome.h: how a page or a file of the tool ended, and who failed.
//
// A failure names its side as a value, so that the caller can put the right
// file name before the reason without reading the reason. The reason is
// the text after "FILE: " in the message (it names no file itself).
//
// Thread safety: plain values.
#ifndef FR_PIPELINE_OUTCOME_H
#define FR_PIPELINE_OUTCOME_H

#include <string>

namespace fr::pipeline {

// kSkipped is for files only: the output existed and was kept
// (--skip-existing).
enum class Outcome { kDone, kSkipped, kFailed, kCancelled };

// The file whose reading or writing failed: the input, the output or the
// mask. Failures of the filter itself count as the input's.
enum class Side { kInput, kOutput, kMask };

struct Failure {
  Side side = Side::kInput;
  std::string reason;
};

}  // namespace fr::pipeline

#endif  // FR_PIPELINE_OUTCOME_H
