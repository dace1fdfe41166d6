#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <type_traits>

#include "Dapplin/platform/Result.hpp"

namespace dapplin {

// How a failed expectation shows a Result: "value V", "success" (void) or "error E", each
// side as GoogleTest prints it.
template <class T, class E>
void PrintTo(const Result<T, E>& result, std::ostream* out) {
  if (!result) {
    *out << "error " << ::testing::PrintToString(result.error());
  } else if constexpr (std::is_void_v<T>) {
    *out << "success";
  } else {
    *out << "value " << ::testing::PrintToString(*result);
  }
}

template <class E>
void PrintTo(const Unexpected<E>& error, std::ostream* out) {
  *out << "error " << ::testing::PrintToString(error.error());
}

}  // namespace dapplin
