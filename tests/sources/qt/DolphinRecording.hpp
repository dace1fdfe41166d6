#pragma once
// A Dolphin recording of tests/fixtures/atspi (tools/record-atspi-tree) with the settings
// files and the screenshot recorded beside its tree, for the Dolphin tests.

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Dapplin/platform/simulated/SimulatedWindowList.hpp"
#include "Dapplin/sources/qt/DolphinReader.hpp"
#include "tests/support/ManualDispatch.hpp"
#include "tests/support/RecordedAtspiClient.hpp"

namespace dapplin::testing {

inline nlohmann::json loadJSON(const std::string& fixture) {
  std::ifstream in(std::string(DAPPLIN_FIXTURES_DIR) + "/" + fixture);
  return nlohmann::json::parse(in);
}

inline std::optional<std::string> textField(const nlohmann::json& files, const char* key) {
  if (!files.contains(key) || !files[key].is_string()) return std::nullopt;
  return files[key].get<std::string>();
}

// Dolphin's settings files as recorded with the tree.
class RecordedDolphinFiles final : public DolphinFiles {
 public:
  explicit RecordedDolphinFiles(const nlohmann::json& files)
      : places(textField(files, "kdePlaces")),
        rc(textField(files, "dolphinrc")),
        properties(textField(files, "viewProperties")) {}
  std::optional<std::string> placesText() override { return places; }
  std::optional<std::string> dolphinrcText() override { return rc; }
  std::optional<std::string> viewPropertiesText(const std::string&) override { return properties; }
  std::optional<FolderListing> listing(const std::string& folder) override {
    const auto found = listings.find(folder);
    if (found == listings.end()) return std::nullopt;
    return found->second;
  }

  // A listing of `count` entries that Dolphin shows, none of them hidden.
  static FolderListing shownEntries(std::size_t count) {
    FolderListing listing;
    for (std::size_t i = 0; i < count; ++i) listing.names.push_back("entry " + std::to_string(i));
    return listing;
  }

  std::optional<std::string> places, rc, properties;
  // The folders the recordings show, as they were on disk: Dolphin showed every entry of
  // each (no folder expanded in place, none hidden), as many as its table has rows.
  std::map<std::string, FolderListing> listings = {
      {"/tmp/d26/desk/home/fifty", shownEntries(50)},
      {"/tmp/d26/desk/home/edge", shownEntries(11)},
      {"/tmp/d26/desk/home/b/docs", shownEntries(0)},
      {"/tmp/d26desk/home/big", shownEntries(5000)},
  };
};

// The screen as recorded with the tree: a grey screenshot of the window at its place; the
// rest of the screen is not on record, and areas reaching into it give nothing.
class RecordedScreen final : public ScreenPixels {
 public:
  explicit RecordedScreen(const nlohmann::json& document) {
    if (!document.contains("screenshot")) return;
    const auto& shot = document["screenshot"];
    origin = Point{shot["origin"][0].get<double>(), shot["origin"][1].get<double>()};
    const std::string path =
        std::string(DAPPLIN_FIXTURES_DIR) + "/atspi/" + shot["file"].get<std::string>();
    cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
    EXPECT_EQ(cairo_surface_status(surface), CAIRO_STATUS_SUCCESS) << path;
    image.width = cairo_image_surface_get_width(surface);
    image.height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < image.width; ++x) {
        const auto pixel = *reinterpret_cast<const std::uint32_t*>(data + y * stride + 4 * x);
        image.luminance.push_back(static_cast<std::uint8_t>(pixel & 0xff));
      }
    }
    cairo_surface_destroy(surface);
  }

  std::optional<GreyImage> grey(const Rect& area) override {
    ++reads;
    if (covered) return covered;
    const int left = static_cast<int>(std::floor(area.minX() - origin.x));
    const int top = static_cast<int>(std::floor(area.minY() - origin.y));
    const int right = static_cast<int>(std::ceil(area.maxX() - origin.x));
    const int bottom = static_cast<int>(std::ceil(area.maxY() - origin.y));
    if (left < 0 || top < 0 || right > image.width || bottom > image.height || right <= left ||
        bottom <= top) {
      return std::nullopt;
    }
    GreyImage part{right - left, bottom - top, {}};
    for (int y = top; y < bottom; ++y) {
      for (int x = left; x < right; ++x) part.luminance.push_back(image.at(x, y));
    }
    return part;
  }

  Point origin;
  GreyImage image;
  int reads = 0;
  // What the screen shows instead, as when a window lies over the header.
  std::optional<GreyImage> covered;
};

// A reading of one Dolphin recording of tests/fixtures/atspi, with its files and screen.
template <class Client = RecordedAtspiClient>
struct DolphinFixtureOf {
  explicit DolphinFixtureOf(const std::string& name)
      : document(loadJSON("atspi/" + name + ".json")),
        client(dispatch.mainQueue(), "atspi/" + name + ".json"),
        files(client.recordedFiles()),
        dolphinFiles(document["files"]),
        screen(document) {
    windows.setEntries(std::vector<WindowListEntry>{
        SimulatedWindowList::window(client.pid(), client.windowBounds(), client.windowNumber())});
  }

  std::optional<FinderSnapshot> read() {
    Cancellation request;
    return readDolphin(DolphinReaderServices{client, windows, *files, dolphinFiles, &screen},
                       client.pid(), request, memory);
  }

  nlohmann::json document;
  ManualDispatch dispatch;
  Client client;
  std::unique_ptr<FileManagerFiles> files;
  RecordedDolphinFiles dolphinFiles;
  RecordedScreen screen;
  SimulatedWindowList windows;
  DolphinMemory memory;
};
using DolphinFixture = DolphinFixtureOf<>;

// A Dolphin whose tables take a point lookup in screen coordinates, and so answer with a row
// far below the one asked for: here, always the folder's last.
class ScreenPointClient final : public RecordedAtspiClient {
 public:
  using RecordedAtspiClient::RecordedAtspiClient;
  std::optional<ElementHandle> accessibleAtPoint(const ElementHandle& element,
                                                 Point point) override {
    RecordedAtspiClient::accessibleAtPoint(element, point);  // counted as asked
    return find("table cell", "file 25.txt");
  }
};

}  // namespace dapplin::testing
