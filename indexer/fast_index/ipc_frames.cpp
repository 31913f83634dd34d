// The frame codec.
#include "indexer/fast_index/ipc_frames.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <nlohmann/json.hpp>

#include "library/core/json_writer.h"
#include "library/i18n/i18n.h"

namespace torvel {
namespace {

using nlohmann::json;

// Turns requests and responses into length-prefixed JSON frames on a socket and back. Writing
// serializes the message, checks its size and sends the prefix, then the body. Reading takes the
// prefix, checks it before allocating the body, and hands the body to a streaming parser that
// collects the top-level members, from which the parse functions build the variant. Requests are
// read with plain blocking reads, while responses are read only after wait_pipe_bytes has seen
// enough bytes waiting. Both ends must keep to whole frames, since nothing in the stream marks
// where a new one starts.
std::string system_text(int error) {
  return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

std::string key_text(const char* key) { return translate_message(current_locale(), key); }

// One top-level member of a message: its text when it is a string, its items when it is an
// array of strings.
struct Member {
  // Array is an array in which something other than a string was found; Other covers numbers,
  // booleans, null and objects. Keeping Array apart lets parse_response name the bad element in
  // its error.
  enum class Type { String, StringArray, Array, Other };
  Type type = Type::Other;
  std::string text;
  std::vector<std::string> items;
};
using Members = std::vector<std::pair<std::string, Member>>;

// Reads a body's top-level object member by member without building a document (a paths answer
// holds hundreds of thousands of strings): refuses a repeated top-level member, a value that is not
// an object and non-whitespace after the value, with the JSON reader's text for syntax faults.
class TopLevelReader {
 public:
  Members members;
  // Set before a callback returns false, which stops the parse; parse_object then returns this
  // text.
  std::string error;

  bool null() { return scalar(); }
  bool boolean(bool) { return scalar(); }
  bool number_integer(json::number_integer_t) { return scalar(); }
  bool number_unsigned(json::number_unsigned_t) { return scalar(); }
  bool number_float(json::number_float_t, const std::string&) { return scalar(); }
  bool binary(json::binary_t&) { return scalar(); }
  // Depth 1 is a member's own value and depth 2 an item of its array. Strings deeper down, or
  // inside a nested object, are accepted and dropped, which is how unknown members of any shape
  // are ignored.
  bool string(std::string& s) {
    if (depth_ == 0) return not_an_object();
    if (depth_ == 1) {
      current_->type = Member::Type::String;
      current_->text = std::move(s);
    } else if (depth_ == 2 && current_->type == Member::Type::StringArray) {
      current_->items.push_back(std::move(s));
    }
    return true;
  }
  bool start_object(std::size_t) {
    if (depth_ == 1) current_->type = Member::Type::Other;
    if (depth_ == 2) not_only_strings();
    ++depth_;
    return true;
  }
  bool key(std::string& k) {
    // Keys of nested objects are not members, so they are neither stored nor checked for repeats,
    // and current_ stays on the enclosing member.
    if (depth_ != 1) return true;
    for (const auto& m : members) {
      if (m.first == k) {
        error = "duplicate field `" + k + "`";
        return false;
      }
    }
    members.emplace_back(std::move(k), Member{});
    // The emplace_back may have moved the whole vector, so the pointer is taken anew for each key.
    // An older one is not used again.
    current_ = &members.back().second;
    return true;
  }
  bool end_object() {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) {
    if (depth_ == 0) return not_an_object();
    // An array counts as one of strings until an item proves otherwise, so an empty array is a
    // valid, empty list of paths.
    if (depth_ == 1) current_->type = Member::Type::StringArray;
    if (depth_ == 2) not_only_strings();
    ++depth_;
    return true;
  }
  bool end_array() {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error = e.what();
    return false;
  }

 private:
  bool scalar() {
    if (depth_ == 0) return not_an_object();
    if (depth_ == 1) current_->type = Member::Type::Other;
    if (depth_ == 2) not_only_strings();
    return true;
  }
  // For ["a",1] the "a" is stored first, then the 1 turns the type to Array and drops it; later
  // strings are no longer collected. Values inside a nested object also arrive at depth 2, but
  // there the type is Other and nothing changes.
  void not_only_strings() {
    if (current_->type != Member::Type::StringArray) return;
    current_->type = Member::Type::Array;
    current_->items.clear();
  }
  bool not_an_object() {
    error = "invalid type: expected an object with a \"kind\" member";
    return false;
  }

  // The number of open objects and arrays. As a top-level array is refused, depth 1 is always
  // inside the top-level object, where key() has set current_ before any value arrives.
  int depth_ = 0;
  Member* current_ = nullptr;
};

Result<Members> parse_object(const std::string& body) {
  TopLevelReader reader;
  // The last two arguments refuse anything but whitespace after the value, and refuse comments.
  if (!json::sax_parse(body, &reader, json::input_format_t::json, true, false)) return Err(reader.error);
  return std::move(reader.members);
}

Member* find_member(Members& members, const char* name) {
  for (auto& m : members) {
    if (m.first == name) return &m.second;
  }
  return nullptr;
}

// Moves the text out of the member, so each name may be asked for only once per message.
Result<std::string> string_member(Members& o, const char* name) {
  Member* m = find_member(o, name);
  if (m == nullptr) return Err(std::string("missing field `") + name + "`");
  if (m->type != Member::Type::String)
    return Err(std::string("invalid type: field `") + name + "` is not a string");
  return std::move(m->text);
}

Result<std::string> kind_of(Members& o) { return string_member(o, "kind"); }

// Returns only the 4-byte prefix, not the body. A body of 300 bytes (0x012C) gives 2C 01 00 00.
// The size must already be within the limit, or the cast could cut it.
std::string frame(const std::string& body) {
  std::string out(4, '\0');
  const auto l = static_cast<std::uint32_t>(body.size());
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((l >> (8 * i)) & 0xFF);
  return out;
}

Status<> write_all(int fd, const char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error; without it the default SIGPIPE would
    // end the process. The call may take only part of the data, hence the loop.
    const ssize_t n = ::send(fd, data + done, size - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Err(system_text(errno));
    if (n == 0) return Err(std::string("the socket accepted no bytes"));
    done += static_cast<std::size_t>(n);
  }
  return Ok();
}

Status<> write_frame(int fd, const std::string& body) {
  // Checked before the prefix goes out, so a refused message leaves the stream at a frame boundary
  // and another can still be sent.
  if (body.size() > kIpcFrameLimit) return Err(key_text("fastIndex.ipcResponseTooLarge"));
  const std::string length = frame(body);
  if (auto w = write_all(fd, length.data(), 4); !w) return w;
  return write_all(fd, body.data(), body.size());
}

Status<> read_exact(int fd, char* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, out + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Err(system_text(errno));
    // End of stream is reported as an error even before the first byte, so a peer that closes
    // between two frames gets this text too.
    if (n == 0) return Err(std::string("unexpected end of stream inside a frame (os error 0)"));
    done += static_cast<std::size_t>(n);
  }
  return Ok();
}

Result<std::uint32_t> decode_length(const unsigned char* b) {
  // The top byte is widened to unsigned first, because shifting a value of 0x80 or more by 24 does
  // not fit a signed int. The bytes 2C 01 00 00 give 300.
  const std::uint32_t l = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
  if (l == 0 || l > kIpcFrameLimit) return Err(key_text("fastIndex.ipcFrameInvalid"));
  return l;
}

}  // namespace

std::string serialize_request(const IpcRequest& request) {
  JsonWriter w;
  w.begin_object();
  if (const auto* h = std::get_if<ipc::Hello>(&request)) {
    w.key("kind").value("hello");
    w.key("nonce").value(h->nonce);
    w.key("locale").value(h->locale);
  } else if (const auto* e = std::get_if<ipc::Enumerate>(&request)) {
    w.key("kind").value("enumerate");
    w.key("root").value(e->root);
    w.key("locale").value(e->locale);
  } else {
    w.key("kind").value("stop");
  }
  w.end_object();
  return w.take();
}

std::string serialize_response(const IpcResponse& response) {
  if (const auto* p = std::get_if<ipc::Paths>(&response)) {
    // Hundreds of thousands of paths: one buffer of about the answer's size, filled in place.
    std::size_t size = 32;
    // The 3 stands for two quotes and a comma, and the 32 covers the 27 fixed characters around
    // the list. For "/a" and "/b" this reserves 42 bytes for an answer of 36. Escaped characters
    // can exceed the estimate, and the string then simply grows.
    for (const std::string& path : p->paths) size += path.size() + 3;
    std::string out;
    out.reserve(size);
    out.append(R"({"kind":"paths","paths":[)");
    for (std::size_t i = 0; i < p->paths.size(); ++i) {
      if (i > 0) out.push_back(',');
      append_json_string(out, p->paths[i]);
    }
    out.append("]}");
    return out;
  }
  JsonWriter w;
  w.begin_object();
  if (std::holds_alternative<ipc::Ready>(response)) {
    w.key("kind").value("ready");
  } else {
    w.key("kind").value("error");
    w.key("message").value(std::get<ipc::Error>(response).message);
  }
  w.end_object();
  return w.take();
}

Result<IpcRequest> parse_request(const std::string& body) {
  auto o = parse_object(body);
  if (!o) return Err(o.error());
  auto kind = kind_of(*o);
  if (!kind) return Err(kind.error());
  // Only the members that belong to this kind are looked up, so extra ones pass unnoticed, and the
  // first one missing or of the wrong type decides the error.
  if (*kind == "hello") {
    auto nonce = string_member(*o, "nonce");
    if (!nonce) return Err(nonce.error());
    auto locale = string_member(*o, "locale");
    if (!locale) return Err(locale.error());
    return IpcRequest(ipc::Hello{*nonce, *locale});
  }
  if (*kind == "enumerate") {
    auto root = string_member(*o, "root");
    if (!root) return Err(root.error());
    auto locale = string_member(*o, "locale");
    if (!locale) return Err(locale.error());
    return IpcRequest(ipc::Enumerate{*root, *locale});
  }
  if (*kind == "stop") return IpcRequest(ipc::Stop{});
  return Err("unknown variant `" + *kind + "`, expected one of `hello`, `enumerate`, `stop`");
}

Result<IpcResponse> parse_response(const std::string& body) {
  auto o = parse_object(body);
  if (!o) return Err(o.error());
  auto kind = kind_of(*o);
  if (!kind) return Err(kind.error());
  if (*kind == "ready") return IpcResponse(ipc::Ready{});
  if (*kind == "error") {
    auto message = string_member(*o, "message");
    if (!message) return Err(message.error());
    return IpcResponse(ipc::Error{*message});
  }
  if (*kind == "paths") {
    Member* m = find_member(*o, "paths");
    if (m == nullptr) return Err(std::string("missing field `paths`"));
    if (m->type == Member::Type::Array) {
      return Err(std::string("invalid type: an element of `paths` is not a string"));
    }
    if (m->type != Member::Type::StringArray)
      return Err(std::string("invalid type: field `paths` is not an array"));
    // The strings are moved, not copied, from the parser's list into the answer.
    return IpcResponse(ipc::Paths{std::move(m->items)});
  }
  return Err("unknown variant `" + *kind + "`, expected one of `ready`, `paths`, `error`");
}

Status<> write_ipc_request(int fd, const IpcRequest& request) {
  return write_frame(fd, serialize_request(request));
}
Status<> write_ipc_response(int fd, const IpcResponse& response) {
  return write_frame(fd, serialize_response(response));
}

Result<IpcRequest> read_ipc_request(int fd) {
  unsigned char length[4];
  // Blocks here between requests for as long as the application stays silent; only data, a closed
  // socket or a read error ends the wait.
  if (auto r = read_exact(fd, reinterpret_cast<char*>(length), 4); !r) return Err(r.error());
  auto l = decode_length(length);
  if (!l) return Err(l.error());
  std::string body(*l, '\0');
  if (auto r = read_exact(fd, body.data(), body.size()); !r) return Err(r.error());
  return parse_request(body);
}

Status<> wait_pipe_bytes(int fd, std::uint32_t count, std::chrono::steady_clock::time_point deadline,
                         const WaitAbandoned& abandoned) {
  for (;;) {
    int available = 0;
    if (::ioctl(fd, FIONREAD, &available) != 0) {
      return Err(translate_message(current_locale(), "fastIndex.pipeClosed", {{"error", system_text(errno)}}));
    }
    if (available >= 0 && static_cast<std::uint32_t>(available) >= count) return Ok();
    // Fewer bytes than wanted: a peer that has closed will never send the rest.
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    // A timeout of 0 only samples the state. POLLRDHUP has to be requested, while POLLHUP and
    // POLLERR are reported regardless.
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLRDHUP | POLLERR))) {
      return Err(translate_message(current_locale(), "fastIndex.pipeClosed",
                                   {{"error", "the other end closed the connection (os error 32)"}}));
    }
    if (std::chrono::steady_clock::now() >= deadline) return Err(key_text("fastIndex.helperResponseTimeout"));
    // Calling an empty std::function throws, so the default argument is tested first.
    if (abandoned && abandoned()) return Err(key_text("fastIndex.sessionFinished"));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

Result<IpcResponse> read_ipc_response(int fd, std::chrono::milliseconds limit, const WaitAbandoned& abandoned) {
  // One deadline covers the prefix and the whole body, so a helper that sends slowly cannot extend
  // it with each piece.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  if (auto w = wait_pipe_bytes(fd, 4, deadline, abandoned); !w) return Err(w.error());
  unsigned char length[4];
  if (auto r = read_exact(fd, reinterpret_cast<char*>(length), 4); !r) return Err(r.error());
  auto l = decode_length(length);
  if (!l) return Err(l.error());
  std::string body(*l, '\0');
  std::uint32_t have = 0;
  while (have < *l) {
    // The wait is for small pieces because a socket buffer may not hold a whole large body, and
    // waiting for all of it at once would then end in the timeout. A body of 10000 bytes is read
    // as 4096, 4096 and 1808.
    const std::uint32_t chunk = std::min<std::uint32_t>(4096, *l - have);
    if (auto w = wait_pipe_bytes(fd, chunk, deadline, abandoned); !w) return Err(w.error());
    // The wait has just seen this many bytes queued, so the read does not block.
    if (auto r = read_exact(fd, body.data() + have, chunk); !r) return Err(r.error());
    have += chunk;
  }
  return parse_response(body);
}

}  // namespace torvel
