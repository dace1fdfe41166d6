/*
 * Turns raw accessibility replies into typed optionals and lists. A reply passes two gates, the
 * error check on the result and then the type check through as<>, and what passes is copied out,
 * because the pointer from as<> refers into the local result. The readers of columns, favourites
 * and windows build on these functions, so they test for absence instead of handling error codes.
 */
#include "Dapplin/reader/Attributes.hpp"

#include <array>
#include <cmath>

namespace dapplin {

std::vector<AXElement> elementsAttribute(Accessibility& ax, const AXElement& element,
                                         std::string_view attribute) {
  const auto result = ax.copyAttributeValue(element, attribute);
  if (!result.has_value()) return {};
  const auto* array = result.value().as<AXValue::Array>();
  if (!array) return {};
  std::vector<AXElement> elements;
  elements.reserve(array->size());
  for (const AXValue& item : *array) {
    const auto* child = item.as<AXElement>();
    // One item of another type, or one null element, discards the whole list, so a caller never
    // works on a partial one.
    if (!child || child->isNull()) return {};
    elements.push_back(*child);
  }
  return elements;
}

std::optional<AXElement> elementAttribute(Accessibility& ax, const AXElement& element,
                                          std::string_view attribute) {
  const auto result = ax.copyAttributeValue(element, attribute);
  if (!result.has_value()) return std::nullopt;
  const auto* value = result.value().as<AXElement>();
  if (!value || value->isNull()) return std::nullopt;
  return *value;
}

std::optional<std::string> stringAttribute(Accessibility& ax, const AXElement& element,
                                           std::string_view attribute) {
  const auto result = ax.copyAttributeValue(element, attribute);
  if (!result.has_value()) return std::nullopt;
  const auto* text = result.value().as<std::string>();
  if (!text) return std::nullopt;
  return *text;
}

std::optional<std::string> role(Accessibility& ax, const AXElement& element) {
  return stringAttribute(ax, element, "AXRole");
}

std::optional<FileURL> fileURL(Accessibility& ax, const AXElement& element) {
  const auto result = ax.copyAttributeValue(element, "AXURL");
  if (!result.has_value()) return std::nullopt;
  // A URL value that is not a file URL ends in nothing; the string branch runs only when the value
  // is no URL at all.
  if (const auto* url = result.value().as<FileURL>()) {
    if (url->isFileURL()) return *url;
  } else if (const auto* text = result.value().as<std::string>()) {
    if (auto parsed = FileURL::parse(*text); parsed && parsed->isFileURL()) return parsed;
  }
  return std::nullopt;
}

std::optional<Rect> elementFrame(Accessibility& ax, const AXElement& element) {
  static constexpr std::array<std::string_view, 2> kNames = {"AXPosition", "AXSize"};
  const auto result = ax.copyMultipleAttributeValues(element, kNames);
  // The count is checked before the two indexed reads, which rely on the values standing in the
  // order of kNames.
  if (!result.has_value() || result.value().size() != 2) return std::nullopt;
  const auto* position = result.value()[0].as<Point>();
  const auto* size = result.value()[1].as<Size>();
  if (!position || !size) return std::nullopt;
  const Rect frame = Rect::make(*position, *size);
  // An infinite width would pass the greater-than-zero test below, so finiteness needs its own
  // check.
  if (!std::isfinite(frame.x) || !std::isfinite(frame.y) || !std::isfinite(frame.width) ||
      !std::isfinite(frame.height)) {
    return std::nullopt;
  }
  if (!(frame.width > 0 && frame.height > 0)) return std::nullopt;
  return frame;
}

}  // namespace dapplin
