// PdfShared.h: what the PDF reader, probe and writer share: opening a
// document through qpdf, and qpdf's exceptions as reasons.
#ifndef FR_CODECS_PDF_PDFSHARED_H
#define FR_CODECS_PDF_PDFSHARED_H

#include <qpdf/QPDF.hh>

#include <cstdio>
#include <exception>
#include <string>

namespace fr::codecs {

// Opens the document in `file` (from its start; it stays the caller's and
// must outlive `pdf`), quietly: qpdf's warnings are not printed. A document
// that needs a password to open throws.
void OpenPdf(QPDF* pdf, const std::string& name, std::FILE* file);

// The same over bytes in memory, which must outlive `pdf`.
void OpenPdfBytes(QPDF* pdf, const std::string& name, const std::string& bytes);

// A reason for a user from one of qpdf's exceptions: "needs a password to
// open ..." for a protected document, qpdf's message without the file
// name otherwise.
std::string PdfReason(const std::exception& e);

}  // namespace fr::codecs

#endif  // FR_CODECS_PDF_PDFSHARED_H
