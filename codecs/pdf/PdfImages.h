// PdfImages.h: the images of a PDF that the tool filters, as the PDF reader
// and writer both find them, and their samples in and out of their streams.
//
// A scanned PDF draws one image per page, often under an invisible text
// layer. The images filtered are the image XObjects of 8 or 16 bits per
// component in DeviceRGB, CalRGB or a three-component ICCBased space (or,
// for JPXDecode, whatever colour its codestream holds), coded with one
// filter of DCTDecode, FlateDecode (with or without a predictor) or
// JPXDecode, without a Decode array, that some page's content stream draws
// (directly or inside form XObjects). Gray, bilevel, indexed, CCITT and
// JBIG2 images, image masks, inline images and images that no page draws
// are left as they are.
//
// Each image is filtered at its effective resolution: its pixels over the
// size at which the content stream draws it, in pixels per inch; an image
// drawn at several sizes takes the largest resolution.
//
// Everything here runs on qpdf, whose errors are exceptions: callers catch
// them (std::exception) at their own boundary.
#ifndef FR_CODECS_PDF_PDFIMAGES_H
#define FR_CODECS_PDF_PDFIMAGES_H

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cstdint>
#include <string>
#include <vector>

#include "codecs/ImageFile.h"

namespace fr::codecs {

enum class PdfFilter { kDct, kFlate, kJpx };

struct PdfImage {
  QPDFObjectHandle stream;
  int object = 0;  // the object number, for messages
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int bits = 8;  // per component (DCT and JPX: what the codestream says)
  PdfFilter filter = PdfFilter::kFlate;
  // FlateDecode's DecodeParms: 1 none, 2 TIFF, 10 and above PNG.
  int predictor = 1;
  double dpiX = 0.0;  // effective resolution, the largest of its uses
  double dpiY = 0.0;
  int sizesDrawn = 0;  // different sizes at which the pages draw it
};

// The images that the tool filters, in ascending object number, and the
// notes about them (an image drawn at several sizes).
std::vector<PdfImage> FilterableImages(QPDF& pdf, std::vector<std::string>* notes);

// The decoded samples of `image`: width x height x 3 samples of `bits`
// (16-bit ones in the machine's byte order), with the PageInfo of the codec
// that decoded it (JPEG and JPEG 2000 readers: their coding, for the
// writer). False with *error when the stream does not decode to what its
// dictionary declares.
bool DecodePdfImage(PdfImage& image, std::vector<unsigned char>* samples, PageInfo* info,
                    std::string* error);

// The stream data of `image` coded again from `samples` with its own filter:
// JPEG at the input's quality and subsampling (in `info`), Flate with its
// own predictor, JPEG 2000 with its own coding.
bool EncodePdfImage(const PdfImage& image, const PageInfo& info,
                    const std::vector<unsigned char>& samples, std::string* data,
                    std::string* error);

}  // namespace fr::codecs

#endif  // FR_CODECS_PDF_PDFIMAGES_H
