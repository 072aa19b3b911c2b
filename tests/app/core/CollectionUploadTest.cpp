// The collection service's copy of a collection, against the tests' MariaDB server.
#include "app/core/CollectionUpload.h"

#include "app/core/DataModule.h"
#include "app/core/SampleCollection.h"

#include "tests/app/core/OnlineTestFixture.h"

#include "engine/api/EasyTable.h"
#include "platform/db/DateTime.h"
#include "platform/db/Field.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace zam::test {
namespace {

using namespace zam::app;

// The tests upload as user 1 under the name "Tom's", so that statements naming the collection have
// to cope with a quote.
class CollectionUploadTest : public OnlineTest {
protected:
    void SetUp() override {
        StartOnline(TService::ZamToGo);
        // A skip inside StartOnline returns only from StartOnline, so SetUp has to look for it and
        // leave before it builds a collection.
        if (IsSkipped())
            return;
        GenerateCollection(edb, dir.Path / "pictures", 12, 6, 7);
        data.OpenCollection(edb);
    }

    // The name goes into an SQL literal, so the quote in "Tom's" is doubled; another name is
    // inserted as it stands and must contain no quote. COUNT(*) gives one row with one column,
    // hence [0][0].
    std::string Count(const std::string& table, const std::string& collection = "Tom's") {
        return copy->Select("SELECT COUNT(*) FROM " + ZamToGo(table) + " WHERE userid = 1 AND collection = '" + (collection == "Tom's" ? "Tom''s" : collection) +
                            "'")[0][0];
    }
    int64_t LocalCount(TEasyTable& table) {
        table.Open();
        const int64_t n = table.RecordCount();
        table.Close();
        return n;
    }
};

TEST_F(CollectionUploadTest, TheAccountIsFoundOrCreatedOnlyWithAnEmailAndAPassword) {
    EXPECT_EQ(FindAccount(db, "collector@example.org"), 1);
    EXPECT_FALSE(FindAccount(db, "new@example.org"));
    EXPECT_FALSE(AccountAnswerAccepted("password"));
    EXPECT_FALSE(AccountAnswerAccepted(""));
    EXPECT_TRUE(AccountAnswerAccepted("Tom's secret"));
    EXPECT_THROW(CreateAccount(db, "", "secret"), Exception);
    EXPECT_THROW(CreateAccount(db, "new@example.org", ""), Exception);
    // The password holds a quote and then a backslash before another quote, and must read back
    // character for character.
    const int64_t id = CreateAccount(db, "new@example.org", "Tom's \\' secret");
    EXPECT_EQ(FindAccount(db, "new@example.org"), id);
    EXPECT_EQ(copy->Select("SELECT password FROM " + ZamToGo("user") + " WHERE userid = " + std::to_string(id)),
              (std::vector<std::vector<std::string>>{{"Tom's \\' secret"}}));
}

TEST_F(CollectionUploadTest, TheCollectionReplacesItsCopyWithTypedValues) {
    // One record with the values that used to go wrong: empty counts, a price, dates, quotes.
    TEasyTable& records = data.RecordsTable();
    records.Open();
    records.First();
    records.Edit();
    records.FieldByName("title")->SetAsString("Don't \\' Stop");
    // A cleared count has to arrive as 0, while the cleared RNUpdated and the empty BOOT have to
    // arrive as NULL.
    records.FieldByName("records")->Clear();
    records.FieldByName("price")->SetAsFloat(12.5);
    records.FieldByName("buydate")->SetAsDateTime(EncodeDate(2024, 3, 9));
    records.FieldByName("RNUpdated")->Clear();
    records.FieldByName("RI")->SetAsString("1");
    records.FieldByName("BOOT")->SetAsString("");
    const std::string id = records.FieldByName("id")->AsString();
    records.Post();
    records.Close();

    std::vector<std::string> phases;
    auto progress = [&](TUploadPhase phase, int64_t done, int64_t total) {
        // Only a call that completes a phase is kept: three for each upload, so the two uploads
        // make the six expected below. Returning true lets the upload go on.
        if (done == total)
            phases.push_back(std::to_string(int(phase)) + ":" + std::to_string(total));
        return true;
    };
    const TUploadResult first = UploadCollection(db, 1, "Tom's", data, progress);
    const TUploadResult second = UploadCollection(db, 1, "Tom's", data, progress); // a repeat: still one copy
    EXPECT_EQ(first.Records, LocalCount(data.RecordsTable()));
    EXPECT_EQ(first.Tracks, LocalCount(data.TracksTable()));
    EXPECT_EQ(first.Images, LocalCount(data.ImagesTable()));
    // Without images, the image counts would agree as 0 and prove nothing.
    EXPECT_GT(first.Images, 0);
    EXPECT_EQ(second.Records, first.Records);
    EXPECT_EQ(Count("records"), std::to_string(first.Records));
    EXPECT_EQ(Count("tracks"), std::to_string(first.Tracks));
    EXPECT_EQ(Count("images"), std::to_string(first.Images));
    EXPECT_EQ(phases.size(), 6u);

    const auto row = copy->Select("SELECT title, records, price, buydate, RNUpdated, RI, BOOT FROM " +
                                  ZamToGo("records") + " WHERE userid = 1 AND id = " + id);
    // The query does not filter by collection, so a single row also shows that the second upload
    // left no duplicate under this user. The test must stop here otherwise, because row[0] is read
    // next.
    ASSERT_EQ(row.size(), 1u);
    EXPECT_EQ(row[0], (std::vector<std::string>{"Don't \\' Stop", "0", "12.50", "2024-03-09", "NULL", "1", "NULL"}));
}

TEST_F(CollectionUploadTest, AFailureOrACancelKeepsThePreviousCopy) {
    UploadCollection(db, 1, "Tom's", data);
    const std::string tracks = Count("tracks");
    const std::string records = Count("records");

    // A record changed locally, then the upload cancelled half-way through the tracks.
    TEasyTable& t = data.RecordsTable();
    t.Open();
    // The extra record makes the local table differ from the copy: if a stopped upload were kept,
    // the server's record count would change.
    t.Append();
    t.FieldByName("title")->SetAsString("New");
    t.Post();
    t.Close();
    // Returning false asks for the cancel. With >= the condition also holds when the count passes
    // 20 without stopping on it.
    const TUploadResult cancelled = UploadCollection(db, 1, "Tom's", data, [](TUploadPhase phase, int64_t done, int64_t) {
        return !(phase == TUploadPhase::Tracks && done >= 20);
    });
    EXPECT_TRUE(cancelled.Cancelled);
    EXPECT_EQ(Count("records"), records);
    EXPECT_EQ(Count("tracks"), tracks);

    // The server refuses the image rows: the error reaches the caller, the old copy stays whole.
    copy->Admin("CREATE TRIGGER " + ZamToGo("refuse") + " BEFORE INSERT ON " + ZamToGo("images") +
                " FOR EACH ROW SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'no more image rows'");
    // The trigger rejects each image row, so this upload ends by an error instead of a cancel; the
    // counts must still be those from before the appended record.
    EXPECT_THROW(UploadCollection(db, 1, "Tom's", data), EOnlineError);
    EXPECT_EQ(Count("records"), records);
    EXPECT_EQ(Count("tracks"), tracks);
    EXPECT_NE(Count("images"), "0");
}

} // namespace
} // namespace zam::test
