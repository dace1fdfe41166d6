/*
 * Imitates file event streams in memory, with the test deciding when events arrive. create() keeps
 * a shared State in `states` and gives the same State to the Stream it returns, so the record can
 * still be read after the stream is destroyed. start() and stop() set flags there, and deliver()
 * goes by those flags.
 */
#include "tests/support/FakeFileEvents.hpp"

namespace dapplin::testing {

class FakeFileEvents::Stream final : public FileEventStream {
 public:
  Stream(FakeFileEvents& owner, std::shared_ptr<State> state)
      : owner(owner), state(std::move(state)) {}
  ~Stream() override {
    // A stream destroyed while running is thus recorded as stopped as well as released.
    stop();
    state->record.released = true;
  }

  bool start() override {
    if (owner.startFails) {
      owner.startFails = false;
      return false;
    }
    state->record.started = true;
    return true;
  }

  void stop() override {
    // A stream that never started, or whose start failed, is not recorded as stopped.
    if (state->record.started) state->record.stopped = true;
  }

 private:
  FakeFileEvents& owner;
  std::shared_ptr<State> state;
};

std::unique_ptr<FileEventStream> FakeFileEvents::create(const FileEventStreamSettings& settings,
                                                        FileEventHandler handler) {
  ++creations;
  if (createFails) {
    createFails = false;
    return nullptr;
  }
  auto state = std::make_shared<State>();
  state->record.settings = settings;
  state->handler = std::move(handler);
  states.push_back(state);
  return std::make_unique<Stream>(*this, std::move(state));
}

std::vector<FakeFileEvents::StreamRecord> FakeFileEvents::streams() const {
  std::vector<StreamRecord> records;
  for (const auto& state : states) records.push_back(state->record);
  return records;
}

std::size_t FakeFileEvents::runningStreams() const {
  std::size_t running = 0;
  for (const auto& state : states) {
    if (state->record.started && !state->record.stopped) ++running;
  }
  return running;
}

std::size_t FakeFileEvents::deliver(FileEventBatch batch) {
  std::size_t posted = 0;
  for (const auto& state : states) {
    if (!state->record.started || state->record.stopped) continue;
    // The job holds its own share of the state and its own copy of the batch, so it stays valid if
    // the stream is destroyed first.
    main.async([state, batch] {
      // Checked again because the stream may have been stopped after posting, even by a job that
      // ran just before this one.
      if (state->record.stopped) return;
      // A copy, so a handler that destroys its stream does not pull the function from
      // under itself.
      const FileEventHandler handler = state->handler;
      handler(batch);
    });
    ++posted;
  }
  return posted;
}

std::size_t FakeFileEvents::deliver(
    const std::vector<std::pair<std::string, FileEventFlags>>& events) {
  FileEventBatch batch;
  // `paths` starts out empty and must hold a list before the loop appends; path and flags of one
  // event share an index.
  batch.paths.emplace();
  for (const auto& [path, flags] : events) {
    batch.paths->push_back(path);
    batch.flags.push_back(flags);
  }
  return deliver(std::move(batch));
}

}  // namespace dapplin::testing
