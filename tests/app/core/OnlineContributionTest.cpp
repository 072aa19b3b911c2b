// Adding a record to the online record database of the tests' MariaDB server.
#include "app/core/OnlineContribution.h"

#include "tests/app/core/OnlineTestFixture.h"

#include "engine/api/EasyTable.h"
#include "platform/db/Field.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace zam::test {
namespace {

using namespace zam::app;

class OnlineContributionTest : public OnlineTest {
protected:
    void SetUp() override {
        StartOnline(TService::Rillnet);
        // A skip raised inside StartOnline ends only that call, not this method, so it has to be
        // checked before going on.
        if (!IsSkipped())
            OpenEmptyCollection();
    }

    // Takes everything after SELECT and returns the rows as text. It reads through copy, not
    // through the db that ContributeOnline is given.
    std::vector<std::vector<std::string>> Online(const std::string& sql) {
        return copy->Select("SELECT " + sql);
    }

    // A local record as the collection stores it.
    TContribution Local(const TFieldTexts& values) {
        TEasyTable& records = data.RecordsTable();
        records.Open();
        // Closes the table on every way out, including an exception. SpeedSizeAndDiscsMustBeChosen
        // needs this, as it calls Local again right after one that threw.
        struct TClose {
            TEasyTable& Table;
            ~TClose() { Table.Close(); }
        } close{records};
        records.Append();
        for (const auto& [field, text] : values)
            records.FieldByName(field)->SetAsString(text);
        records.Post();
        // Reads the record just posted, while the table is still open: the return value is built
        // before the guard's destructor closes it.
        return ContributionOf(records);
    }
};

// The quotes and backslashes in the artist and the titles must arrive unchanged, so a value such
// as B\'ack tests the escaping of both characters together. The rows are looked up by the returned
// key, because catalogue number and title also match a seeded record.
TEST_F(OnlineContributionTest, TheRecordItsTracksAndCoversGoOnlineUnderTheNewKey) {
    const TContribution record =
        Local({{"cat", "HV 2001"}, {"title", "Harbour Lights"}, {"artist", "Tom's \\' Band"}, {"size", "12\""},
               {"speed", "33"}, {"audio", "STEREO"}, {"records", "2"}, {"RI", "1"}, {"CV", "1"}, {"PROMO", "1"}});
    // The local texts are converted on the way: the inch mark is dropped from the size, and
    // "STEREO" becomes the number 2.
    EXPECT_EQ(record.Size, "12");
    EXPECT_EQ(record.Audio, 2);
    const std::vector<TContributedTrack> tracks = {{"HV 2001", "1", "1", "Don't Stop", "A", "3:00", "Pop"},
                                                   {"HV 2001", "1", "2", "B\\'ack", "A", "4:00", "Pop"},
                                                   {"HV 2001", "2", "1", "Last", "A", "", "Pop"}};
    bool sent = false;
    // The seed holds a record with this catalogue number and title already: the key is the new one.
    const int64_t intcat =
        ContributeOnline(db, record, tracks, {{"hv2001_front_2.jpg", "front"}}, [&] { sent = true; });
    EXPECT_TRUE(sent);
    EXPECT_GT(intcat, 6);

    // The last column asks only whether added is set, which gives "1", so the test need not know
    // the time stored.
    const auto row = Online("size, audio, records, speed, artist, RI, CV, PIC, notes, added IS NOT NULL FROM " + Rillnet("records") + " WHERE intcat = " + std::to_string(intcat));
    ASSERT_EQ(row.size(), 1u);
    EXPECT_EQ(row[0], (std::vector<std::string>{"12", "2", "2", "33", "Tom's \\' Band", "1", "1", "0", "", "1"}));
    const auto online = Online("side, track, title, length FROM " + Rillnet("tracks") + " WHERE intcat = " +
                               std::to_string(intcat) + " ORDER BY side, track");
    ASSERT_EQ(online.size(), 3u);
    EXPECT_EQ(online[0], (std::vector<std::string>{"1", "1", "Don't Stop", "3:00"}));
    EXPECT_EQ(online[1][2], "B\\'ack");
    // The test passes only a file name and a type, so the 400 by 400 has to come from
    // ContributeOnline itself.
    const auto covers = Online("filename, width, height, type FROM " + Rillnet("covers") + " WHERE intcat = " +
                               std::to_string(intcat));
    EXPECT_EQ(covers, (std::vector<std::vector<std::string>>{{"hv2001_front_2.jpg", "400", "400", "front"}}));
}

TEST_F(OnlineContributionTest, AFailureLeavesNothingOnline) {
    const TContribution record = Local({{"cat", "F 1"}, {"title", "Fails"}, {"size", "7\""}, {"speed", "45"},
                                        {"records", "1"}});
    // Adds up the rows of the three tables, so a row left behind in one of them changes the text
    // compared.
    const auto count = [&] {
        return Online("(SELECT COUNT(*) FROM " + Rillnet("records") + ") + (SELECT COUNT(*) FROM " +
                      Rillnet("tracks") + ") + (SELECT COUNT(*) FROM " + Rillnet("covers") + ")")[0][0];
    };
    const std::string before = count();
    // The callback throws in the middle of the contribution. Its exception must reach the caller
    // with its own type, and the count must be back at its earlier value.
    EXPECT_THROW(ContributeOnline(db, record, {{"F 1", "1", "1", "T", "", "", ""}}, {{"f1.jpg", "front"}},
                                  [] { throw std::runtime_error("the picture store refused the file"); }),
                 std::runtime_error);
    EXPECT_EQ(count(), before);
    // A track number that is not a number, a hostile cover name: refused before anything is sent.
    EXPECT_THROW(ContributeOnline(db, record, {{"F 1", "1", "A", "T", "", "", ""}}, {}, {}), Exception);
    // The track list is empty here, so the cover name is the only possible reason for the refusal.
    EXPECT_THROW(ContributeOnline(db, record, {}, {{"../x.jpg", "front"}}, {}), Exception);
    EXPECT_EQ(count(), before);
}

// The first three calls each have one fault: no speed, a size without its inch mark, and no number
// of records. The last call differs only in having all three right, which shows that nothing else
// in these records causes the exception.
TEST_F(OnlineContributionTest, SpeedSizeAndDiscsMustBeChosen) {
    EXPECT_THROW(Local({{"size", "12\""}, {"records", "1"}}), Exception);
    EXPECT_THROW(Local({{"speed", "33"}, {"size", "12"}, {"records", "1"}}), Exception);
    EXPECT_THROW(Local({{"speed", "33"}, {"size", "12\""}}), Exception);
    EXPECT_NO_THROW(Local({{"speed", "33"}, {"size", "12\""}, {"records", "1"}}));
}

} // namespace
} // namespace zam::test
