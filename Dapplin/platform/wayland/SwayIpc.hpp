#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Dapplin/platform/Result.hpp"

namespace dapplin::sway {

// The messages of sway's IPC protocol (i3's) that Dapplin sends.
enum class Message : std::uint32_t { runCommand = 0, subscribe = 2, getTree = 4 };

// Requests to sway over its IPC socket (SWAYSOCK): a message, and the reply's JSON text.
// Real: a Unix socket (makeSocketIpc); tests script the replies. Any thread; requests are
// sent one at a time.
class Ipc {
 public:
  Ipc() = default;
  Ipc(const Ipc&) = delete;
  Ipc& operator=(const Ipc&) = delete;
  virtual ~Ipc() = default;

  // Sends `type` with `payload` and waits for its reply, at most kIpcTimeout: the reply's
  // text, or what failed (the socket closed, the wait ended, the reply was malformed). A
  // reply that comes after its wait ended is never taken for a later request's; after a
  // failure that leaves the connection unusable the next request connects again.
  virtual Result<std::string, std::string> request(Message type, std::string_view payload) = 0;
};

// A busy compositor delays a reading, a hung one does not block it: each request gives up
// after this long.
inline constexpr double kIpcTimeout = 0.25;

// A connection to the socket at `path`; absent when it cannot be reached.
std::unique_ptr<Ipc> makeSocketIpc(const std::string& path);

// A connection subscribed to sway's events: its descriptor becomes readable when events
// arrive, and take() hands out those complete so far (type without the event bit, JSON).
// Main thread.
class EventStream {
 public:
  // Subscribes to `events` ("window", "workspace"); absent when sway refused or cannot be
  // reached.
  static std::unique_ptr<EventStream> open(const std::string& path,
                                           const std::vector<std::string>& events);
  ~EventStream();
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;

  int descriptor() const { return fd; }
  // Reads what has arrived without waiting. An error once the socket is closed.
  Result<std::vector<std::pair<std::uint32_t, std::string>>, std::string> take();

 private:
  explicit EventStream(int fd) : fd(fd) {}
  int fd;
  std::string pending;
};

// A message in the protocol's framing: "i3-ipc", the payload's length and the type, both
// in the host's byte order, then the payload.
std::string frame(Message type, std::string_view payload);
// Takes the first complete message off `buffer`: its type and payload; absent while the
// buffer holds none yet. An error when the buffer does not start with the magic string.
Result<std::optional<std::pair<std::uint32_t, std::string>>, std::string> unframe(
    std::string& buffer);

}  // namespace dapplin::sway
