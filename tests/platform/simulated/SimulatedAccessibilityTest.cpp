/*
 * Tests a simulated accessibility tree together with an instrumented view that forwards to it. One
 * JSON document feeds both: the simulation takes the nodes and their attributes, and the view then
 * takes the failures to inject on named nodes. Requests made through the view meet those failures
 * and are counted, while requests made on the simulation itself see the bare tree. Notifications
 * posted on the simulation reach observers only when the test runs the manual main queue.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "Dapplin/platform/simulated/RecordedFinder.hpp"
#include "Dapplin/platform/simulated/SimulatedAccessibility.hpp"
#include "tests/support/InstrumentedAccessibility.hpp"
#include "tests/support/ManualDispatch.hpp"

namespace dapplin {
namespace {

using Sim = SimulatedAccessibility;
using Instrumented = testing::InstrumentedAccessibility;
using ::testing::ElementsAre;

// The simulated tree, and the test's instrumented view of it (failures, counts, records).
class SimulatedAccessibilityTest : public ::testing::Test {
 protected:
  // Loads the tree before the failures, which are placed on nodes that must already exist. A
  // failed ASSERT here only leaves this helper, so the calling test carries on after it.
  void load(const char* text) {
    const auto document = nlohmann::json::parse(text);
    const auto loaded = sim.loadJSON(document);
    ASSERT_TRUE(loaded) << loaded.error();
    const auto injected = ax.injectRecorded(document, sim);
    ASSERT_TRUE(injected) << injected.error();
  }
  // Asks through the instrumented view, so injected failures apply. Tests that want the bare tree
  // call sim directly.
  AXResult<AXValue> copy(const char* node, const char* attribute) {
    return ax.copyAttributeValue(sim.element(node), attribute);
  }

  // The order of these members matters: sim takes the queue of dispatch and ax takes sim, so each
  // is built after what it uses and destroyed before it.
  testing::ManualDispatch dispatch;
  Sim sim{dispatch.mainQueue()};
  Instrumented ax{sim};
};

// Some attributes have both a value and a failure: AXTitle is "Docs" but answers with a wrong
// type, and AXZoom has a delay of 0. AXLabel differs from these, as its error is stored in the
// tree as the value. The frame supplies AXPosition and AXSize, and childrenAlsoAs offers the same
// three children as AXRows.
constexpr const char* kTree = R"({"applications": [
  {"pid": 7, "name": "app", "attributes": {"AXFocusedWindow": {"element": "window"}}, "children": [
    {"name": "window", "role": "AXWindow", "frame": [1, 2, 300, 200],
     "attributes": {"AXTitle": "Docs", "AXMinimized": false, "AXZoom": 1.5,
                    "AXURL": {"url": "file:///Users/me/"}, "AXCorner": {"point": [3, 4]},
                    "AXExtent": {"size": [5, 6]}, "AXLabel": {"error": "noValue"},
                    "AXList": ["a", 2, true]},
     "failures": {"AXHelp": "timeout", "AXTitle": "wrongType", "AXZoom": {"delay": 0}},
     "childrenAlsoAs": ["AXRows"], "children": [
       {"name": "first", "role": "AXRow"},
       {"name": "second", "role": "AXRow"},
       {"name": "third"}]}]}]})";

TEST_F(SimulatedAccessibilityTest, LoadsARecordedTree) {
  load(kTree);
  // The document gives this node no role, so the loader supplies it. The as call returns a
  // pointer, which makes [0] the whole string and not its first character.
  EXPECT_EQ(copy("app", "AXRole").value().as<std::string>()[0], "AXApplication");
  EXPECT_EQ(*copy("app", "AXFocusedWindow").value().as<AXElement>(), sim.element("window"));
  EXPECT_EQ(*copy("window", "AXPosition").value().as<Point>(), (Point{1, 2}));
  EXPECT_EQ(*copy("window", "AXSize").value().as<Size>(), (Size{300, 200}));
  EXPECT_EQ(*copy("window", "AXMinimized").value().as<bool>(), false);
  // The injected delay of 0 leaves the value itself untouched.
  EXPECT_EQ(*copy("window", "AXZoom").value().as<double>(), 1.5);
  // The URL ends in a slash, but the path comes back without it.
  EXPECT_EQ(copy("window", "AXURL").value().as<FileURL>()->path(), "/Users/me");
  EXPECT_EQ(*copy("window", "AXCorner").value().as<Point>(), (Point{3, 4}));
  EXPECT_EQ(*copy("window", "AXExtent").value().as<Size>(), (Size{5, 6}));
  EXPECT_EQ(copy("window", "AXLabel").error(), AXError::noValue);
  EXPECT_EQ(copy("window", "AXList").value().as<AXValue::Array>()->size(), 3u);
  EXPECT_EQ(copy("window", "AXHelp").error(), AXError::timeout);
  EXPECT_EQ(*copy("window", "AXTitle").value().as<double>(), 0.0);  // wrong type
  EXPECT_EQ(copy("window", "AXNothing").error(), AXError::attributeUnsupported);
  EXPECT_EQ(*copy("second", "AXParent").value().as<AXElement>(), sim.element("window"));
  // Only the application gets a role by default; an ordinary node recorded without one does not
  // have the attribute.
  EXPECT_EQ(copy("third", "AXRole").error(), AXError::attributeUnsupported);
  const auto rows = copy("window", "AXRows");
  ASSERT_TRUE(rows.has_value());
  const auto* array = rows.value().as<AXValue::Array>();
  ASSERT_EQ(array->size(), 3u);
  EXPECT_EQ(*(*array)[0].as<AXElement>(), sim.element("first"));
}

TEST_F(SimulatedAccessibilityTest, ReportsWhatIsWrongWithADocument) {
  // Each document has one defect, so a rejection can be put down to it: a wrong container, a
  // missing pid, a reference to an unknown name, a malformed URL, point or frame, an unknown error
  // name or value kind, childrenAlsoAs without children, or a child that is not an object.
  const char* documents[] = {
      R"([])",
      R"({"applications": {}})",
      R"({"applications": [{"name": "no pid"}]})",
      R"({"applications": [{"pid": 1, "attributes": {"AXWindow": {"element": "missing"}}}]})",
      R"({"applications": [{"pid": 1, "attributes": {"AXURL": {"url": "no url"}}}]})",
      R"({"applications": [{"pid": 1, "attributes": {"AXPosition": {"point": [1]}}}]})",
      R"({"applications": [{"pid": 1, "attributes": {"AXX": {"error": "oops"}}}]})",
      R"({"applications": [{"pid": 1, "attributes": {"AXX": {"colour": 1}}}]})",
      R"({"applications": [{"pid": 1, "frame": [1, 2, 3]}]})",
      R"({"applications": [{"pid": 1, "childrenAlsoAs": ["AXRows"]}]})",
      R"({"applications": [{"pid": 1, "children": [1]}]})",
  };
  for (const char* document : documents) {
    SCOPED_TRACE(document);
    testing::ManualDispatch local;
    // Most documents reuse pid 1, so each gets its own simulation and cannot be rejected because
    // of what an earlier one left behind.
    Sim fresh(local.mainQueue());
    EXPECT_FALSE(fresh.loadJSON(nlohmann::json::parse(document)));
  }
  // Failures are the instrumented view's, on named nodes of a loaded tree.
  const char* failures[] = {
      R"({"applications": [{"pid": 1, "name": "a", "failures": {"AXRole": "sometimes"}}]})",
      R"({"applications": [{"pid": 1, "name": "a", "failures": {"AXRole": {"delay": -1}}}]})",
      R"({"applications": [{"pid": 1, "name": "a", "failures": ["timeout"]}]})",
      R"({"applications": [{"pid": 1, "failures": {"AXRole": "timeout"}}]})",
  };
  for (const char* document : failures) {
    SCOPED_TRACE(document);
    testing::ManualDispatch local;
    Sim fresh(local.mainQueue());
    Instrumented instrumented(fresh);
    const auto parsed = nlohmann::json::parse(document);
    // The tree must load even though its failures are malformed, because only injectRecorded
    // judges them. The four cases are an unknown failure name, a negative delay, a list in place
    // of an object, and failures on a node that has no name to find it by.
    ASSERT_TRUE(fresh.loadJSON(parsed));
    EXPECT_FALSE(instrumented.injectRecorded(parsed, fresh));
  }
}

TEST_F(SimulatedAccessibilityTest, RecordedFinderFilesLoadIntoAllThreeSimulations) {
  SimulatedWindowList windows;
  SimulatedFavorites favorites;
  const std::string fixture = std::string(DAPPLIN_FIXTURES_DIR) + "/finder-window.json";
  ASSERT_TRUE(loadRecordedFinder(fixture, sim, windows, favorites));
  EXPECT_TRUE(sim.find("browser"));
  EXPECT_EQ(windows.onScreenWindows()->size(), 4u);
  EXPECT_EQ(favorites.favoriteItems()->size(), 3u);
  EXPECT_EQ(favorites.finderLocalizedString("SD8.1", "Favorites", "LocalizableMerged"),
            std::nullopt);

  const std::string broken = ::testing::TempDir() + "/broken-finder.json";
  // The array and the object are never closed, so the file opens but does not parse. The second
  // path below is never created and fails one step earlier, at opening.
  std::ofstream(broken) << "{\"applications\": [";
  const std::pair<std::string, const char*> failures[] = {
      {broken, "not a JSON document"},
      {::testing::TempDir() + "/missing-finder.json", "cannot be opened"},
  };
  for (const auto& [path, message] : failures) {
    SCOPED_TRACE(path);
    const auto loaded = loadRecordedFinder(path, sim, windows, favorites);
    ASSERT_FALSE(loaded);
    EXPECT_NE(loaded.error().find(message), std::string::npos) << loaded.error();
  }
  std::remove(broken.c_str());
}

TEST_F(SimulatedAccessibilityTest, ArrayRequests) {
  load(kTree);
  const auto window = sim.element("window");
  // Starts at index 1 and asks for up to 5 of the three rows, so it gets the two that are left,
  // "second" and "third".
  const auto slice = ax.copyAttributeValues(window, "AXRows", 1, 5);
  ASSERT_TRUE(slice.has_value());
  ASSERT_EQ(slice.value().size(), 2u);
  EXPECT_EQ(*slice.value()[0].as<AXElement>(), sim.element("second"));
  // A start at the end (3 of 3) or past it (9) is an empty answer and not an error; only a
  // negative start is an illegal argument.
  EXPECT_TRUE(ax.copyAttributeValues(window, "AXRows", 3, 5).value().empty());
  EXPECT_TRUE(ax.copyAttributeValues(window, "AXRows", 9, 5).value().empty());
  EXPECT_EQ(ax.copyAttributeValues(window, "AXRows", -1, 5).error(), AXError::illegalArgument);
  EXPECT_EQ(ax.copyAttributeValues(window, "AXTitle", 0, 5).error(), AXError::illegalArgument);
  EXPECT_EQ(ax.attributeValueCount(window, "AXRows").value(), 3);
  EXPECT_EQ(ax.attributeValueCount(window, "AXRole").error(), AXError::illegalArgument);
  EXPECT_EQ(ax.attributeValueCount(window, "AXNothing").error(), AXError::attributeUnsupported);

  const std::array<std::string_view, 3> names = {"AXPosition", "AXHelp", "AXNothing"};
  // The request succeeds as a whole although two of its attributes fail. The answers keep the
  // order of the names, and each failed one holds its error as a value in its own place.
  const auto values = ax.copyMultipleAttributeValues(window, names);
  ASSERT_TRUE(values.has_value());
  ASSERT_EQ(values.value().size(), 3u);
  EXPECT_EQ(*values.value()[0].as<Point>(), (Point{1, 2}));
  EXPECT_EQ(*values.value()[1].as<AXErrorValue>(), AXErrorValue{AXError::timeout});
  EXPECT_EQ(*values.value()[2].as<AXErrorValue>(), AXErrorValue{AXError::attributeUnsupported});
}

TEST_F(SimulatedAccessibilityTest, InjectedFailures) {
  load(kTree);
  const auto window = sim.element("window");
  // Bound to one operation, this failure makes counting the rows fail while reading the same rows
  // still works.
  ax.inject(window, "AXRows", Instrumented::Failure::of(AXError::cannotComplete),
            Instrumented::Operation::attributeValueCount);
  EXPECT_EQ(ax.attributeValueCount(window, "AXRows").error(), AXError::cannotComplete);
  EXPECT_TRUE(ax.copyAttributeValues(window, "AXRows", 0, 1).has_value());

  // Wrong types: a string as a number, a point as a size, a size as a point, else a string.
  ax.inject(window, "AXPosition", Instrumented::Failure::wrongType());
  ax.inject(window, "AXSize", Instrumented::Failure::wrongType());
  ax.inject(window, "AXRows", Instrumented::Failure::wrongType());
  // The numbers survive the change of type: the position {1, 2} comes back as the size {1, 2}.
  EXPECT_EQ(*copy("window", "AXPosition").value().as<Size>(), (Size{1, 2}));
  EXPECT_EQ(*copy("window", "AXSize").value().as<Point>(), (Point{300, 200}));
  EXPECT_TRUE(copy("window", "AXRows").value().as<std::string>());

  // Every attribute: single requests fail, and so does a multiple request as a whole.
  ax.inject(sim.element("first"), Instrumented::kEveryAttribute, Instrumented::Failure::timeout());
  EXPECT_EQ(copy("first", "AXRole").error(), AXError::timeout);
  const std::array<std::string_view, 1> names = {"AXRole"};
  // Under the failure for every attribute the request itself returns the error, unlike the failure
  // of a single named attribute, which only fills its place in the answer.
  EXPECT_EQ(ax.copyMultipleAttributeValues(sim.element("first"), names).error(), AXError::timeout);
  ax.clearFailures();
  EXPECT_TRUE(copy("first", "AXRole").has_value());
  // Errors stored as values are part of the tree, not injected failures.
  EXPECT_EQ(copy("window", "AXLabel").error(), AXError::noValue);
}

TEST(SimulatedDelays, ALateAnswerWaitsAtMostTheMessagingTimeout) {
  testing::ManualDispatch dispatch;
  std::vector<double> waits;
  Sim sim(dispatch.mainQueue());
  // The callback takes the place of real waiting: it notes the seconds and returns at once, so the
  // test runs without sleeping and can check each wait.
  Instrumented ax(sim, [&](double seconds) { waits.push_back(seconds); });
  const auto document = nlohmann::json::parse(kTree);
  ASSERT_TRUE(sim.loadJSON(document));
  ASSERT_TRUE(ax.injectRecorded(document, sim));
  const auto window = sim.element("window");
  // This joins the wrong type that the document already put on AXTitle and does not replace it, so
  // a late answer is also a wrongly typed one.
  ax.inject(window, "AXTitle", Instrumented::Failure::delay(2));
  ax.inject(window, "AXRows", Instrumented::Failure::delay(0.1));

  // No timeout set: the default of 6 s lets a 2-second answer through.
  EXPECT_EQ(*ax.copyAttributeValue(window, "AXTitle").value().as<double>(), 0.0);  // wrongType
  // The application's timeout governs its elements; the element's own wins over it.
  ax.setMessagingTimeout(sim.applicationElement(7), 0.25f);
  EXPECT_EQ(ax.copyAttributeValue(window, "AXTitle").error(), AXError::timeout);
  // The delay of 0.1 s is below the application's 0.25 s, so this answer arrives in time.
  EXPECT_EQ(ax.attributeValueCount(window, "AXRows").value(), 3);
  ax.setMessagingTimeout(window, 3.0f);
  EXPECT_TRUE(ax.copyAttributeValue(window, "AXTitle").has_value());
  // A delay on one attribute of a multiple request delays the request.
  const std::array<std::string_view, 2> names = {"AXPosition", "AXTitle"};
  EXPECT_TRUE(ax.copyMultipleAttributeValues(window, names).has_value());
  // In order: the 2 s title under the default timeout, the same title cut off at 0.25 s, the row
  // count at 0.1 s, then 2 s each for the single and the multiple request under the window's own 3
  // s.
  EXPECT_THAT(waits, ElementsAre(2, 0.25, 0.1, 2, 2));
  // Untouched attributes answer at once.
  EXPECT_TRUE(ax.copyAttributeValue(window, "AXRole").has_value());
  // A request without a delay does not call the wait callback at all, not even with 0.
  EXPECT_EQ(waits.size(), 5u);
}

TEST_F(SimulatedAccessibilityTest, ElementsAreEqualWhenTheyDenoteTheSameNode) {
  load(kTree);
  // The [0] copies the element out of the temporary result, which is gone once this statement
  // ends.
  const auto a = copy("app", "AXFocusedWindow").value().as<AXElement>()[0];
  const auto b = sim.element("window");
  const AXElement copyOfA = a;
  EXPECT_EQ(a, b);
  EXPECT_EQ(copyOfA, b);
  EXPECT_FALSE(a == sim.element("first"));
  EXPECT_FALSE(a == AXElement());
  // No application has pid 99, yet an element for it can be made, and two such elements are equal
  // when their pids are.
  EXPECT_EQ(sim.applicationElement(99), sim.applicationElement(99));
  EXPECT_FALSE(sim.applicationElement(99) == sim.applicationElement(98));
  EXPECT_EQ(sim.applicationElement(7), sim.element("app"));

  testing::ManualDispatch other;
  Sim elsewhere(other.mainQueue());
  elsewhere.addApplication(7);
  // Equal pids are not enough: elements of two simulations differ, and a simulation refuses a
  // foreign element as an illegal argument.
  EXPECT_FALSE(elsewhere.applicationElement(7) == sim.applicationElement(7));
  EXPECT_EQ(elsewhere.copyAttributeValue(b, "AXRole").error(), AXError::illegalArgument);
}

TEST_F(SimulatedAccessibilityTest, GoneElementsAndAbsentApplications) {
  load(kTree);
  // Taken before the destruction, so that a held element can be asked afterwards. Destroying the
  // window also invalidates the nodes below it.
  const auto first = sim.element("first");
  sim.destroy(sim.node("window"));
  EXPECT_EQ(sim.copyAttributeValue(first, "AXRole").error(), AXError::invalidElement);
  // The application keeps its AXChildren attribute, which is now an empty array and not an error.
  EXPECT_TRUE(copy("app", "AXChildren").value().as<AXValue::Array>()->empty());
  // An application that was never there answers cannotComplete, which tells it apart from an
  // element that is gone.
  EXPECT_EQ(sim.copyAttributeValue(sim.applicationElement(99), "AXRole").error(),
            AXError::cannotComplete);
}

TEST_F(SimulatedAccessibilityTest, CountsAndRecordsRequests) {
  load(kTree);
  // Recording is for the list that requests() returns. The counters work without it, as the
  // observer tests below show.
  ax.setRecording(true);
  const auto window = sim.element("window");
  ax.copyAttributeValue(window, "AXRole");
  ax.copyAttributeValues(window, "AXRows", 1, 2);
  // Only calls on ax count; looking up the node and its element on sim adds nothing to the total
  // of 3.
  ax.attributeValueCount(sim.element(sim.node("first")), "AXChildren");
  EXPECT_EQ(ax.requestCount(Instrumented::Operation::copyAttributeValue), 1u);
  EXPECT_EQ(ax.requestCount(Instrumented::Operation::copyAttributeValues), 1u);
  EXPECT_EQ(ax.totalRequests(), 3u);
  EXPECT_THAT(ax.requests(),
              ElementsAre(Instrumented::Request{Instrumented::Operation::copyAttributeValue,
                                                "window", "AXRole"},
                          Instrumented::Request{Instrumented::Operation::copyAttributeValues,
                                                "window", "AXRows", 1, 2},
                          Instrumented::Request{Instrumented::Operation::attributeValueCount,
                                                "first", "AXChildren"}));
  ax.resetCounters();
  EXPECT_EQ(ax.totalRequests(), 0u);
  EXPECT_TRUE(ax.requests().empty());
}

TEST_F(SimulatedAccessibilityTest, TrustAndPrompt) {
  EXPECT_TRUE(sim.isProcessTrusted());
  EXPECT_TRUE(ax.isProcessTrusted());
  // Overrides the simulation's own answer until std::nullopt hands the question back to it.
  ax.setTrusted(false);
  EXPECT_FALSE(ax.isProcessTrusted());
  EXPECT_EQ(ax.promptCount(), 0);
  EXPECT_FALSE(ax.isProcessTrustedWithPrompt());
  EXPECT_EQ(ax.promptCount(), 1);
  ax.setTrusted(std::nullopt);
  EXPECT_TRUE(ax.isProcessTrustedWithPrompt());
  // The count stays at 1, because a prompt is counted only when the process is not trusted.
  EXPECT_EQ(ax.promptCount(), 1);
}

// --- Observers -----------------------------------------------------------------------------

struct Delivery {
  AXElement element;
  std::string name;
  // The pointer passed to addNotification, handed back unchanged; the tests compare its address
  // and never read through it.
  void* reference;
};

// Starts every test with the loaded tree and gathers what observers report, in order of arrival.
class ObserverTest : public SimulatedAccessibilityTest {
 protected:
  void SetUp() override { load(kTree); }
  // The caller owns the observer and must keep it for as long as it wants notifications, since
  // destroying it ends its registrations. The callback writes to this fixture's deliveries.
  std::unique_ptr<AXObserver> observe(std::int32_t pid = 7) {
    auto created =
        ax.createObserver(pid, [this](const AXElement& e, const std::string& n, void* r) {
          deliveries.push_back({e, n, r});
        });
    EXPECT_TRUE(created.has_value());
    return std::move(created).value();
  }
  std::vector<Delivery> deliveries;
  // Only the address is used, as a reference that can be recognised in a delivery.
  int token = 0;
};

TEST_F(ObserverTest, DeliversRegisteredNotificationsOnTheMainQueue) {
  auto observer = observe();
  EXPECT_TRUE(
      observer->addNotification(sim.element("window"), "AXWindowMoved", &token).has_value());
  sim.postNotification(sim.node("window"), "AXWindowMoved");
  sim.postNotification(sim.node("window"), "AXWindowResized");  // not registered
  sim.postNotification(sim.node("first"), "AXWindowMoved");     // another element
  EXPECT_TRUE(deliveries.empty());                              // not before the main queue runs
  dispatch.runUntilIdle();
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0].element, sim.element("window"));
  EXPECT_EQ(deliveries[0].name, "AXWindowMoved");
  EXPECT_EQ(deliveries[0].reference, &token);
  EXPECT_THAT(ax.registrations(),
              ElementsAre(Instrumented::Registration{sim.element("window"), "AXWindowMoved"}));

  EXPECT_TRUE(observer->removeNotification(sim.element("window"), "AXWindowMoved").has_value());
  EXPECT_TRUE(ax.registrations().empty());
  sim.postNotification(sim.node("window"), "AXWindowMoved");
  dispatch.runUntilIdle();
  // Still the one delivery from before: the post after the removal added nothing.
  EXPECT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(ax.requestCount(Instrumented::Operation::addNotification), 1u);
  EXPECT_EQ(ax.requestCount(Instrumented::Operation::removeNotification), 1u);
}

TEST_F(ObserverTest, NoCallbackAfterTheObserverIsDestroyedNotEvenAQueuedOne) {
  auto observer = observe();
  observer->addNotification(sim.element("window"), "AXTitleChanged", &token);
  sim.postNotification(sim.node("window"), "AXTitleChanged");
  // Destroyed after the notification was posted but before the main queue runs, so a pending
  // delivery must be dropped. The registration ends too, without a call to removeNotification.
  observer.reset();
  dispatch.runUntilIdle();
  EXPECT_TRUE(deliveries.empty());
  EXPECT_TRUE(ax.registrations().empty());
}

TEST_F(ObserverTest, ARegistrationOnAGoneElementCanStillBeEnded) {
  auto observer = observe();
  observer->addNotification(sim.element("window"), "AXUIElementDestroyed", &token);
  // Kept from before the destruction, to compare with the delivered element and to end the
  // registration with.
  const auto window = sim.element("window");
  sim.destroy(sim.node("window"));
  // The name still finds the node after it was destroyed, and its registration still delivers.
  // Without that, nobody could hear of an element's end.
  sim.postNotification(sim.node("window"), "AXUIElementDestroyed");
  dispatch.runUntilIdle();
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0].element, window);
  EXPECT_TRUE(observer->removeNotification(window, "AXUIElementDestroyed").has_value());
  EXPECT_TRUE(ax.registrations().empty());
}

TEST_F(ObserverTest, RegistrationsCanFail) {
  auto observer = observe();
  // The failure covers this element and this notification only, so AXTitleChanged on the same
  // window registers normally below.
  ax.failNotification(sim.element("window"), "AXUIElementDestroyed",
                      AXError::notificationUnsupported);
  EXPECT_EQ(
      observer->addNotification(sim.element("window"), "AXUIElementDestroyed", &token).error(),
      AXError::notificationUnsupported);
  EXPECT_TRUE(
      observer->addNotification(sim.element("window"), "AXTitleChanged", &token).has_value());
  EXPECT_EQ(observer->addNotification(sim.applicationElement(8), "AXTitleChanged", &token).error(),
            AXError::cannotComplete);
  // The two refused attempts left no registration behind.
  EXPECT_THAT(ax.registrations(),
              ElementsAre(Instrumented::Registration{sim.element("window"), "AXTitleChanged"}));

  // An observer of another process hears nothing of this one.
  auto stranger = observe(8);
  // The observer for pid 8 could be created although no such application is loaded; it is the
  // window, which belongs to pid 7, that it may not register on.
  EXPECT_EQ(stranger->addNotification(sim.element("window"), "AXTitleChanged", &token).error(),
            AXError::illegalArgument);

  ax.setObserverCreationError(AXError::failure);
  EXPECT_EQ(ax.createObserver(7, [](const AXElement&, const std::string&, void*) {}).error(),
            AXError::failure);
}

// The reader queue reads while the main thread changes the tree: every reading sees a
// whole value, never a torn one.
TEST_F(SimulatedAccessibilityTest, ReadsAndChangesFromTwoThreads) {
  load(kTree);
  const auto window = sim.node("window");
  // Gives x and width the same value before the reader starts. The loaded frame has x 1 and width
  // 300, which the reader would count as torn.
  sim.setFrame(window, Rect{0, 0, 0, 10});
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    const std::array<std::string_view, 2> names = {"AXPosition", "AXSize"};
    while (!done) {
      // Both attributes are asked for in one request, so they must come from the same setFrame
      // call. Two separate requests could fall on either side of a change and differ without any
      // fault.
      const auto frame = ax.copyMultipleAttributeValues(sim.element(window), names);
      if (!frame.has_value()) continue;
      const auto* position = frame.value()[0].as<Point>();
      const auto* size = frame.value()[1].as<Size>();
      if (!position || !size || position->x != size->width) ++torn;
      // The answer is not checked; this reads the list of children while the main thread adds to
      // it and removes from it.
      ax.copyAttributeValues(sim.element(window), "AXChildren", 0, 100);
    }
  });
  for (int i = 1; i < 2000; ++i) {
    // Every frame has x equal to width, so a reading such as x 5 with width 6 can only mix two
    // frames.
    sim.setFrame(window, Rect{double(i), 0, double(i), 10});
    const auto child = sim.addChild(window, "AXRow");
    // Removes every second new row, so the list both grows and shrinks during the run; 1000 of the
    // 1999 added rows remain.
    if (i % 2 == 0) sim.destroy(child);
  }
  // Must be set before join, as the reader loops until it sees it.
  done = true;
  reader.join();
  EXPECT_EQ(torn, 0);
}

}  // namespace
}  // namespace dapplin
