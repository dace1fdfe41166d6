#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Dapplin/platform/Accessibility.hpp"
#include "Dapplin/platform/FileURL.hpp"
#include "Dapplin/platform/Rect.hpp"

namespace dapplin {

// The small readers through which the whole reader talks to the accessibility interface.
// Each makes one request; every failure (an error, a timeout, no value, a value of another
// type) reads as "nothing there". Reader queue only.

// The attribute's value as a list of elements; empty unless it is an array of elements.
std::vector<AXElement> elementsAttribute(Accessibility& ax, const AXElement& element,
                                         std::string_view attribute);

// The attribute's value when it is an element.
std::optional<AXElement> elementAttribute(Accessibility& ax, const AXElement& element,
                                          std::string_view attribute);

// The attribute's value when it is a string (an empty string counts).
std::optional<std::string> stringAttribute(Accessibility& ax, const AXElement& element,
                                           std::string_view attribute);

// "AXRole"; absent when it cannot be read, so the element matches no role.
std::optional<std::string> role(Accessibility& ax, const AXElement& element);

// "AXURL" when it is a file URL, given as a URL or as a URL string.
std::optional<FileURL> fileURL(Accessibility& ax, const AXElement& element);

// "AXPosition" and "AXSize" in one request; present only when both are read, all four
// numbers are finite and width and height are greater than 0.
std::optional<Rect> elementFrame(Accessibility& ax, const AXElement& element);

}  // namespace dapplin
