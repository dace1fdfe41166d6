#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Dapplin/platform/Accessibility.hpp"
#include "Dapplin/platform/ThreadSafety.hpp"

namespace dapplin {
class SimulatedAccessibility;
}

namespace dapplin::testing {

// An Accessibility in front of another one (in the tests, a SimulatedAccessibility) that
// lets a test make requests fail, counts and records every request, and keeps the
// registrations of the observers made through it. Whatever it does not change goes through
// to the inner implementation, so a reading through it sees the inner tree as it is.
//
// Injected failures answer in place of the application, whether or not the element still
// exists. A delay (Failure::delay) makes the request wait for the delay or for the
// messaging timeout in effect, whichever is shorter: the element's own timeout, else its
// application's (the root of its AXParent chain), else 6 s; timeouts set through this
// wrapper count. The wait is the constructor's `wait`, which by default returns at once, so
// no test sleeps: a test that cares passes one that records the waits.
//
// Threads: every operation may be called from any thread; one lock guards the failures,
// counters, record and registrations, and is never held while the inner implementation
// works. Must outlive every observer it made.
class InstrumentedAccessibility final : public Accessibility {
 public:
  // How an injected failure answers.
  struct Failure {
    enum class Kind { error, wrongType, delay };
    Kind kind = Kind::error;
    AXError error = AXError::failure;  // for Kind::error
    double seconds = 0;                // for Kind::delay

    static Failure of(AXError error) { return {Kind::error, error}; }
    static Failure timeout() { return of(AXError::timeout); }
    // The value comes back as another type: a string as a number, a point as a size, a
    // size as a point, anything else as a string.
    static Failure wrongType() { return {Kind::wrongType, AXError::failure}; }
    // A busy application: the request waits `seconds`, or the messaging timeout when that
    // is shorter, and then answers AXError::timeout. Combines with the other kinds.
    static Failure delay(double seconds) { return {Kind::delay, AXError::failure, seconds}; }
  };

  // The messaging timeout of an element on which none was set, nor on its application.
  static constexpr double kDefaultMessagingTimeout = 6;
  static constexpr std::string_view kEveryAttribute = "*";

  enum class Operation {
    applicationElement,
    setMessagingTimeout,
    copyAttributeValue,
    copyAttributeValues,
    attributeValueCount,
    copyMultipleAttributeValues,
    createObserver,
    addNotification,
    removeNotification,
  };
  static constexpr std::size_t kOperationCount = 9;

  // One request, as recorded while recording is on.
  struct Request {
    Operation operation;
    std::string element;    // as the labeller names it
    std::string attribute;  // names joined by "," for copyMultipleAttributeValues
    std::int64_t index = 0;
    std::int64_t maxValues = 0;
    bool operator==(const Request&) const = default;
  };

  // One notification registered through a live observer.
  struct Registration {
    AXElement element;
    std::string name;
    bool operator==(const Registration&) const = default;
  };

  // Names an element in the record, e.g. by its node in a simulated tree.
  using Labeller = std::function<std::string(const AXElement&)>;
  // How a delayed request waits.
  using Waiter = std::function<void(double seconds)>;

  InstrumentedAccessibility(Accessibility& inner, Labeller label, Waiter wait = {});
  // Over a simulated tree: elements are named by their nodes ("window", or "#id").
  explicit InstrumentedAccessibility(SimulatedAccessibility& simulation, Waiter wait = {});
  ~InstrumentedAccessibility() override;

  // --- Accessibility -----------------------------------------------------------------
  bool isProcessTrusted() override;
  bool isProcessTrustedWithPrompt() override;
  AXElement applicationElement(std::int32_t pid) override;
  AXResult<void> setMessagingTimeout(const AXElement& element, float seconds) override;
  AXResult<AXValue> copyAttributeValue(const AXElement& element,
                                       std::string_view attribute) override;
  AXResult<AXValue::Array> copyAttributeValues(const AXElement& element, std::string_view attribute,
                                               std::int64_t index, std::int64_t maxValues) override;
  AXResult<std::int64_t> attributeValueCount(const AXElement& element,
                                             std::string_view attribute) override;
  AXResult<AXValue::Array> copyMultipleAttributeValues(
      const AXElement& element, std::span<const std::string_view> attributes) override;
  AXResult<std::unique_ptr<AXObserver>> createObserver(std::int32_t pid,
                                                       AXNotificationCallback callback) override;

  // --- Failures ------------------------------------------------------------------------
  // Every later request for `attribute` of `element` (kEveryAttribute: for any attribute,
  // and a copyMultipleAttributeValues request fails as a whole) answers with `failure`;
  // with `only`, just requests of that operation do. The latest injection wins.
  void inject(const AXElement& element, std::string_view attribute, Failure failure,
              std::optional<Operation> only = std::nullopt);
  // The "failures" of the named nodes of a recorded tree already loaded into `tree`:
  //   NODE: {"name": "window", "failures": {NAME: FAILURE}, "children": [NODE, ...]}
  //   NAME "*" stands for every attribute of the node. FAILURE: "timeout", "wrongType",
  //   an error name ("noValue", "cannotComplete", ...), or {"delay": seconds}.
  // A failure is a message, and some of the failures may then be injected.
  Result<void, std::string> injectRecorded(const nlohmann::json& document,
                                           const SimulatedAccessibility& tree);
  // Registrations of `name` on `element` fail with `error`.
  void failNotification(const AXElement& element, std::string_view name, AXError error);
  void setObserverCreationError(std::optional<AXError> error);
  void clearFailures();

  // --- Counters and recording ----------------------------------------------------------
  std::uint64_t requestCount(Operation operation) const;
  std::uint64_t totalRequests() const;
  // Starts a fresh count and an empty record.
  void resetCounters();
  void setRecording(bool on);
  std::vector<Request> requests() const;
  // Called with every request as it is made, before it is answered, on the requesting
  // thread and under this wrapper's lock, so it must not call the wrapper. Lets a test act
  // at an exact point of a reading, e.g. cancel it after its tenth request. Empty removes.
  using RequestHook = std::function<void(const Request&)>;
  void setRequestHook(RequestHook hook);

  // --- Trust, timeouts, observers ------------------------------------------------------
  // Overrides the inner trust; absent asks the inner implementation again.
  void setTrusted(std::optional<bool> trusted);
  // Prompts shown: isProcessTrustedWithPrompt calls that found the process untrusted.
  int promptCount() const;
  // The timeout last set on `element` through this wrapper.
  std::optional<float> messagingTimeout(const AXElement& element) const;
  // The registrations of all live observers, in order of observer and of registration.
  std::vector<Registration> registrations() const;

 private:
  class Observer;
  struct Injected {
    AXElement element;
    std::optional<std::string> attribute;  // absent: every attribute
    Failure failure;
    std::optional<Operation> only;
  };

  // All with `lock` held.
  void count(Operation operation, const AXElement& element, std::string_view attribute,
             std::int64_t index = 0, std::int64_t maxValues = 0) REQUIRES(lock);
  // The latest failure injected for the request among delays (`delays`) or the other kinds;
  // one for every attribute wins over one for `attribute`.
  const Injected* failureFor(const AXElement& element, std::optional<std::string_view> attribute,
                             Operation operation, bool delays) const REQUIRES(lock);
  std::optional<float> timeoutLocked(const AXElement& element) const REQUIRES(lock);

  // Waits out an injected delay, with no lock held. An error when the request answers
  // with one (a timeout, or the element cannot be asked for its ancestors).
  AXResult<void> waitOutDelay(const AXElement& element,
                              std::span<const std::string_view> attributes, Operation operation)
      EXCLUDES(lock);
  // The failure to apply to a single-attribute answer, copied out of the lock.
  std::optional<Failure> answerFailure(const AXElement& element, std::string_view attribute,
                                       Operation operation) const;

  Accessibility& inner;
  const Labeller label;
  const Waiter wait;
  mutable Mutex lock;
  std::vector<Injected> failures GUARDED_BY(lock);
  std::vector<std::pair<Registration, AXError>> notificationFailures GUARDED_BY(lock);
  std::optional<AXError> observerCreationError GUARDED_BY(lock);
  std::array<std::uint64_t, kOperationCount> counts GUARDED_BY(lock){};
  bool recording GUARDED_BY(lock) = false;
  std::vector<Request> recorded GUARDED_BY(lock);
  RequestHook hook GUARDED_BY(lock);
  std::optional<bool> trusted GUARDED_BY(lock);
  int prompts GUARDED_BY(lock) = 0;
  std::vector<std::pair<AXElement, float>> timeouts GUARDED_BY(lock);
  std::uint64_t nextObserver GUARDED_BY(lock) = 1;
  std::map<std::uint64_t, std::vector<Registration>> observed GUARDED_BY(lock);
};

const char* toString(InstrumentedAccessibility::Operation operation);

}  // namespace dapplin::testing
