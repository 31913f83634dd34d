// The sweep of the socket folder at start: a session socket whose program has ended goes, and a
// socket still bound, a file that is not a socket and a socket of another name stay.
#include "indexer/fast_index/stale_sockets.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "indexer/fast_index/helper_channel.h"

namespace torvel {
namespace {

namespace fs = std::filesystem;

// A socket bound at `path`; closed again unless `keep`, which leaves the file as a killed
// program leaves it. Answers the descriptor of a kept one, else -1.
int bind_socket(const std::string& path, bool keep) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
  EXPECT_EQ(::listen(fd, 1), 0);
  if (keep) return fd;
  ::close(fd);
  return -1;
}

TEST(StaleSockets, OnlySessionSocketsNoProgramHoldsAreRemoved) {
  auto dir = fast_index_socket_dir(::geteuid(), true);
  ASSERT_TRUE(dir) << dir.error();
  // Names unique to this run: the program's own tests sweep the same folder.
  char unique[17];
  std::snprintf(unique, sizeof unique, "%016llx", static_cast<unsigned long long>(::getpid()) * 7919u + 0xabc);
  const std::string base = *dir + "/";
  const std::string stale = base + fast_index_socket_name(std::string(unique) + "0000000000000001");
  const std::string live = base + fast_index_socket_name(std::string(unique) + "0000000000000002");
  const std::string plain = base + fast_index_socket_name(std::string(unique) + "0000000000000003");
  const std::string other = base + "lumora-fast-index-" + unique;  // not a session's name
  for (const std::string& path : {stale, live, plain, other}) fs::remove(path);
  bind_socket(stale, false);
  const int held = bind_socket(live, true);
  std::ofstream(plain) << "not a socket";
  bind_socket(other, false);

  const std::vector<std::string> removed = remove_stale_fast_index_sockets(::geteuid());
  EXPECT_NE(std::find(removed.begin(), removed.end(), stale), removed.end());
  EXPECT_FALSE(fs::exists(fs::symlink_status(stale)));
  for (const std::string& path : {live, plain, other}) {
    EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << path;
    EXPECT_EQ(std::find(removed.begin(), removed.end(), path), removed.end()) << path;
  }
  ::close(held);
  for (const std::string& path : {live, plain, other}) fs::remove(path);
}

}  // namespace
}  // namespace torvel
