// The picture of the simulated Finder window: Cairo shapes and Pango text, in the system
// font at the sizes the label layout measures names with, so labels stand beside the names
// as they would on screen.
#include <glib.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "Dapplin/platform/Path.hpp"
#include "Dapplin/platform/pango/PangoTextEngine.hpp"
#include "Dapplin/platform/simulated/SimulatedFinder.hpp"

namespace dapplin {
namespace {

// Components run from 0 to 1, as Cairo takes them. Alpha defaults to 1, so a constant given three
// values is opaque; kScrollKnob gives a fourth to let the rows show through.
struct Colour {
  double r, g, b, a = 1;
};

constexpr Colour kWindowBackground{1, 1, 1};
constexpr Colour kWindowBorder{0.72, 0.72, 0.74};
constexpr Colour kToolbarTop{0.93, 0.93, 0.94};
constexpr Colour kToolbarBottom{0.88, 0.88, 0.89};
constexpr Colour kSidebarBackground{0.94, 0.94, 0.955};
constexpr Colour kSeparator{0.86, 0.86, 0.87};
constexpr Colour kText{0.13, 0.13, 0.14};
constexpr Colour kHeaderText{0.52, 0.52, 0.55};
constexpr Colour kSelection{0.16, 0.45, 0.92};
constexpr Colour kSelectionInPath{0.86, 0.86, 0.88};
constexpr Colour kSelectedText{1, 1, 1};
constexpr Colour kFolderIcon{0.36, 0.65, 0.93};
constexpr Colour kFolderIconTab{0.29, 0.57, 0.86};
constexpr Colour kFileIcon{0.99, 0.99, 1};
constexpr Colour kFileIconEdge{0.62, 0.62, 0.66};
constexpr Colour kPackageIcon{0.55, 0.42, 0.86};
constexpr Colour kChevron{0.55, 0.55, 0.58};
constexpr Colour kScrollKnob{0.0, 0.0, 0.0, 0.28};
constexpr double kCornerRadius = 10;

void setColour(cairo_t* cairo, const Colour& colour) {
  cairo_set_source_rgba(cairo, colour.r, colour.g, colour.b, colour.a);
}

// Only adds a closed outline to the current path; the caller then fills, strokes or clips it. The
// arcs go round from the top right corner, and cairo_arc joins each one to the end of the last
// with a straight line, which makes the sides. A radius above half the width or height would make
// the corners overlap.
void roundedRect(cairo_t* cairo, const Rect& r, double radius) {
  const double x = r.x, y = r.y, w = r.width, h = r.height;
  // Starts with no current point; otherwise the first arc would be joined by a line to wherever an
  // earlier path ended.
  cairo_new_sub_path(cairo);
  cairo_arc(cairo, x + w - radius, y + radius, radius, -M_PI / 2, 0);
  cairo_arc(cairo, x + w - radius, y + h - radius, radius, 0, M_PI / 2);
  cairo_arc(cairo, x + radius, y + h - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cairo, x + radius, y + radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cairo);
}

void fillRect(cairo_t* cairo, const Rect& r, const Colour& colour) {
  setColour(cairo, colour);
  cairo_rectangle(cairo, r.x, r.y, r.width, r.height);
  cairo_fill(cairo);
}

// Text in the system font, laid out like the text engine does (72 dpi, unhinted metrics).
class Writer {
 public:
  // The layout and the description belong to the writer, while the Cairo context is borrowed and
  // must outlive it.
  explicit Writer(cairo_t* cairo) : cairo(cairo), layout(pango_cairo_create_layout(cairo)) {
    PangoContext* context = pango_layout_get_context(layout);
    applyTextEngineSettings(context);
    // The layout existed before its context was changed, and Pango does not notice such a change
    // by itself, so cached results have to be dropped here.
    pango_layout_context_changed(layout);
    // A line break inside a file name then shows as a glyph instead of starting a second line, so
    // the measured height stays that of one line.
    pango_layout_set_single_paragraph_mode(layout, TRUE);
    description = pango_font_description_from_string("sans-serif");
  }
  ~Writer() {
    pango_font_description_free(description);
    g_object_unref(layout);
  }
  // A copy would free the same layout and description a second time.
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Draws `text` with its left edge at x, centred vertically on `midY`, cut off at `maxX`.
  void write(std::string_view text, double size, PangoWeight weight, const Colour& colour, double x,
             double midY, double maxX) {
    // Pango sizes are whole numbers of 1/1024 point, so 13 becomes 13312; rounding keeps
    // fractional sizes as close as possible.
    pango_font_description_set_size(description,
                                    static_cast<gint>(std::lround(size * PANGO_SCALE)));
    pango_font_description_set_weight(description, weight);
    // The layout keeps its own copy of the description, so a changed size or weight has no effect
    // until it is set again.
    pango_layout_set_font_description(layout, description);
    const gchar* end = nullptr;
    // Pango needs valid UTF-8, which a file name need not be. The repaired copy has replacement
    // characters for the bad bytes, ends in a nul (hence the length -1) and must be freed here.
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), &end)) {
      pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    } else {
      gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
      pango_layout_set_text(layout, valid, -1);
      g_free(valid);
    }
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    const double height = static_cast<double>(logical.height) / PANGO_SCALE;
    cairo_save(cairo);
    // The clip is twice the text's height so that it cuts only at the sides: a text 16 high
    // centred on 100 covers 92 to 108, and the clip 84 to 116. If maxX lies left of x the width
    // becomes 0 and nothing is drawn.
    cairo_rectangle(cairo, x, midY - height, std::max(0.0, maxX - x), 2 * height);
    cairo_clip(cairo);
    setColour(cairo, colour);
    // Pango places a layout by its origin, so the logical rectangle's offset is taken off to bring
    // that rectangle's left edge to x and its middle to midY.
    cairo_move_to(cairo, x - static_cast<double>(logical.x) / PANGO_SCALE,
                  midY - height / 2 - static_cast<double>(logical.y) / PANGO_SCALE);
    pango_cairo_show_layout(cairo, layout);
    cairo_restore(cairo);
  }

  // The centred title of the window.
  void writeCentred(std::string_view text, double size, double midX, double midY) {
    // Measures with the font that write is about to use, since the left edge depends on the width.
    // The size and weight here must stay equal to those passed on below.
    pango_font_description_set_size(description,
                                    static_cast<gint>(std::lround(size * PANGO_SCALE)));
    pango_font_description_set_weight(description, PANGO_WEIGHT_BOLD);
    pango_layout_set_font_description(layout, description);
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    const double width = static_cast<double>(logical.width) / PANGO_SCALE;
    // A title 60 wide centred on 400 starts at 370 and is cut at 431; the extra 1 leaves room past
    // the measured width before the clip.
    write(text, size, PANGO_WEIGHT_BOLD, kText, midX - width / 2, midY, midX + width / 2 + 1);
  }

 private:
  cairo_t* cairo;
  PangoLayout* layout;
  PangoFontDescription* description;
};

// The folder is 0.78 of the size high and centred in its square: at 16 it is 12.48 high and starts
// 1.76 below y. The tab comes first because the body, starting 0.18 of the way down, must cover
// its lower part.
void folderIcon(cairo_t* cairo, double x, double y, double size) {
  const double h = size * 0.78;
  const double top = y + (size - h) / 2;
  setColour(cairo, kFolderIconTab);
  roundedRect(cairo, Rect{x, top, size * 0.45, h * 0.4}, 1.5);
  cairo_fill(cairo);
  setColour(cairo, kFolderIcon);
  roundedRect(cairo, Rect{x, top + h * 0.18, size, h * 0.82}, 2);
  cairo_fill(cairo);
}

// The outline is 0.72 of the size wide, with its top right corner cut off diagonally. The
// half-unit offsets in y put the one-wide top and bottom strokes on whole pixel rows when y and
// size are whole.
void fileIcon(cairo_t* cairo, double x, double y, double size) {
  const double w = size * 0.72;
  const double left = x + (size - w) / 2 + 0.5;
  const double fold = w * 0.35;
  cairo_move_to(cairo, left, y + 0.5);
  cairo_line_to(cairo, left + w - fold, y + 0.5);
  cairo_line_to(cairo, left + w, y + 0.5 + fold);
  cairo_line_to(cairo, left + w, y + size - 0.5);
  cairo_line_to(cairo, left, y + size - 0.5);
  cairo_close_path(cairo);
  setColour(cairo, kFileIcon);
  // Keeps the path, so that the stroke below follows the same outline.
  cairo_fill_preserve(cairo);
  setColour(cairo, kFileIconEdge);
  cairo_set_line_width(cairo, 1);
  cairo_stroke(cairo);
}

// A bundle's icon: a tile with a window on it.
void packageIcon(cairo_t* cairo, double x, double y, double size) {
  // The insets are fixed, not scaled: at size 16 the tile is 14 square and the window on it 8 by
  // 7. A size of 9 or less would leave that window no height.
  setColour(cairo, kPackageIcon);
  roundedRect(cairo, Rect{x + 1, y + 1, size - 2, size - 2}, 3.5);
  cairo_fill(cairo);
  setColour(cairo, kSelectedText);
  cairo_set_line_width(cairo, 1.2);
  roundedRect(cairo, Rect{x + 4, y + 5, size - 8, size - 9}, 1);
  cairo_stroke(cairo);
  cairo_move_to(cairo, x + 4, y + 7.5);
  cairo_line_to(cairo, x + size - 4, y + 7.5);
  cairo_stroke(cairo);
}

// Points right, 4 wide and 8 high around midY. The colour and the line width stay set on the
// context afterwards.
void chevron(cairo_t* cairo, double x, double midY, const Colour& colour) {
  setColour(cairo, colour);
  cairo_set_line_width(cairo, 1.6);
  cairo_move_to(cairo, x, midY - 4);
  cairo_line_to(cairo, x + 4, midY);
  cairo_line_to(cairo, x, midY + 4);
  cairo_stroke(cairo);
}

// The size the label layout measures a column row's name at.
double nameSize(double rowHeight) { return std::max(std::min(rowHeight - 5, 16.0), 10.0); }

}  // namespace

// The shared lock is held for the whole picture, so a change made under the exclusive lock waits
// until drawing ends. Painting goes from back to front, under nested clips for the window, the
// browser and each column; every cairo_save needs its cairo_restore before the next outer part is
// drawn.
void SimulatedFinder::draw(cairo_t* cairo) const {
  std::shared_lock hold(changing);
  Writer writer(cairo);
  const Rect w = windowFrame();
  cairo_save(cairo);
  roundedRect(cairo, w, kCornerRadius);
  // Keeps the square-cornered fills below from showing outside the rounded corners.
  cairo_clip(cairo);
  fillRect(cairo, w, kWindowBackground);

  // Title and tool bar: the window buttons, back and forward, the title.
  cairo_pattern_t* gradient = cairo_pattern_create_linear(0, w.y, 0, w.y + kToolbarHeight);
  cairo_pattern_add_color_stop_rgb(gradient, 0, kToolbarTop.r, kToolbarTop.g, kToolbarTop.b);
  cairo_pattern_add_color_stop_rgb(gradient, 1, kToolbarBottom.r, kToolbarBottom.g,
                                   kToolbarBottom.b);
  cairo_set_source(cairo, gradient);
  cairo_rectangle(cairo, w.x, w.y, w.width, kToolbarHeight);
  cairo_fill(cairo);
  // The Cairo context holds its own reference to its source, so this gives up only the one made
  // here.
  cairo_pattern_destroy(gradient);
  const Colour buttons[] = {{0.99, 0.37, 0.34}, {0.99, 0.74, 0.18}, {0.16, 0.78, 0.25}};
  for (int i = 0; i < 3; ++i) {
    setColour(cairo, buttons[i]);
    // The three centres lie 20, 40 and 60 from the window's left edge.
    cairo_arc(cairo, w.x + 20 + 20 * i, w.y + 26, 6, 0, 2 * M_PI);
    cairo_fill(cairo);
  }
  // This call also sets the line width that the back arrow is stroked with, so it has to come
  // first.
  chevron(cairo, w.x + 104, w.y + 26, kChevron);  // forward
  setColour(cairo, kChevron);
  cairo_move_to(cairo, w.x + 88, w.y + 22);  // back
  cairo_line_to(cairo, w.x + 84, w.y + 26);
  cairo_line_to(cairo, w.x + 88, w.y + 30);
  cairo_stroke(cairo);
  const std::string title = lastComponent(settings.folder);
  // Centred over the part right of the sidebar, not over the whole window: with a width of 900 and
  // a sidebar of 160 the middle would be at 160 + 370 = 530.
  writer.writeCentred(title, 13, w.x + kSidebarWidth + (w.width - kSidebarWidth) / 2, w.y + 26);
  fillRect(cairo, Rect{w.x, w.y + kToolbarHeight - 1, w.width, 1}, kSeparator);

  // Sidebar.
  const Rect s = sidebarFrame();
  fillRect(cairo, s, kSidebarBackground);
  // The splitter starts where the sidebar ends, so it takes no width from the sidebar rows.
  fillRect(cairo, Rect{s.maxX(), s.y, kSplitterWidth, s.height}, kSeparator);
  for (std::size_t i = 0; i < sidebarEntries.size(); ++i) {
    const SidebarEntry& entry = sidebarEntries[i];
    const Rect row = sidebarRowFrame(i);
    const Rect t = sidebarTitleFrame(i);
    if (entry.header) {
      writer.write(entry.title, 11, PANGO_WEIGHT_BOLD, kHeaderText, t.x, t.midY(), t.maxX());
      continue;
    }
    folderIcon(cairo, row.x + 10, row.y + 1, 16);
    // The label layout measures a favourite's title in the medium weight at this size.
    const double size = std::ceil(t.height * 0.84);
    writer.write(entry.title, size, PANGO_WEIGHT_MEDIUM, kText, t.x, t.midY(), t.maxX());
  }

  // Columns, clipped to the browser as a scroll view clips them.
  const Rect b = browserFrame();
  cairo_save(cairo);
  cairo_rectangle(cairo, b.x, b.y, b.width, b.height);
  cairo_clip(cairo);
  for (std::size_t c = 0; c < model.size(); ++c) {
    const Column& column = model[c];
    const Rect frame = columnFrame(c);
    // Leaves out columns scrolled wholly out of the browser; one that only touches its edge counts
    // as outside.
    if (frame.maxX() <= b.x || frame.x >= b.maxX()) continue;
    cairo_save(cairo);
    cairo_rectangle(cairo, frame.x, frame.y, frame.width, frame.height);
    cairo_clip(cairo);
    // The selection of the rightmost column that has one is the active one; the others
    // show the path to it.
    const bool active = c + 1 == model.size() || !model[c + 1].selected;
    for (std::size_t r = 0; r < column.items.size(); ++r) {
      const Rect row = rowFrame(c, r);
      // Rows partly in view are still drawn, and the column's clip cuts them.
      if (row.maxY() <= frame.y || row.y >= frame.maxY()) continue;
      const Item& item = column.items[r];
      const bool selected = column.selected == r;
      if (selected) {
        setColour(cairo, active ? kSelection : kSelectionInPath);
        roundedRect(cairo, Rect{row.x + 4, row.y, row.width - 8, row.height}, 4);
        cairo_fill(cairo);
      }
      // Tested before folder because an item can be both; a package gets its own icon and, below,
      // no chevron.
      if (item.package) {
        packageIcon(cairo, row.x + 12, row.y + 1, 16);
      } else if (item.folder) {
        folderIcon(cairo, row.x + 12, row.y + 1, 16);
      } else {
        fileIcon(cairo, row.x + 12, row.y + 1, 16);
      }
      const Colour& text = selected && active ? kSelectedText : kText;
      // The size follows the row height within 10 to 16: a row of 18 gives 13, one of 24 gives 16.
      // The name is cut 20 before the row's end to leave room for the chevron.
      writer.write(item.name, nameSize(row.height), PANGO_WEIGHT_NORMAL, text, row.x + kNameInset,
                   row.midY(), row.maxX() - 20);
      if (item.folder && !item.package)
        chevron(cairo, row.maxX() - 14, row.midY(), selected && active ? text : kChevron);
    }
    // A column that fits gets no knob, which also keeps the division by maxScrolledRows below from
    // being by zero.
    if (maxScrolledRows(c) > 0) {
      const double count = static_cast<double>(column.items.size());
      const double visible = static_cast<double>(visibleRowCount());
      const double track = frame.height - 8;
      // The knob's share of the track is the visible share of the rows. With a track of 300 and 15
      // of 100 rows visible it is 45 high; with 15 of 300 it would be 15, so the minimum of 24
      // applies. Only the track left over is travelled: the 45-high knob scrolled halfway sits 4 +
      // 127.5 below the column's top.
      const double knob = std::max(track * visible / count, 24.0);
      const double top = frame.y + 4 +
                         (track - knob) * static_cast<double>(column.scrolledRows) /
                             static_cast<double>(maxScrolledRows(c));
      setColour(cairo, kScrollKnob);
      roundedRect(cairo, Rect{frame.maxX() - 8, top, 5, knob}, 2.5);
      cairo_fill(cairo);
    }
    cairo_restore(cairo);
    // Drawn after the rows because it lies inside the column's last unit of width and would
    // otherwise be painted over by a selection.
    fillRect(cairo, Rect{frame.maxX() - 1, frame.y, 1, frame.height}, kSeparator);
  }
  cairo_restore(cairo);
  // Ends the window's clip, which would otherwise cut into the edge stroke.
  cairo_restore(cairo);

  // The window's edge.
  setColour(cairo, kWindowBorder);
  cairo_set_line_width(cairo, 1);
  // Inset by half the line width, so the whole stroke stays inside the window frame.
  roundedRect(cairo, Rect{w.x + 0.5, w.y + 0.5, w.width - 1, w.height - 1}, kCornerRadius);
  cairo_stroke(cairo);
}

}  // namespace dapplin
