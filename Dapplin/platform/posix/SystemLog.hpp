#pragma once

#include "Dapplin/platform/Log.hpp"

namespace dapplin {

// Implements Log with syslog(3) (identity "Dapplin", user facility) and a copy on standard
// error, where a user running the program from a terminal sees it.
class SystemLog final : public Log {
 public:
  void message(std::string_view text) override;
};

}  // namespace dapplin
