#include "Dapplin/platform/posix/InotifyFileEvents.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>
#include <thread>
#include <vector>

#include "Dapplin/platform/posix/InotifyRecords.hpp"
#include "Dapplin/platform/posix/InotifyWatchTree.hpp"

namespace dapplin {

struct InotifyFileEvents::Said {
  std::atomic<bool> budget{false};       // the budget message, to standard error
  std::atomic<bool> cannotWatch{false};  // a stream that cannot start, to standard error
};

namespace {

using SteadyClock = std::chrono::steady_clock;

// The share of the user's inotify watches one stream takes: a quarter, leaving the rest to
// the other programs that watch files (editors, file managers, indexers, build tools).
constexpr long long kWatchShare = 4;
constexpr std::size_t kFallbackWatchBudget = 8192 / kWatchShare;
// One read takes at most this much; the reader checks its batch deadline between reads, so
// a flood of records cannot hold a batch back.
constexpr std::size_t kReadBuffer = 64 * 1024;
constexpr const char* kBudgetMessage =
    "Dapplin watches only part of the folders it shows for changes: they hold more folders "
    "than its share of the system's inotify watches (fs.inotify.max_user_watches). The "
    "folders left unwatched are measured again from time to time instead.";

// What failed and errno's text, naming the per-user limit that a full table points to.
std::string failure(const std::string& what) {
  const int error = errno;
  std::string text = what + ": " + std::strerror(error);
  if (error == EMFILE) text += " (fs.inotify.max_user_instances or the open-file limit)";
  if (error == ENOSPC) text += " (fs.inotify.max_user_watches)";
  return text;
}

// A file descriptor closed when it goes away.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(); }
  void reset(int next = -1) {
    if (fd >= 0) ::close(fd);
    fd = next;
  }
  int get() const { return fd; }
  bool valid() const { return fd >= 0; }

 private:
  int fd = -1;
};

// What the posted batches share with the stream: a stopped stream clears `delivering` on
// the main thread, where the batches run, so none reaches the handler afterwards.
struct Delivery {
  explicit Delivery(FileEventHandler handler) : handler(std::move(handler)) {}
  std::atomic<bool> delivering{true};
  const FileEventHandler handler;
};

// Implements FileEventStream with one inotify descriptor, whose watches an InotifyWatchTree
// keeps, and a reader thread that owns the tree once started and gathers its events into
// batches for the main queue.
class InotifyStream final : public FileEventStream, private InotifyWatchTree::Sink {
 public:
  InotifyStream(MainQueue& main, std::shared_ptr<InotifyFileEvents::Said> said,
                const FileEventStreamSettings& settings, FileEventHandler handler,
                const InotifyFileEvents::Options& options, std::size_t budget)
      : main(main),
        said(std::move(said)),
        latency(options.latency.value_or(settings.latency)),
        setUpFinished(options.setUpFinished),
        delivery(std::make_shared<Delivery>(std::move(handler))),
        tree(settings.paths, settings.flags & FileEventStreamFlag::WatchRoot,
             settings.flags & FileEventStreamFlag::IgnoreSelf ? options.ownFile : std::nullopt,
             budget, stopping, options.entryListed, options.changeClock, *this) {}

  ~InotifyStream() override { stop(); }

  bool start() override {
    if (started) return false;
    started = true;
    inotify.reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!inotify.valid()) return cannotStart(failure("no inotify instance"));
    wake.reset(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!wake.valid()) return cannotStart(failure("no event descriptor"));
    tree.open(inotify.get());

    // The roots and the folders on the way to them are watched here, so that events can
    // flow when start returns; the walk below the roots happens on the reader thread.
    tree.beginSetUp();
    tree.watchPaths();
    if (tree.watchCount() == 0) return cannotStart("no inotify watch could be added");

    try {
      reader = std::thread([this] { run(); });
    } catch (const std::system_error& error) {
      return cannotStart(std::string("no reader thread: ") + error.what());
    }
    return true;
  }

  void stop() override {
    delivery->delivering.store(false);
    if (reader.joinable()) {
      stopping.store(true);
      const std::uint64_t one = 1;
      (void)!::write(wake.get(), &one, sizeof one);
      reader.join();
    }
    release();
  }

 private:
  // A stream that cannot start is retried by its user at the next change of folders; the
  // first failure goes to standard error, the system log keeps its one message.
  bool cannotStart(const std::string& reason) {
    release();
    if (!said->cannotWatch.exchange(true)) {
      std::fprintf(stderr, "Dapplin cannot watch folders for changes: %s\n", reason.c_str());
    }
    return false;
  }

  // Closing the descriptor drops every watch it holds at once.
  bool release() {
    tree.close();
    inotify.reset();
    wake.reset();
    return false;
  }

  void run() {
    walk();
    std::vector<std::uint8_t> buffer(kReadBuffer);
    while (!stopping.load()) {
      std::array<pollfd, 2> polled{pollfd{inotify.get(), POLLIN, 0}, pollfd{wake.get(), POLLIN, 0}};
      if (::poll(polled.data(), polled.size(), timeoutMillis()) < 0 && errno != EINTR) break;
      if (stopping.load()) break;
      if (polled[0].revents & POLLIN) readRecords(buffer);
      if (tree.setUpNeeded()) setUpAgain(buffer);
      if (!batch.flags.empty() && SteadyClock::now() >= deadline) flush();
    }
  }

  // Reads and handles what one read gives; the bytes read, 0 when nothing was there.
  std::size_t readRecords(std::vector<std::uint8_t>& buffer) {
    const ssize_t got = ::read(inotify.get(), buffer.data(), buffer.size());
    if (got <= 0) return 0;
    const auto parsed =
        parseInotifyRecords(std::span(buffer.data(), static_cast<std::size_t>(got)));
    for (const auto& record : parsed.records) tree.handle(record);
    tree.settleMove();
    return static_cast<std::size_t>(got);
  }

  int timeoutMillis() const {
    if (batch.flags.empty()) return -1;
    const auto left = std::chrono::duration<double, std::milli>(deadline - SteadyClock::now());
    return static_cast<int>(std::clamp(std::ceil(left.count()), 0.0, 1.0e9));
  }

  // The tree's walk, after which what changed during the set-up leaves now rather than at
  // the batch's deadline.
  void walk() {
    if (!tree.walk()) return;
    if (!batch.flags.empty()) flush();
    if (setUpFinished && !stopping.load()) setUpFinished(tree.watchCount());
  }

  // Sets every watch up again: a root's path may lead to another folder now, and after an
  // overflow folders made meanwhile have no watch. Records already queued are handled
  // first; those arriving while the old watches go are dropped, and the walk's change times
  // stand in for them.
  void setUpAgain(std::vector<std::uint8_t>& buffer) {
    tree.beginSetUp();
    int queued = 0;
    if (::ioctl(inotify.get(), FIONREAD, &queued) != 0) queued = 0;
    for (std::size_t drained = 0; drained < static_cast<std::size_t>(queued);) {
      const std::size_t got = readRecords(buffer);
      if (got == 0) break;
      drained += got;
    }
    tree.unwatchAll();
    tree.watchPaths();
    walk();
  }

  void add(const std::string& path, FileEventFlags flags) override {
    if (batch.flags.empty()) {
      deadline = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                          std::chrono::duration<double>(latency));
      batch.paths.emplace();
    } else if (batch.flags.back() == flags && batch.paths->back() == path) {
      return;  // a write followed by more writes to the same file says nothing new
    }
    batch.flags.push_back(flags);
    batch.paths->push_back(path);
  }

  // A large tree moved in takes a while: the batch gathered so far still leaves on time.
  void flushIfDue() override {
    if (!batch.flags.empty() && SteadyClock::now() >= deadline) flush();
  }

  void flush() {
    main.async([delivery = delivery, batch = std::move(batch)] {
      if (delivery->delivering.load()) delivery->handler(batch);
    });
    batch = FileEventBatch{};
  }

  void budgetReached() override {
    if (!said->budget.exchange(true)) std::fprintf(stderr, "%s\n", kBudgetMessage);
  }

  MainQueue& main;
  const std::shared_ptr<InotifyFileEvents::Said> said;
  const double latency;
  const std::function<void(std::size_t)> setUpFinished;
  const std::shared_ptr<Delivery> delivery;

  bool started = false;
  Descriptor inotify;
  Descriptor wake;
  std::thread reader;
  std::atomic<bool> stopping{false};
  // Filled by start() before the reader exists, then the reader's alone until it is joined.
  InotifyWatchTree tree;
  FileEventBatch batch;
  SteadyClock::time_point deadline;
};

}  // namespace

InotifyFileEvents::InotifyFileEvents(MainQueue& main, Options options)
    : main(main), options(std::move(options)), said(std::make_shared<Said>()) {}

std::unique_ptr<FileEventStream> InotifyFileEvents::create(const FileEventStreamSettings& settings,
                                                           FileEventHandler handler) {
  if (settings.sinceWhen != kFileEventIdSinceNow || settings.paths.empty()) return nullptr;
  const std::size_t budget = options.watchBudget.value_or(systemWatchBudget());
  return std::make_unique<InotifyStream>(main, said, settings, std::move(handler), options, budget);
}

std::size_t InotifyFileEvents::systemWatchBudget() {
  std::ifstream limits("/proc/sys/fs/inotify/max_user_watches");
  long long maximum = 0;
  if (!(limits >> maximum) || maximum <= 0) return kFallbackWatchBudget;
  return static_cast<std::size_t>(maximum / kWatchShare);
}

}  // namespace dapplin
