#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "Dapplin/platform/Cancellation.hpp"
#include "Dapplin/platform/FileManagerSource.hpp"
#include "Dapplin/platform/simulated/SimulatedWindowList.hpp"
#include "Dapplin/reader/FinderSource.hpp"

namespace dapplin::testing {

// Finder with scripted readings: serves and observes exactly as
// FinderSource does (through the given accessibility), but each reading is what `reader`
// returns, so controller tests choose the rows without building a window.
class ScriptedFinderSource final : public FileManagerSource {
 public:
  using Reader =
      std::function<std::optional<FinderSnapshot>(std::int32_t pid, const Cancellation& request)>;

  ScriptedFinderSource(Accessibility& accessibility, Reader reader)
      : finder(ReaderServices{accessibility, windows, favorites}), reader(std::move(reader)) {}

  bool serves(const RunningApplication& application) const override {
    return finder.serves(application);
  }
  std::optional<FinderSnapshot> read(std::int32_t pid, const Cancellation& request) override {
    return reader(pid, request);
  }
  std::unique_ptr<FileManagerObservation> observe(std::int32_t pid,
                                                  ChangeHandler onChange) override {
    return finder.observe(pid, std::move(onChange));
  }

 private:
  SimulatedWindowList windows;
  NoFinderFavorites favorites;
  FinderSource finder;
  Reader reader;
};

}  // namespace dapplin::testing
