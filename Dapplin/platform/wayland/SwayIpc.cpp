/*
 * Speaks sway's IPC protocol over Unix sockets, with one kind of connection for requests and
 * another for events. Both send messages built by frame() and collect received bytes in a buffer
 * that outlives the call, from which unframe() cuts whole messages, so a message may arrive in
 * pieces or several at once. The request side is locked, waits for its answer up to a deadline and
 * connects again after a broken stream. The event side subscribes once while opening and
 * afterwards only takes what has already arrived.
 */
#include "Dapplin/platform/wayland/SwayIpc.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>

#include "Dapplin/platform/ThreadSafety.hpp"

namespace dapplin::sway {
namespace {

constexpr std::string_view kMagic = "i3-ipc";
// Six bytes of magic, then the payload length and the type at four bytes each: 14 in all.
constexpr std::size_t kHeader = kMagic.size() + 8;
// Replies sway sends have the high bit of the type set when they are events.
constexpr std::uint32_t kEventBit = 0x80000000u;

int connectTo(const std::string& path) {
  sockaddr_un address{};
  // A path that exactly fills sun_path is refused too, since the copy below includes the
  // terminating zero.
  if (path.size() >= sizeof address.sun_path) return -1;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Waits for `events` on `fd` until `deadline`; false when the time ran out first.
bool waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{fd, events, 0};
    // Rounded up, so that the last 0.4 ms is one wait of 1 ms and not a run of polls with a
    // timeout of zero.
    const int ready = ::poll(&entry, 1, static_cast<int>(std::ceil(left.count() * 1000)));
    if (ready < 0 && errno == EINTR) continue;
    // A hang-up or socket error also counts as ready; the send or recv that follows reports it.
    return ready > 0;
  }
}

std::string failure(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Implements Ipc over one Unix socket, one exchange at a time. Sway answers in order, so
// a reply that came too late is owed: it is passed over when it does come. A stream left
// in an unknown state (half a request sent, a reply that is no reply) is dropped, and the
// next request connects again.
class SocketIpc final : public Ipc {
 public:
  SocketIpc(std::string path, int fd) : path(std::move(path)), fd(fd) {}
  ~SocketIpc() override {
    if (fd >= 0) ::close(fd);
  }

  Result<std::string, std::string> request(Message type, std::string_view payload) override {
    MutexLock hold(lock);
    if (fd < 0) {
      fd = connectTo(path);
      if (fd < 0) return Unexpected(failure("cannot reach sway again"));
    }
    // One deadline covers both sending the request and waiting for its reply.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(kIpcTimeout));
    const std::string message = frame(type, payload);
    std::size_t sent = 0;
    while (sent < message.size()) {
      if (!waitFor(fd, POLLOUT, deadline)) {
        // With nothing sent the stream is still between messages and can be kept. After part of a
        // message sway would take the next request for the rest of this one.
        if (sent > 0) drop();
        return Unexpected(std::string("sway did not listen"));
      }
      const ssize_t n = ::send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // Worded before drop(), whose close may overwrite errno.
        const std::string why = failure("cannot write to sway");
        drop();
        return Unexpected(why);
      }
      sent += static_cast<std::size_t>(n);
    }
    for (;;) {
      // Tried before reading, because bytes left by an earlier request may already hold a whole
      // message.
      auto taken = unframe(buffer);
      if (!taken) {
        drop();
        return Unexpected(taken.error());
      }
      // Events cannot come on a connection that never subscribed; the first reply not owed
      // to an earlier request is ours.
      if (*taken) {
        if ((*taken)->first & kEventBit) continue;
        // If request A timed out, `owed` is 1 when B is sent: the first reply is A's and brings it
        // to 0, and the second is returned to B.
        if (owed > 0) {
          --owed;
          continue;
        }
        return std::move((*taken)->second);
      }
      if (!waitFor(fd, POLLIN, deadline)) {
        // The connection stays open and any partial reply stays in `buffer`, to be completed and
        // passed over by a later request.
        ++owed;
        return Unexpected(std::string("sway did not answer"));
      }
      char chunk[65536];
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        const std::string why =
            n == 0 ? std::string("sway closed the connection") : failure("cannot read from sway");
        drop();
        return Unexpected(why);
      }
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  // Bytes and owed replies belong to the old connection; carried over to a new one, `owed` would
  // discard good answers.
  void drop() REQUIRES(lock) {
    ::close(fd);
    fd = -1;
    buffer.clear();
    owed = 0;
  }

  Mutex lock;
  const std::string path;
  int fd GUARDED_BY(lock);
  std::string buffer GUARDED_BY(lock);
  int owed GUARDED_BY(lock) = 0;  // replies still to come for requests that gave up
};

}  // namespace

// The length counts the payload alone, and both numbers go out in the machine's own byte order, as
// the protocol has it. An empty payload gives a message of just the header.
std::string frame(Message type, std::string_view payload) {
  std::string message(kMagic);
  const auto length = static_cast<std::uint32_t>(payload.size());
  const auto kind = static_cast<std::uint32_t>(type);
  message.append(reinterpret_cast<const char*>(&length), sizeof length);
  message.append(reinterpret_cast<const char*>(&kind), sizeof kind);
  message.append(payload);
  return message;
}

// Has three outcomes: an error when the bytes cannot begin a message, an empty optional when more
// must arrive, or the type and payload of the first message. Only the last changes `buffer`: with
// a length of 20 and 40 bytes held, 34 are removed and 6 stay for the next call.
Result<std::optional<std::pair<std::uint32_t, std::string>>, std::string> unframe(
    std::string& buffer) {
  using Taken = std::optional<std::pair<std::uint32_t, std::string>>;
  // Compares only as much of the magic as has arrived, so a wrong start is noticed early while
  // "i3-" alone, or an empty buffer, just waits for more.
  const std::size_t known = std::min(buffer.size(), kMagic.size());
  if (buffer.compare(0, known, kMagic.substr(0, known)) != 0) {
    return Unexpected(std::string("sway's reply does not start with i3-ipc"));
  }
  if (buffer.size() < kHeader) return Taken();
  std::uint32_t length = 0;
  std::uint32_t type = 0;
  std::memcpy(&length, buffer.data() + kMagic.size(), sizeof length);
  std::memcpy(&type, buffer.data() + kMagic.size() + 4, sizeof type);
  if (buffer.size() < kHeader + length) return Taken();
  Taken taken(std::in_place, type, buffer.substr(kHeader, length));
  buffer.erase(0, kHeader + length);
  return taken;
}

std::unique_ptr<Ipc> makeSocketIpc(const std::string& path) {
  const int fd = connectTo(path);
  if (fd < 0) return nullptr;
  return std::make_unique<SocketIpc>(path, fd);
}

std::unique_ptr<EventStream> EventStream::open(const std::string& path,
                                               const std::vector<std::string>& events) {
  const int fd = connectTo(path);
  if (fd < 0) return nullptr;
  // From here the stream owns the descriptor, so each early return closes it.
  std::unique_ptr<EventStream> stream(new EventStream(fd));
  nlohmann::json list = events;
  const std::string message = frame(Message::subscribe, list.dump());
  if (::send(fd, message.data(), message.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(message.size())) {
    return nullptr;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  // The subscription's reply comes first and must say success; events may follow it at once
  // and stay for take().
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(kIpcTimeout));
  for (;;) {
    auto taken = unframe(stream->pending);
    if (!taken) return nullptr;
    if (*taken) {
      // Parsing without exceptions yields a discarded value on bad JSON, which is not an object
      // and so is refused below.
      const auto reply = nlohmann::json::parse((*taken)->second, nullptr, false);
      if (!reply.is_object() || reply.value("success", false) != true) return nullptr;
      return stream;
    }
    if (!waitFor(fd, POLLIN, deadline)) return nullptr;
    char chunk[4096];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return nullptr;
    if (n > 0) stream->pending.append(chunk, static_cast<std::size_t>(n));
  }
}

EventStream::~EventStream() { ::close(fd); }

// Reads until the socket is empty without waiting, then cuts out the whole messages. An unfinished
// one stays in `pending` for the next call, and an empty list means only that no whole event has
// come yet.
Result<std::vector<std::pair<std::uint32_t, std::string>>, std::string> EventStream::take() {
  for (;;) {
    char chunk[65536];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) {
      pending.append(chunk, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return Unexpected(std::string("sway closed the connection"));
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
    return Unexpected(failure("cannot read from sway"));
  }
  std::vector<std::pair<std::uint32_t, std::string>> events;
  for (;;) {
    auto taken = unframe(pending);
    if (!taken) return Unexpected(taken.error());
    if (!*taken) break;
    // The event bit is cleared, so type 0x80000003 is handed on as 3.
    events.emplace_back((*taken)->first & ~kEventBit, std::move((*taken)->second));
  }
  return events;
}

}  // namespace dapplin::sway
