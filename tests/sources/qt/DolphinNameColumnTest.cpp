#include <cairo.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Dapplin/sources/qt/DolphinNameColumn.hpp"

namespace dapplin {
namespace {

// The header bands in tests/fixtures/dolphin are grey crops of screenshots of Dolphin 22.12
// (Qt 5.15) in its details view, from the table's left edge over the header's height:
// Fusion (21 px high) and Breeze (29 px), each with the columns sized automatically and after
// a drag of the Name column's edge, once with the pointer over the header; and a crop of the
// rows below the header.
HeaderBand loadBand(const std::string& name) {
  const std::string path = std::string(DAPPLIN_FIXTURES_DIR) + "/dolphin/" + name;
  cairo_surface_t* image = cairo_image_surface_create_from_png(path.c_str());
  EXPECT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS) << path;
  HeaderBand band;
  band.width = cairo_image_surface_get_width(image);
  band.height = cairo_image_surface_get_height(image);
  const int stride = cairo_image_surface_get_stride(image);
  const unsigned char* data = cairo_image_surface_get_data(image);
  const cairo_format_t format = cairo_image_surface_get_format(image);
  for (int y = 0; y < band.height; ++y) {
    for (int x = 0; x < band.width; ++x) {
      if (format == CAIRO_FORMAT_A8) {
        band.luminance.push_back(data[y * stride + x]);
        continue;
      }
      // Native-endian 0xAARRGGBB words.
      const auto pixel = *reinterpret_cast<const std::uint32_t*>(data + y * stride + 4 * x);
      const unsigned red = (pixel >> 16) & 0xff, green = (pixel >> 8) & 0xff, blue = pixel & 0xff;
      band.luminance.push_back(
          static_cast<std::uint8_t>((299 * red + 587 * green + 114 * blue) / 1000));
    }
  }
  cairo_surface_destroy(image);
  return band;
}

// The part of `band` from column `from` on, as a header scrolled sideways shows it.
HeaderBand cropLeft(const HeaderBand& band, int from) {
  HeaderBand cropped{band.width - from, band.height, {}};
  for (int y = 0; y < band.height; ++y) {
    for (int x = from; x < band.width; ++x) cropped.luminance.push_back(band.at(x, y));
  }
  return cropped;
}

// `band` with columns [from, to) taken from `cover`, as a window over the header shows it.
HeaderBand covered(HeaderBand band, const HeaderBand& cover, int from, int to) {
  for (int y = 0; y < band.height && y < cover.height; ++y) {
    for (int x = from; x < to; ++x) {
      band.luminance[static_cast<std::size_t>(y * band.width + x)] = cover.at(x, y);
    }
  }
  return band;
}

HeaderBand topRows(const HeaderBand& band, int rows) {
  return HeaderBand{
      band.width, rows, {band.luminance.begin(), band.luminance.begin() + rows * band.width}};
}

TEST(DolphinNameColumnTest, HeaderLinesGiveTheNameColumnsEndOnBothStylesBeforeAndAfterADrag) {
  // The ends measured on screen: the Name section's line plus one, from the table's left edge.
  const HeaderBand fusion = loadBand("fusion-auto.png");
  const HeaderBand rows = loadBand("fusion-rows.png");
  struct Case {
    const char* name;
    HeaderBand band;
    int sidePadding;
    std::optional<int> end;
  };
  const Case cases[] = {
      {"Fusion, automatic widths", fusion, 20, 928 - 363 + 1},
      {"Fusion, after a drag", loadBand("fusion-dragged.png"), 20, 600 - 363 + 1},
      {"Fusion, pointer over the header", loadBand("fusion-dragged-hover.png"), 20, 600 - 363 + 1},
      {"Breeze, automatic widths", loadBand("breeze-auto.png"), 20, 883 - 359 + 1},
      {"Breeze, after a drag", loadBand("breeze-dragged.png"), 20, 733 - 359 + 1},
      {"only the upper part of the header", topRows(fusion, 12), 20, 928 - 363 + 1},
      // What must give no edge rather than a wrong one.
      {"the rows below the header", rows, 20, std::nullopt},
      {"a window over the header's start", covered(fusion, rows, 0, 120), 20, std::nullopt},
      {"a window over the Name section's end", covered(fusion, rows, 500, 722), 20, std::nullopt},
      {"a header scrolled sideways", cropLeft(fusion, 40), 20, std::nullopt},
      {"padding not where dolphinrc puts it", fusion, 10, std::nullopt},
      {"padding drawn that dolphinrc turns off", fusion, 0, std::nullopt},
      {"a band too low for a header", topRows(fusion, 5), 20, std::nullopt},
      {"an empty band", HeaderBand{}, 20, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(nameColumnEndFromHeader(c.band, c.sidePadding), c.end);
  }
}

TEST(DolphinNameColumnTest, HeaderLinesAreTheSectionEndsAndNothingElse) {
  // Every section line and no letter, sort arrow or row: Fusion's automatic layout ends its
  // last column at the table's width less the padding; Breeze's band stops short of its frame.
  EXPECT_EQ(headerSeparators(loadBand("fusion-auto.png")),
            (std::vector<int>{382 - 363, 928 - 363, 996 - 363, 1064 - 363}));
  EXPECT_EQ(headerSeparators(loadBand("breeze-dragged.png")),
            (std::vector<int>{378 - 359, 733 - 359, 801 - 359, 906 - 359}));
  EXPECT_EQ(headerSeparators(loadBand("fusion-rows.png")), std::vector<int>{});
}

TEST(DolphinNameColumnTest, ViewPropertiesGiveTheDraggedWidthAndAgreeWithTheHeader) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<int> end;
  };
  const Case cases[] = {
      {"widths after a drag",
       "[Dolphin]\nHeaderColumnWidths=355,68,105\nTimestamp=2026,12,21,9,2,34.248\nVersion=4\n"
       "ViewMode=1\n",
       20 + 355},
      {"one column", "[Dolphin]\nHeaderColumnWidths=218\n", 20 + 218},
      {"spaces and CRLF",
       "[Settings]\r\nHiddenFilesShown=true\r\n[Dolphin]\r\n"
       "HeaderColumnWidths = 218,68\r\n",
       20 + 218},
      {"automatic widths", "[Dolphin]\nVersion=4\nViewMode=1\n", std::nullopt},
      {"widths cleared", "[Dolphin]\nHeaderColumnWidths=\n", std::nullopt},
      {"in another group", "[Settings]\nHeaderColumnWidths=355,68\n", std::nullopt},
      {"not a number", "[Dolphin]\nHeaderColumnWidths=wide,68\n", std::nullopt},
      {"zero", "[Dolphin]\nHeaderColumnWidths=0,68\n", std::nullopt},
      {"empty file", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(nameColumnEndFromViewProperties(c.text, kDolphinDefaultSidePadding), c.end);
  }
  // Recorded together: Breeze after the drag that wrote these widths.
  EXPECT_EQ(nameColumnEndFromViewProperties("[Dolphin]\nHeaderColumnWidths=355,68,105\n", 20),
            nameColumnEndFromHeader(loadBand("breeze-dragged.png"), 20));
}

TEST(DolphinNameColumnTest, SidePaddingComesFromDolphinrcOrIsTheDefault) {
  struct Case {
    const char* name;
    std::optional<std::string> text;
    int padding;
  };
  const Case cases[] = {
      {"no dolphinrc", std::nullopt, 20},
      {"nothing set", "[General]\nGlobalViewProps=true\n", 20},
      {"padding off", "[DetailsMode]\nSidePadding=0\n", 0},
      {"padding set", "[General]\nShowFullPath=true\n\n[DetailsMode]\nSidePadding=12\n", 12},
      {"in another group", "[IconsMode]\nSidePadding=0\n", 20},
      {"not a number", "[DetailsMode]\nSidePadding=wide\n", 20},
      {"negative", "[DetailsMode]\nSidePadding=-4\n", 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detailsSidePadding(c.text), c.padding);
  }
}

}  // namespace
}  // namespace dapplin
