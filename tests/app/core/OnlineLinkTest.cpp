// Linking local records to the online record database of the tests' MariaDB server.
#include "app/core/OnlineLink.h"

#include "app/core/OnlineLookUp.h"

#include "tests/app/core/OnlineTestFixture.h"

#include "engine/api/EasyTable.h"
#include "platform/db/Field.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zam::test {
namespace {

using namespace zam::app;

class OnlineLinkTest : public OnlineTest {
protected:
    void SetUp() override {
        StartOnline(TService::Rillnet);
        if (IsSkipped())
            return;
        OpenEmptyCollection();
        // 25 unlinked records (the first four with the outcomes to see) and one linked.
        std::vector<TFieldTexts> rows = {{{"cat", "HV 2001"}, {"title", "Harbour Lights"}},
                                         {{"cat", "MX 100"}},
                                         {{"cat", "ZZ 9"}, {"title", "Nothing Like This"}},
                                         {}};
        for (int k = 0; k < 21; ++k)
            rows.push_back({{"cat", "Q " + std::to_string(k)}, {"title", "Quiet " + std::to_string(k)}});
        rows.push_back({{"cat", "HV 2001"}, {"title", "Already"}, {"RNKey", "1"}});
        AddRows(data, "records", rows);
    }

    // RNKey by "cat|title".
    std::map<std::string, std::string> Keys() {
        std::map<std::string, std::string> keys;
        for (const TFieldTexts& r : ReadRows(data, "records", {"cat", "title", "RNKey"}))
            keys[r.at("cat") + "|" + r.at("title")] = r.at("RNKey");
        return keys;
    }
};

TEST_F(OnlineLinkTest, TheScanShowsEachOutcomeUpToItsLimit) {
    const std::vector<TLinkRow> rows = ScanUnlinked(data, db, 10);
    ASSERT_EQ(rows.size(), 10u);
    EXPECT_EQ(rows[0].Local, "Harbour Lights (HV 2001)");
    EXPECT_EQ(rows[0].Online, "Harbour Lights (HV 2001)");
    EXPECT_EQ(rows[0].Intcat, "1");
    EXPECT_TRUE(rows[0].Checkable);
    EXPECT_EQ(rows[1].Online, kLinkManyCandidates);
    EXPECT_TRUE(rows[1].Unresolved());
    EXPECT_FALSE(rows[1].Checkable);
    EXPECT_EQ(rows[2].Online, kLinkNoCandidate);
    EXPECT_TRUE(rows[2].Unresolved());
    EXPECT_TRUE(rows[2].Checkable);
    EXPECT_FALSE(rows[3].Searched);
    EXPECT_EQ(rows[3].Online, "");

    // No limit: every unlinked record gets its row (the linked one none).
    EXPECT_EQ(ScanUnlinked(data, db, 0).size(), 25u);
}

TEST_F(OnlineLinkTest, OnlyCheckedResolvedRowsAreLinked) {
    std::vector<TLinkRow> rows = ScanUnlinked(data, db, 4);
    for (TLinkRow& r : rows)
        r.Checked = true; // the header box checks them all
    EXPECT_EQ(LinkCheckedRows(data, rows), 1);
    EXPECT_EQ(rows[0].Outcome, kLinkLinked);
    EXPECT_EQ(rows[1].Outcome, "");            // several candidates, none chosen
    EXPECT_EQ(rows[2].Outcome, kLinkNotLinked); // nothing found: not linked, and said so
    auto keys = Keys();
    EXPECT_EQ(keys["HV 2001|Harbour Lights"], "1");
    EXPECT_EQ(keys["ZZ 9|Nothing Like This"], "");
    EXPECT_EQ(keys["MX 100|"], "");

    // The row with several candidates, resolved by choosing the second one.
    const TOnlineRows candidates = SearchOnline(db, rows[1].Cat, rows[1].Title);
    ASSERT_EQ(candidates.Count(), 2u);
    ResolveLinkRow(rows[1], candidates, 1);
    EXPECT_FALSE(rows[1].Unresolved());
    EXPECT_EQ(LinkCheckedRows(data, rows), 2); // the first again (same key) and the resolved one
    EXPECT_EQ(Keys()["MX 100|"], candidates.Text(1, "intcat"));
}

} // namespace
} // namespace zam::test
