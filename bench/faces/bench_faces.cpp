// The face worker's per-photo work against the inference inside it: 240 photos of 1280 x 960 with
// two faces each, analysed (decode, working and detection images, detector, alignment, recogniser)
// and stored (grouping, person embeddings, the scan row) on 4 threads, each with its own sessions
// and connection, the stores serialised as the worker's are. Every session run is timed where it
// happens, so the program's own work is the analysis time less the inference time plus the store
// time; the time spent queued for the store lock is shown apart and not counted, since the worker
// is one thread and never queues there.
//
// Prints photos per second, the detector's and recogniser's mean run times, the per-photo split,
// and "overhead ratio: R" (overhead / inference time; target at most 0.3).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "indexer/faces/face_runtime.h"
#include "indexer/imaging/jpeg_codec.h"
#include "library/db/open.h"
#include "library/faces/face_store.h"

namespace {

namespace fs = std::filesystem;
using namespace torvel;
using Clock = std::chrono::steady_clock;

// Forwards to a session and adds up the time of its runs.
class TimedSession final : public OnnxSession {
 public:
  explicit TimedSession(std::unique_ptr<OnnxSession> inner) : inner_(std::move(inner)) {}
  const std::vector<OnnxValueInfo>& inputs() const override { return inner_->inputs(); }
  const std::vector<OnnxValueInfo>& outputs() const override { return inner_->outputs(); }
  Result<std::vector<OnnxOutput>> run(const std::string& input, std::span<const float> values,
                                      std::span<const std::int64_t> shape,
                                      const std::vector<std::string>& outputs) override {
    const auto start = Clock::now();
    auto out = inner_->run(input, values, shape, outputs);
    spent += Clock::now() - start;
    runs += 1;
    return out;
  }
  Clock::duration spent{};
  std::uint64_t runs = 0;

 private:
  std::unique_ptr<OnnxSession> inner_;
};

std::vector<std::uint8_t> photo(int i) {
  Rgb8Image image{1280, 960, std::vector<std::uint8_t>(1280 * 960 * 3, 12)};
  auto square = [&](int x, int y, bool red) {
    for (int yy = y; yy < y + 192; ++yy) {
      for (int xx = x; xx < x + 192; ++xx) {
        std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(yy) * 1280 + xx) * 3];
        p[0] = red ? 240 : 40;
        p[1] = 40;
        p[2] = red ? 40 : 240;
      }
    }
  };
  square(64 * (1 + i % 4), 64, true);
  square(64 * (1 + i % 8), 576, false);
  return encode_jpeg(image, 90).value();
}

}  // namespace

int main() {
  constexpr int kPhotos = 240;
  constexpr int kThreads = 4;
  const fs::path dir = fs::temp_directory_path() / ("torvel-bench-faces-" + std::to_string(getpid()));
  fs::create_directories(dir / "photos");
  const fs::path db = dir / "library.db";
  {
    auto conn = open_library_db(db).value();
    (void)conn.execute_batch("INSERT INTO folder(id,path,name,sort_key,managed) VALUES(1,'" +
                             (dir / "photos").string() + "','photos','a',1)");
    for (int i = 0; i < kPhotos; ++i) {
      const std::vector<std::uint8_t> bytes = photo(i);
      const std::string name = "p" + std::to_string(i) + ".jpg";
      std::ofstream(dir / "photos" / name, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      (void)conn.execute_batch("INSERT INTO media(id,folder_id,filename,kind,size,mtime,width,height) VALUES(" +
                               std::to_string(i + 1) + ",1,'" + name + "',0," + std::to_string(bytes.size()) +
                               ",1,1280,960)");
    }
  }
  if (auto loaded = load_onnx_runtime(TORVEL_BENCH_ORT_LIBRARY); !loaded) {
    std::fprintf(stderr, "%s\n", loaded.error().c_str());
    return 1;
  }
  const std::string models = TORVEL_BENCH_FACE_MODELS;
  std::mutex store_lock;
  std::vector<Clock::duration> analyse(kThreads), wait(kThreads), store(kThreads), detect(kThreads),
      embed(kThreads);
  std::vector<std::uint64_t> detect_runs(kThreads), embed_runs(kThreads);
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      FaceRuntime runtime;
      auto detector = std::make_unique<TimedSession>(
          create_onnx_session(models + "/face_detection_yunet_2023mar.onnx", false).value());
      auto embedder = std::make_unique<TimedSession>(
          create_onnx_session(models + "/face_recognition_sface_2021dec.onnx", false).value());
      TimedSession* d = detector.get();
      TimedSession* e = embedder.get();
      runtime.detector = std::move(detector);
      runtime.embedder = std::move(embedder);
      runtime.detector_input_size = std::pair<std::int64_t, std::int64_t>{640, 640};
      auto conn = open_library_db(db).value();
      for (int i = t; i < kPhotos; i += kThreads) {
        const std::string path = (dir / "photos" / ("p" + std::to_string(i) + ".jpg")).string();
        const auto began = Clock::now();
        auto faces = analyze_face_file(path, runtime).value();
        std::vector<StoredFaceInput> stored;
        for (DetectedFace& f : faces) stored.push_back({f.x, f.y, f.w, f.h, std::move(f.embedding)});
        const FacePhoto p{i + 1, path, static_cast<std::int64_t>(fs::file_size(path)), 1000000000};
        const auto queued = Clock::now();
        std::lock_guard<std::mutex> hold(store_lock);
        const auto storing = Clock::now();
        (void)save_face_scan_result(conn, p, stored, 0.525f, 0.555f);
        const auto stored_at = Clock::now();
        analyse[t] += queued - began;
        wait[t] += storing - queued;
        store[t] += stored_at - storing;
      }
      detect[t] = d->spent;
      embed[t] = e->spent;
      detect_runs[t] = d->runs;
      embed_runs[t] = e->runs;
    });
  }
  for (std::thread& th : threads) th.join();
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  double analyse_s = 0, wait_s = 0, store_s = 0, detect_s = 0, embed_s = 0;
  std::uint64_t dr = 0, er = 0;
  for (int t = 0; t < kThreads; ++t) {
    analyse_s += std::chrono::duration<double>(analyse[t]).count();
    wait_s += std::chrono::duration<double>(wait[t]).count();
    store_s += std::chrono::duration<double>(store[t]).count();
    detect_s += std::chrono::duration<double>(detect[t]).count();
    embed_s += std::chrono::duration<double>(embed[t]).count();
    dr += detect_runs[t];
    er += embed_runs[t];
  }
  const double inference = detect_s + embed_s;
  std::printf("photos: %d on %d threads, %.1f photos per second (%.2f s)\n", kPhotos, kThreads, kPhotos / wall,
              wall);
  std::printf("detector run: %.3f ms mean over %llu runs\n", 1000 * detect_s / static_cast<double>(dr),
              static_cast<unsigned long long>(dr));
  std::printf("recogniser run: %.3f ms mean over %llu runs\n", 1000 * embed_s / static_cast<double>(er),
              static_cast<unsigned long long>(er));
  const auto per_photo = [&](double seconds) { return 1000 * seconds / kPhotos; };
  std::printf(
      "per photo: %.3f ms analysis (%.3f ms of it inference), %.3f ms store, %.3f ms queued for the store\n",
      per_photo(analyse_s), per_photo(inference), per_photo(store_s), per_photo(wait_s));
  // The queue for the store lock is not work: the worker has one thread and never waits there.
  std::printf("overhead ratio: %.3f\n", (analyse_s - inference + store_s) / inference);
  fs::remove_all(dir);
  return 0;
}
