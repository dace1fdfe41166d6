#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Dapplin/platform/AccessibilityTrust.hpp"
#include "Dapplin/platform/ElementHandle.hpp"
#include "Dapplin/platform/FileURL.hpp"
#include "Dapplin/platform/Rect.hpp"
#include "Dapplin/platform/Result.hpp"

namespace dapplin {

// The accessibility interface through which Finder is read and its changes are learned:
// element attributes, element identity and observers of notifications. Only what the
// program relies on is here. There is no Linux counterpart of Finder's tree, so the
// implementation is SimulatedAccessibility (platform/simulated), an in-memory tree loadable
// from a recorded one.
//
// Threads: attribute requests come from the reader queue, trust queries and observer
// registrations from the main thread; every operation is safe from any thread. Element
// handles and values are plain values that may be handed from one thread to another.
// Every request is a synchronous exchange with the application and gives up after the
// messaging timeout; a timeout is an error like any other.

enum class AXError {
  failure,               // the request failed for another reason
  illegalArgument,       // e.g. a range request on an attribute that is not an array
  invalidElement,        // the element no longer exists
  attributeUnsupported,  // the element has no such attribute
  noValue,               // the attribute exists but holds nothing
  cannotComplete,        // the application did not answer (e.g. it is not running)
  timeout,               // the application did not answer within the messaging timeout
  notificationUnsupported,
};

const char* toString(AXError error);
// The error toString names; absent for any other text.
std::optional<AXError> axErrorNamed(std::string_view name);

// One user-interface element of an application. Finder's interface calls its elements
// AXElement; they are the handles every file-manager source passes on.
using AXElement = ElementHandle;

// An error held as a value: the slot of a failed attribute in copyMultipleAttributeValues.
struct AXErrorValue {
  AXError error;
  bool operator==(const AXErrorValue&) const = default;
};

// An attribute value: an element, a string, a URL, a point, a size (both in global screen
// points, top-left origin), a number, a boolean, an array of values, or an error value.
struct AXValue {
  using Array = std::vector<AXValue>;
  std::variant<AXElement, std::string, FileURL, Point, Size, double, bool, Array, AXErrorValue>
      value;

  AXValue(AXElement element) : value(std::move(element)) {}
  AXValue(std::string text) : value(std::move(text)) {}
  AXValue(const char* text) : value(std::string(text)) {}
  AXValue(FileURL url) : value(std::move(url)) {}
  AXValue(Point point) : value(point) {}
  AXValue(Size size) : value(size) {}
  AXValue(double number) : value(number) {}
  AXValue(bool flag) : value(flag) {}
  AXValue(Array values) : value(std::move(values)) {}
  AXValue(AXErrorValue error) : value(error) {}

  template <typename T>
  const T* as() const {
    return std::get_if<T>(&value);
  }
};

// The outcome of a request: a value, or the error that stopped it.
template <typename T>
using AXResult = Result<T, AXError>;

// Called on the main queue for each notification delivered to an observer: the element it
// concerns, the notification name, and the reference given at registration.
using AXNotificationCallback =
    std::function<void(const AXElement& element, const std::string& name, void* reference)>;

// Registrations of notifications of one application process. Callbacks run on the main
// queue from creation until the observer is destroyed; destroying it ends every
// registration at once, and no callback runs afterwards, not even one already queued.
// Registration calls are made from the main thread. A watcher creates one observer per
// process it watches, registers names per element (telling elements apart with ==), and
// destroys the observer to stop watching; the reference it registers with comes back
// unowned, so it must outlive the observer.
class AXObserver {
 public:
  AXObserver() = default;
  AXObserver(const AXObserver&) = delete;
  AXObserver& operator=(const AXObserver&) = delete;
  virtual ~AXObserver() = default;

  // Registers `name` on `element`; `reference` is passed back, unowned, with every
  // callback. The error, when there is one, means the registration does not exist.
  // Registering a name again on the same element replaces the reference.
  virtual AXResult<void> addNotification(const AXElement& element, std::string_view name,
                                         void* reference) = 0;

  // Ends the registration of `name` on `element`, if there is one.
  virtual AXResult<void> removeNotification(const AXElement& element, std::string_view name) = 0;
};

// The trust queries (isProcessTrusted, isProcessTrustedWithPrompt) come from
// AccessibilityTrust, the part of the interface that the application shell needs.
class Accessibility : public AccessibilityTrust {
 public:
  Accessibility() = default;

  // The application element of process `pid`. Always a handle; requests through it fail
  // when no such application answers.
  virtual AXElement applicationElement(std::int32_t pid) = 0;

  // Requests through `element` give up after `seconds` instead of waiting for a busy
  // application.
  virtual AXResult<void> setMessagingTimeout(const AXElement& element, float seconds) = 0;

  // The value of one attribute. noValue when the attribute holds nothing.
  virtual AXResult<AXValue> copyAttributeValue(const AXElement& element,
                                               std::string_view attribute) = 0;

  // At most `maxValues` values of an array attribute, from position `index`: fewer when the
  // array ends sooner, none when `index` is at or past its end. illegalArgument when the
  // attribute is not an array.
  virtual AXResult<AXValue::Array> copyAttributeValues(const AXElement& element,
                                                       std::string_view attribute,
                                                       std::int64_t index,
                                                       std::int64_t maxValues) = 0;

  // The number of values of an array attribute. illegalArgument when it is not an array.
  virtual AXResult<std::int64_t> attributeValueCount(const AXElement& element,
                                                     std::string_view attribute) = 0;

  // The values of several attributes in one request: one value per name, in order; the
  // slot of an attribute that cannot be read holds an AXErrorValue. An error only when the
  // request as a whole fails (e.g. the element is gone).
  virtual AXResult<AXValue::Array> copyMultipleAttributeValues(
      const AXElement& element, std::span<const std::string_view> attributes) = 0;

  // An observer of process `pid` whose callbacks run on the main queue.
  virtual AXResult<std::unique_ptr<AXObserver>> createObserver(std::int32_t pid,
                                                               AXNotificationCallback callback) = 0;
};

}  // namespace dapplin
