/*
 * Stands in front of another AT-SPI client and turns window-relative positions into screen
 * positions. Each request unwraps its handle, asks the inner client, and wraps any handle in the
 * answer with the application record of the handle it was asked about. New records come from
 * applications and from each event in subscribe; other handles inherit theirs. extents and
 * textExtents add the origin that originFor finds, accessibleAtPoint subtracts it, and the calls
 * in window coordinates leave it out.
 */
#include "Dapplin/platform/wayland/WindowOriginAtspiClient.hpp"

#include <atomic>

namespace dapplin::wayland {

// An unknown pid is kUnknownPid; one that could not be had is asked again next time.
struct WindowOriginAtspiClient::Application {
  static constexpr std::int64_t kUnknownPid = -1;
  explicit Application(ElementHandle handle) : handle(std::move(handle)) {}
  ElementHandle handle;  // the inner client's
  // Atomic because handles sharing this record may be used from several threads. Two threads that
  // both find it unknown each ask and store their answer.
  std::atomic<std::int64_t> pid{kUnknownPid};
};

namespace {

// A handle of the inner client with its application.
class Wrapped final : public ElementHandle::Data {
 public:
  Wrapped(ElementHandle inner, std::shared_ptr<WindowOriginAtspiClient::Application> application)
      : inner(std::move(inner)), application(std::move(application)) {}
  // Only the inner handles are compared. The application records must not count, since every
  // listing and every event makes a new one, and the same element would then differ from itself. A
  // handle that is not wrapped never matches.
  bool sameElement(const Data& other) const override {
    const auto* wrapped = dynamic_cast<const Wrapped*>(&other);
    return wrapped && wrapped->inner == inner;
  }
  ElementHandle inner;
  // Shared, so the record and its cached pid live as long as any handle that came from it.
  std::shared_ptr<WindowOriginAtspiClient::Application> application;
};

// Null for a handle of another kind; unwrap and applicationOf both build on this.
const Wrapped* wrappedOf(const ElementHandle& element) {
  return dynamic_cast<const Wrapped*>(element.get());
}
// The inner client's handle; one this client did not give is passed as it is.
ElementHandle unwrap(const ElementHandle& element) {
  const auto* wrapped = wrappedOf(element);
  return wrapped ? wrapped->inner : element;
}
std::shared_ptr<WindowOriginAtspiClient::Application> applicationOf(const ElementHandle& element) {
  const auto* wrapped = wrappedOf(element);
  return wrapped ? wrapped->application : nullptr;
}

}  // namespace

// The inner client is held by reference and must outlive this object.
WindowOriginAtspiClient::WindowOriginAtspiClient(AtspiClient& inner, OriginOf originOf)
    : inner(inner), originOf(std::move(originOf)) {}

WindowOriginAtspiClient::~WindowOriginAtspiClient() = default;

ElementHandle WindowOriginAtspiClient::wrap(const ElementHandle& element,
                                            const std::shared_ptr<Application>& application) const {
  // A null handle stays null: wrapped, it would hold data and no longer look null to the caller.
  if (element.isNull()) return element;
  return ElementHandle(std::make_shared<Wrapped>(element, application));
}

// Keeps two cases apart: an absent answer stays absent, while a present but null handle is passed
// on as null by the other overload.
std::optional<ElementHandle> WindowOriginAtspiClient::wrap(
    const std::optional<ElementHandle>& element,
    const std::shared_ptr<Application>& application) const {
  if (!element) return std::nullopt;
  return wrap(*element, application);
}

// Falls back to (0, 0), which leaves coordinates unchanged, when the handle has no record, the pid
// cannot be had, or originOf gives no origin.
Point WindowOriginAtspiClient::originFor(const ElementHandle& element) {
  const auto application = applicationOf(element);
  if (!application) return Point{0, 0};
  std::int64_t pid = application->pid.load();
  if (pid == Application::kUnknownPid) {
    const auto asked = inner.processId(application->handle);
    if (!asked) return Point{0, 0};
    pid = *asked;
    application->pid.store(pid);
  }
  // Only the pid is remembered. The origin is asked for on every call, so a window that has moved
  // gets its present one.
  return originOf(static_cast<std::int32_t>(pid)).value_or(Point{0, 0});
}

std::vector<ElementHandle> WindowOriginAtspiClient::applications() {
  std::vector<ElementHandle> out;
  for (const ElementHandle& each : inner.applications()) {
    // The record keeps the unwrapped handle, because originFor passes it straight to the inner
    // client. Handles from a later listing start with an unknown pid again.
    out.push_back(wrap(each, std::make_shared<Application>(each)));
  }
  return out;
}

// Always asks the inner client, even when the pid is cached, and refreshes the record for all
// handles sharing it. A failed request leaves the earlier pid in place.
std::optional<std::int32_t> WindowOriginAtspiClient::processId(const ElementHandle& application) {
  const auto pid = inner.processId(unwrap(application));
  if (const auto shared = applicationOf(application); pid && shared) shared->pid.store(*pid);
  return pid;
}

std::optional<int> WindowOriginAtspiClient::childCount(const ElementHandle& element) {
  return inner.childCount(unwrap(element));
}
// The child takes over this element's record, so going down a tree costs no further pid requests.
std::optional<ElementHandle> WindowOriginAtspiClient::childAt(const ElementHandle& element,
                                                              int index) {
  return wrap(inner.childAt(unwrap(element), index), applicationOf(element));
}
std::optional<ElementHandle> WindowOriginAtspiClient::parent(const ElementHandle& element) {
  return wrap(inner.parent(unwrap(element)), applicationOf(element));
}
std::optional<int> WindowOriginAtspiClient::indexInParent(const ElementHandle& element) {
  return inner.indexInParent(unwrap(element));
}
std::optional<std::string> WindowOriginAtspiClient::role(const ElementHandle& element) {
  return inner.role(unwrap(element));
}
std::optional<std::string> WindowOriginAtspiClient::name(const ElementHandle& element) {
  return inner.name(unwrap(element));
}
std::optional<std::string> WindowOriginAtspiClient::description(const ElementHandle& element) {
  return inner.description(unwrap(element));
}
std::optional<AtspiStates> WindowOriginAtspiClient::states(const ElementHandle& element) {
  return inner.states(unwrap(element));
}

std::optional<Rect> WindowOriginAtspiClient::extents(const ElementHandle& element) {
  auto rect = inner.extents(unwrap(element));
  // Returning here spares the pid and origin lookups when there is nothing to shift.
  if (!rect) return rect;
  const Point origin = originFor(element);
  // With an origin of (100, 50), a rectangle at (10, 20) moves to (110, 70); its width and height
  // stay as they are.
  rect->x += origin.x;
  rect->y += origin.y;
  return rect;
}

std::optional<std::string> WindowOriginAtspiClient::text(const ElementHandle& element) {
  return inner.text(unwrap(element));
}

// Shifted in the same way as extents, so text and element rectangles can be compared with each
// other.
std::optional<Rect> WindowOriginAtspiClient::textExtents(const ElementHandle& element) {
  auto rect = inner.textExtents(unwrap(element));
  if (!rect) return rect;
  const Point origin = originFor(element);
  rect->x += origin.x;
  rect->y += origin.y;
  return rect;
}

std::optional<std::vector<ElementHandle>> WindowOriginAtspiClient::relationTargets(
    const ElementHandle& element, AtspiRelationKind relation) {
  auto targets = inner.relationTargets(unwrap(element), relation);
  if (!targets) return targets;
  const auto application = applicationOf(element);
  // Each handle is replaced in place, keeping the targets' order. They get this element's record,
  // so their extents are shifted by the same application's origin.
  for (ElementHandle& target : *targets) target = wrap(target, application);
  return targets;
}

std::optional<ElementHandle> WindowOriginAtspiClient::accessibleAtPoint(
    const ElementHandle& element, Point point) {
  // The reverse of the shift in extents: with an origin of (100, 50), the screen point (110, 70)
  // is looked up as (10, 20).
  const Point origin = originFor(element);
  return wrap(
      inner.accessibleAtPoint(unwrap(element), Point{point.x - origin.x, point.y - origin.y}),
      applicationOf(element));
}

std::optional<Rect> WindowOriginAtspiClient::windowExtents(const ElementHandle& element) {
  return inner.windowExtents(unwrap(element));
}
std::optional<ElementHandle> WindowOriginAtspiClient::accessibleAtWindowPoint(
    const ElementHandle& element, Point point) {
  // The point needs no shift, but the handle found must still be wrapped, or later extents
  // requests on it would get no origin.
  return wrap(inner.accessibleAtWindowPoint(unwrap(element), point), applicationOf(element));
}
std::optional<bool> WindowOriginAtspiClient::containsWindowPoint(const ElementHandle& element,
                                                                 Point point) {
  return inner.containsWindowPoint(unwrap(element), point);
}
std::optional<double> WindowOriginAtspiClient::currentValue(const ElementHandle& element) {
  return inner.currentValue(unwrap(element));
}

std::optional<int> WindowOriginAtspiClient::tableRowOfChild(const ElementHandle& table,
                                                            int childIndex) {
  return inner.tableRowOfChild(unwrap(table), childIndex);
}
std::optional<int> WindowOriginAtspiClient::tableRowCount(const ElementHandle& table) {
  return inner.tableRowCount(unwrap(table));
}
std::optional<ElementHandle> WindowOriginAtspiClient::tableCellAt(const ElementHandle& table,
                                                                  int row, int column) {
  // The cell inherits the table's record, like a child.
  return wrap(inner.tableCellAt(unwrap(table), row, column), applicationOf(table));
}
std::optional<std::vector<int>> WindowOriginAtspiClient::tableSelectedRows(
    const ElementHandle& table) {
  return inner.tableSelectedRows(unwrap(table));
}

// The job runs under the inner client's batch; requests it makes through this object reach that
// same client.
void WindowOriginAtspiClient::batch(const std::function<void()>& job) { inner.batch(job); }

std::unique_ptr<AtspiSubscription> WindowOriginAtspiClient::subscribe(
    const std::vector<std::string>& types, EventHandler handler) {
  // The callback captures this, so the object must outlive the subscription.
  return inner.subscribe(types, [this, handler = std::move(handler)](const AtspiEvent& event) {
    // The event arrives const, so a copy is changed; fields other than the two handles reach the
    // handler as they came.
    AtspiEvent wrapped = event;
    // One record serves both handles of the event, so a pid learned through one is known to the
    // other. Each event starts a new record, and its pid is requested only if a handler needs an
    // origin or asks for it.
    const auto application = std::make_shared<Application>(event.application);
    wrapped.application = wrap(event.application, application);
    wrapped.source = wrap(event.source, application);
    handler(wrapped);
  });
}

}  // namespace dapplin::wayland
