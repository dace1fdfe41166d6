#include "Dapplin/platform/pango/PangoTextEngine.hpp"

#include <glib.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <string>

#include "Dapplin/platform/pango/CairoDrawingContext.hpp"

namespace dapplin {

namespace {

constexpr const char* kSystemFamily = "sans-serif";
constexpr const char* kTabularDigitsFeature = "tnum 1";
// One point is one pixel, as on the displays the labels are laid out for.
constexpr double kResolution = 72;
// Pango keeps sizes as integers of 1/1024 point; far beyond any label, and safe from
// overflow.
constexpr double kLargestPointSize = 10000;

bool usableSize(double pointSize) {
  return std::isfinite(pointSize) && pointSize > 0 && pointSize <= kLargestPointSize;
}

PangoWeight pangoWeight(FontWeight weight) {
  switch (weight) {
    case FontWeight::medium:
      return PANGO_WEIGHT_MEDIUM;  // 500
    case FontWeight::regular:
      break;
  }
  return PANGO_WEIGHT_NORMAL;  // 400
}

}  // namespace

void applyTextEngineSettings(PangoContext* context) {
  pango_cairo_context_set_resolution(context, kResolution);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  // Sub-pixel colour fringes would be wrong on a transparent panel over any background.
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  pango_cairo_context_set_font_options(context, options);
  cairo_font_options_destroy(options);
  pango_context_set_round_glyph_positions(context, FALSE);
}

// The Pango state shared by measuring and drawing, so both see the same metrics.
struct PangoTextEngine::Pango {
  PangoFontMap* fontMap = nullptr;
  PangoContext* context = nullptr;
  PangoLayout* layout = nullptr;
  PangoFontDescription* description = nullptr;
  PangoAttrList* tabularDigits = nullptr;

  Pango() {
    fontMap = pango_cairo_font_map_new();
    context = pango_font_map_create_context(fontMap);
    applyTextEngineSettings(context);

    layout = pango_layout_new(context);
    pango_layout_set_single_paragraph_mode(layout, TRUE);
    description = pango_font_description_new();
    pango_font_description_set_family_static(description, kSystemFamily);
    pango_font_description_set_style(description, PANGO_STYLE_NORMAL);
    tabularDigits = pango_attr_list_new();
    pango_attr_list_insert(tabularDigits, pango_attr_font_features_new(kTabularDigitsFeature));
  }

  ~Pango() {
    pango_attr_list_unref(tabularDigits);
    pango_font_description_free(description);
    g_object_unref(layout);
    g_object_unref(context);
    g_object_unref(fontMap);
  }

  Pango(const Pango&) = delete;
  Pango& operator=(const Pango&) = delete;

  // Lays `text` out with `font`; false when the font size is unusable.
  bool lay(std::string_view text, const Font& font) {
    if (!usableSize(font.pointSize)) return false;
    pango_font_description_set_size(description,
                                    static_cast<gint>(std::lround(font.pointSize * PANGO_SCALE)));
    pango_font_description_set_weight(description, pangoWeight(font.weight));
    pango_layout_set_font_description(layout, description);
    pango_layout_set_attributes(
        layout, font.family == FontFamily::systemTabularDigits ? tabularDigits : nullptr);
    // Pango warns about and mangles invalid UTF-8; a name read from another program may hold
    // some, so it is repaired first.
    const gssize length = static_cast<gssize>(text.size());
    if (g_utf8_validate(text.data(), length, nullptr)) {
      pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    } else {
      gchar* valid = g_utf8_make_valid(text.data(), length);
      pango_layout_set_text(layout, valid, -1);
      g_free(valid);
    }
    return true;
  }

  Size logicalSize() const {
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    return Size{static_cast<double>(logical.width) / PANGO_SCALE,
                static_cast<double>(logical.height) / PANGO_SCALE};
  }
};

PangoTextEngine::PangoTextEngine() : pango(std::make_unique<Pango>()) {}

PangoTextEngine::~PangoTextEngine() = default;

Size PangoTextEngine::measure(std::string_view text, const TextAttributes& attributes) {
  if (!pango->lay(text, attributes.font)) return Size{0, 0};
  return pango->logicalSize();
}

void PangoTextEngine::draw(DrawingContext& context, std::string_view text,
                           const TextAttributes& attributes, const Rect& rect) {
  auto* cairoContext = dynamic_cast<CairoDrawingContext*>(&context);
  if (cairoContext == nullptr || cairoContext->cairo() == nullptr) return;
  if (!pango->lay(text, attributes.font)) return;
  cairo_t* cairo = cairoContext->cairo();
  cairo_save(cairo);
  if (attributes.foreground) {
    // Chosen for what lies below, when the window can tell.
    const Rgba color = labelColor(*attributes.foreground, cairoContext->backgroundUnder(rect));
    cairo_set_source_rgba(cairo, color.red, color.green, color.blue, color.alpha);
  } else {
    cairo_set_source_rgba(cairo, 0, 0, 0, 1);
  }
  PangoRectangle logical;
  pango_layout_get_extents(pango->layout, nullptr, &logical);
  // The measured box starts at the logical rectangle's corner, which need not be the
  // layout's origin.
  cairo_move_to(cairo, rect.x - static_cast<double>(logical.x) / PANGO_SCALE,
                rect.y - static_cast<double>(logical.y) / PANGO_SCALE);
  pango_cairo_show_layout(cairo, pango->layout);
  cairo_restore(cairo);
}

}  // namespace dapplin
