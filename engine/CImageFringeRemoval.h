// CImageFringeRemoval.h: the colour-fringe filter, exported for native callers.
//
// A caller constructs the filter, configures it with the scan resolution and
// the line padding value (Create), and feeds a 24-bit RGB image from top to
// bottom as strips of consecutive lines through Apply. Each call writes the
// lines that have become ready and returns how many bytes it wrote; the
// closing call (fsLast) writes the lines still held back. The filter keeps a
// window of at most nine lines, so memory depends on the width and the
// resolution, never on the height.
//
// A pixel that is clearly coloured, not white, and stands in a mostly
// uncoloured neighbourhood holding dark samples of low chroma (the edge of a
// dark stroke) keeps its luma and takes the median chroma of its
// neighbourhood, in YIQ space. Every other pixel is copied byte for byte.
// The arithmetic is IEEE double evaluated as written, so the output is
// defined to the bit.
//
// Ownership: the filter owns its line buffers and sample arrays; the source
// and destination passed to Apply belong to the caller and are used only
// during the call.
//
// Errors: Apply answers a refused call with c_nRefused (0xFFFFFFFF) and one
// trace line on the "ImageProcessing" logger. Only the working storage's
// array allocations throw (std::bad_alloc); nothing else throws.
//
// Thread safety: one object is used by one thread at a time, the calls for
// one image in order. Separate objects are independent.
//
// Units: resolution in dots per inch, widths in pixels, line sizes and
// Apply's result in bytes.
#ifndef FR_ENGINE_CIMAGEFRINGEREMOVAL_H
#define FR_ENGINE_CIMAGEFRINGEREMOVAL_H

#include <cstddef>
#include <cstring>
#include <limits>
#include <type_traits>

#include "platform/export.h"

// The place of a strip in its image.
enum FilterStage {
  fsFirst = 0,   // first strip: the image restarts, then as fsMiddle
  fsMiddle = 1,  // a further strip
  fsLast = 2     // closing call: an optional last strip, then the lines held back
};

// The byte count of one line: with m = 8 * nPadding - 1,
// ((nWidth * nBitsPerPixel + m) & ~m) >> 3 in unsigned 32-bit arithmetic.
// For a power-of-two nPadding this raises the line's bytes to a multiple of
// nPadding; with a bitmap's padding value (stride - width * bpp / 8 + 1) it
// gives that bitmap's stride for the usual alignments. nPadding 0 gives 0.
FR_API unsigned int calcLineSize(unsigned int nWidth, unsigned int nBitsPerPixel,
                                 unsigned int nPadding);

class FR_API CImageFringeRemoval {
 public:
  struct SYIQTripple;

  // One pixel of a 24-bit line: exactly 3 bytes, red first.
  struct FR_API SRGBTripple {
    unsigned char r;
    unsigned char g;
    unsigned char b;

    SRGBTripple& operator=(const SRGBTripple&) = default;
    // The pixel in YIQ (ToYIQ).
    operator SYIQTripple() const;
    // y = r*0.299 + g*0.587 + b*0.114, i = r*0.596 - g*0.274 - b*0.322,
    // q = r*0.211 - g*0.523 + b*0.312, in double, left to right, no FMA.
    static void ToYIQ(unsigned char r, unsigned char g, unsigned char b, double* y, double* i,
                      double* q);
    // nCount pixels converted as by ToYIQ, bit for bit; for whole lines.
    static void ToYIQ(const SRGBTripple* pPixels, unsigned int nCount, SYIQTripple* pTarget);
  };

  // One pixel in YIQ: luma y (0 to 255 for a pixel from bytes), chroma i, q.
  struct FR_API SYIQTripple {
    double y;
    double i;
    double q;

    SYIQTripple& operator=(const SYIQTripple&) = default;
    // The pixel in bytes (ToRGB).
    operator SRGBTripple() const;
    // red = 1.0*y + 0.956*i + 0.621*q, green = 1.0*y - 0.272*i - 0.647*q,
    // blue = 1.0*y - 1.106*i + 1.703*q, each clamped to [0, 255] and
    // truncated toward zero. Not the exact inverse of ToYIQ: a round trip
    // often changes a pixel, so unchanged pixels never take it.
    static void ToRGB(double y, double i, double q, unsigned char* r, unsigned char* g,
                      unsigned char* b);
  };

  // An owned array of uninitialised elements; the owner knows the count.
  // Never copied.
  template <typename T>
  class CVector {
   public:
    T* Items;  // null when empty

    CVector() : Items(nullptr) {}
    ~CVector() { release(); }
    CVector(const CVector&) = delete;
    CVector& operator=(const CVector&) = delete;

    // Frees the old array and allocates n elements with array new. When
    // n * sizeof(T) does not fit in 32 bits the largest count is asked for,
    // so that the allocation fails instead of wrapping. Throws std::bad_alloc;
    // Items is then null.
    T* create(unsigned int n) {
      release();
      Items = new T[requestCount(n)];
      return Items;
    }
    // Frees the array; harmless when empty.
    void release() {
      delete[] Items;
      Items = nullptr;
    }
    // The element count that create(n) asks of array new.
    static std::size_t requestCount(unsigned int n) {
      if (static_cast<unsigned long long>(n) * sizeof(T) > 0xFFFFFFFFull) {
        return std::numeric_limits<std::size_t>::max() / sizeof(T);
      }
      return n;
    }
  };

  // Height lines of Width elements that scroll up by one line per push; it
  // counts how many pushes brought a source line. Position 0 is the top
  // (oldest) line. Scrolling permutes line addresses, never pixel data.
  // No bounds are checked: positions must be below Height, and pushes need
  // a valid buffer of at least one line.
  template <typename T>
  class CImageBuffer {
   public:
    CVector<T> Pixels;         // Width * Height elements, line after line
    CVector<T*> Lines;         // Height line addresses by position
    unsigned int Width;        // elements per line
    unsigned int Height;       // number of lines
    unsigned int FilledLines;  // pushes since create, held at Height
    unsigned int EmptyLines;   // of those, pushes without a source line

    CImageBuffer() : Width(0), Height(0), FilledLines(0), EmptyLines(0) {}
    ~CImageBuffer() { release(); }
    CImageBuffer(const CImageBuffer&) = delete;
    CImageBuffer& operator=(const CImageBuffer&) = delete;

    // Frees the old storage, allocates width * height elements (a product
    // beyond 32 bits fails like an oversized vector) and restarts the counts.
    // Throws std::bad_alloc; the vector that failed stays null.
    bool create(unsigned int width, unsigned int height) {
      release();
      const unsigned long long total = static_cast<unsigned long long>(width) * height;
      Pixels.create(total > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<unsigned int>(total));
      Lines.create(height);
      Width = width;
      Height = height;
      for (unsigned int k = 0; k < height; ++k) {
        Lines.Items[k] = Pixels.Items + static_cast<std::size_t>(k) * width;
      }
      FilledLines = 0;
      EmptyLines = 0;
      return isValid();
    }
    // Frees the storage; the counts stay until the next create.
    bool release() {
      Lines.release();
      Pixels.release();
      Width = 0;
      Height = 0;
      return true;
    }
    bool isValid() const { return Pixels.Items != nullptr && Lines.Items != nullptr; }
    // The line at position k from the top.
    const T* operator[](unsigned int k) const { return Lines.Items[k]; }
    // Every line holds a source line.
    bool bufferFull() const { return FilledLines - EmptyLines == Height; }
    // Whether the line pushed k pushes ago holds no source line.
    bool lineEmpty(unsigned int k) const { return k >= FilledLines || k < EmptyLines; }
    // Pushes a line in at the bottom: min(count, Width) pixels converted to
    // T, the rest of the line zeroed. A null line is an empty push that
    // scrolls and leaves the target's old contents. Always true.
    bool pushLine(const SRGBTripple* line, unsigned int count) {
      T* target = moveLineToUp();
      FilledLines = FilledLines + 1 < Height ? FilledLines + 1 : Height;
      if (line != nullptr) {
        const unsigned int n = count < Width ? count : Width;
        if constexpr (std::is_same_v<T, SYIQTripple>) {
          SRGBTripple::ToYIQ(line, n, target);
        } else {
          static_assert(std::is_same_v<T, SRGBTripple>, "lines of RGB or YIQ pixels only");
          std::memcpy(static_cast<void*>(target), line, static_cast<std::size_t>(n) * sizeof(T));
        }
        if (n < Width) {
          std::memset(static_cast<void*>(target + n), 0,
                      static_cast<std::size_t>(Width - n) * sizeof(T));
        }
      } else {
        EmptyLines = EmptyLines + 1 < FilledLines ? EmptyLines + 1 : FilledLines;
      }
      return true;
    }

   protected:
    // Scrolls the addresses up by one; returns the one now at the bottom.
    T* moveLineToUp() {
      T* top = Lines.Items[0];
      for (unsigned int k = 0; k + 1 < Height; ++k) Lines.Items[k] = Lines.Items[k + 1];
      Lines.Items[Height - 1] = top;
      return top;
    }
  };

  // Least chroma (|i| + |q|) of a clearly coloured pixel.
  static const double c_nFringeTextThreshold;

  // Apply's answer to a refused call: the largest unsigned 32-bit value,
  // also where unsigned long is wider. Callers test for it before using a
  // result as a byte count.
  static constexpr unsigned long c_nRefused = 0xFFFFFFFFul;

  // The window settings that Create chooses for a resolution.
  struct SWindowSettings {
    unsigned int MaskSize = 0;      // side of the square window in lines and pixels; odd
    unsigned int Incr = 0;          // step between sampled lines and pixels
    unsigned int HitThreshold = 0;  // least number of hits for a correction
  };

  // The window for nDPI (unsigned comparisons; 300 and 600 belong to the
  // higher row): below 300 DPI 3 lines, step 1, 1 hit; 300 to 599 5 lines,
  // step 2, 1 hit; 600 and above 9 lines, step 2, 5 hits. Create takes its
  // settings from here, so a caller that reports the window asks here too.
  static constexpr SWindowSettings WindowForDPI(unsigned int nDPI) {
    if (nDPI < 300) return {3, 1, 1};
    if (nDPI < 600) return {5, 2, 1};
    return {9, 2, 5};
  }

  CImageFringeRemoval();
  ~CImageFringeRemoval();
  CImageFringeRemoval(const CImageFringeRemoval&) = delete;
  CImageFringeRemoval& operator=(const CImageFringeRemoval&) = delete;

  // Chooses the window for the resolution (WindowForDPI), restarts the line
  // counts and frees the working storage.
  // REQUIRES: nPadding >= 1 (0 makes every later Apply refuse).
  void Create(unsigned int nDPI, unsigned int nPadding);

  // Takes one strip of nSourceHeight lines at pSource (lines at the line
  // size calcLineSize(nSourceWidth, 24, padding)) and writes the lines that
  // are ready at pDestination, at the same line size; of each line only the
  // first nSourceWidth * 3 bytes are written. Returns the bytes written, or
  // with a null pDestination the bytes that the call would write, or
  // c_nRefused when refused: not 24 bpp, a zero width, a missing source or
  // zero lines except with fsLast, a width other than the one the image
  // started with, a line size below width * 3, or no Create before.
  // The destination may be the source itself (filtering in place) or any
  // other memory; source lines are read where they are unless the
  // destination overlaps the strip.
  // fsFirst starts a new image: counts and held lines are dropped.
  // fsLast takes an optional last strip (pSource may be null), writes the
  // lines held back and frees the working storage.
  // Throws std::bad_alloc when the working storage cannot be allocated.
  unsigned long Apply(unsigned long nSourceWidth, unsigned long nSourceHeight,
                      unsigned int nBitsPerPixel, const unsigned char* pSource, FilterStage eStage,
                      unsigned char* pDestination);

  // The window size in lines (MaskSize); 0 before the first Create.
  unsigned int GetBufferSize() const;

 protected:
  // The lines that a strip of nSourceHeight lines with eStage writes, given
  // InputLines.
  unsigned long calcOutputHeight(unsigned long nSourceHeight, FilterStage eStage);
  // Pushes one source line (null: an empty push) and writes at most one
  // line of nWidth pixels to pDestination; true when it wrote one.
  bool process(const unsigned char* pSource, unsigned char* pDestination, unsigned long nWidth);
  // Writes the middle line unchanged when the window is not full and the
  // middle line holds a source line; pushes nothing. Apply does not use it.
  bool processBorder(const unsigned char* pSource, unsigned char* pDestination,
                     unsigned long nWidth);

  unsigned int OutputLines;   // lines written since the image started
  unsigned int InputLines;    // source lines taken since the image started
  unsigned int Padding;       // line alignment value given to Create
  unsigned int MaskSize;      // side of the square window; odd
  unsigned int HalfMask;      // MaskSize / 2
  unsigned int HitThreshold;  // least number of hits for a correction
  unsigned int Incr;          // step between sampled lines and pixels
  // The window's MaskSize lines, one slot each. The counts say which lines
  // hold source lines and scrolling permutes the slots; each slot's memory
  // holds what the window scans read of its line (the truncated luma and
  // chroma of the parts that candidates' windows cover, computed lazily).
  CImageBuffer<SYIQTripple> YIQLines;
  // Per slot (not per position): Lines.Items[slot] is where the slot's
  // source bytes are, in the caller's strip during a call, else the slot's
  // copy in Pixels, made at the end of the strip that brought the line.
  CImageBuffer<SRGBTripple> RGBLines;
  // MaskSize * MaskSize entries each, allocated and freed with the line
  // buffers. The rule now works on the planes and on registers and reads
  // none of them; they stay so that the class keeps its layout.
  CVector<double> ChromaSamples;
  CVector<double> ISamples;
  CVector<double> QSamples;
  CVector<const SYIQTripple*> SamplePointers;

 private:
  // The slot of the window line at nPosition from the top.
  unsigned int slotAt(unsigned int nPosition) const;
  // The source bytes of the line in nSlot.
  const unsigned char* slotBytes(unsigned int nSlot) const;
  // Scrolls the window by one line: pSource (null: an empty push) comes in
  // at the bottom, read in place or, with bCopy, copied into its slot.
  void pushSlot(const unsigned char* pSource, bool bCopy);
  // Copies the window lines still read in place into their slots, so that
  // the caller's strip is no longer needed.
  void retainLines();
  // process, with the source line read in place (bCopy false: the caller's
  // strip must stay readable and unchanged until retainLines) or copied.
  bool processLine(const unsigned char* pSource, unsigned char* pDestination, unsigned int nWidth,
                   bool bCopy);
  // The pixel rule over the middle line, whose bytes are already copied to
  // pDestination: overwrites the corrected pixels.
  void correctLine(unsigned char* pDestination, unsigned int nWidth);
  void allocateStorage(unsigned int nWidth);
  void releaseStorage();

  // The parts of Apply, in the order it runs them.
  // The line size of a 24-bit line at the padding given to Create; 0 for a
  // width beyond 32 bits.
  unsigned int lineStep(unsigned long nSourceWidth) const;
  // The trace line that refuses the call, or null when Apply may go on.
  const char* refusalOf(unsigned long nSourceWidth, unsigned long nSourceHeight,
                        unsigned int nBitsPerPixel, const unsigned char* pSource,
                        FilterStage eStage) const;
  // Drops the held lines when an image starts, then makes sure the working
  // storage for nWidth pixels exists (throws std::bad_alloc).
  void prepareStorage(unsigned int nWidth, FilterStage eStage);
  // Pushes the strip's lines through the window; returns the end of what
  // was written from pDestination on.
  unsigned char* filterStrip(const unsigned char* pSource, unsigned long nSourceHeight,
                             FilterStage eStage, unsigned int nStep, unsigned int nWidth,
                             unsigned char* pDestination);
  // Writes the lines held back from pDestination on and frees the working
  // storage; returns the end of what was written.
  unsigned char* finishImage(unsigned char* pDestination, unsigned int nStep, unsigned int nWidth);
};

// A line of SRGBTripple has the bytes of a 24-bit line.
static_assert(sizeof(CImageFringeRemoval::SRGBTripple) == 3, "SRGBTripple must have no fill");

#endif  // FR_ENGINE_CIMAGEFRINGEREMOVAL_H
