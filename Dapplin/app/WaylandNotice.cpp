/*
 * Decides whether a file manager is on screen as a native Wayland window and, if so, tells the
 * user how to restart it under XWayland. The first pass over running applications and the later
 * window events both go through `look`, which runs the checks in `nativeFileManager` and passes a
 * match to `tell`. `told` links the two: `tell` fills it and the checks read it, so one file
 * manager is reported once per notice. The session and file manager list are handed in ready-made;
 * the two factory functions here can build them.
 */
#include "Dapplin/app/WaylandNotice.hpp"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <utility>

namespace dapplin {
namespace {

bool sameIgnoringCase(std::string_view a, std::string_view b) {
  // Sizes are compared first because this form of std::equal reads `b` for as many characters as
  // `a` has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // std::tolower is undefined for negative values, which a plain char holds for non-ASCII
           // bytes where char is signed.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// XDG_CURRENT_DESKTOP may be a colon-separated list, so a part is enough: in "ubuntu:GNOME" (12
// characters) "GNOME" matches at 7, the last position tried.
bool containsIgnoringCase(std::string_view text, std::string_view part) {
  if (part.size() > text.size()) return false;
  for (std::size_t at = 0; at + part.size() <= text.size(); ++at) {
    if (sameIgnoringCase(text.substr(at, part.size()), part)) return true;
  }
  return false;
}

}  // namespace

SessionKind SessionKind::fromEnvironment(const std::function<const char*(const char*)>& variable) {
  // Unset and empty variables both read as empty. The views don't own their text, so `variable`
  // must keep a value valid across later calls: `desktop` is still used after SWAYSOCK is read.
  const auto value = [&](const char* name) -> std::string_view {
    const char* text = variable(name);
    return text ? std::string_view(text) : std::string_view();
  };
  SessionKind kind;
  kind.wayland = !value("WAYLAND_DISPLAY").empty() || value("XDG_SESSION_TYPE") == "wayland";
  const std::string_view desktop = value("XDG_CURRENT_DESKTOP");
  // The compositor is worked out even when `wayland` is false, so a GNOME session on X11 still
  // gives `gnome`.
  if (!value("SWAYSOCK").empty() || containsIgnoringCase(desktop, "sway")) {
    kind.compositor = Compositor::sway;
  } else if (containsIgnoringCase(desktop, "KDE")) {
    kind.compositor = Compositor::kwin;
  } else if (containsIgnoringCase(desktop, "GNOME")) {
    kind.compositor = Compositor::gnome;
  }
  return kind;
}

SupportedFileManager SupportedFileManager::named(std::string_view applicationName) {
  // Each of these keeps one process per user that a second start only asks for a window.
  static const SupportedFileManager known[] = {
      {"thunar", "Thunar", "thunar", "thunar -q", false},
      {"caja", "Caja", "caja", "caja -q", false},
      {"nemo", "Nemo", "nemo", "nemo -q", false},
      {"nautilus", "Files", "nautilus", "nautilus -q", false},
      {"dolphin", "Dolphin", "dolphin", "", true},
  };
  for (const auto& each : known) {
    if (sameIgnoringCase(each.applicationName, applicationName)) return each;
  }
  // An unlisted "foo" becomes title and command alike, with no quit command, giving
  // "GDK_BACKEND=x11 foo".
  std::string name(applicationName);
  return {name, name, name, "", false};
}

WaylandNotice::WaylandNotice(Services services) : services(std::move(services)) {}

void WaylandNotice::start() {
  for (const ElementHandle& application : services.client.applications()) {
    look(application, false);
  }
  windowEvents = services.client.subscribe(
      {"window:activate", "window:create"}, [this](const AtspiEvent& event) {
        // A window that comes to the front shows; one just made may not show yet.
        const bool made = event.type.rfind("window:create", 0) == 0;
        look(event.application, !made);
        if (!made) return;
        // The delayed work can outlive the notice, so it holds `alive` weakly and does nothing
        // once that has expired. It keeps its own copy of the application, since `event` is only a
        // reference.
        services.mainQueue.asyncAfter(
            kRecheckDelay,
            WorkItem([this, weak = std::weak_ptr<bool>(alive), application = event.application] {
              if (weak.lock()) look(application, false);
            }));
      });
}

void WaylandNotice::look(const ElementHandle& application, bool shown) {
  if (const auto* native = nativeFileManager(application, shown)) tell(*native);
}

const SupportedFileManager* WaylandNotice::nativeFileManager(const ElementHandle& application,
                                                             bool shown) {
  const auto name = services.client.name(application);
  if (!name) return nullptr;
  const auto found = std::find_if(services.fileManagers.begin(), services.fileManagers.end(),
                                  [&](const SupportedFileManager& each) {
                                    return sameIgnoringCase(each.applicationName, *name);
                                  });
  // `told` holds the list's spelling, not the bus's, so "Thunar" and "thunar" count as one.
  if (found == services.fileManagers.end() || told.count(found->applicationName)) return nullptr;
  // A file manager running with no window on screen (a daemon waiting for the next one, a
  // minimized window) is not what the user looks at now.
  if (!shown && !hasShownFrame(application)) return nullptr;
  const auto pid = services.client.processId(application);
  // An unknown process stays unreported. Nothing is recorded in `told`, so a later event tries
  // again.
  if (!pid || ownsX11Window(*pid)) return nullptr;
  // Points into `services.fileManagers`, so that vector must not change while the result is in
  // use.
  return &*found;
}

bool WaylandNotice::hasShownFrame(const ElementHandle& application) {
  const int count = services.client.childCount(application).value_or(0);
  for (int i = 0; i < count; ++i) {
    const auto child = services.client.childAt(application, i);
    // A child may vanish between the count and this call; it is skipped.
    if (!child) continue;
    const auto states = services.client.states(*child);
    if (states && states->has(AtspiState::showing) && states->has(AtspiState::visible)) {
      return true;
    }
  }
  return false;
}

bool WaylandNotice::ownsX11Window(std::int32_t pid) {
  // Without the list nothing is known: saying "native" then could send a user who runs the
  // file manager under XWayland already off to restart it for nothing.
  const auto windows = services.windowList.onScreenWindows();
  if (!windows) return true;
  return std::any_of(windows->begin(), windows->end(), [pid](const WindowListEntry& entry) {
    return integerField(entry.ownerPID) == std::optional<std::int64_t>(pid);
  });
}

void WaylandNotice::tell(const SupportedFileManager& fileManager) {
  // Recorded whatever becomes of the notification, whose outcome isn't looked at here.
  told.insert(fileManager.applicationName);
  const std::string title = summary(fileManager);
  const std::string text = body(fileManager, services.session);
  services.log.message(title + ". " + text);
  services.notifier.notify(title, text);
}

std::string WaylandNotice::xwaylandCommand(const SupportedFileManager& fileManager) {
  // With ";" the start runs even if the quit command fails. Dolphin has none, giving
  // "QT_QPA_PLATFORM=xcb dolphin".
  std::string command = fileManager.quit.empty() ? "" : fileManager.quit + "; ";
  command += fileManager.qt ? "QT_QPA_PLATFORM=xcb " : "GDK_BACKEND=x11 ";
  return command + fileManager.command;
}

std::string WaylandNotice::summary(const SupportedFileManager& fileManager) {
  return "Dapplin cannot show folder sizes in " + fileManager.title + " here";
}

std::string WaylandNotice::body(const SupportedFileManager& fileManager,
                                const SessionKind& session) {
  std::string text = fileManager.title +
                     " runs as a Wayland window, and Dapplin can show sizes in this session only "
                     "in file managers running under XWayland. Start " +
                     fileManager.title + " under XWayland with: " + xwaylandCommand(fileManager) +
                     " (or log in to an X11 session).";
  if (session.compositor == SessionKind::Compositor::gnome) {
    text += " GNOME offers no way to place labels over its native windows.";
  }
  return text;
}

}  // namespace dapplin
