#pragma once

#include <string>
#include <utility>
#include <vector>

namespace dapplin::testing {

// One ordered record of the calls that several fakes received, so a test can assert the
// order across services ("evaluate" after "menu.setMenu", the alert after "activate").
class CallLog {
 public:
  void add(std::string line) { recorded.push_back(std::move(line)); }
  const std::vector<std::string>& lines() const { return recorded; }
  // The lines so far, forgetting them: what happened since the last take.
  std::vector<std::string> take() { return std::exchange(recorded, {}); }

 private:
  std::vector<std::string> recorded;
};

}  // namespace dapplin::testing
