// RealignPage.h: the page filter's realigning mode (--mode realign).
//
// Pages of 8-bit RGB (PixelMode::kRgb) and of 16-bit RGB (kRgb16, filtered
// at 16 bits, estimated on the samples rounded to 8 bits).
//
// The page streams once from the reader: its first LookAheadLines(dpi,
// height) lines are read and kept for the paper's chroma, every line goes
// to the shift field's estimate (realign/Field.h) as it comes, and
// fr::realign::Filter filters each line once the estimate has seen
// FieldEstimator::Ahead() lines below it (with --shift, the given shifts
// make the field and nothing is estimated). With a pool and bandLines, a
// decoding thread reads the page's strips ahead (about 128 lines), a reader
// thread gives every line to the estimate (whose page model, tile rows and
// knot rows go to the pool ahead of the bands, the tile rows while it
// reads on) and queues each chunk of bands
// on the pool once the field holds the knot rows of its lines, while the
// calling thread writes the chunks before; each band runs its own filter
// over its lines and their halo (BasicFilter::Run) on a copy of the field
// as far as it is known. A chunk holds two thirds of bandsPerChunk bands,
// three are in flight; the paper is measured on the pool meanwhile. When
// the reader thread cannot start, the calling thread reads and writes in
// turns with two chunks (and decodes too when that thread cannot). A
// filter's output line depends only on the source lines within its halo
// and on the field, which is a pure function of the page, so the output is
// the same for every strip height, band height and job count. The paper's
// measure needs the look-ahead band, so the first chunk waits for it; the
// page model often needs only its first third. Memory: the look-ahead band (at most 3 x dpi
// lines) or the estimate's lines ahead, the estimate's copy of the band
// until its page model is made, its tile rows, the filter's window and one
// strip in and out; never the page's height (the field's knots, a few
// bytes per tile, aside); with bands, three chunks of bands in and out,
// a chunk's lines read ahead and the strips decoded ahead as well.
//
// Errors and cancellation as FilterRgbPage (PageFilter.h): kFailed with a
// Failure that names the side (the output or the mask when that writer
// failed, else the input), kCancelled when the flag is seen before a strip
// is read.
//
// Thread safety: runs on the calling thread, its bands on the pool; with
// bands the reader is used by the page's decoding thread alone (by one
// thread at a time when it cannot start), the writers and the progress
// callback by the calling thread alone.
#ifndef FR_PIPELINE_REALIGNPAGE_H
#define FR_PIPELINE_REALIGNPAGE_H

#include <string>

#include "pipeline/PageFilter.h"
#include "realign/Shifts.h"

namespace fr::pipeline {

// `pool` may be null: then, or with bandLines 0, one filter runs over the
// page on the calling thread; else the page is cut into bands of
// bandLines, bandsPerChunk of them at a time on the pool.
Outcome RealignRgbPage(const codecs::PageInfo& info, const PageIo& io, const FilterConfig& config,
                       PageStats* stats, Failure* failure, WorkPool* pool = nullptr);

// The same over a page held in memory (see FilterRgbInMemory): the
// estimate over the whole page, then its bands on the pool all at once.
Outcome RealignRgbInMemory(const unsigned char* in, unsigned char* out, unsigned char* mask,
                           std::uint32_t width, std::uint32_t height, const FilterConfig& config,
                           PageStats* stats, Failure* failure, WorkPool* pool = nullptr);

// The most bytes that RealignRgbPage holds for a page of width x height at
// config.dpi: the look-ahead band, the estimate's planes over it, the
// filter's window and per-column arrays, a strip in and out (and of the
// mask); with bands (bandLines not 0), also the chunk read ahead, the three
// chunks in flight, the strips decoded ahead and the filter of every band that can run at once on
// `workers` threads. From the sizes alone, for the memory budget; `wide`
// for a page of 16-bit samples.
std::uint64_t RealignWorkingSet(std::uint32_t width, std::uint32_t height,
                                const FilterConfig& config, bool mask, bool wide = false,
                                unsigned workers = 1);

// Parses --shift "R:dx,dy;B:dx,dy" (pixels, within +-4, kept to 1/32 px);
// a channel left out is not shifted. False with a message otherwise.
bool ParseShift(const std::string& text, realign::Shifts* shifts, std::string* error);

// The estimate of a page's shifts as the tool prints it, in pixels:
// "R +1.00,+0.50 B -1.00,+0.00", with " (edges R +x B +y)" when the
// horizontal shift grows toward the edges, or "none (no edges to measure)".
std::string DescribeShifts(const realign::Shifts& shifts);

// The shift field as `info --estimate` prints it, in pixels: the tiles
// that gave evidence, then a line each for the top, middle and bottom with
// red's and blue's dx,dy at the left, centre and right:
// "812 tiles; dx,dy in px at the left, centre and right\n"
// "top     R +0.00,+0.31 B ... |  R ... |  R ..." (three such lines);
// "none (no edges to measure)" when no tile gave any. The numbers come from
// PageStats::field (realign::FieldSummary, realign/Field.h).
std::string DescribeField(const realign::FieldSummary& field);

}  // namespace fr::pipeline

#endif  // FR_PIPELINE_REALIGNPAGE_H
