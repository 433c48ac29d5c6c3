/*
 * Runs two tables of strings through EscapeField and UnescapeField. The first table asks for an
 * exact escaped form and then for the way back to the raw text. The second only decodes, because
 * its inputs are spellings that escaping would not give back, such as lower-case hex or a lone
 * percent sign.
 */
#include "app/field_escape.h"

#include <gtest/gtest.h>

#include <ostream>

namespace nimbrel {
namespace {

struct EscapeCase {
    std::string raw;
    std::string escaped;
};

void PrintTo(const EscapeCase& c, std::ostream* out) {
    *out << ::testing::PrintToString(c.raw);
}

class EscapeTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeTest, EscapesTheFourSeparatorBytesAndRoundTrips) {
    const EscapeCase& c = GetParam();
    EXPECT_EQ(EscapeField(c.raw), c.escaped);
    EXPECT_EQ(UnescapeField(c.escaped), c.raw);
}

// The percent sign has to be escaped too: if "%25" were stored as it is, decoding would turn it
// into "%". The last row passes the length 8, since a string built from the bare literal would end
// at the zero byte.
INSTANTIATE_TEST_SUITE_P(
    Fields, EscapeTest,
    ::testing::Values(EscapeCase{"", ""}, EscapeCase{"Room 3", "Room 3"},
                      EscapeCase{"a\tb", "a%09b"}, EscapeCase{"line\r\nnext", "line%0D%0Anext"},
                      EscapeCase{"100%", "100%25"}, EscapeCase{"%25", "%2525"},
                      EscapeCase{"会议室 · 3", "会议室 · 3"},
                      EscapeCase{std::string("nul\0byte", 8), std::string("nul\0byte", 8)}));

struct UnescapeCase {
    std::string escaped;
    std::string raw;
};

void PrintTo(const UnescapeCase& c, std::ostream* out) {
    *out << ::testing::PrintToString(c.escaped);
}

class UnescapeTest : public ::testing::TestWithParam<UnescapeCase> {};

TEST_P(UnescapeTest, DecodesHexInEitherCaseAndKeepsStrayPercentSigns) {
    EXPECT_EQ(UnescapeField(GetParam().escaped), GetParam().raw);
}

// In "%%41" the first percent has no two hex digits after it, so it stays and decoding goes on at
// the next byte, where "%41" gives "A".
INSTANTIATE_TEST_SUITE_P(Fields, UnescapeTest,
                         ::testing::Values(UnescapeCase{"%0a%0D", "\n\r"},
                                           UnescapeCase{"%41%62", "Ab"}, UnescapeCase{"%zz", "%zz"},
                                           UnescapeCase{"%4g", "%4g"}, UnescapeCase{"50%", "50%"},
                                           UnescapeCase{"%4", "%4"}, UnescapeCase{"%%41", "%A"}));

}  // namespace
}  // namespace nimbrel
