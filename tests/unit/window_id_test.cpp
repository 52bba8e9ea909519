/*
 * Pins down the text form of a window handle: which hexadecimal texts parse_window_id reads, which
 * it refuses with nullopt, and what format_window_id writes. Both lists of cases run through one
 * parameterized body, since a case carries its expected handle or nullopt. A round trip ties the
 * two directions together.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/window_id.hpp"

namespace tarnly::engine {
namespace {

struct IdCase {
  std::string text;
  std::optional<WindowHandle> handle;
};

class ParseWindowId : public ::testing::TestWithParam<IdCase> {};

TEST_P(ParseWindowId, ReadsOrRefuses) { EXPECT_EQ(parse_window_id(GetParam().text), GetParam().handle); }

// The limit is on the value, not the length: sixteen F digits fill 64 bits, and a longer run of
// leading zeros still reads as 1.
INSTANTIATE_TEST_SUITE_P(Accepted, ParseWindowId,
                         ::testing::Values(IdCase{"1A0B2C", 0x1A0B2C}, IdCase{"1a0b2c", 0x1A0B2C},
                                           IdCase{"001A0B2C", 0x1A0B2C}, IdCase{"+1A0B2C", 0x1A0B2C}, IdCase{"0", 0},
                                           IdCase{"FFFFFFFFFFFFFFFF", 0xFFFFFFFFFFFFFFFF},
                                           IdCase{"0000000000000000000000001", 1}));

// A 1 with sixteen zeros is 2^64, one past the largest handle, and must be refused, not wrapped to
// 0. The explicit length 3 keeps the NUL inside the string; without it the text would be a valid
// "1A".
INSTANTIATE_TEST_SUITE_P(Refused, ParseWindowId,
                         ::testing::Values(IdCase{"", std::nullopt}, IdCase{"+", std::nullopt},
                                           IdCase{"-", std::nullopt}, IdCase{"-1A", std::nullopt},
                                           IdCase{"++1A", std::nullopt}, IdCase{"0x1A", std::nullopt},
                                           IdCase{" 1A", std::nullopt}, IdCase{"1A ", std::nullopt},
                                           IdCase{"1G", std::nullopt}, IdCase{"10000000000000000", std::nullopt},
                                           IdCase{std::string("1A\0", 3), std::nullopt}));

TEST(FormatWindowId, UpperCaseWithoutPrefixOrLeadingZeros) {
  EXPECT_EQ(format_window_id(0x1A0B2C), "1A0B2C");
  EXPECT_EQ(format_window_id(0), "0");
  EXPECT_EQ(format_window_id(0xFFFFFFFFFFFFFFFF), "FFFFFFFFFFFFFFFF");
  EXPECT_EQ(parse_window_id(format_window_id(0xABCDEF0123)), 0xABCDEF0123u);
}

}  // namespace
}  // namespace tarnly::engine
