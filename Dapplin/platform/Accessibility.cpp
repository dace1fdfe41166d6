/*
 * Turns accessibility errors into text and back; the way back compares against the forward
 * function's own results, so the two cannot disagree on a spelling.
 */
#include "Dapplin/platform/Accessibility.hpp"

namespace dapplin {

const char* toString(AXError error) {
  switch (error) {
    case AXError::failure:
      return "failure";
    case AXError::illegalArgument:
      return "illegalArgument";
    case AXError::invalidElement:
      return "invalidElement";
    case AXError::attributeUnsupported:
      return "attributeUnsupported";
    case AXError::noValue:
      return "noValue";
    case AXError::cannotComplete:
      return "cannotComplete";
    case AXError::timeout:
      return "timeout";
    case AXError::notificationUnsupported:
      return "notificationUnsupported";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "failure";
}

std::optional<AXError> axErrorNamed(std::string_view name) {
  // A new error must be added here too: left out, it would still print but not be found by name.
  for (const auto error : {AXError::failure, AXError::illegalArgument, AXError::invalidElement,
                           AXError::attributeUnsupported, AXError::noValue, AXError::cannotComplete,
                           AXError::timeout, AXError::notificationUnsupported}) {
    // Exact, case-sensitive match: "timeout" is found, "Timeout" is not.
    if (name == toString(error)) return error;
  }
  return std::nullopt;
}

}  // namespace dapplin
