#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Dapplin/platform/Dispatch.hpp"
#include "Dapplin/platform/FileEvents.hpp"

namespace dapplin::testing {

// A scriptable FileEvents. Every created stream is recorded with its settings and its life
// (started, stopped, released); creation and start can be made to fail once; batches handed
// to deliver() reach the running streams through the main queue, like the real stream's, so
// a stream stopped before the queue runs gets nothing. Main thread (the test's) only.
class FakeFileEvents final : public FileEvents {
 public:
  struct StreamRecord {
    FileEventStreamSettings settings;
    bool started = false;  // start() was called and succeeded
    bool stopped = false;
    bool released = false;
  };

  explicit FakeFileEvents(MainQueue& main) : main(main) {}

  std::unique_ptr<FileEventStream> create(const FileEventStreamSettings& settings,
                                          FileEventHandler handler) override;

  // The next create() returns nothing / the next start() returns false. Each is used once.
  void failNextCreate() { createFails = true; }
  void failNextStart() { startFails = true; }

  // create() calls so far, including failed ones.
  std::size_t createCalls() const { return creations; }
  // Every stream created, in order of creation.
  std::vector<StreamRecord> streams() const;
  // Streams started and not yet stopped.
  std::size_t runningStreams() const;

  // Posts a batch to the main queue for every stream running now; a stream stopped before
  // the job runs does not see it. Returns the number of streams it was posted for.
  std::size_t deliver(FileEventBatch batch);
  // The common case: one path per flag value.
  std::size_t deliver(const std::vector<std::pair<std::string, FileEventFlags>>& events);

 private:
  class Stream;
  struct State {
    StreamRecord record;
    FileEventHandler handler;
  };

  MainQueue& main;
  bool createFails = false;
  bool startFails = false;
  std::size_t creations = 0;
  std::vector<std::shared_ptr<State>> states;
};

}  // namespace dapplin::testing
