// Free names for exported files: "{stem}.{ext}" in the destination folder, else "{stem}-1.{ext}"
// up to "{stem}-9999.{ext}". A name is taken either by creating the file exclusively, or by
// giving a finished temporary the name without ever replacing a file, so two exports running at
// once never choose the same name. The temporary lives in the destination folder and has a name
// the user sees only once it holds the whole file: a process killed midway leaves no partial file
// under a visible name (an unnamed temporary vanishes with it, a named one stays as a hidden file).
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "library/core/result.h"
#include "platform/process/child_process.h"

namespace torvel {

// The source's file name without its last extension; a name whose only "." is its first character
// is kept whole. Pure.
std::string output_stem(const std::filesystem::path& source);

struct ReservedOutput {
  std::filesystem::path path;
  UniqueFd file;  // open for writing, empty
};

// How a candidate name is taken: true when it now names the caller's file, false when the name
// exists already (the next one is tried), an error to stop with. It must never replace a file.
using NameClaim = std::function<Result<bool>(const std::filesystem::path& candidate)>;

// Where a search for a free name starts: the number of the first candidate offered (0 is the
// plain name). A writer of several copies of one source keeps one cursor for all of them, so each
// copy's search starts after the name the copy before it took instead of offering every taken
// name again; past 9999 every search fails at once.
struct NameCursor {
  int next = 0;
  bool exhausted() const { return next > 9999; }
};

// Offers the candidate names in order to `claim` and returns the first it took; after 9999 taken
// names "no free name"; a claim's error is returned as it is. With a cursor the names start at its
// number, and the cursor moves past the name taken (past 9999 when none was free).
Result<std::filesystem::path> claim_free_name(const std::filesystem::path& folder,
                                              const std::filesystem::path& source, const std::string& extension,
                                              const NameClaim& claim, NameCursor* cursor = nullptr);

// Creates the first free name (O_CREAT | O_EXCL, never following a link). A name that exists is
// skipped; any other creation error is returned as the system's text; after 9999 "no free name".
Result<ReservedOutput> free_output_path(const std::filesystem::path& folder, const std::filesystem::path& source,
                                        const std::string& extension);

// Which temporary an export is written into: an unnamed file (O_TMPFILE) where the folder's file
// system has them, else a hidden one; `named` takes the hidden one at once (what a writer that
// must pass a path on needs, and what such a file system gets, so both roads can be exercised).
enum class ExportStaging { unnamed_first, named };

// An export being written. Destroying it removes a named temporary that was not given its name.
class StagedOutput {
 public:
  StagedOutput(UniqueFd fd, std::filesystem::path named) : fd_(std::move(fd)), named_(std::move(named)) {}
  StagedOutput(StagedOutput&& other) noexcept;
  StagedOutput& operator=(StagedOutput&&) = delete;
  ~StagedOutput();

  int fd() const { return fd_.get(); }
  // The hidden temporary's path; empty for an unnamed file.
  const std::filesystem::path& named() const { return named_; }

  // Flushes the file, so that after a crash the name holds the whole file or none, then gives it
  // the first free "{stem}.{extension}" name for `source` in `folder` (claim_free_name), never
  // replacing a file, removes the hidden temporary and closes the file. Answers the name given;
  // fails with the system's text or "no free name", and the temporary is removed then too. Once.
  Result<std::filesystem::path> publish(const std::filesystem::path& folder, const std::filesystem::path& source,
                                        const std::string& extension, NameCursor* cursor = nullptr);

 private:
  Result<bool> link_to(const std::filesystem::path& candidate);

  UniqueFd fd_;
  std::filesystem::path named_;
};

// A new temporary in `folder`, open for writing. A hidden one is named ".export-{pid}-{n}.{suffix}"
// (a writer that picks its format by the name's extension gets it from `suffix`), created
// exclusively without following a link. Fails with the system's text.
Result<StagedOutput> stage_output(const std::filesystem::path& folder, ExportStaging staging,
                                  std::string_view suffix = "tmp");

}  // namespace torvel
