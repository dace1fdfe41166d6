/*
 * Checks a result type that holds either a value or an error, from construction through access to
 * comparison. Which side is made depends on what the initialiser converts to, and Unexpected names
 * the error side where that would be ambiguous. Reading the side that is not held must throw
 * std::bad_variant_access. The void form has no value to return but follows the same rules.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>

#include "Dapplin/platform/Result.hpp"
#include "tests/support/ResultPrinting.hpp"

namespace dapplin {
namespace {

// A scoped enum does not convert to or from int, so in Result<int, Why> the initialiser's type
// alone decides the side.
enum class Why { missing, denied };

struct Base {
  virtual ~Base() = default;
  virtual int id() const { return 1; }
};
// Returns another id than Base, so a test can tell that the object behind the pointer is still the
// derived one after the conversions.
struct Derived final : Base {
  int id() const override { return 2; }
};

// Both return statements convert implicitly: the enum becomes the error, and the pointer to
// Derived becomes a pointer to Base inside the value.
Result<std::unique_ptr<Base>, Why> make(bool fail) {
  if (fail) return Why::denied;
  return std::make_unique<Derived>();  // converts as it would into the pointer itself
}

TEST(Result, HoldsOneSideAndRefusesTheOther) {
  const Result<int, Why> value = 7;
  ASSERT_TRUE(value.has_value());
  EXPECT_TRUE(static_cast<bool>(value));
  EXPECT_EQ(value.value(), 7);
  EXPECT_EQ(*value, 7);
  EXPECT_EQ(value.value_or(3), 7);
  // The cast to void marks the result as dropped on purpose; only the exception counts.
  EXPECT_THROW((void)value.error(), std::bad_variant_access);

  const Result<int, Why> error = Why::missing;
  ASSERT_FALSE(error.has_value());
  EXPECT_FALSE(static_cast<bool>(error));
  EXPECT_EQ(error.error(), Why::missing);
  EXPECT_EQ(error.value_or(3), 3);
  EXPECT_THROW((void)error.value(), std::bad_variant_access);
}

TEST(Result, MovesValuesOutAndConvertsThemOnTheWayIn) {
  auto made = make(false);
  ASSERT_TRUE(made);
  EXPECT_EQ((*made)->id(), 2);
  // Calling value() on the moved result lets the pointer be moved out. It could not be copied, so
  // this line compiles only if the value is passed on as an rvalue.
  std::unique_ptr<Base> taken = std::move(made).value();
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(taken->id(), 2);

  EXPECT_EQ(make(true).error(), Why::denied);

  // A string literal can become a std::string but not a Why, so this is the value side.
  Result<std::string, Why> text = "abc";
  text->append("d");
  EXPECT_EQ(*text, "abcd");

  // What can make only the error makes the error.
  const Result<int, std::string> refused = "not a number";
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "not a number");
}

TEST(Result, SameTypeOnBothSidesNeedsUnexpectedForTheError) {
  const Result<std::string, std::string> value = std::string("fine");
  // Without the wrapper a plain string would be the value, as on the line above.
  const Result<std::string, std::string> error = Unexpected(std::string("broken"));
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, "fine");
  ASSERT_FALSE(error);
  EXPECT_EQ(error.error(), "broken");
}

TEST(Result, ComparesAsExpectedDoes) {
  using R = Result<int, Why>;
  EXPECT_EQ(R(1), R(1));
  EXPECT_NE(R(1), R(2));
  EXPECT_EQ(R(Why::denied), R(Why::denied));
  EXPECT_NE(R(Why::denied), R(Why::missing));
  EXPECT_NE(R(1), R(Why::denied));
  // A bare value equals only a result that holds that value; a result with an error compares
  // unequal and does not throw.
  EXPECT_TRUE(R(1) == 1);
  EXPECT_FALSE(R(Why::denied) == 1);
  EXPECT_TRUE(R(Why::denied) == Unexpected(Why::denied));
  EXPECT_FALSE(R(1) == Unexpected(Why::denied));

  using V = Result<void, Why>;
  EXPECT_EQ(V(), V());
  EXPECT_NE(V(), V(Why::denied));
  EXPECT_TRUE(V(Why::missing) == Unexpected(Why::missing));
  EXPECT_FALSE(V() == Unexpected(Why::missing));
}

TEST(Result, FailedExpectationsShowWhichSideIsHeld) {
  // The side is named in the output, so a value and an error with the same content can be told
  // apart in a failure message.
  EXPECT_EQ(::testing::PrintToString(Result<int, std::string>(3)), "value 3");
  EXPECT_EQ(::testing::PrintToString(Result<int, std::string>("no")), "error \"no\"");
  EXPECT_EQ(::testing::PrintToString(Result<void, std::string>()), "success");
  EXPECT_EQ(::testing::PrintToString(Unexpected(std::string("no"))), "error \"no\"");
}

TEST(Result, VoidIsSuccessUntilGivenAnError) {
  // Default construction means success, with no error object involved.
  const Result<void, std::string> done;
  EXPECT_TRUE(done.has_value());
  EXPECT_NO_THROW(done.value());
  // Copy-initialising from empty braces works only while the default constructor is not explicit.
  const Result<void, std::string> braces = {};
  EXPECT_TRUE(braces);

  const Result<void, std::string> failed = std::string("no disk");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no disk");
  EXPECT_THROW(failed.value(), std::bad_variant_access);

  const Result<void, Why> unexpected = Unexpected(Why::missing);
  ASSERT_FALSE(unexpected);
  EXPECT_EQ(unexpected.error(), Why::missing);
}

}  // namespace
}  // namespace dapplin
