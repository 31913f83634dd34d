// load_app_options and save_app_options over a plain SQLite connection of their own.
#include "library/options/options_store.h"

#include <sqlite3.h>

#include <string>

#include <nlohmann/json.hpp>

#include "library/db/db_error.h"
#include "library/options/options_validation.h"

namespace torvel {
namespace {

constexpr int kBusyTimeoutMs = 5000;

// Owns one connection; closed on every return path.
struct Connection {
  sqlite3* db = nullptr;
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    if (db != nullptr) sqlite3_close_v2(db);
  }
  std::string error() const { return db != nullptr ? sqlite3_errmsg(db) : "out of memory"; }
};

struct Statement {
  sqlite3_stmt* stmt = nullptr;
  Statement() = default;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { sqlite3_finalize(stmt); }
};

// The library's SQLite accepts URI file names, so a relative name such as "file:x?mode=memory"
// would be read as a URI. Anchoring relative paths at "./" keeps every path a plain file name.
std::string plain_file_name(const std::filesystem::path& path) {
  std::string name = path.string();
  if (!path.is_absolute()) name = "./" + name;
  return name;
}

Status<> open(Connection& conn, const std::filesystem::path& path, int flags) {
  const int rc = sqlite3_open_v2(plain_file_name(path).c_str(), &conn.db, flags, nullptr);
  if (rc != SQLITE_OK) return Err(conn.error());
  sqlite3_busy_timeout(conn.db, kBusyTimeoutMs);
  return Ok();
}

constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS preferences (\n"
    "  id INTEGER PRIMARY KEY CHECK (id = 1),\n"
    "  json TEXT NOT NULL\n"
    ");";

constexpr const char* kUpsert =
    "INSERT INTO preferences (id, json) VALUES (1, ?1) "
    "ON CONFLICT(id) DO UPDATE SET json = excluded.json";

// The document once held a single pending root per kind; a present plural member wins, and a
// singular one that is not a string is dropped so that the plural member takes its default.
void carry_legacy_roots(nlohmann::json& doc) {
  static constexpr std::pair<const char*, const char*> kPairs[] = {
      {"setup_pending_root", "setup_pending_roots"},
      {"auto_tag_pending_root", "auto_tag_pending_roots"},
  };
  for (const auto& [singular, plural] : kPairs) {
    auto it = doc.find(singular);
    if (it == doc.end()) continue;
    nlohmann::json old = std::move(*it);
    doc.erase(it);
    if (!doc.contains(plural) && old.is_string()) doc[plural] = nlohmann::json::array({old});
  }
}

// Formats groups written before the per-extension switches lack "jpg", "tif", "heic" or "cr2".
// Only the presence of names in the stored object is tested; the values come from the record
// already read, and each group switch is turned on after its value has been handed down to the
// extensions, so that the group no longer hides what the old switch allowed.
void migrate_formats(const nlohmann::json& stored, FormatOptions& f) {
  if (!stored.contains("jpg") && stored.contains("jpeg")) {
    f.jpg = f.jpeg;
    f.jpe = f.jpeg;
  }
  if (!stored.contains("tif")) {
    f.tif = f.tiff_ext = f.tiff;
    f.tiff = true;
  }
  if (!stored.contains("heic")) {
    f.heic = f.heif_ext = f.heif;
    f.heif = true;
  }
  if (!stored.contains("cr2")) {
    f.cr2 = f.cr3 = f.nef = f.arw = f.dng = f.orf = f.rw2 = f.raf = f.raw;
    f.raw = true;
  }
}

void repair_names(UiOptions& ui) {
  if (ui.skin != "blue" && ui.skin != "dark" && ui.skin != "green") ui.skin = "blue";
  const std::string& label = ui.thumbnail_label;
  if (label != "resolution" && label != "filename" && label != "none" && label != "tags") {
    ui.thumbnail_label = "none";
  }
}

}  // namespace

Result<AppOptions> app_options_from_stored_json(std::string_view document) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(document);
  } catch (const nlohmann::json::exception& e) {
    // what() starts with the library's "[json.exception.parse_error.101] " tag; the user gets the
    // sentence after it.
    std::string_view message = e.what();
    if (const auto tag_end = message.find("] "); message.starts_with('[') && tag_end != message.npos) {
      message.remove_prefix(tag_end + 2);
    }
    return Err("stored options are not valid JSON: " + std::string(message));
  }
  if (doc.is_object()) carry_legacy_roots(doc);

  auto options = app_options_from_json(doc);
  if (!options) return Err("stored options do not fit the options record: " + options.error());

  if (doc.is_object()) {
    auto formats = doc.find("formats");
    if (formats != doc.end() && formats->is_object()) migrate_formats(*formats, options->formats);
  }
  repair_names(options->ui);

  if (auto valid = validate_app_options(*options); !valid) return Err(valid.error());
  return options;
}

Result<AppOptions> load_app_options(const std::filesystem::path& path) {
  Connection conn;
  if (auto opened = open(conn, path, SQLITE_OPEN_READONLY); !opened) return Err(opened.error());

  Statement select;
  if (sqlite3_prepare_v2(conn.db, "SELECT json FROM preferences WHERE id = 1", -1, &select.stmt, nullptr) !=
      SQLITE_OK) {
    return Err(conn.error());
  }
  const int rc = sqlite3_step(select.stmt);
  if (rc == SQLITE_DONE) return default_app_options();
  if (rc != SQLITE_ROW) return Err(conn.error());

  // Only a text value is a document; SQLite would quietly turn a number or a blob into text.
  const int type = sqlite3_column_type(select.stmt, 0);
  if (type != SQLITE_TEXT) {
    return Err(std::string("stored options are not text (column type ") +
               (type == SQLITE_NULL   ? "null"
                : type == SQLITE_BLOB ? "blob"
                                      : "number") +
               ")");
  }
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(select.stmt, 0));
  const int bytes = sqlite3_column_bytes(select.stmt, 0);
  std::string document(text != nullptr ? text : "", static_cast<std::size_t>(bytes));
  return app_options_from_stored_json(document);
}

namespace {

// A failed write with SQLite's primary result code, so that the caller can tell a damaged file
// from a busy or read-only one.
struct WriteFailure {
  int code;
  std::string message;
};

tl::expected<void, WriteFailure> write_options_row(const std::filesystem::path& file, const std::string& json) {
  Connection conn;
  auto fail = [&]() {
    const int code = conn.db != nullptr ? (sqlite3_extended_errcode(conn.db) & 0xff) : SQLITE_NOMEM;
    const int full_code = conn.db != nullptr ? sqlite3_extended_errcode(conn.db) : SQLITE_NOMEM;
    return tl::make_unexpected(WriteFailure{code, sqlite_cause_text(full_code).value_or(conn.error())});
  };
  if (sqlite3_open_v2(plain_file_name(file).c_str(), &conn.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                      nullptr) != SQLITE_OK) {
    return fail();
  }
  sqlite3_busy_timeout(conn.db, kBusyTimeoutMs);
  // The table's creation only reads once the table exists, and the upsert writes after it: begun
  // as a writer, so that another process's write makes this one wait instead of fail.
  if (sqlite3_exec(conn.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return fail();

  // From here on every failure, the commit included, ends the transaction so the old row survives.
  auto write = [&]() -> bool {
    if (sqlite3_exec(conn.db, kCreateTable, nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    Statement upsert;  // finalised before the commit
    if (sqlite3_prepare_v2(conn.db, kUpsert, -1, &upsert.stmt, nullptr) != SQLITE_OK) return false;
    if (sqlite3_bind_text(upsert.stmt, 1, json.data(), static_cast<int>(json.size()), SQLITE_TRANSIENT) !=
            SQLITE_OK ||
        sqlite3_step(upsert.stmt) != SQLITE_DONE) {
      return false;
    }
    return true;
  };
  if (!write() || sqlite3_exec(conn.db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    auto failure = fail();
    sqlite3_exec(conn.db, "ROLLBACK", nullptr, nullptr, nullptr);
    return failure;
  }
  return {};
}

}  // namespace

Status<> save_app_options(const std::filesystem::path& library_dir, const AppOptions& options) {
  if (auto valid = validate_app_options(options); !valid) return valid;
  const std::string json = serialize_app_options(options);
  const std::filesystem::path file = library_dir / kOptionsFileName;

  auto written = write_options_row(file, json);
  if (written) return Ok();
  if (written.error().code != SQLITE_NOTADB && written.error().code != SQLITE_CORRUPT) {
    return Err(written.error().message);
  }
  // The file is damaged. Start-up kept it untouched and fell back to the defaults; now that the
  // user saves, a fresh file is written beside it and replaces it, so that saving keeps working.
  const std::filesystem::path fresh = file.string() + ".tmp";
  std::error_code ec;
  std::filesystem::remove(fresh, ec);
  std::filesystem::remove(fresh.string() + "-journal", ec);
  if (auto again = write_options_row(fresh, json); !again) {
    std::filesystem::remove(fresh, ec);
    return Err(again.error().message);
  }
  // A journal left by the damaged file must not be replayed into the new one.
  std::filesystem::remove(file.string() + "-journal", ec);
  std::filesystem::rename(fresh, file, ec);
  if (ec) {
    std::filesystem::remove(fresh, ec);
    return Err("options could not replace the damaged " + file.string() + ": " + ec.message());
  }
  return Ok();
}

}  // namespace torvel
