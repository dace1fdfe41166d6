/*
 * Answers questions about windows and the focused application from sway's layout tree. Each look
 * asks for the whole tree afresh and parses it into a list of windows; a failed request or parse
 * is kept apart from an empty desktop. The workspace half remembers the last focused application
 * and posts the difference when told to look again, while the window-list half keeps no windows
 * and hands out watches that poll on the main queue.
 */
#include "Dapplin/platform/wayland/SwayDesktop.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "Dapplin/platform/ObserverList.hpp"
#include "Dapplin/platform/wayland/SwayTree.hpp"

namespace dapplin::sway {
namespace {

// The windows on screen now; absent when sway could not be asked or answered nonsense.
std::optional<std::vector<Window>> windowsNow(Ipc& ipc) {
  const auto reply = ipc.request(Message::getTree, "");
  if (!reply) return std::nullopt;
  auto windows = parseTree(*reply);
  if (!windows) return std::nullopt;
  return std::move(*windows);
}

// Follows one window's bounds by asking for the tree every kBoundsPollInterval.
class PollingWatch final : public WindowWatch {
 public:
  // `bounds` comes from the tree the window was found in, so the first look, one interval later,
  // reports only what changed since then.
  PollingWatch(MainQueue& mainQueue, Ipc& ipc, std::int64_t number, std::optional<Rect> bounds,
               std::function<void()> onChange)
      : mainQueue(mainQueue),
        ipc(ipc),
        number(number),
        last(bounds),
        onChange(std::move(onChange)) {
    schedule();
  }

 private:
  void schedule() {
    // The queued work can outlive the watch, so it carries a weak reference to `alive` and checks
    // it before touching `this`.
    mainQueue.asyncAfter(SwayDesktop::kBoundsPollInterval,
                         WorkItem([this, weak = std::weak_ptr<bool>(alive)] {
                           if (!weak.lock()) return;
                           look();
                           // onChange may have destroyed the watch during look(). `weak` belongs
                           // to the work item and can still be read, so no further turn is queued
                           // on a dead object.
                           if (weak.lock()) schedule();
                         }));
  }
  void look() {
    const auto windows = windowsNow(ipc);
    if (!windows) return;  // asked again at the next turn
    // Stays absent when the window is no longer in the tree. That counts as one change; later
    // looks compare absent with absent and stay quiet.
    std::optional<Rect> now;
    for (const Window& window : *windows) {
      if (window.id == number) now = window.content;
    }
    if (now == last) return;
    last = now;
    onChange();
  }

  MainQueue& mainQueue;
  Ipc& ipc;
  std::int64_t number;
  std::optional<Rect> last;
  std::function<void()> onChange;
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

}  // namespace

// Implements Workspace from the focused window of sway's layout tree.
class SwayDesktop::WorkspaceImpl final : public SwayWorkspace {
 public:
  explicit WorkspaceImpl(Ipc& ipc) : ipc(ipc) {
    // Without a first tree `current` stays absent, and the first application seen later is posted
    // as activated with no deactivation before it.
    if (const auto windows = windowsNow(ipc)) current = focusedApplication(*windows);
  }

  std::optional<RunningApplication> frontmostApplication() const override {
    const auto windows = windowsNow(ipc);
    if (!windows) return std::nullopt;
    return focusedApplication(*windows);
  }

  Token addObserver(WorkspaceNotification name, Handler handler) override {
    return observers.add(name, std::move(handler));
  }
  void removeObserver(Token token) override { observers.remove(token); }

  void sessionActivityChanged(bool active) override {
    post(active ? WorkspaceNotification::sessionDidBecomeActive
                : WorkspaceNotification::sessionDidResignActive,
         std::nullopt);
  }

  void workspaceShown() override {
    post(WorkspaceNotification::activeSpaceDidChange, std::nullopt);
  }

  void treeMayHaveChanged() override {
    const auto windows = windowsNow(ipc);
    if (!windows) return;
    const auto now = focusedApplication(*windows);
    if (now == current) return;
    const auto before = current;
    // Set before posting, so an observer that leads back here compares with the new application
    // and does not post the same change again.
    current = now;
    // Another window of the same application is no change of application.
    if (before && now && before->processIdentifier == now->processIdentifier) return;
    // The old application goes first. When focus moves to no application only the deactivation is
    // posted, and coming back posts only the activation.
    if (before) post(WorkspaceNotification::didDeactivateApplication, before);
    if (now) post(WorkspaceNotification::didActivateApplication, now);
  }

 private:
  void post(WorkspaceNotification name, const std::optional<RunningApplication>& application) {
    observers.notify([name](WorkspaceNotification each) { return each == name; }, application);
  }

  Ipc& ipc;
  ObserverList<WorkspaceNotification, const std::optional<RunningApplication>&> observers;
  std::optional<RunningApplication> current;
};

// Implements WindowList from sway's layout tree.
class SwayDesktop::WindowListImpl final : public WindowList {
 public:
  WindowListImpl(MainQueue& mainQueue, Ipc& ipc) : mainQueue(mainQueue), ipc(ipc) {}

  std::optional<std::vector<WindowListEntry>> onScreenWindows() override {
    const auto windows = windowsNow(ipc);
    if (!windows) return std::nullopt;
    return windowListEntries(*windows);
  }

  // Gives null both when the tree cannot be had and when no window has this number.
  std::unique_ptr<WindowWatch> watchBounds(std::int64_t number,
                                           std::function<void()> onChange) override {
    const auto windows = windowsNow(ipc);
    if (!windows) return nullptr;
    const auto found = std::find_if(windows->begin(), windows->end(),
                                    [number](const Window& each) { return each.id == number; });
    if (found == windows->end()) return nullptr;
    return std::make_unique<PollingWatch>(mainQueue, ipc, number, found->content,
                                          std::move(onChange));
  }

 private:
  MainQueue& mainQueue;
  Ipc& ipc;
};

SwayDesktop::SwayDesktop(MainQueue& mainQueue, Ipc& ipc)
    : workspaceService(std::make_unique<WorkspaceImpl>(ipc)),
      windows(std::make_unique<WindowListImpl>(mainQueue, ipc)) {}

// Defined here because the unique_ptr members need the complete implementation classes to delete
// them.
SwayDesktop::~SwayDesktop() = default;

SwayWorkspace& SwayDesktop::workspace() { return *workspaceService; }
WindowList& SwayDesktop::windowList() { return *windows; }

}  // namespace dapplin::sway
