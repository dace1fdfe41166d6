/*
 * Answers alerts, symbol lookups and requests to open a location at once, with no user or desktop
 * involved. An alert only stores its texts until runModal prints them, so both must be set before
 * that call.
 */
#include "Dapplin/platform/headless/HeadlessShell.hpp"

#include <cstdio>
#include <utility>

namespace dapplin {

// ---- Alerts, symbols, locations --------------------------------------------------------------

namespace {

class HeadlessAlert final : public Alert {
 public:
  void setMessageText(const std::string& text) override { message = text; }
  void setInformativeText(const std::string& text) override { information = text; }
  // Titles are dropped because runModal never reports a button as pressed.
  void addButtonWithTitle(const std::string&) override {}
  ModalResponse runModal() override {
    std::fprintf(stderr, "%s\n%s\n", message.c_str(), information.c_str());
    return std::nullopt;  // no button: the alert was dismissed
  }

 private:
  std::string message;
  std::string information;
};

}  // namespace

std::unique_ptr<Alert> HeadlessAlerts::makeAlert() { return std::make_unique<HeadlessAlert>(); }

std::optional<SymbolImage> HeadlessSymbols::imageWithSystemSymbolName(
    const std::string& name, const std::string& accessibilityDescription) {
  // The match is exact: "folder.paused" gets an image, "Folder" gets none.
  if (name != "folder" && name != "folder.paused" && name != "folder.attention") {
    return std::nullopt;
  }
  return SymbolImage{name, accessibilityDescription, false};
}

bool PrintingUrlOpener::openURL(const std::string& url) {
  // Only an empty location fails; other text is printed unchecked and reported as opened.
  if (url.empty()) return false;
  std::fprintf(stderr, "open %s\n", url.c_str());
  return true;
}

}  // namespace dapplin
