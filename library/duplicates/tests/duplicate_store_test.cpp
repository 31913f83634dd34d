// The duplicate review's reads: a stored kind that does not fit the item's 32 bits fails the read
// of the row instead of wrapping into another kind.
#include "library/duplicates/duplicate_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "library/db/open.h"

namespace torvel {
namespace {

namespace fs = std::filesystem;

TEST(DuplicateStoreTest, AKindBeyondThirtyTwoBitsFailsTheRowRead) {
  const fs::path dir = fs::temp_directory_path() / ("torvel-duplicate-store-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  {
    Connection conn = open_library_db(dir / "library.db").value();
    // Row 1 is ordinary, row 2's kind is 2^32: the listing reads row 1 and then fails.
    ASSERT_TRUE(
        conn.execute_batch("INSERT INTO folder(id,path,name,sort_key,managed) VALUES(1,'/p','p','a',1);"
                           "INSERT INTO media(id,folder_id,filename,kind,size,mtime,width,height) VALUES"
                           "(1,1,'a.jpg',0,10,1,1,1),(2,1,'b.jpg',4294967296,10,1,1,1);"));
    const std::string expected = "out of range integral type conversion attempted";

    auto listing = DuplicateListing::open(conn);
    ASSERT_TRUE(listing);
    auto first = listing->next();
    ASSERT_TRUE(first && *first);
    EXPECT_EQ((*first)->id, 1);
    auto second = listing->next();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().text(), expected);

    auto ordinary = load_current_duplicate_row(conn, 1);
    ASSERT_TRUE(ordinary && *ordinary);
    auto wide = load_current_duplicate_row(conn, 2);
    ASSERT_FALSE(wide);
    EXPECT_EQ(wide.error().text(), expected);
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace torvel
