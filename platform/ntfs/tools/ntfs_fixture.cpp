// Test tooling: fills an NTFS image (made with mkntfs) through libntfs-3g, without mounting it, and
// writes a change journal into it the way Windows lays one out ($Extend\$UsnJrnl with $Max and $J),
// since Linux's drivers keep none. Reads one command a line from standard input:
//   dir PATH | file PATH | files FOLDER PREFIX COUNT EXT | link EXISTING NEWPATH | rm PATH
//   journal ID                  creates the journal (first USN 0, empty $J)
//   journal-id ID               replaces the journal id in $Max (a journal made again)
//   journal-first USN           raises the first USN still held (a journal that wrapped)
//   usn PARENT NAME [HIGH]      appends a change record under folder PARENT (version 3 when HIGH
//                               is given, with that upper half of the parent reference)
//   usnref RECORD NAME          appends a version-2 record whose parent is record number RECORD
//   usn-hole BYTES              lengthens $J by a sparse stretch that holds no records (to the
//                               end of a page)
// PATH is absolute inside the volume, UTF-8. Exits 1 with a message on the first failure.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <sys/types.h>
#include <cstdarg>
#include <cstddef>
#include <ctime>
#include <time.h>

extern "C" {
#include <ntfs-3g/types.h>
#include <ntfs-3g/attrib.h>
#include <ntfs-3g/dir.h>
#include <ntfs-3g/inode.h>
#include <ntfs-3g/unistr.h>
#include <ntfs-3g/endians.h>
#include <ntfs-3g/volume.h>
}
#undef min
#undef max


namespace {

ntfs_volume* vol = nullptr;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "ntfs_fixture: %s: %s\n", what.c_str(), std::strerror(errno));
  if (vol) ntfs_umount(vol, FALSE);
  std::exit(1);
}

std::vector<ntfschar> wide(const std::string& s) {
  ntfschar* out = nullptr;
  const int n = ntfs_mbstoucs(s.c_str(), &out);
  if (n < 0) fail("bad name " + s);
  std::vector<ntfschar> v(out, out + n);
  std::free(out);
  return v;
}

void split(const std::string& path, std::string& parent, std::string& name) {
  const auto slash = path.rfind('/');
  parent = slash == 0 ? "/" : path.substr(0, slash);
  name = path.substr(slash + 1);
}

ntfs_inode* open_path(const std::string& path) {
  ntfs_inode* ni = ntfs_pathname_to_inode(vol, nullptr, path.c_str());
  if (!ni) fail("open " + path);
  return ni;
}

void create(const std::string& path, mode_t type) {
  std::string parent, name;
  split(path, parent, name);
  ntfs_inode* dir = open_path(parent);
  auto w = wide(name);
  ntfs_inode* ni = ntfs_create(dir, 0, w.data(), static_cast<u8>(w.size()), type);
  if (!ni) fail("create " + path);
  ntfs_inode_close(ni);
  ntfs_inode_close(dir);
}

void put_le(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

ntfs_attr* journal_stream(ntfs_inode* ni, const char16_t* name, int len) {
  ntfs_attr* na = ntfs_attr_open(ni, AT_DATA, reinterpret_cast<ntfschar*>(const_cast<char16_t*>(name)), len);
  if (!na) fail("journal stream");
  return na;
}

ntfs_inode* journal_inode() { return open_path("/$Extend/$UsnJrnl"); }

void write_max(std::uint64_t id, std::int64_t first) {
  ntfs_inode* ni = journal_inode();
  ntfs_attr* na = journal_stream(ni, u"$Max", 4);
  std::vector<std::uint8_t> b(32, 0);
  if (ntfs_attr_pread(na, 0, 32, b.data()) != 32) fail("read $Max");
  if (id) put_le(b, 16, id, 8);
  if (first >= 0) put_le(b, 24, static_cast<std::uint64_t>(first), 8);
  if (ntfs_attr_pwrite(na, 0, 32, b.data()) != 32) fail("write $Max");
  ntfs_attr_close(na);
  ntfs_inode_close(ni);
}

void append_usn(std::uint64_t parent_ref, std::uint64_t high, const std::string& name, bool v3) {
  auto w = wide(name);
  const std::size_t name_offset = v3 ? 76 : 60;
  std::size_t length = (name_offset + 2 * w.size() + 7) / 8 * 8;
  std::vector<std::uint8_t> r(length, 0);
  put_le(r, 0, length, 4);
  put_le(r, 4, v3 ? 3 : 2, 2);
  ntfs_inode* ni = journal_inode();
  ntfs_attr* na = journal_stream(ni, u"$J", 2);
  std::int64_t usn = na->data_size;
  // A record never crosses a 4,096-byte page: the rest of the page stays zero.
  if (usn / 4096 != (usn + static_cast<std::int64_t>(length) - 1) / 4096) usn = (usn / 4096 + 1) * 4096;
  if (v3) {
    put_le(r, 8, 1234, 8);
    put_le(r, 24, parent_ref, 8);
    put_le(r, 32, high, 8);
    put_le(r, 40, static_cast<std::uint64_t>(usn), 8);
    put_le(r, 56, 0x100, 4);
    put_le(r, 72, 2 * w.size(), 2);
  } else {
    put_le(r, 8, 1234, 8);
    put_le(r, 16, parent_ref, 8);
    put_le(r, 24, static_cast<std::uint64_t>(usn), 8);
    put_le(r, 40, 0x100, 4);
    put_le(r, 56, 2 * w.size(), 2);
  }
  put_le(r, v3 ? 74 : 58, name_offset, 2);
  for (std::size_t i = 0; i < w.size(); ++i) put_le(r, name_offset + 2 * i, le16_to_cpu(w[i]), 2);
  if (ntfs_attr_pwrite(na, usn, static_cast<s64>(length), r.data()) != static_cast<s64>(length)) fail("write $J");
  ntfs_attr_close(na);
  ntfs_inode_close(ni);
}

std::uint64_t ref_of(const std::string& path) {
  ntfs_inode* ni = open_path(path);
  const std::uint64_t ref = (static_cast<std::uint64_t>(ni->mrec->sequence_number) << 48) | ni->mft_no;
  ntfs_inode_close(ni);
  return ref;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ntfs_fixture IMAGE < commands\n");
    return 2;
  }
  vol = ntfs_mount(argv[1], NTFS_MNT_NONE);
  if (!vol) fail(std::string("mount ") + argv[1]);
  std::string line;
  while (std::getline(std::cin, line)) {
    std::stringstream in(line);
    std::string cmd, a, b, c, d;
    in >> cmd >> a >> b >> c >> d;
    if (cmd.empty()) continue;
    if (cmd == "dir") {
      create(a, S_IFDIR);
    } else if (cmd == "file") {
      create(a, S_IFREG);
    } else if (cmd == "files") {
      ntfs_inode* dir = open_path(a);
      const long count = std::atol(c.c_str());
      for (long i = 0; i < count; ++i) {
        auto w = wide(b + std::to_string(i) + "." + d);
        ntfs_inode* ni = ntfs_create(dir, 0, w.data(), static_cast<u8>(w.size()), S_IFREG);
        if (!ni) fail("create in " + a);
        ntfs_inode_close(ni);
      }
      ntfs_inode_close(dir);
    } else if (cmd == "link") {
      std::string parent, name;
      split(b, parent, name);
      ntfs_inode* ni = open_path(a);
      ntfs_inode* dir = open_path(parent);
      auto w = wide(name);
      if (ntfs_link(ni, dir, w.data(), static_cast<u8>(w.size()))) fail("link " + b);
      ntfs_inode_close(dir);
      ntfs_inode_close(ni);
    } else if (cmd == "rm") {
      std::string parent, name;
      split(a, parent, name);
      ntfs_inode* ni = open_path(a);
      ntfs_inode* dir = open_path(parent);
      auto w = wide(name);
      if (ntfs_delete(vol, a.c_str(), ni, dir, w.data(), static_cast<u8>(w.size()))) fail("rm " + a);
    } else if (cmd == "journal") {
      create("/$Extend/$UsnJrnl", S_IFREG);
      ntfs_inode* ni = journal_inode();
      std::vector<std::uint8_t> max(32, 0);
      put_le(max, 0, 32 << 20, 8);
      put_le(max, 8, 4 << 20, 8);
      put_le(max, 16, std::strtoull(a.c_str(), nullptr, 10), 8);
      if (ntfs_attr_add(ni, AT_DATA, reinterpret_cast<ntfschar*>(const_cast<char16_t*>(u"$Max")), 4, max.data(),
                        32)) {
        fail("add $Max");
      }
      if (ntfs_attr_add(ni, AT_DATA, reinterpret_cast<ntfschar*>(const_cast<char16_t*>(u"$J")), 2, nullptr, 0)) {
        fail("add $J");
      }
      ntfs_inode_close(ni);
    } else if (cmd == "journal-id") {
      write_max(std::strtoull(a.c_str(), nullptr, 10), -1);
    } else if (cmd == "journal-first") {
      write_max(0, std::strtoll(a.c_str(), nullptr, 10));
    } else if (cmd == "usn") {
      append_usn(ref_of(a), c.empty() ? 0 : std::strtoull(c.c_str(), nullptr, 10), b, !c.empty());
    } else if (cmd == "usn-hole") {
      ntfs_inode* ni = journal_inode();
      ntfs_attr* na = journal_stream(ni, u"$J", 2);
      // To a page's end, as the journal pads its pages: the next record starts a page.
      const s64 size = (na->data_size + std::strtoll(a.c_str(), nullptr, 10) + 4095) / 4096 * 4096;
      if (ntfs_attr_truncate(na, size)) fail("lengthen $J");
      ntfs_attr_close(na);
      ntfs_inode_close(ni);
    } else if (cmd == "usnref") {
      append_usn(std::strtoull(a.c_str(), nullptr, 10), 0, b, false);
    } else {
      errno = EINVAL;
      fail("unknown command " + cmd);
    }
  }
  if (ntfs_umount(vol, FALSE)) fail("umount");
  return 0;
}
