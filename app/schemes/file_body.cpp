// The file body source of the media scheme (file_body.h).
#include "app/schemes/file_body.h"

#include <span>
#include <string>
#include <utility>

#include "indexer/io_budget/io_permit.h"

namespace torvel {
namespace {

// Reads one stretch of the file front to back. next_ and left_ move together, so their sum stays
// at the end of the stretch, while size_ keeps the full length for size() as left_ shrinks.
class FileBodySource final : public BodySource {
 public:
  FileBodySource(ReadOnlyFile file, std::filesystem::path path, std::uint64_t offset, std::uint64_t length)
      : file_(std::move(file)), path_(std::move(path)), next_(offset), left_(length), size_(length) {}

  std::uint64_t size() const override { return size_; }

  tl::expected<std::size_t, std::string> read(std::uint8_t* dest, std::size_t capacity) override {
    // Returning 0 marks the end of the body, and no permit is taken for it.
    if (left_ == 0 || capacity == 0) return 0;
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, left_));
    IoPermit permit = acquire_io_permit(path_, IoClass::Interactive);
    auto got = file_.read_at(next_, std::span<std::uint8_t>(dest, want));
    if (!got) return tl::make_unexpected(got.error().text());
    // Bytes are still owed at this point, so an empty read means the file shrank. Returning 0
    // would look like a normal end of a body shorter than size() announced.
    if (*got == 0)
      return tl::make_unexpected("the file ended " + std::to_string(left_) + " bytes early: " + path_.string());
    // A short read is fine: the position advances by what arrived, and the next call asks for the
    // rest.
    next_ += *got;
    left_ -= *got;
    return *got;
  }

 private:
  ReadOnlyFile file_;
  std::filesystem::path path_;
  std::uint64_t next_;
  std::uint64_t left_;
  std::uint64_t size_;
};

}  // namespace

Result<FileRange> open_file_range(const std::filesystem::path& path, std::optional<std::string_view> range) {
  auto file = ReadOnlyFile::open(path);
  if (!file) return Err(file.error().text());
  auto total = file->size();
  if (!total) return Err(total.error().text());
  FileRange out;
  out.total = *total;
  // The size must be known first, since suffix and open ranges are worked out from it.
  out.range = choose_byte_range(range, *total);
  switch (out.range.kind) {
    case ByteRange::Kind::Unsatisfiable: return out;
    case ByteRange::Kind::Whole:
      out.body = std::make_shared<FileBodySource>(std::move(*file), path, 0, *total);
      return out;
    case ByteRange::Kind::Partial:
      // Both ends are included, hence the 1: bytes 700 to 999 are 300 bytes.
      out.body = std::make_shared<FileBodySource>(std::move(*file), path, out.range.first,
                                                  out.range.last + 1 - out.range.first);
      return out;
  }
  return out;
}

}  // namespace torvel
