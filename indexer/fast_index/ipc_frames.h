// The frames between the application and its fast-index helper on their socket: a 4-byte
// little-endian body length L (1 to 32 MiB), then L bytes of one compact JSON message. Requests
// (hello, enumerate, stop) go to the helper, responses (ready, paths, error) come back. The
// application never sits in a blocking read: it polls the bytes waiting every 10 ms against one
// 60-second deadline per response.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "library/core/result.h"

namespace torvel {

constexpr std::uint32_t kIpcFrameLimit = 33554432;

namespace ipc {
struct Hello {
  std::string nonce;
  std::string locale;
};
struct Enumerate {
  std::string root;
  std::string locale;
};
struct Stop {};
struct Ready {};
struct Paths {
  std::vector<std::string> paths;
};
struct Error {
  std::string message;
};
}  // namespace ipc

using IpcRequest = std::variant<ipc::Hello, ipc::Enumerate, ipc::Stop>;
using IpcResponse = std::variant<ipc::Ready, ipc::Paths, ipc::Error>;

// The written forms: compact, "kind" first.
std::string serialize_request(const IpcRequest& request);
std::string serialize_response(const IpcResponse& response);
// The accepted forms: exactly one "kind" naming a variant, each defined member once with its type,
// unknown members ignored, only JSON whitespace after the value. The JSON reader's text on error.
Result<IpcRequest> parse_request(const std::string& body);
Result<IpcResponse> parse_response(const std::string& body);

// Writes one frame (length, then body). "fastIndex.ipcResponseTooLarge" for a body over the limit,
// nothing written; the system's text when a write fails or accepts nothing.
Status<> write_ipc_request(int fd, const IpcRequest& request);
Status<> write_ipc_response(int fd, const IpcResponse& response);
// Reads one frame without a deadline (the helper). "fastIndex.ipcFrameInvalid" for a bad length.
Result<IpcRequest> read_ipc_request(int fd);
// Asked at every poll of a wait: true when the waiting side gives up (the program shuts down).
using WaitAbandoned = std::function<bool()>;
// Reads one frame within `limit` (60 s by default) without a blocking read (the application).
Result<IpcResponse> read_ipc_response(int fd, std::chrono::milliseconds limit = std::chrono::seconds(60),
                                      const WaitAbandoned& abandoned = {});
// Returns once `count` bytes wait on the socket; "fastIndex.pipeClosed" when the peer closed it
// with fewer, "fastIndex.helperResponseTimeout" once the deadline passed, "fastIndex.sessionFinished"
// once `abandoned` says so. Bytes already there count even after the deadline.
Status<> wait_pipe_bytes(int fd, std::uint32_t count, std::chrono::steady_clock::time_point deadline,
                         const WaitAbandoned& abandoned = {});

}  // namespace torvel
