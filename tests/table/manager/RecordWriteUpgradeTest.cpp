// The index steps of an old table's upgrade: tables below 2.099 get a
// case-insensitive index per string field, and indexes over dates and times are
// sorted again (their order changed), before the index file is rewritten.
#include "tests/support/EasyDataManagerTestSupport.h"

#include <gtest/gtest.h>

using namespace zam;
using namespace zam::managertest;

namespace {

// An index file as tables below 2.2 have it: names of up to 20 characters and no
// options byte per definition.
class TOldIndexFile {
public:
    TOldIndexFile(int32_t state, int32_t count) {
        Put(state);
        Put(count);
        Put(2.05);
    }
    void Definition(const std::string& name, int32_t field) {
        std::vector<uint8_t> shortName(21, 0);
        shortName[0] = uint8_t(name.size());
        std::memcpy(shortName.data() + 1, name.data(), name.size());
        bytes.insert(bytes.end(), shortName.begin(), shortName.end());
        Put(int32_t(1));
        Put(field);
        bytes.push_back(0xFF); // ascending
        bytes.push_back(0x00); // case-sensitive
        bytes.push_back(0);    // ignoreCase
        bytes.push_back(0);    // descending
    }
    void Array(const std::vector<int32_t>& entries) {
        for (int32_t e : entries)
            Put(e);
    }
    std::vector<uint8_t> bytes;

private:
    template <class T>
    void Put(T v) {
        const size_t at = bytes.size();
        bytes.resize(at + sizeof v);
        std::memcpy(bytes.data() + at, &v, sizeof v);
    }
};

class IndexUpgrade : public ::testing::Test {
protected:
    // A 2.05 table of three records with "s" (string), "d" (date) and an index file
    // whose date index holds the records in the reverse of their date order.
    void WriteOldTable() {
        TTableFileHeaders old;
        old.tableHeader.version = 2.05;
        old.tableHeader.sequenceName.assign("id");
        old.tableHeader.recordCount = 3;
        old.tableHeader.sequenceValue = 3;
        old.tableHeader.state = 7;
        old.fieldHeaders = {Field("s", ftString, 11), Field("d", ftDate, 8)};
        old.UpdateLayout();
        std::vector<uint8_t> file = old.Encode();
        for (int32_t k = 0; k < 3; ++k) {
            std::vector<uint8_t> slot(size_t(old.layout.recInfoBufferSize), 0);
            const std::string text = std::string(1, char('c' - k));
            std::memcpy(slot.data() + old.layout.fieldOffsets[0], text.data(), text.size());
            const int32_t day = 40000 + k;
            std::memcpy(slot.data() + old.layout.fieldOffsets[1], &day, 4);
            TRecordSlot(old.layout, slot).SetRecordId(k + 1);
            file.insert(file.end(), slot.begin(), slot.end());
        }
        WriteFileBytes(dir / "t.dat", file);

        TOldIndexFile index(7, 2);
        index.Definition("@id", -1);
        index.Definition("byDate", 1);
        index.Array({0, 1, 2});
        index.Array({2, 1, 0});
        WriteFileBytes(dir / "t.idx", index.bytes);
    }

    void SetUp() override { db = new TEasyDatabaseManager(dir.str()); }

    TTempFolder dir;
    TRegistriesScope engine;
    TEasyDatabaseManager* db = nullptr;
};

TEST_F(IndexUpgrade, OldTablesGetCaseInsensitiveStringIndexesAndDatesSortedAgain) {
    WriteOldTable();
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "upgraded" : "reopened");
        TTestDataset ds;
        auto* m = new TEasyDataManager("t", db);
        ASSERT_EQ(ds.Attach(m), otOpened);
        EXPECT_DOUBLE_EQ(m->tableHeader.version, 4.5);
        ASSERT_EQ(m->indexList.Count(), 3);
        EXPECT_EQ(m->indexHeaderList[2].indexName.str(), "@@s");
        EXPECT_TRUE(m->indexHeaderList[2].ignoreCase);
        EXPECT_EQ(IndexEntries(*m, 2), (std::vector<int32_t>{2, 1, 0})) << "a, b, c";
        EXPECT_EQ(IndexEntries(*m, 1), (std::vector<int32_t>{0, 1, 2})) << "the date index sorted again";
        EXPECT_EQ(IndexEntries(*m, 0), (std::vector<int32_t>{0, 1, 2}));
        for (int32_t i = 0; i < 3; ++i)
            EXPECT_TRUE(m->indexUpdated[size_t(i)]);
    }
}

} // namespace
