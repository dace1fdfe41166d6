#pragma once

#include <string>

namespace dapplin {

// Opens a location (a web page, a pane of the system settings) with the desktop's handler
// for its scheme. Real: GIO (platform/desktop/GioUrlOpener). Tests use a recording fake.
// Main thread only.
class UrlOpener {
 public:
  UrlOpener() = default;
  UrlOpener(const UrlOpener&) = delete;
  UrlOpener& operator=(const UrlOpener&) = delete;
  virtual ~UrlOpener() = default;

  // Forms a URL from `url` and hands it to the desktop. False when the string does not form
  // a URL, and then nothing is opened; true once the desktop has been asked, which does not
  // promise that a handler showed anything.
  virtual bool openURL(const std::string& url) = 0;
};

}  // namespace dapplin
