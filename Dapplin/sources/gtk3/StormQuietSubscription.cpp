/*
 * Splits the requested event types into two registrations that share one handler, so the storm
 * half can be dropped and taken up again while the steady half stays registered.
 */
#include "Dapplin/sources/gtk3/StormQuietSubscription.hpp"

#include <array>

namespace dapplin {

bool StormQuietSubscription::isStormKind(std::string_view type) {
  // GTK3 lists also tell of each row inserted with two visible-data changes.
  static constexpr std::array<std::string_view, 5> kStormKinds{
      "object:children-changed",     "object:row-inserted",          "object:row-deleted",
      "object:visible-data-changed", "object:state-changed:defunct",
  };
  for (const std::string_view kind : kStormKinds) {
    // Matches by prefix, so a type with a detail appended, such as "object:children-changed:add",
    // counts too.
    if (type.substr(0, kind.size()) == kind) return true;
  }
  return false;
}

StormQuietSubscription::StormQuietSubscription(AtspiClient& client,
                                               const std::vector<std::string>& types,
                                               AtspiClient::EventHandler handler)
    : client(client), handler(std::move(handler)) {
  std::vector<std::string> steadyTypes;
  for (const std::string& type : types) {
    (isStormKind(type) ? stormTypes : steadyTypes).push_back(type);
  }
  // The parameter `handler` was moved from above; only the member still holds the callback.
  if (!steadyTypes.empty()) steady = client.subscribe(steadyTypes, this->handler);
  hearStorms();
}

void StormQuietSubscription::quietenStorms() { storms.reset(); }

void StormQuietSubscription::hearStorms() {
  // Gtk3Observation::observe calls this for each reading, so a live registration is kept.
  if (!storms && !stormTypes.empty()) storms = client.subscribe(stormTypes, handler);
}

}  // namespace dapplin
