#include "Dapplin/sources/gtk3/ListViewProfile.hpp"

#include <algorithm>
#include <cctype>

namespace dapplin {
namespace {

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

const std::vector<ListViewProfile>& gtk3ListViewProfiles() {
  static const std::vector<ListViewProfile> profiles{
      // The location entry holds the path with a trailing "/"; with the path-bar buttons
      // instead, the entry is absent and the buttons are read.
      {"thunar",
       {"thunar", "org.xfce.thunar"},
       true,
       0,
       3,
       false,
       {},
       " - Thunar",
       {"File System"}},
      // The entry is hidden behind the path bar but keeps the path.
      {"caja", {"caja", "caja-browser"}, true, 0, 6, true, {}, "", {"File System"}},
      // The entry stays empty: only the path-bar buttons tell the folder. The sidebar's
      // items stand in its third column, between the indentation and the eject buttons.
      {"nemo", {"nemo"}, false, 2, 5, true, {"Home"}, "", {"File System"}},
  };
  return profiles;
}

const ListViewProfile* profileForIdentifier(const std::vector<ListViewProfile>& profiles,
                                            std::string_view identifier) {
  for (const auto& profile : profiles) {
    for (const auto& known : profile.identifiers) {
      if (equalIgnoringCase(known, identifier)) return &profile;
    }
  }
  return nullptr;
}

const ListViewProfile* profileForApplicationName(const std::vector<ListViewProfile>& profiles,
                                                 std::string_view name) {
  for (const auto& profile : profiles) {
    if (equalIgnoringCase(profile.applicationName, name)) return &profile;
  }
  return nullptr;
}

}  // namespace dapplin
