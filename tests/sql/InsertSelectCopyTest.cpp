// INSERT ... SELECT of a table of memos into another, in a folder and in a plain and an
// encrypted volume: every value arrives as it was (NULL, empty, short, one block, several
// blocks) in the order the source shows its rows, whether that is the file's order or
// another, also when the source's blocks were reused out of order; a table filled from
// itself gets each row once; and a damaged value raises its check error with the rows
// before it copied and none after.
#include "tests/sql/CollectionQueries.h"
#include "tests/support/EasyDataManagerTestSupport.h"
#include "tests/support/ErrorText.h"
#include "tests/support/TempFolder.h"

#include "engine/dataset/EasyDatabase.h"
#include "engine/dataset/EasyTable.h"
#include "engine/dataset/EngineUnit.h"
#include "engine/sql/EasyQuery.h"
#include "engine/storage/stores/AbstractFile.h"
#include "engine/table/manager/EasyDataManager.h"
#include "platform/db/Field.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zam {
namespace {

enum class TStore { Folder, Plain, Encrypted };

// More rows than one run of records read ahead, their memos over more than one window.
constexpr int kRows = 1500;

// The memo of row k: NULL, empty (which reads as NULL), short, exactly one block, one
// byte more, or several blocks.
std::string NotesOf(int k) {
    static const size_t sizes[] = {0, 0, 512, 513, 1500, 7, 60, 33, 60, 1};
    const size_t size = sizes[size_t(k) % 10];
    std::string notes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        notes[i] = char('A' + (size_t(k) * 13 + i) % 57);
    return notes;
}

class InsertSelectCopy : public ::testing::TestWithParam<TStore> {
protected:
    InsertSelectCopy() {
        EngineStartup();
        db_ = std::make_unique<TEasyDatabase>();
        db_->SetDatabaseName("coll");
        if (GetParam() == TStore::Folder) {
            db_->SetDirectory(dir_.str());
        } else {
            db_->SetDatabaseFileName(dir_ / "coll.edb");
            db_->SetPassword(GetParam() == TStore::Encrypted ? "Sleeve-Notes" : "");
        }
        db_->Open();
        for (const char* name : {"tracks", "copy"})
            Create(name);
        tracks_ = Open("tracks");
        for (int k = 0; k < kRows; ++k) {
            tracks_->Append();
            tracks_->FieldByName("TrackNo")->SetAsInteger(k);
            tracks_->FieldByName("Song")->SetAsString("Song " + std::to_string(k * 7919 % kRows));
            if (k % 10 != 0)
                tracks_->FieldByName("Notes")->SetAsString(NotesOf(k));
            tracks_->Post();
        }
    }
    ~InsertSelectCopy() override {
        queries_.clear();
        tracks_.reset();
        db_.reset();
        EngineShutdown();
    }

    void Create(const char* name) {
        TEasyTable t;
        t.SetDatabaseName("coll");
        t.SetTableName(name);
        t.FieldDefs().Add("id", ftAutoInc);
        t.FieldDefs().Add("TrackNo", ftInteger);
        t.FieldDefs().Add("Song", ftString, 40);
        t.FieldDefs().Add("Notes", ftMemo);
        t.IndexDefs().Add("BySong", "Song", TIndexOptions());
        t.CreateTable();
    }
    std::unique_ptr<TEasyTable> Open(const char* name) {
        auto t = std::make_unique<TEasyTable>();
        t->SetDatabaseName("coll");
        t->SetTableName(name);
        t->Open();
        return t;
    }
    TEasyQuery& Query(const std::string& sql) {
        auto& q = *queries_.emplace_back(std::make_unique<TEasyQuery>());
        q.SetDatabaseName("coll");
        q.SetSQL(sql);
        return q;
    }
    // The rows "TrackNo|Song|Notes" a query gives, a NULL as "-".
    std::vector<std::string> Rows(const std::string& sql) {
        TEasyQuery& q = Query(sql);
        q.Open();
        std::vector<std::string> rows = test::RowsOf(q);
        q.Close();
        return rows;
    }
    // The values rewritten with other sizes and rows deleted: the blocks of the values
    // that follow one another in the table no longer ascend in the file.
    void ReuseBlocks() {
        int k = 0;
        for (tracks_->First(); !tracks_->Eof(); ++k) {
            if (k % 11 == 5) {
                tracks_->Delete();
                continue;
            }
            if (k % 7 == 3) {
                tracks_->Edit();
                tracks_->FieldByName("Notes")->SetAsString(NotesOf(k + 4));
                tracks_->Post();
            }
            tracks_->Next();
        }
    }

    // Every third memo rewritten longer or shorter (new blocks, freed ones taken again),
    // the new values left waiting in the table's write-behind log.
    void RewriteNotesUnflushed() {
        int k = 0;
        for (tracks_->First(); !tracks_->Eof(); tracks_->Next(), ++k) {
            if (k % 3 != 1)
                continue;
            tracks_->Edit();
            tracks_->FieldByName("Notes")->SetAsString(NotesOf(k + 3) + NotesOf(k + 4));
            tracks_->Post();
        }
        ASSERT_FALSE(tracks_->DataManager()->bufferLog->Items.empty());
    }

    test::TTempFolder dir_;
    std::unique_ptr<TEasyDatabase> db_;
    std::unique_ptr<TEasyTable> tracks_;
    std::vector<std::unique_ptr<TEasyQuery>> queries_;
};

TEST_P(InsertSelectCopy, EveryMemoArrivesAsItWasInTheOrderTheSourceShows) {
    std::vector<std::string> written;
    for (int k = 0; k < kRows; ++k)
        written.push_back(std::to_string(k) + "|Song " + std::to_string(k * 7919 % kRows) + "|" +
                          (NotesOf(k).empty() ? "-" : NotesOf(k)));
    ASSERT_EQ(Rows("SELECT TrackNo, Song, Notes FROM tracks"), written);
    struct TCase {
        const char* name;
        std::function<void()> change; // what happens to the source just before the copy
        const char* from;             // the SELECT's source, condition and order
    };
    const TCase cases[] = {
        {"the file's order", nullptr, "FROM tracks"},
        {"the order of an index", nullptr, "FROM tracks ORDER BY Song DESC"},
        {"a range of rows", nullptr, "FROM tracks WHERE TrackNo > 700 AND TrackNo < 1300"},
        {"blocks reused out of order", [&] { ReuseBlocks(); }, "FROM tracks"},
        {"memos rewritten and still in the log", [&] { RewriteNotesUnflushed(); }, "FROM tracks"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        Query("DELETE FROM copy").ExecSQL();
        if (c.change)
            c.change();
        const std::string select = std::string("SELECT TrackNo, Song, Notes ") + c.from;
        Query("INSERT INTO copy (TrackNo, Song, Notes) " + select).ExecSQL();
        EXPECT_EQ(Rows("SELECT TrackNo, Song, Notes FROM copy"), Rows(select));
    }
}

TEST_P(InsertSelectCopy, ATableFilledFromItselfGetsEachRowOnce) {
    ReuseBlocks();
    const std::vector<std::string> before = Rows("SELECT TrackNo, Song, Notes FROM tracks");
    Query("INSERT INTO tracks (TrackNo, Song, Notes) SELECT TrackNo, Song, Notes FROM tracks").ExecSQL();
    std::vector<std::string> expected = before;
    expected.insert(expected.end(), before.begin(), before.end());
    EXPECT_EQ(Rows("SELECT TrackNo, Song, Notes FROM tracks"), expected);
}

// The damaged memo lies in the second run of records read ahead, amid values read ahead
// with it, in the middle of a batch of rows: its error comes at its own row, whether its
// bytes are damaged or its header (whose sizes no longer fit its blocks).
TEST_P(InsertSelectCopy, ADamagedMemoRaisesItsErrorWithTheRowsBeforeItCopied) {
    constexpr int kDamaged = 1203;
    ASSERT_FALSE(NotesOf(kDamaged).empty());
    TEasyDataManager& m = *tracks_->DataManager();
    m.FlushBuffers();
    const int32_t headerNo = int32_t(m.blobMap.Items[kDamaged]); // the first of its group: Notes is the only BLOB field
    const auto damageBytes = [&] {
        managertest::FlipBLOBDataByte(
            m, m.blobHeaders.Runs(headerNo)[0].blockNumber * m.blobFileHeader.blockSize + 2, 0x21);
    };
    const auto damageHeader = [&] {
        m.blobHeaders.Header(headerNo).size = INT32_MAX; // more than its blocks hold
    };
    struct TCase {
        const char* name;
        std::function<void()> damage;
        const char* error; // how the error starts
    };
    const TCase cases[] = {
        {"its header", damageHeader, "Error in TEasyDataManager.aaReadBLOBValue - BLOB header is damaged"},
        {"its bytes", damageBytes, "Error in TEasyDataManager.aaReadBLOBValue - crc error"},
    };
    const std::vector<std::string> before = Rows("SELECT TrackNo, Song, Notes FROM tracks WHERE TrackNo < " +
                                                 std::to_string(kDamaged));
    const TaaBLOBHeader intact = m.blobHeaders.Header(headerNo);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        Query("DELETE FROM copy").ExecSQL();
        c.damage();
        const std::string error = test::ErrorOf([&] {
            Query("INSERT INTO copy (TrackNo, Song, Notes) SELECT TrackNo, Song, Notes FROM tracks").ExecSQL();
        });
        EXPECT_EQ(error.substr(0, std::string(c.error).size()), c.error) << error;
        EXPECT_EQ(Rows("SELECT TrackNo, Song, Notes FROM copy"), before);
        m.blobHeaders.Header(headerNo) = intact;
    }
}

// The copy's records take the ids after the highest its table gave, whatever gaps the
// source's ids and its own have, also beside a negative id (which the id index orders
// after every other); an id the copy names itself that the table holds already stops the
// copy, with nothing of it written.
TEST_P(InsertSelectCopy, CopiedRecordsTakeTheNextIdsAndATakenIdStopsTheCopy) {
    ReuseBlocks(); // the source's ids have gaps
    for (const char* sql : {"INSERT INTO copy (TrackNo) VALUES (-1)", "INSERT INTO copy (TrackNo) VALUES (-2)",
                            "INSERT INTO copy (TrackNo) VALUES (-3)", "DELETE FROM copy WHERE TrackNo = -2",
                            "INSERT INTO copy (id, TrackNo) VALUES (-7, -4)"})
        Query(sql).ExecSQL();
    // In the order of the ids as unsigned numbers, which the table keeps.
    ASSERT_EQ(Rows("SELECT id, TrackNo FROM copy"), (std::vector<std::string>{"1|-1", "3|-3", "-7|-4"}));

    const std::vector<std::string> source = Rows("SELECT TrackNo FROM tracks");
    Query("INSERT INTO copy (TrackNo, Song, Notes) SELECT TrackNo, Song, Notes FROM tracks").ExecSQL();
    std::vector<std::string> expected = {"1|-1", "3|-3"};
    for (size_t k = 0; k < source.size(); ++k)
        expected.push_back(std::to_string(4 + k) + "|" + source[k]);
    expected.push_back("-7|-4");
    EXPECT_EQ(Rows("SELECT id, TrackNo FROM copy"), expected);

    Query("DELETE FROM copy WHERE TrackNo >= 0").ExecSQL();
    Query("INSERT INTO copy (id, TrackNo) VALUES (10, -5)").ExecSQL(); // the source's id 10 is taken
    const std::vector<std::string> before = Rows("SELECT id, TrackNo, Song, Notes FROM copy");
    EXPECT_EQ(test::ErrorOf([&] {
                  Query("INSERT INTO copy (id, TrackNo, Song, Notes) SELECT id, TrackNo, Song, Notes FROM tracks "
                        "WHERE id >= 10")
                      .ExecSQL();
              }),
              "AutoInc uniqueness violation. Update or insert of duplicate AutoInc value (10) failed  - Native "
              "error: 02159");
    EXPECT_EQ(Rows("SELECT id, TrackNo, Song, Notes FROM copy"), before);
}

INSTANTIATE_TEST_SUITE_P(Stores, InsertSelectCopy, ::testing::Values(TStore::Folder, TStore::Plain, TStore::Encrypted),
                         [](const ::testing::TestParamInfo<TStore>& info) {
                             return info.param == TStore::Folder  ? std::string("Folder")
                                    : info.param == TStore::Plain ? std::string("PlainVolume")
                                                                  : std::string("EncryptedVolume");
                         });

} // namespace
} // namespace zam
