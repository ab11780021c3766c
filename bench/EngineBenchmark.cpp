// EngineBenchmark.cpp: the engine's throughput on A4 pages, against the
// plain reference and against a plain copy of the same bytes.
//
// Pages: A4 at 300 DPI (2480 x 3508) and 600 DPI (4960 x 7016), generated
// once per resolution with text strokes that fit it. Every benchmark
// reports megapixels per second ("Mpixel/s"):
//   BM_Engine     the engine fed in the FringeRemoval command's strips,
//   BM_Reference  the plain whole-image reference of the engine's tests,
//   BM_Realign    the realigning mode: its estimate from the top lines,
//                 then the filter over the page, on each of the filter's
//                 kernel paths (second argument: 0 plain, 1 SSE2, 2 AVX2),
//   BM_RealignFilter  the filter alone, given the page's shifts, likewise,
//   BM_RealignFilter16  the same on the page widened to 16-bit samples,
//   BM_RealignFieldFilter  the filter alone over the page's estimated shift
//                 field, as the tool runs it, likewise,
//   BM_RealignField  the shift field's estimate alone on one thread, on
//                 each of its correlation's kernel paths (0 plain, 1 SSE2),
//   BM_Copy       memcpy of the page's bytes, the memory floor.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "engine/CImageFringeRemoval.h"
#include "realign/Estimate.h"
#include "realign/Field.h"
#include "realign/FieldKernels.h"
#include "realign/Filter.h"
#include "realign/FilterKernels.h"
#include "samplegen/SamplePage.h"
#include "testing/CommandStrips.h"
#include "testing/ReferenceFilter.h"

namespace {

const samplegen::SamplePage& a4(unsigned int dpi) {
  static std::map<unsigned int, std::unique_ptr<samplegen::SamplePage>> pages;
  auto& page = pages[dpi];
  if (!page) {
    page =
        std::make_unique<samplegen::SamplePage>(samplegen::makeSamplePage(samplegen::a4Page(dpi)));
  }
  return *page;
}

void reportRate(benchmark::State& state, const samplegen::SamplePage& page) {
  const double pixels = static_cast<double>(page.params.width) * page.params.height;
  state.counters["Mpixel/s"] = benchmark::Counter(
      pixels * static_cast<double>(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

void BM_Engine(benchmark::State& state) {
  const auto& page = a4(static_cast<unsigned int>(state.range(0)));
  std::vector<unsigned char> out(page.pixels.size());
  const auto padding =
      static_cast<unsigned int>(page.stride - 3 * std::size_t{page.params.width} + 1);
  for (auto _ : state) {
    CImageFringeRemoval filter;
    filter.Create(page.params.dpi, padding);
    const unsigned long long written = reference::filterInCommandStrips(
        filter, page.params.width, page.params.height, page.pixels.data(), page.stride, out.data());
    if (written != out.size()) state.SkipWithError("the engine refused the page");
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  reportRate(state, page);
}

void BM_Reference(benchmark::State& state) {
  const auto& page = a4(static_cast<unsigned int>(state.range(0)));
  std::vector<unsigned char> out(page.pixels.size());
  for (auto _ : state) {
    reference::filterImage(page.pixels.data(), out.data(), page.params.width, page.params.height,
                           page.stride, page.params.dpi);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  reportRate(state, page);
}

// The realigning filter's kernel path of a benchmark's second argument (0
// plain, 1 SSE2, 2 AVX2), or an error when this processor lacks it.
bool useFilterPath(benchmark::State& state) {
  const auto path = static_cast<fr::realign::FilterKernelPath>(state.range(1));
  if (!fr::realign::SelectFilterKernelPath(path)) {
    state.SkipWithError("kernel path not available here");
    return false;
  }
  state.SetLabel(fr::realign::ActiveFilterKernels().name);
  return true;
}

void runRealignFilter(const samplegen::SamplePage& page, const fr::realign::Shifts& shifts,
                      std::vector<unsigned char>* out) {
  const unsigned width = page.params.width, height = page.params.height;
  fr::realign::Filter filter(shifts, page.params.dpi, width, height);
  filter.Run(
      0, height, [&](std::uint32_t y) { return page.pixels.data() + y * page.stride; },
      [&](std::uint32_t y, const unsigned char* line, const unsigned char*) {
        std::memcpy(out->data() + y * page.stride, line, std::size_t{width} * 3);
        return true;
      });
}

// The whole mode: the estimate, then the filter.
void BM_Realign(benchmark::State& state) {
  const auto& page = a4(static_cast<unsigned int>(state.range(0)));
  const unsigned width = page.params.width, height = page.params.height, dpi = page.params.dpi;
  std::vector<unsigned char> out(page.pixels.size());
  if (!useFilterPath(state)) return;
  for (auto _ : state) {
    const fr::realign::Shifts shifts = fr::realign::EstimateShifts(
        page.pixels.data(), page.stride, width, fr::realign::LookAheadLines(dpi, height), dpi);
    runRealignFilter(page, shifts, &out);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  fr::realign::ResetFilterKernelPath();
  reportRate(state, page);
}

// The filter alone, given the page's shifts (estimated once, outside the
// timing): the per-pixel work to set beside the rule's.
void BM_RealignFilter(benchmark::State& state) {
  const auto& page = a4(static_cast<unsigned int>(state.range(0)));
  const unsigned width = page.params.width, height = page.params.height, dpi = page.params.dpi;
  std::vector<unsigned char> out(page.pixels.size());
  if (!useFilterPath(state)) return;
  const fr::realign::Shifts shifts = fr::realign::EstimateShifts(
      page.pixels.data(), page.stride, width, fr::realign::LookAheadLines(dpi, height), dpi);
  for (auto _ : state) {
    runRealignFilter(page, shifts, &out);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  fr::realign::ResetFilterKernelPath();
  reportRate(state, page);
}

// The filter alone on the page widened to 16-bit samples (each byte times
// 257), given the shifts of its bytes.
void BM_RealignFilter16(benchmark::State& state) {
  const auto& page = a4(static_cast<unsigned int>(state.range(0)));
  const unsigned width = page.params.width, height = page.params.height, dpi = page.params.dpi;
  const std::size_t samples = std::size_t{width} * 3;
  if (!useFilterPath(state)) return;
  std::vector<std::uint16_t> wide(samples * height), out(samples * height);
  for (unsigned y = 0; y < height; ++y) {
    for (std::size_t k = 0; k < samples; ++k) {
      wide[y * samples + k] = static_cast<std::uint16_t>(page.pixels[y * page.stride + k] * 257);
    }
  }
  const fr::realign::Shifts shifts = fr::realign::EstimateShifts(
      page.pixels.data(), page.stride, width, fr::realign::LookAheadLines(dpi, height), dpi);
  for (auto _ : state) {
    fr::realign::Filter16 filter(shifts, dpi, width, height);
    filter.Run(
        0, height,
        [&](std::uint32_t y) {
          return reinterpret_cast<const unsigned char*>(wide.data() + y * samples);
        },
        [&](std::uint32_t y, const unsigned char* line, const unsigned char*) {
          std::memcpy(out.data() + y * samples, line, samples * sizeof(std::uint16_t));
          return true;
        });
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  fr::realign::ResetFilterKernelPath();
  reportRate(state, page);
}

// The filter alone over the page's shift field, as the tool's realigning
// mode runs it (the field estimated once, outside the timing).
void BM_RealignFieldFilter(benchmark::State& state) {
  const auto& page = a4(static_cast<unsigned int>(state.range(0)));
  const unsigned width = page.params.width, height = page.params.height, dpi = page.params.dpi;
  std::vector<unsigned char> out(page.pixels.size());
  if (!useFilterPath(state)) return;
  fr::realign::FieldEstimator estimator(dpi, width, height);
  for (unsigned y = 0; y < height; ++y) estimator.AddLine(page.pixels.data() + y * page.stride);
  for (auto _ : state) {
    fr::realign::Filter filter(estimator.Field(), estimator.Model(), dpi);
    filter.Run(
        0, height, [&](std::uint32_t y) { return page.pixels.data() + y * page.stride; },
        [&](std::uint32_t y, const unsigned char* line, const unsigned char*) {
          std::memcpy(out.data() + y * page.stride, line, std::size_t{width} * 3);
          return true;
        });
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  fr::realign::ResetFilterKernelPath();
  reportRate(state, page);
}

// The shift field's estimate alone, the lines handed over one by one and
// every tile measured on the calling thread.
void BM_RealignField(benchmark::State& state) {
  const auto& page = a4(static_cast<unsigned int>(state.range(0)));
  const unsigned width = page.params.width, height = page.params.height, dpi = page.params.dpi;
  const auto path = state.range(1) == 0 ? fr::realign::FieldKernelPath::kPlain
                                        : fr::realign::FieldKernelPath::kSse2;
  if (!fr::realign::SelectFieldKernelPath(path)) {
    state.SkipWithError("kernel path not available here");
    return;
  }
  state.SetLabel(fr::realign::ActiveFieldKernels().name);
  for (auto _ : state) {
    fr::realign::FieldEstimator estimator(dpi, width, height);
    for (unsigned y = 0; y < height; ++y) estimator.AddLine(page.pixels.data() + y * page.stride);
    benchmark::DoNotOptimize(estimator.TilesWithEvidence());
  }
  fr::realign::ResetFieldKernelPath();
  reportRate(state, page);
}

void BM_Copy(benchmark::State& state) {
  const auto& page = a4(static_cast<unsigned int>(state.range(0)));
  std::vector<unsigned char> out(page.pixels.size());
  for (auto _ : state) {
    std::memcpy(out.data(), page.pixels.data(), page.pixels.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  reportRate(state, page);
}

}  // namespace

BENCHMARK(BM_Engine)->Arg(300)->Arg(600)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Reference)->Arg(300)->Arg(600)->Unit(benchmark::kMillisecond)->UseRealTime();
// The realigning benchmarks' arguments: the resolution, then the filter's kernel path.
void realignArgs(benchmark::internal::Benchmark* b) {
  for (int dpi : {300, 600}) {
    for (int path : {0, 1, 2}) b->Args({dpi, path});
  }
}
BENCHMARK(BM_Realign)->Apply(realignArgs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RealignFilter)->Apply(realignArgs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RealignFilter16)->Apply(realignArgs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RealignFieldFilter)->Apply(realignArgs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RealignField)
    ->ArgsProduct({{300, 600}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Copy)->Arg(300)->Arg(600)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
