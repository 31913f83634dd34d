// Writes the `grid` reply of a generated library to a file, through the back end's own record
// and reply encoders, for the page benchmark to serve. The library mixes what a camera roll
// holds: landscape and portrait photos, squares, a panorama now and then, videos, ratings,
// quarter turns and saved crops. Fixed seed, so every run serves the same bytes.
//   grid_reply_file OUT [FOLDERS [PER_FOLDER]]   (default 10000 folders of 100 items)
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "library/catalog/grid_reply.h"
#include "library/catalog/listing.h"

namespace torvel {
namespace {

GridRow generated_row(std::mt19937_64& rng, std::int64_t id, std::int64_t folder) {
  GridRow row;
  row.id = id;
  row.folder_id = folder;
  row.color = static_cast<std::uint32_t>(rng() % 0x1000000);
  const unsigned pick = static_cast<unsigned>(rng() % 200);
  if (pick < 20) {
    row.kind = 1;
    row.width = 1920;
    row.height = 1080;
  } else if (pick < 21) {
    row.width = 12000;
    row.height = 2000;
  } else if (pick < 70) {
    row.width = 4000;
    row.height = 6000;
  } else if (pick < 85) {
    row.width = 3000;
    row.height = 3000;
  } else {
    row.width = 6000;
    row.height = 4000;
  }
  if (rng() % 20 == 0) {
    row.rating = static_cast<std::uint8_t>(1 + rng() % 5);
    row.star = true;
  }
  if (row.kind == 0 && rng() % 50 == 0) row.rotate = 90;
  if (row.kind == 0 && rng() % 100 == 0) row.edit = R"({"crop":[0.1,0.1,0.9,0.7]})";
  return row;
}

}  // namespace
}  // namespace torvel

int main(int argc, char** argv) {
  using namespace torvel;
  if (argc < 2) {
    std::fprintf(stderr, "usage: grid_reply_file OUT [FOLDERS [PER_FOLDER]]\n");
    return 2;
  }
  const long folders = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 10000;
  const long per_folder = argc > 3 ? std::strtol(argv[3], nullptr, 10) : 100;
  if (folders < 0 || per_folder < 0) {
    std::fprintf(stderr, "grid_reply_file: counts must not be negative\n");
    return 2;
  }
  std::mt19937_64 rng(42);
  std::vector<Folder> groups;
  std::vector<std::uint8_t> records;
  // Room for the header in front, so the encoder writes the reply into this one buffer.
  records.reserve(static_cast<std::size_t>(folders * per_folder) * kGridRecordBytes +
                  static_cast<std::size_t>(folders) * 96 + 64);
  std::int64_t id = 0;
  for (long f = 1; f <= folders; ++f) {
    const std::int64_t taken = (1100000000LL + f * 86400LL * 3) * 1000;
    groups.push_back(
        Folder{f, std::to_string(2005 + f % 19) + "-" + std::to_string(1 + f % 12) + " trip " + std::to_string(f),
               static_cast<std::uint32_t>(per_folder), taken});
    for (long i = 0; i < per_folder; ++i) append_grid_record(records, generated_row(rng, ++id, f));
  }
  const std::vector<std::uint8_t> reply = encode_grid_reply(groups, std::move(records));
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(reply.data()), static_cast<std::streamsize>(reply.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "grid_reply_file: cannot write %s\n", argv[1]);
    return 1;
  }
  std::printf("%s: %lld items in %ld folders, %zu bytes\n", argv[1], static_cast<long long>(id), folders,
              reply.size());
  return 0;
}
