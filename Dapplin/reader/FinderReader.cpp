/*
 * Reads one Finder window from the outside in: application, window, frame and number, then the
 * sidebar and the column browser. The visible sidebar is cut off the window rectangle before the
 * browser is clipped to the rest. Failing to identify the window ends the reading, whereas a
 * missing sidebar or browser merely leaves its rows out.
 */
#include "Dapplin/reader/FinderReader.hpp"

#include "Dapplin/reader/Attributes.hpp"
#include "Dapplin/reader/ColumnReader.hpp"
#include "Dapplin/reader/FavoritesReader.hpp"
#include "Dapplin/reader/ViewSearch.hpp"

namespace dapplin {
std::optional<FinderSnapshot> readSnapshot(const ReaderServices& services, std::int32_t pid,
                                           const Cancellation& request) {
  Accessibility& ax = services.accessibility;
  const AXElement application = ax.applicationElement(pid);
  // Set before the first attribute request to the application.
  ax.setMessagingTimeout(application, kReaderMessagingTimeout);
  if (request.isCancelled()) return std::nullopt;

  const auto window = findFinderWindow(ax, application);
  if (!window) return std::nullopt;
  const auto windowFrame = elementFrame(ax, *window);
  if (!windowFrame) return std::nullopt;
  const auto number = windowNumberForFrame(services.windowList, pid, *windowFrame);
  if (!number) return std::nullopt;

  const FinderViews views = findViews(services, *window);
  FinderSnapshot snapshot;
  snapshot.windowNumber = *number;
  // The window must stay first: FinderObservation::observe registers the window notifications for
  // element 0 and the content ones for the others.
  snapshot.observedElements.push_back(*window);
  // Stays the whole window unless a visible sidebar narrows it. For a window from x 100 to 1100
  // and a sidebar ending at 300, the cut is at 200 from the left edge and the columns get 300 to
  // 1100.
  Rect content = *windowFrame;

  if (views.sidebarOutline && views.sidebarScrollArea) {
    const auto sidebarFrame = elementFrame(ax, *views.sidebarScrollArea);
    if (sidebarFrame && sidebarFrame->intersects(*windowFrame)) {
      snapshot.observedElements.push_back(*views.sidebarOutline);
      snapshot.observedElements.push_back(*views.sidebarScrollArea);
      if (auto bar = elementAttribute(ax, *views.sidebarScrollArea, "AXVerticalScrollBar")) {
        snapshot.observedElements.push_back(std::move(*bar));
      }
      const Rect sidebarClip = sidebarFrame->intersection(*windowFrame);
      const auto sidebarRows = visibleRows(ax, *views.sidebarOutline, sidebarClip);
      snapshot.rows = favoriteRows(services, sidebarRows, request, sidebarClip);
      // The columns show only right of the visible sidebar.
      content = windowFrame->divideAtMinX(sidebarClip.maxX() - windowFrame->minX()).remainder;
    }
  }
  // A cancelled favoriteRows returns a plain empty list, which looks like a sidebar without
  // favourites; this check tells them apart.
  if (request.isCancelled()) return std::nullopt;

  if (views.browser) {
    if (const auto browserFrame = elementFrame(ax, *views.browser)) {
      snapshot.observedElements.push_back(*views.browser);
      const Rect browserClip = browserFrame->intersection(content);
      // Column rows are appended behind the favourites. On cancellation the whole snapshot is
      // dropped, including rows already read.
      if (readColumns(ax, *views.browser, browserClip, request, snapshot.rows,
                      snapshot.observedElements) == ColumnsResult::cancelled) {
        return std::nullopt;
      }
    }
  }
  return snapshot;
}

std::optional<AXElement> findFinderWindow(Accessibility& ax, const AXElement& application) {
  for (const char* attribute : {"AXFocusedWindow", "AXMainWindow"}) {
    // A focused window that fails a test below does not end the search; the main window is tried
    // next.
    const auto window = elementAttribute(ax, application, attribute);
    if (!window) continue;
    if (stringAttribute(ax, *window, "AXSubrole") != "AXStandardWindow") continue;
    // A window that cannot say what it is still counts; one that says something else not.
    const auto identifier = stringAttribute(ax, *window, "AXIdentifier");
    if (identifier && *identifier != "FinderWindow") continue;
    return window;
  }
  return std::nullopt;
}

}  // namespace dapplin
