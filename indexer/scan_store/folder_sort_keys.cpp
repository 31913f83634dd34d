// The sort keys of the folders below one root. The folders are found through the index of
// folder.path as a range of path texts: "R/" up to, not including, "R0" ('0' follows '/'), which
// is exactly the texts that begin with "R/" under the byte order of the column.
#include "indexer/scan_store/folder_sort_keys.h"

#include <string>

#include "library/core/path_text.h"

namespace torvel {
namespace {

constexpr const char* kUnderRoot = "(path = ?1 OR (path >= ?2 AND path < ?3))";

const std::string kRefreshSql =
    std::string(
        "UPDATE folder SET sort_key = printf('%020d', 9000000000000000 -\n"
        "             IFNULL((SELECT MIN(taken_at) FROM media WHERE folder_id = folder.id), 0))\n"
        "  WHERE ") +
    kUnderRoot +
    " AND sort_key IS NOT printf('%020d', 9000000000000000 -\n"
    "             IFNULL((SELECT MIN(taken_at) FROM media WHERE folder_id = folder.id), 0))";
const std::string kDeleteEmptySql = std::string("DELETE FROM folder WHERE ") + kUnderRoot +
                                    " AND NOT EXISTS (SELECT 1 FROM media WHERE folder_id = folder.id)";

Status<DbError> run_under(Connection& conn, const std::string& sql, const std::string& text,
                          const std::string& from, const std::string& to) {
  auto statement = conn.prepare_cached(sql);
  if (!statement) return Err(std::move(statement.error()));
  if (auto b = statement->bind_text(1, text); !b) return b;
  if (auto b = statement->bind_text(2, from); !b) return b;
  if (auto b = statement->bind_text(3, to); !b) return b;
  return statement->run();
}

}  // namespace

Status<DbError> refresh_folder_sort_keys_under(Connection& conn, const std::filesystem::path& root) {
  std::string trimmed = path_text(root);
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
  const std::string text = trimmed.empty() ? std::string("/") : trimmed;
  if (auto s = run_under(conn, kRefreshSql, text, trimmed + '/', trimmed + '0'); !s) return s;
  return run_under(conn, kDeleteEmptySql, text, trimmed + '/', trimmed + '0');
}

}  // namespace torvel
