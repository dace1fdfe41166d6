#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Dapplin/platform/ElementHandle.hpp"
#include "Dapplin/platform/FinderSnapshot.hpp"
#include "Dapplin/platform/Workspace.hpp"

namespace dapplin {

class Cancellation;

// What the controller learns between readings: the last reading went stale (read again
// after the usual delay), or the window changed so much that its labels stand where the
// window no longer is (hide them and forget the reading now, then read again).
enum class ReadingChange { stale, invalid };

// The observation of one watched file-manager process, made on the main thread. Its
// registrations end when it is destroyed; no change is reported after that.
class FileManagerObservation {
 public:
  FileManagerObservation() = default;
  FileManagerObservation(const FileManagerObservation&) = delete;
  FileManagerObservation& operator=(const FileManagerObservation&) = delete;
  virtual ~FileManagerObservation() = default;

  // Told each reading as it is applied (absent when the reading was absent): follows its
  // observed elements, and whatever else of it the source watches (the window it was read
  // from), as they changed since the previous call. Main thread.
  virtual void observe(const std::optional<FinderSnapshot>& reading) = 0;
};

// One kind of file manager that Dapplin can read: the application it serves, a reading of
// its frontmost window, and an observation that says when a reading went stale. The
// Finder source (reader/FinderSource) and the Linux file managers over AT-SPI
// (sources/) implement it; tests use scripted sources. Every source produces the same
// snapshot, so nothing behind the controller knows which file manager it serves.
class FileManagerSource {
 public:
  using ChangeHandler = std::function<void(ReadingChange change)>;

  FileManagerSource() = default;
  FileManagerSource(const FileManagerSource&) = delete;
  FileManagerSource& operator=(const FileManagerSource&) = delete;
  virtual ~FileManagerSource() = default;

  // Whether this source reads `application`. Main thread; cheap.
  virtual bool serves(const RunningApplication& application) const = 0;

  // Reads the frontmost window of process `pid`. Runs on the reader queue, one reading at a
  // time; absent when there is no readable window, when the process is gone, or when
  // `request` is cancelled (polled between requests to the application).
  virtual std::optional<FinderSnapshot> read(std::int32_t pid, const Cancellation& request) = 0;

  // Starts observing process `pid`, on the main thread. `onChange` runs on the main thread
  // until the observation is destroyed. Absent when nothing can be observed; the controller
  // then still follows mouse and scroll events.
  virtual std::unique_ptr<FileManagerObservation> observe(std::int32_t pid,
                                                          ChangeHandler onChange) = 0;
};

}  // namespace dapplin
