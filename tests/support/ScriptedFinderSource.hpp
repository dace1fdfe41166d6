#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Dapplin/platform/Cancellation.hpp"
#include "Dapplin/platform/FileManagerSource.hpp"
#include "Dapplin/platform/simulated/SimulatedWindowList.hpp"
#include "Dapplin/reader/FinderSource.hpp"

namespace dapplin::testing {

// Finder with scripted readings: serves and observes exactly as
// FinderSource does (through the given accessibility), but each reading is what `reader`
// returns, so controller tests choose the rows without building a window. A test may also
// report a change itself, as the live observation would on a notification.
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
    auto handler = std::make_shared<ChangeHandler>(std::move(onChange));
    auto inner = finder.observe(pid, [handler](ReadingChange change) { (*handler)(change); });
    if (!inner) return nullptr;  // nothing could be observed, so nothing will report
    live = handler;
    return std::make_unique<Observation>(std::move(inner), handler);
  }

  // Tells the observation made last, while it lives, that the reading changed. False when
  // no observation lives (nothing watches the process).
  bool reportChange(ReadingChange change) const {
    const auto handler = live.lock();
    if (!handler) return false;
    (*handler)(change);
    return true;
  }

 private:
  // The observation FinderSource made; its handler stays reachable for reportChange for as
  // long as the observation lives, as a real observation's registrations do.
  class Observation final : public FileManagerObservation {
   public:
    Observation(std::unique_ptr<FileManagerObservation> inner,
                std::shared_ptr<ChangeHandler> handler)
        : inner(std::move(inner)), handler(std::move(handler)) {}
    void observe(const std::optional<FinderSnapshot>& reading) override { inner->observe(reading); }

   private:
    std::unique_ptr<FileManagerObservation> inner;
    std::shared_ptr<ChangeHandler> handler;
  };

  SimulatedWindowList windows;
  NoFinderFavorites favorites;
  FinderSource finder;
  Reader reader;
  std::weak_ptr<ChangeHandler> live;
};

}  // namespace dapplin::testing
