// Report.h: the run's JSON report (--report FILE, or - for standard output).
//
// One object per input file, in input order, with its status and, per page,
// the size, the DPI used and where it came from, the window settings
// (maskSize, incr, hitThreshold), the pixels examined by the pixel rule,
// the pixels corrected (output pixels with any byte different from the
// input) and the seconds taken; then a summary. Unfiltered pages carry
// "filtered": false and no window.
//
// Thread safety: pure functions.
#ifndef FR_CLI_REPORT_H
#define FR_CLI_REPORT_H

#include <string>
#include <vector>

#include "cli/Batch.h"

namespace fr::cli {

// The report as JSON text, indented, ending in a line break.
std::string ReportJson(const std::vector<FileReport>& files, const std::string& version);

}  // namespace fr::cli

#endif  // FR_CLI_REPORT_H
