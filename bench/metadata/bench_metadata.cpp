// Capture metadata of 2,000 JPEG heads held in memory: our reader (read_jpeg_metadata: EXIF fields,
// embedded thumbnail, size) against libexiv2 reading the same fields (orientation, DateTimeOriginal
// or DateTime, GPS, Model, the IFD 1 thumbnail, pixel size) from the same buffers. Prints the ratio
// of the two mean times per pass; the target is at least 5.
#include <benchmark/benchmark.h>
#include <exiv2/exiv2.hpp>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "indexer/metadata/jpeg_metadata.h"
#include "indexer/metadata/tests/fixtures.h"

namespace {

using namespace torvel::testing;

// The lambda runs on the first call only, and later calls return the same vector, so both
// benchmarks parse identical buffers. The first call is slow (2,000 files assembled), so it must
// fall outside a timed loop.
const std::vector<Bytes>& heads() {
  static const std::vector<Bytes> all = [] {
    std::vector<Bytes> out;
    const Bytes thumb = encode_jpeg(160, 120);
    const Bytes body = encode_jpeg(640, 480);
    for (int i = 0; i < 2000; ++i) {
      TiffSpec desc;
      char date[32];
      // Days stop at 28, so each date exists in every month. For i = 61 this gives "2001:02:06
      // 10:01:07".
      std::snprintf(date, sizeof date, "20%02d:%02d:%02d 10:%02d:%02d", i % 30, 1 + i % 12, 1 + i % 28, i % 60,
                    (i * 7) % 60);
      desc.ifd0 = {ascii(0x010F, "Acme"), ascii(0x0110, "Camera " + std::to_string(i % 17)),
                   u16(0x0112, std::uint16_t(1 + i % 8)), ascii(0x0132, date), ascii(0x0131, "Firmware 1.0")};
      desc.exif = {ascii(0x9003, date),
                   ascii(0x9004, date),
                   rationals(0x829A, {{1, 250}}),
                   rationals(0x829D, {{28, 10}}),
                   u16(0x8827, 200),
                   rationals(0x920A, {{50, 1}}),
                   u16(0x9209, 0),
                   ascii(0xA434, "Lens 50")};
      // Each pair is numerator and denominator, in degrees, minutes, seconds: {222, 10} is 22.2
      // seconds and {3012, 100} is 30.12.
      desc.gps = {ascii(1, "N"), rationals(2, {{35, 1}, {std::uint32_t(i % 60), 1}, {222, 10}}), ascii(3, "E"),
                  rationals(4, {{139, 1}, {41, 1}, {3012, 100}})};
      desc.ifd1 = {u16(0x0103, 6)};
      desc.thumbnail = thumb;
      Bytes file = jpeg_with_exif(body, tiff_block(desc));
      // Only a file above 128 KiB is cut, and it loses its tail.
      if (file.size() > 131072) file.resize(131072);
      out.push_back(std::move(file));
    }
    return out;
  }();
  return all;
}

void BM_Torvel(benchmark::State& state) {
  const auto& all = heads();
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (const auto& head : all) {
      // All buffers share one path, so differences between the results come from `head`.
      auto m = torvel::read_jpeg_metadata("/nonexistent/bench.jpg", head);
      if (m) sum += m->width + (m->taken_at ? 1 : 0) + (m->embedded_thumbnail ? m->embedded_thumbnail->size() : 0);
    }
    // Without this the compiler could drop the sum and, with it, work that is meant to be timed.
    benchmark::DoNotOptimize(sum);
  }
  // One iteration reads all heads, so the time shown is per pass while items per second counts
  // single heads.
  state.SetItemsProcessed(state.iterations() * std::int64_t(all.size()));
}

void BM_Exiv2(benchmark::State& state) {
  const auto& all = heads();
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (const auto& head : all) {
      // `exif` below refers into `image`, so the image must outlive every lookup. Opening and
      // parsing both count towards the time.
      auto image = Exiv2::ImageFactory::open(head.data(), long(head.size()));
      image->readMetadata();
      const Exiv2::ExifData& exif = image->exifData();
      // A missing key yields end(), which must not be dereferenced, so each use compares first.
      auto find = [&](const char* key) { return exif.findKey(Exiv2::ExifKey(key)); };
      if (auto o = find("Exif.Image.Orientation"); o != exif.end()) sum += std::uint64_t(o->toLong());
      auto when = find("Exif.Photo.DateTimeOriginal");
      if (when == exif.end()) when = find("Exif.Image.DateTime");
      if (when != exif.end()) sum += when->toString().size();
      // The count guard protects the read of index 2. For i = 1 the latitude is 35 + 1/60 +
      // 22.2/3600, about 35.02, and the cast adds 35.
      for (const char* k : {"Exif.GPSInfo.GPSLatitude", "Exif.GPSInfo.GPSLongitude"})
        if (auto g = find(k); g != exif.end() && g->count() >= 3)
          sum += std::uint64_t(g->toFloat(0) + g->toFloat(1) / 60 + g->toFloat(2) / 3600);
      for (const char* k : {"Exif.GPSInfo.GPSLatitudeRef", "Exif.GPSInfo.GPSLongitudeRef"})
        if (auto g = find(k); g != exif.end()) sum += g->toString().size();
      if (auto m = find("Exif.Image.Model"); m != exif.end()) sum += m->toString().size();
      Exiv2::ExifThumbC thumb(exif);
      sum += thumb.copy().size_;
      sum += std::uint64_t(image->pixelWidth() + image->pixelHeight());
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t(all.size()));
}

// The function names become the benchmark names that main looks up in the reporter's map, so a
// rename must be made in both places.
BENCHMARK(BM_Torvel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Exiv2)->Unit(benchmark::kMillisecond);

// Keeps the mean real time per iteration of each benchmark for the closing ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // The accumulated time is in seconds over all iterations, whatever unit the console shows. The
  // base call is still needed, as it prints the table.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs)
      if (run.iterations > 0) seconds[run.benchmark_name()] = run.real_accumulated_time / double(run.iterations);
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Log output during the loop would add time to the libexiv2 side alone.
  Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
  heads();  // build the buffers before timing
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // operator[] gives 0 for a benchmark that did not run, for instance one filtered out, and then
  // no ratio is printed. Means of 0.012 s and 0.096 s print 8.0x.
  const double ours = reporter.seconds["BM_Torvel"], theirs = reporter.seconds["BM_Exiv2"];
  if (ours > 0 && theirs > 0)
    std::printf("ratio (libexiv2 time / our time) over 2000 heads: %.1fx (target >= 5x)\n", theirs / ours);
  return 0;
}
