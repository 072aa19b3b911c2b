/*
 * Checks how a name is quoted for messages, both as a whole string and as a C string that ends at
 * its first NUL.
 */
#include "engine/storage/base/QuotedName.h"

#include <gtest/gtest.h>

#include <string>

using namespace zam;

TEST(QuotedName, QuotesDoublesInnerQuotesAndShowsNul) {
    struct Case {
        std::string name;
        std::string shown;
    };
    // The case with a NUL passes its length, 6, because a bare literal would end after the t.
    const Case cases[] = {
        {"", "\"\""},
        {"records.dat", "\"records.dat\""},
        {"/tmp/My Records/a.dat", "\"/tmp/My Records/a.dat\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {std::string("t\0.dat", 6), "\"t\\0.dat\""},
        {"\xC3\xA4pfel", "\"\xC3\xA4pfel\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(QuotedName(c.name), c.shown);
        EXPECT_EQ(std::string(QuotedName(c.name).c_str()), c.shown) << "a NUL would cut the message short";
    }
}
