// FringeDetection.cpp: the work on one line, and the pixel rule that decides
// whether a pixel is a colour fringe along a dark stroke.
//
// The work is arranged for speed but gives exactly the bytes of the plain
// rule:
// - The candidate test runs in integers on the source bytes (exact, see
//   FringeKernels.h). Every other pixel is copied as its bytes.
// - The window statistics need only trunc(y) and trunc(chroma) of the
//   samples: the extremes are truncated anyway, and for an integer m and a
//   value v >= 0, v < m exactly when trunc(v) < m, and v >= 10 exactly when
//   trunc(v) >= 10. These truncations are computed lazily, in blocks of
//   kBlock pixels, only where a candidate's window reads, and only once per
//   line (YIQLines holds them, with a flag per block).
// - The medians need the exact I and Q of a window's samples. Only the
//   middle element of each sorted run is used, so a comparator network that
//   selects it stands in for the sort; I and Q go through it side by side.
//   With AVX2 the network runs on 32-bit integer keys that order the
//   samples exactly as their doubles and give back the doubles (computed
//   with the planes; see FringeKernelsImpl.h); otherwise on the doubles,
//   which SSE2 keeps with the planes too. For 3 x 3 windows the doubles
//   come from the source bytes through the product tables.
// - Source lines are read where the caller keeps them; only the lines that
//   later strips still need are copied, once, at the end of a strip
//   (RGBLines keeps them).
//
// Storage, one slot per window line (the slots are YIQLines' lines; its
// scrolling permutes them, as it permutes line addresses):
// - RGBLines.Lines.Items[slot]: where the slot's source bytes are, in the
//   caller's strip while a call runs, else the slot's copy in
//   RGBLines.Pixels (line `slot`);
// - the slot's line in YIQLines, as bytes: what the kernels keep of each
//   pixel for the medians of 5 x 5 windows (AVX2: its keys, 8 bytes; SSE2:
//   I and Q, 16 bytes; none in the portable version), a flag per block
//   (whether its planes, and that, are computed), then trunc(y) and then
//   trunc(chroma) of each pixel, each plane padded so that 16 bytes can be
//   read from any column.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/CImageFringeRemoval.h"
#include "engine/FringeKernels.h"

namespace {

using SYIQTripple = CImageFringeRemoval::SYIQTripple;
using SRGBTripple = CImageFringeRemoval::SRGBTripple;
using fr::engine::Stage;

constexpr unsigned int kBlock = 16;  // pixels whose planes are computed together
constexpr unsigned int kPad = 16;    // bytes readable beyond a plane's last pixel
// How far ahead of the chunk being filtered the newest line is fetched.
constexpr std::size_t kFetchAhead = 3 * 128;

// A hint to bring the cache line at p in; nothing where the compiler has
// no such hint.
inline void fetchAhead(const unsigned char* p) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(p);
#else
  static_cast<void>(p);
#endif
}

// Where the parts of a slot's line lie, for a line of width pixels: what
// the kernels keep for the medians (medianBytes a pixel, at the line's
// start, aligned as its doubles are), a flag per block, then the planes. A
// line of width YIQ values (24 bytes a pixel) holds a flag byte per
// started block of 16 pixels and the planes whenever the rule can apply
// (width >= 3): blocks + 2 * (width + kPad) <= 24 * width; and 8 bytes a
// pixel for the medians too; 16 only from width 6. Where they do not fit,
// the line keeps nothing for the medians.
struct SlotLayout {
  std::size_t medianBytes, flagsOffset, lumaOffset, chromaOffset, blocks;

  SlotLayout(unsigned int width, unsigned int nMedianBytes)
      : medianBytes(nMedianBytes),
        flagsOffset(0),
        lumaOffset(0),
        chromaOffset(0),
        blocks((static_cast<std::size_t>(width) + kBlock - 1) / kBlock) {
    const std::size_t w = width;
    if (medianBytes * w + blocks + 2 * (w + kPad) > 24 * w) medianBytes = 0;
    flagsOffset = medianBytes * w;
    lumaOffset = flagsOffset + blocks;
    chromaOffset = lumaOffset + w + kPad;
  }
};

}  // namespace

unsigned int CImageFringeRemoval::slotAt(unsigned int nPosition) const {
  return static_cast<unsigned int>((YIQLines.Lines.Items[nPosition] - YIQLines.Pixels.Items) /
                                   YIQLines.Width);
}

const unsigned char* CImageFringeRemoval::slotBytes(unsigned int nSlot) const {
  return reinterpret_cast<const unsigned char*>(RGBLines.Lines.Items[nSlot]);
}

void CImageFringeRemoval::pushSlot(const unsigned char* pSource, bool bCopy) {
  SYIQTripple** lines = YIQLines.Lines.Items;
  SYIQTripple* top = lines[0];
  for (unsigned int k = 0; k + 1 < YIQLines.Height; ++k) lines[k] = lines[k + 1];
  lines[YIQLines.Height - 1] = top;
  YIQLines.FilledLines =
      YIQLines.FilledLines + 1 < YIQLines.Height ? YIQLines.FilledLines + 1 : YIQLines.Height;
  const unsigned int slot = slotAt(YIQLines.Height - 1);
  const unsigned int width = YIQLines.Width;
  SRGBTripple* copy = RGBLines.Pixels.Items + static_cast<std::size_t>(slot) * width;
  if (pSource == nullptr) {
    YIQLines.EmptyLines = YIQLines.EmptyLines + 1 < YIQLines.FilledLines ? YIQLines.EmptyLines + 1
                                                                         : YIQLines.FilledLines;
    RGBLines.Lines.Items[slot] = copy;  // never a pointer into a strip that is gone
    return;
  }
  if (bCopy) {
    std::memcpy(static_cast<void*>(copy), pSource, static_cast<std::size_t>(width) * 3);
    RGBLines.Lines.Items[slot] = copy;
  } else {
    // The caller's bytes are only read: the pointer is stored non-const
    // because the line table is shared with the slots' own copies.
    RGBLines.Lines.Items[slot] =
        const_cast<SRGBTripple*>(reinterpret_cast<const SRGBTripple*>(pSource));
  }
  if (width > 2 * HalfMask) {
    const SlotLayout layout(width, fr::engine::activeKernels().medianBytes);
    std::memset(reinterpret_cast<unsigned char*>(YIQLines.Lines.Items[YIQLines.Height - 1]) +
                    layout.flagsOffset,
                0, layout.blocks);
  }
}

void CImageFringeRemoval::retainLines() {
  if (!YIQLines.isValid() || !RGBLines.isValid()) return;
  const unsigned int width = YIQLines.Width;
  // Position 0 is never read again: the next push reuses its slot.
  for (unsigned int position = 1; position < YIQLines.Height; ++position) {
    const unsigned int slot = slotAt(position);
    SRGBTripple* copy = RGBLines.Pixels.Items + static_cast<std::size_t>(slot) * width;
    if (RGBLines.Lines.Items[slot] != copy) {
      std::memcpy(static_cast<void*>(copy), RGBLines.Lines.Items[slot],
                  static_cast<std::size_t>(width) * 3);
      RGBLines.Lines.Items[slot] = copy;
    }
  }
}

bool CImageFringeRemoval::process(const unsigned char* pSource, unsigned char* pDestination,
                                  unsigned long nWidth) {
  return processLine(pSource, pDestination, static_cast<unsigned int>(nWidth), true);
}

bool CImageFringeRemoval::processLine(const unsigned char* pSource, unsigned char* pDestination,
                                      unsigned int nWidth, bool bCopy) {
  const std::size_t bytes = static_cast<std::size_t>(nWidth) * 3;
  pushSlot(pSource, bCopy);
  if (!YIQLines.bufferFull()) {
    const bool write = !YIQLines.lineEmpty(HalfMask);
    if (write) {
      ++OutputLines;
      std::memcpy(pDestination, slotBytes(slotAt(HalfMask)), bytes);
    }
    return write;
  }
  // The border columns and every pixel that the rule leaves alone are the
  // source bytes: copy the line, then overwrite the corrected pixels. The
  // candidate test copies the columns that it reads; the borders are copied
  // here.
  const unsigned char* middle = slotBytes(slotAt(HalfMask));
  ++OutputLines;
  if (nWidth > 2 * HalfMask && fr::engine::stageLimit() != Stage::kLines) {
    const std::size_t border = std::size_t{HalfMask} * 3;
    std::memcpy(pDestination, middle, border);
    std::memcpy(pDestination + bytes - border, middle + bytes - border, border);
    correctLine(pDestination, nWidth);
  } else {
    std::memcpy(pDestination, middle, bytes);
  }
  return true;
}

void CImageFringeRemoval::correctLine(unsigned char* pDestination, unsigned int nWidth) {
  const fr::engine::Kernels& kernels = fr::engine::activeKernels();
  const Stage limit = fr::engine::stageLimit();
  const SlotLayout layout(nWidth, kernels.medianBytes);
  const fr::engine::WindowShape shape(HalfMask, Incr, HitThreshold);
  const unsigned int side = shape.side;
  // What the medians read is kept in the planes for windows of 5 x 5
  // samples; for 3 x 3 the medians are cheaper than keeping it.
  const bool keepMedians = layout.medianBytes != 0 && side == 5;
  // The sampled lines of the window, top down: their bytes, flags and planes.
  const unsigned char* lineBytes[5];
  unsigned char* flags[5];
  const std::uint8_t* lumas[5];
  const std::uint8_t* chromas[5];
  unsigned char* medians[5];
  unsigned char* slots[5];
  for (unsigned int r = 0; r < side; ++r) {
    lineBytes[r] = slotBytes(slotAt(r * Incr));
    slots[r] = reinterpret_cast<unsigned char*>(YIQLines.Lines.Items[r * Incr]);
    medians[r] = keepMedians ? slots[r] : nullptr;
    flags[r] = slots[r] + layout.flagsOffset;
    lumas[r] = slots[r] + layout.lumaOffset;
    chromas[r] = slots[r] + layout.chromaOffset;
  }
  const unsigned char* middle = slotBytes(slotAt(HalfMask));
  const unsigned int end = nWidth - HalfMask;
  std::size_t nextBlock = 0;  // blocks below it are ready in every sampled line
  unsigned int columns[fr::engine::kMaxChunkPixels], kept[fr::engine::kMaxChunkPixels];
  const unsigned int chunk = kernels.chunkPixels;
  // The window's newest line is first read here, by the planes of the
  // blocks that candidates need, here and there: its bytes are fetched
  // ahead as the chunks go by, so that those reads find them in the cache.
  const unsigned char* newest = lineBytes[side - 1];
  const std::size_t lineSize = std::size_t{nWidth} * 3;
  for (unsigned int from = HalfMask; from < end; from += chunk) {
    const unsigned int to = std::min(end, from + chunk);
    for (std::size_t at = 3 * std::size_t{from} + kFetchAhead;
         at < std::min(lineSize, 3 * std::size_t{to} + kFetchAhead); at += 64) {
      fetchAhead(newest + at);
    }
    const unsigned int found =
        kernels.findCandidates(middle, from, to, nWidth, columns, pDestination);
    if (found == 0 || limit == Stage::kCandidates) continue;
    // The planes of every block that the candidates' windows read.
    const std::size_t last = (columns[found - 1] + HalfMask) / kBlock;
    for (unsigned int c = 0; c < found && nextBlock <= last; ++c) {
      const std::size_t high = (columns[c] + HalfMask) / kBlock;
      for (std::size_t b = std::max<std::size_t>(nextBlock, (columns[c] - HalfMask) / kBlock);
           b <= high; ++b) {
        const unsigned int first = static_cast<unsigned int>(b * kBlock);
        const unsigned int count = std::min(kBlock, nWidth - first);
        for (unsigned int r = 0; r < side; ++r) {
          if (flags[r][b] != 0) continue;
          const unsigned char* bytes = lineBytes[r] + 3 * std::size_t{first};
          kernels.truncatedPlanes(
              bytes, count, slots[r] + layout.lumaOffset + first,
              slots[r] + layout.chromaOffset + first,
              medians[r] != nullptr ? medians[r] + layout.medianBytes * first : nullptr);
          flags[r][b] = 1;
        }
      }
      nextBlock = std::max(nextBlock, high + 1);
    }
    if (limit == Stage::kPlanes) continue;
    const unsigned int allowed =
        kernels.selectWindows(lumas, chromas, columns, found, nWidth + kPad, shape, kept);
    if (allowed == 0 || limit == Stage::kWindows) continue;
    kernels.correctPixels(lineBytes, keepMedians ? medians : nullptr, middle, kept, allowed, shape,
                          pDestination);
  }
}

bool CImageFringeRemoval::processBorder(const unsigned char* /*pSource*/,
                                        unsigned char* pDestination, unsigned long nWidth) {
  if (YIQLines.bufferFull() || YIQLines.lineEmpty(HalfMask)) return false;
  ++OutputLines;
  std::memcpy(pDestination, slotBytes(slotAt(HalfMask)), static_cast<std::size_t>(nWidth) * 3);
  return true;
}
