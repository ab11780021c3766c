// PdfShared.cpp: opening documents through qpdf and its errors as reasons.
#include "codecs/pdf/PdfShared.h"

#include <qpdf/QPDFExc.hh>

namespace fr::codecs {

// Both openers let qpdf's exceptions pass to the caller, whose catch block turns them into text
// with PdfReason.
void OpenPdf(QPDF* pdf, const std::string& name, std::FILE* file) {
  // Set before processing, since parsing a damaged document can already raise warnings.
  pdf->setSuppressWarnings(true);
  std::rewind(file);
  // The false keeps qpdf from closing the file: PdfReader, ProbePdf and PdfWriter each close it
  // themselves, and true would close it twice.
  pdf->processFile(name.c_str(), file, false, "");
}

void OpenPdfBytes(QPDF* pdf, const std::string& name, const std::string& bytes) {
  pdf->setSuppressWarnings(true);
  pdf->processMemoryFile(name.c_str(), bytes.data(), bytes.size(), "");
}

std::string PdfReason(const std::exception& e) {
  if (const auto* q = dynamic_cast<const QPDFExc*>(&e)) {
    if (q->getErrorCode() == qpdf_e_password) {
      return "needs a password to open; defringe opens only documents that need none "
             "(remove the password first)";
    }
    const std::string message = q->getMessageDetail();
    return message.empty() ? "damaged PDF" : "damaged PDF: " + message;
  }
  // Exceptions of other types, such as std::bad_alloc, are not put down to a damaged document.
  return e.what();
}

}  // namespace fr::codecs
