#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Dapplin/platform/atspi/AtspiClient.hpp"

namespace dapplin {

// An observation's registration for AT-SPI events, in two parts: the kinds a file manager
// fires once or more per row or object when a folder is filled or left (children changed,
// rows inserted or deleted, visible data changed, objects gone: 100,011 row insertions for
// a folder of 100,000 items), and the steady rest. Toolkits send an event only while
// someone listens for its kind, so ending the storm kinds' registration while their news is
// already known (a change is reported and another folded for the next reading) spares the
// file manager the storm, and us its deliveries. Both parts deliver to the one handler.
// Main thread.
class StormQuietSubscription {
 public:
  // Whether events of `type` come one per row or object in a storm.
  static bool isStormKind(std::string_view type);

  // Registers for `types` (storm kinds and steady ones alike).
  StormQuietSubscription(AtspiClient& client, const std::vector<std::string>& types,
                         AtspiClient::EventHandler handler);
  StormQuietSubscription(const StormQuietSubscription&) = delete;
  StormQuietSubscription& operator=(const StormQuietSubscription&) = delete;

  // Ends the storm kinds' registration; no storm-kind event is delivered after it, not even
  // one already queued. Does nothing when it has ended already.
  void quietenStorms();
  // Registers for the storm kinds again when quietened.
  void hearStorms();

 private:
  AtspiClient& client;
  std::vector<std::string> stormTypes;
  AtspiClient::EventHandler handler;
  std::unique_ptr<AtspiSubscription> steady;
  std::unique_ptr<AtspiSubscription> storms;
};

}  // namespace dapplin
