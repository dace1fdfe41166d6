// The AT-SPI bus of a Wayland session, over a recorded Thunar: a native window's objects
// report screen extents once its origin is added (to extents, text extents and through every
// way of reaching an object: children, parents, table cells, point lookup, events), and
// an application without an origin is passed through as it is.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "Dapplin/platform/wayland/WindowOriginAtspiClient.hpp"
#include "tests/support/ManualDispatch.hpp"
#include "tests/support/RecordedAtspiClient.hpp"

namespace dapplin::wayland {
namespace {

constexpr Point kOrigin{100, 50};

Rect moved(Rect rect, Point by) {
  rect.x += by.x;
  rect.y += by.y;
  return rect;
}

class WindowOriginAtspiClientTest : public ::testing::Test {
 protected:
  // The first object below the wrapper's application, reached through it, that `wanted`
  // takes.
  ElementHandle first(const std::function<bool(const ElementHandle&)>& wanted) {
    const auto applications = wrapper.applications();
    EXPECT_EQ(applications.size(), 1u);
    std::deque<ElementHandle> queue(applications.begin(), applications.end());
    while (!queue.empty()) {
      const ElementHandle element = queue.front();
      queue.pop_front();
      if (wanted(element)) return element;
      const int count = wrapper.childCount(element).value_or(0);
      for (int i = 0; i < count; ++i) {
        if (auto child = wrapper.childAt(element, i)) queue.push_back(*child);
      }
    }
    ADD_FAILURE() << "not found";
    return ElementHandle();
  }
  ElementHandle firstCell() {
    return first([this](const ElementHandle& element) {
      return wrapper.role(element) == std::optional<std::string>("table cell") &&
             !wrapper.name(element).value_or("").empty();
    });
  }

  testing::ManualDispatch dispatch;
  testing::RecordedAtspiClient recorded{dispatch.mainQueue(), "atspi/thunar-edge.json"};
  std::optional<Point> origin = kOrigin;
  std::vector<std::int32_t> askedFor;
  WindowOriginAtspiClient wrapper{recorded, [this](std::int32_t pid) {
                                    askedFor.push_back(pid);
                                    return origin;
                                  }};
};

TEST_F(WindowOriginAtspiClientTest, ANativeWindowsObjectsAreWhereItsOriginPutsThem) {
  const ElementHandle cell = firstCell();
  const auto name = wrapper.name(cell);
  ASSERT_TRUE(name);
  const ElementHandle original = recorded.find("table cell", *name);
  EXPECT_EQ(wrapper.extents(cell), moved(*recorded.extents(original), kOrigin));
  EXPECT_EQ(askedFor, std::vector<std::int32_t>{recorded.pid()});
  if (const auto text = recorded.textExtents(original)) {
    EXPECT_EQ(wrapper.textExtents(cell), moved(*text, kOrigin));
  }
  // The pid is asked once per application: one request for the extents alone now.
  const auto before = recorded.requests();
  wrapper.extents(cell);
  EXPECT_EQ(recorded.requests(), before + 1);

  // Every way to another object keeps the application's origin.
  const auto parent = wrapper.parent(cell);
  ASSERT_TRUE(parent);
  EXPECT_EQ(wrapper.extents(*parent),
            moved(*recorded.extents(*recorded.parent(original)), kOrigin));
  const ElementHandle innerTable = recorded.find("table", "");
  const Rect tableOnScreen = moved(*recorded.extents(innerTable), kOrigin);
  const ElementHandle table = first([&](const ElementHandle& element) {
    return wrapper.role(element) == std::optional<std::string>("table") &&
           wrapper.extents(element) == tableOnScreen;
  });
  const auto topLeft = wrapper.tableCellAt(table, 0, 0);
  ASSERT_TRUE(topLeft);
  const auto innerTopLeft = recorded.tableCellAt(innerTable, 0, 0);
  ASSERT_TRUE(innerTopLeft);
  EXPECT_EQ(wrapper.extents(*topLeft), moved(*recorded.extents(*innerTopLeft), kOrigin));
  // A point on the screen is the point less the origin in the window.
  const Rect onScreen = *wrapper.extents(*topLeft);
  const auto hit = wrapper.accessibleAtPoint(table, Point{onScreen.midX(), onScreen.midY()});
  const auto innerHit = recorded.accessibleAtPoint(
      innerTable, Point{onScreen.midX() - kOrigin.x, onScreen.midY() - kOrigin.y});
  ASSERT_TRUE(hit && innerHit);
  EXPECT_EQ(wrapper.extents(*hit), moved(*recorded.extents(*innerHit), kOrigin));

  // An event's object too.
  std::optional<ElementHandle> source;
  const auto subscription = wrapper.subscribe(
      {"object:state-changed"}, [&](const AtspiEvent& event) { source = event.source; });
  ASSERT_TRUE(subscription);
  recorded.emit("object:state-changed:selected", original);
  dispatch.advanceBy(0);
  ASSERT_TRUE(source);
  EXPECT_EQ(*source, cell);
  EXPECT_EQ(wrapper.extents(*source), moved(*recorded.extents(original), kOrigin));
}

TEST_F(WindowOriginAtspiClientTest, AnApplicationWithoutAnOriginIsPassedThrough) {
  origin = std::nullopt;  // its window is under XWayland
  const ElementHandle cell = firstCell();
  const ElementHandle original = recorded.find("table cell", *wrapper.name(cell));
  EXPECT_EQ(wrapper.extents(cell), recorded.extents(original));
  // A handle the wrapper did not give is passed on as it is.
  EXPECT_EQ(wrapper.extents(original), recorded.extents(original));
}

}  // namespace
}  // namespace dapplin::wayland
