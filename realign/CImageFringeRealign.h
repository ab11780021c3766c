// CImageFringeRealign.h: the realigning fringe filter, exported for native
// callers beside CImageFringeRemoval.
//
// The realigning filter (Filter.h) moves red and blue back onto green by
// the misregistration it estimates over the page, so it needs the whole
// image before the first line is written: a caller hands over a 24-bit RGB
// image (Create), which the object reads in place and never copies, then
// takes the filtered lines top to bottom as strips of consecutive lines
// through Apply, in as many calls as it likes (between them it may report
// progress or stop). The bytes are the same whatever the strip heights, and
// the same as the command-line tool's realigning mode on the same pixels
// and resolution.
//
// Memory: the field of shifts (a few bytes per tile of the page) and the
// estimate's tile row while Create runs, then the filter's window of
// source lines (a few dozen lines of the width at most) and arrays of the
// width; never a copy of the image.
//
// Ownership: the source passed to Create belongs to the caller and must
// stay valid and unchanged until the last Apply (or until the object is
// destroyed or created again); the destination of Apply is used only during
// the call.
//
// Errors: Create answers false for a call it refuses (bits per pixel other
// than 24, resolution 0, a stride below width * 3, null pixels for a
// non-empty image); Apply answers c_nRefused before a successful Create,
// past the image's last line and for an empty image (no line to write). Only working storage throws
// (std::bad_alloc).
//
// Thread safety: one object is used by one thread at a time. Separate
// objects are independent.
//
// Units: resolution in dots per inch, widths in pixels, strides and
// Apply's result in bytes.
#ifndef FR_REALIGN_CIMAGEFRINGEREALIGN_H
#define FR_REALIGN_CIMAGEFRINGEREALIGN_H

#include "platform/export.h"

class FR_API CImageFringeRealign {
 public:
  static constexpr unsigned long c_nRefused = 0xFFFFFFFFul;

  CImageFringeRealign();
  ~CImageFringeRealign();
  CImageFringeRealign(const CImageFringeRealign&) = delete;
  CImageFringeRealign& operator=(const CImageFringeRealign&) = delete;

  // Takes the image: nHeight lines of nWidth pixels, 3 bytes each (red
  // first), nStride bytes from one line to the next, and estimates its
  // shifts (the longest step; the caller may report progress after it).
  // Returns false, holding no image, when the call is refused.
  bool Create(unsigned long nResolution, unsigned int nWidth, unsigned int nHeight,
              unsigned int nBitsPerPixel, const unsigned char* pSource, unsigned long nStride);

  // Writes the next nLines filtered lines (fewer at the image's end) into
  // pDest, nStride bytes apart; only each line's nWidth * 3 pixel bytes are
  // written, the padding after them is left as it is. Returns the bytes the
  // lines span (lines written x nStride), or c_nRefused.
  unsigned long Apply(unsigned int nLines, unsigned char* pDest);

  // Output lines written since Create.
  unsigned int LinesDone() const;

 private:
  struct State;
  State* m_pState;
};

#endif  // FR_REALIGN_CIMAGEFRINGEREALIGN_H
