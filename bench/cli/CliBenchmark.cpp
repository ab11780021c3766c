// CliBenchmark.cpp: the command-line tool's stages on an A4 page at 600 DPI
// (4960 x 7016, the project's sample scan).
//
//   BM_Codecs/<format>        read the page and write it again, no filter:
//                             the floor under an end-to-end run
//   BM_FilterStage/<workers>  the filter alone, page in memory, all bands
//                             queued at once; 1 worker is the sequential
//                             engine run, more run bands of 64 lines
//   BM_StreamedPage/<workers> the tool's streamed page: chunks copied from
//                             memory, filtered in bands, dropped
//
// Both run on a pool worker, as the tool runs a file, so <workers> is the
// number of threads. Scaling of the filter stage:
// time(1) / (workers × time(workers)). BM_FilterStage's CPU column is the
// processor time of all the process's threads, so cpu(1) / cpu(workers)
// shows the work that sharing adds, apart from what a loaded machine gives.
// Run a Release build: build/bin/fr_bench_cli [--benchmark_filter=...]
// bench/cli/run.sh adds the end-to-end runs of the program and their memory.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "codecs/ImageFile.h"
#include "codecs/MemoryImage.h"
#include "engine/CImageFringeRemoval.h"
#include "pipeline/PageFilter.h"
#include "pipeline/WorkPool.h"
#include "samplegen/SamplePage.h"

namespace {

using fr::codecs::MemoryPage;
using fr::codecs::PageInfo;
using fr::codecs::PixelMode;

const MemoryPage& a4Page() {
  static const MemoryPage page = [] {
    const samplegen::SamplePageParams params = samplegen::a4Page(600);
    MemoryPage p;
    p.info.width = params.width;
    p.info.height = params.height;
    p.info.mode = PixelMode::kRgb;
    p.info.resolution = {600.0, 600.0, fr::codecs::ResolutionUnit::kInch};
    p.info.tiffCompression = fr::codecs::kTiffNone;
    p.lines.resize(std::size_t{params.width} * params.height * 3);
    samplegen::renderSamplePage(params, p.lines.data(), std::size_t{params.width} * 3);
    return p;
  }();
  return page;
}

// Takes lines and forgets them.
class NullWriter final : public fr::codecs::ImageWriter {
 public:
  bool MultiPage() const override { return true; }
  bool StartPage(const PageInfo&, std::string* note, std::string*) override {
    note->clear();
    return true;
  }
  bool WriteLines(const unsigned char* lines, std::uint32_t, std::string*) override {
    benchmark::DoNotOptimize(lines);
    return true;
  }
  bool FinishPage(std::string*) override { return true; }
  bool Finish(std::string*) override { return true; }
};

std::filesystem::path scratch(const char* name) {
  return std::filesystem::temp_directory_path() / (std::string("fr_bench_cli_") + name);
}

// Writes the page in `format` to `path` in strips, as the tool does.
bool writePage(const MemoryPage& page, fr::codecs::FileFormat format, const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "w+b");
  if (file == nullptr) return false;
  auto writer = fr::codecs::NewImageWriter(format, file, fr::codecs::WriteOptions());
  std::string note;
  std::string error;
  bool ok = writer->StartPage(page.info, &note, &error);
  const std::size_t line = std::size_t{page.info.width} * 3;
  for (std::uint32_t y = 0; ok && y < page.info.height; y += 16) {
    const std::uint32_t n = std::min<std::uint32_t>(16, page.info.height - y);
    ok = writer->WriteLines(page.lines.data() + y * line, n, &error);
  }
  ok = ok && writer->FinishPage(&error) && writer->Finish(&error);
  return std::fclose(file) == 0 && ok;
}

void BM_Codecs(benchmark::State& state, fr::codecs::FileFormat format, const char* name) {
  const std::string in = scratch(name).string() + ".in";
  const std::string out = scratch(name).string() + ".out";
  if (!writePage(a4Page(), format, in)) {
    state.SkipWithError("cannot write the input page");
    return;
  }
  std::vector<unsigned char> lines(std::size_t{a4Page().info.width} * 3 * 16);
  for (auto _ : state) {
    std::string error;
    auto reader = fr::codecs::OpenImage(in, &error);
    PageInfo info;
    if (reader == nullptr || !reader->StartPage(0, &info, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    std::FILE* file = std::fopen(out.c_str(), "w+b");
    auto writer = fr::codecs::NewImageWriter(format, file, fr::codecs::WriteOptions());
    std::string note;
    bool ok = writer->StartPage(info, &note, &error);
    for (std::uint32_t y = 0; ok && y < info.height; y += 16) {
      const std::uint32_t n = std::min<std::uint32_t>(16, info.height - y);
      ok =
          reader->ReadLines(lines.data(), n, &error) && writer->WriteLines(lines.data(), n, &error);
    }
    if (ok) writer->SetPageTrailer(reader->PageTrailer(&note));
    ok = ok && writer->FinishPage(&error) && writer->Finish(&error);
    ok = std::fclose(file) == 0 && ok;
    if (!ok) {
      state.SkipWithError(error.c_str());
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t{a4Page().info.width} *
                          a4Page().info.height);
  std::filesystem::remove(in);
  std::filesystem::remove(out);
}

// The filter alone: the page in memory, all bands queued at once.
void BM_FilterStage(benchmark::State& state) {
  const unsigned workers = static_cast<unsigned>(state.range(0));
  const MemoryPage& page = a4Page();
  fr::pipeline::WorkPool pool(workers);
  fr::pipeline::FilterConfig config;
  config.dpi = 600;
  config.bandLines = workers > 1 ? 64 : 0;
  std::vector<unsigned char> out(page.lines.size());
  for (auto _ : state) {
    fr::pipeline::PageStats stats;
    fr::pipeline::Failure failure;
    fr::pipeline::Outcome outcome = fr::pipeline::Outcome::kFailed;
    // On a worker, as the tool runs a file: `workers` threads in all.
    pool.Post([&] {
      outcome =
          fr::pipeline::FilterRgbInMemory(page.lines.data(), out.data(), nullptr, page.info.width,
                                          page.info.height, config, &pool, &stats, &failure);
    });
    pool.WaitJobs();
    if (outcome != fr::pipeline::Outcome::kDone) {
      state.SkipWithError(failure.reason.c_str());
      return;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t{page.info.width} * page.info.height);
}

// The streamed page as the tool runs it: lines read in chunks from a reader
// (here a copy from memory), filtered in bands, written (here dropped).
void BM_StreamedPage(benchmark::State& state) {
  const unsigned workers = static_cast<unsigned>(state.range(0));
  const MemoryPage& page = a4Page();
  fr::pipeline::WorkPool pool(workers);
  fr::pipeline::FilterConfig config;
  config.dpi = 600;
  config.bandLines = workers > 1 ? 64 : 0;
  config.bandsPerChunk = workers;
  fr::codecs::MemoryReader reader({page});  // StartPage rewinds it
  for (auto _ : state) {
    NullWriter writer;
    PageInfo info;
    std::string error;
    reader.StartPage(0, &info, &error);
    fr::pipeline::PageIo io;
    io.reader = &reader;
    io.writer = &writer;
    fr::pipeline::PageStats stats;
    fr::pipeline::Failure failure;
    fr::pipeline::Outcome outcome = fr::pipeline::Outcome::kFailed;
    pool.Post(
        [&] { outcome = fr::pipeline::FilterRgbPage(info, io, config, &pool, &stats, &failure); });
    pool.WaitJobs();
    if (outcome != fr::pipeline::Outcome::kDone) {
      state.SkipWithError(failure.reason.c_str());
      return;
    }
    benchmark::DoNotOptimize(stats.pixelsCorrected);
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t{page.info.width} * page.info.height);
}

void workerCounts(benchmark::internal::Benchmark* b) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned n : {1u, 2u, 4u, 8u}) {
    if (n < cores) b->Arg(n);
  }
  b->Arg(cores);
}

BENCHMARK_CAPTURE(BM_Codecs, tiff_uncompressed, fr::codecs::FileFormat::kTiff, "tiff")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Codecs, png, fr::codecs::FileFormat::kPng, "png")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_FilterStage)
    ->Apply(workerCounts)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_StreamedPage)->Apply(workerCounts)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The engine's logger is built by the first Create; do it before threads.
  CImageFringeRemoval engine;
  engine.Create(600, 1);
  a4Page();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
