#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Dapplin/platform/atspi/AtspiClient.hpp"

namespace dapplin::wayland {

// The AT-SPI bus as the sources expect it in a Wayland session: native Wayland windows
// report their objects' extents relative to the window, so this adds each application's
// window origin to the extents (and takes it off a point looked up), making them screen
// coordinates as on X11. Every handle it gives remembers its application, whose pid is
// asked once; an application without an origin (its window is under XWayland, which
// reports screen extents already) is passed through unchanged. Any thread, as the client
// it wraps; `originOf` is called for each extents request, from any thread, and should
// be cheap.
class WindowOriginAtspiClient final : public AtspiClient {
 public:
  // The screen origin of the extents of process `pid`'s window; absent when they need none.
  using OriginOf = std::function<std::optional<Point>(std::int32_t pid)>;

  WindowOriginAtspiClient(AtspiClient& inner, OriginOf originOf);
  ~WindowOriginAtspiClient() override;

  std::vector<ElementHandle> applications() override;
  std::optional<std::int32_t> processId(const ElementHandle& application) override;
  std::optional<int> childCount(const ElementHandle& element) override;
  std::optional<ElementHandle> childAt(const ElementHandle& element, int index) override;
  std::optional<ElementHandle> parent(const ElementHandle& element) override;
  std::optional<int> indexInParent(const ElementHandle& element) override;
  std::optional<std::string> role(const ElementHandle& element) override;
  std::optional<std::string> name(const ElementHandle& element) override;
  std::optional<std::string> description(const ElementHandle& element) override;
  std::optional<AtspiStates> states(const ElementHandle& element) override;
  std::optional<Rect> extents(const ElementHandle& element) override;
  std::optional<std::string> text(const ElementHandle& element) override;
  std::optional<Rect> textExtents(const ElementHandle& element) override;
  std::optional<std::vector<ElementHandle>> relationTargets(const ElementHandle& element,
                                                            AtspiRelationKind relation) override;
  std::optional<ElementHandle> accessibleAtPoint(const ElementHandle& element,
                                                 Point point) override;
  // Window coordinates need no origin: they are passed through as they are.
  std::optional<Rect> windowExtents(const ElementHandle& element) override;
  std::optional<ElementHandle> accessibleAtWindowPoint(const ElementHandle& element,
                                                       Point point) override;
  std::optional<bool> containsWindowPoint(const ElementHandle& element, Point point) override;
  std::optional<double> currentValue(const ElementHandle& element) override;
  std::optional<int> tableRowOfChild(const ElementHandle& table, int childIndex) override;
  std::optional<int> tableRowCount(const ElementHandle& table) override;
  std::optional<ElementHandle> tableCellAt(const ElementHandle& table, int row,
                                           int column) override;
  std::optional<std::vector<int>> tableSelectedRows(const ElementHandle& table) override;
  void batch(const std::function<void()>& job) override;
  std::unique_ptr<AtspiSubscription> subscribe(const std::vector<std::string>& types,
                                               EventHandler handler) override;

  struct Application;  // what the handles of one application share

 private:
  ElementHandle wrap(const ElementHandle& element,
                     const std::shared_ptr<Application>& application) const;
  std::optional<ElementHandle> wrap(const std::optional<ElementHandle>& element,
                                    const std::shared_ptr<Application>& application) const;
  Point originFor(const ElementHandle& element);

  AtspiClient& inner;
  OriginOf originOf;
};

}  // namespace dapplin::wayland
