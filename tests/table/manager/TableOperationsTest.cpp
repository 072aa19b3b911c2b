// Tables as a whole: created from field and index definitions, deleted, emptied,
// renamed, saved and copied.
#include "tests/support/EasyDataManagerTestSupport.h"

#include "platform/SysUtils.h"

#include <gtest/gtest.h>

#include <functional>

using namespace zam;
using namespace zam::managertest;

namespace {

// Reads the whole file into memory and decodes the table headers from those bytes, giving the byte
// count as the file size, so a test sees what is on disk without attaching a dataset.
TTableFileHeaders HeadersOf(const std::string& path) {
    std::vector<uint8_t> bytes = ReadWholeFile(path);
    return TTableFileHeaders::Decode(bytes, int64_t(bytes.size()), "t");
}

// GoogleTest builds a new fixture for each test, so each one starts with a folder and a manager of
// its own. The helpers reach the database only through db, so a test that points db elsewhere
// redirects all of them except Exists, which looks in the folder itself.
class TableOperations : public ::testing::Test {
protected:
    void SetUp() override { db = new TEasyDatabaseManager(dir.str()); }

    // Runs an operation on a manager of its own, freed afterwards.
    void OnManager(const std::string& name, const std::function<void(TEasyDataManager&)>& op) {
        auto* m = new TEasyDataManager(name, db);
        try {
            op(*m);
        } catch (...) {
            // The manager is freed on this path too, and the exception goes on to the caller,
            // because ErrorOf and EXPECT_THROW have to see it.
            TEasyDataManager::Free(m);
            throw;
        }
        TEasyDataManager::Free(m);
    }
    void Create(const std::string& name, const TFieldDefinitions& fields, const TIndexDefinitions& indexes = {},
                bool autoIndexes = false) {
        OnManager(name, [&](TEasyDataManager& m) { m.CreateTable(fields, indexes, autoIndexes, 1000); });
    }
    // Works on table "t" every time and yields an empty string when the creation succeeds, so one
    // comparison covers both outcomes.
    std::string CreateError(const TFieldDefinitions& fields, const TIndexDefinitions& indexes = {}) {
        return ErrorOf([&] { Create("t", fields, indexes); });
    }

    // Opens table `name` with a dataset of its own and writes `count` records.
    void Fill(const std::string& name, int32_t count) {
        TTestDataset ds;
        // Once attached, the manager stays with the dataset and is not freed here; Contents frees
        // its own only when the attach did not open the table.
        auto* m = new TEasyDataManager(name, db);
        ASSERT_EQ(ds.Attach(m), otOpened);
        for (int32_t k = 0; k < count; ++k) {
            TSlotImage image(*m);
            // Ids start at 1 and values at 0: a count of 3 writes ids 1, 2, 3 with values 0, 1, 2.
            // Filling the same table twice would therefore repeat ids unless it was emptied in
            // between.
            image.Id(k + 1).Int(0, k);
            m->aaAddRecord(image.data(), -1);
        }
    }
    // Opens table `name`: its record count and index names.
    std::pair<int32_t, std::vector<std::string>> Contents(const std::string& name) {
        TTestDataset ds;
        auto* m = new TEasyDataManager(name, db);
        int code = ds.Attach(m);
        EXPECT_EQ(code, otOpened);
        // The ASSERT macros return void and cannot be used in a function with a result, so the
        // failure is recorded by EXPECT and the function leaves by itself, with a count of 0 and
        // no names.
        if (code != otOpened) {
            TEasyDataManager::Free(m);
            return {};
        }
        std::vector<std::string> names;
        for (const IndexHeaderType& ix : m->indexHeaderList)
            names.push_back(ix.indexName.str());
        return {m->tableHeader.recordCount, names};
    }
    bool Exists(const std::string& file) const { return fs::exists(dir.Path / file); }

    TTempFolder dir;
    TRegistriesScope engine;
    TEasyDatabaseManager* db = nullptr;
};

TEST_F(TableOperations, NamesAreCheckedBeforeAnyFileIsMade) {
    // Both names consist of one plain letter, so nothing but the length can decide: 253 is the
    // last length accepted, 254 the first refused.
    const std::string longest(253, 'f');
    const std::string tooLong(254, 'f');
    EXPECT_EQ(CreateError({{longest, ftInteger, 0, false}}), "");
    EXPECT_EQ(CreateError({{tooLong, ftInteger, 0, false}}),
              "Field name must have <= 253 chars. Please shorten field name \"" + tooLong + "\"");
    EXPECT_EQ(CreateError({{"n", ftInteger, 0, false}}, {{tooLong, "n", 0, "", ""}}),
              "Index name must have <= 253 chars. Please shorten index name \"" + tooLong + "\"");
    EXPECT_EQ(CreateError({{"n", ftInteger, 0, false}}, {{"", "n", 0, "", ""}}),
              "Index name cannot be not blank. Please set non-blank index name.");
    const std::string advice = ". Make sure that the name doen't contain a period (.),bracket ([]) leading or "
                               "trailing space, or non-printable character such as a carriage return";
    struct TCase {
        std::string name;
        bool valid;
    };
    for (const TCase& c : {TCase{"Title2", true}, TCase{" lead", false}, TCase{"trail ", false},
                           TCase{"a.b", false}, TCase{"a[1]", false}, TCase{"cr\r", false},
                           TCase{"inner blank", true}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TEasyDataManager::IsValidName(c.name), c.valid);
        // The folder is emptied for each case; otherwise the t.dat of an earlier valid name would
        // still be there and the Exists check below would say nothing about this one.
        fs::remove_all(dir.Path);
        fs::create_directories(dir.Path);
        EXPECT_EQ(CreateError({{c.name, ftInteger, 0, false}}), c.valid ? "" : "Invalid field name \"" + c.name + "\"" + advice);
        EXPECT_EQ(Exists("t.dat"), c.valid);
        if (c.valid)
            continue;
        // The field name is a good one here, so the refusal can only come from the index name.
        EXPECT_EQ(CreateError({{"n", ftInteger, 0, false}}, {{c.name, "n", 0, "", ""}}),
                  "Invalid index name \"" + c.name + "\"" + advice);
    }
}

TEST_F(TableOperations, FieldsGetTheirStorageSizesAndTheFirstAutoIncIsTheSequence) {
    // Four definitions give three field headers: "key", the first auto-increment, becomes the
    // sequence and is not stored as a field. "second" turns into an ordinary 4-byte integer that
    // keeps its required flag.
    Create("t", {{"s", ftString, 0, false},
                 {"key", ftAutoInc, 0, false},
                 {"second", ftAutoInc, 0, true},
                 {"w", ftWideString, 3, false}});
    TTableFileHeaders h = HeadersOf(dir / "t.dat");
    EXPECT_EQ(h.tableHeader.sequenceName.str(), "key");
    EXPECT_EQ(h.tableHeader.ShowAutoInc, autoIncShown);
    // This must stop the test when it fails, since the lines below index the vector up to element
    // 2.
    ASSERT_EQ(h.fieldHeaders.size(), 3u);
    EXPECT_EQ(h.fieldHeaders[0].size, 1) << "a string of size 0 stores its terminator";
    EXPECT_EQ(h.fieldHeaders[1].fieldType, ftInteger);
    EXPECT_EQ(h.fieldHeaders[1].size, 4);
    EXPECT_TRUE(h.fieldHeaders[1].required);
    EXPECT_EQ(h.fieldHeaders[2].size, 5);
    EXPECT_FALSE(Exists("t.bif"));
    EXPECT_FALSE(Exists("t.bdf"));
    // A table without records is its headers and nothing more, so the file ends exactly where they
    // do.
    EXPECT_EQ(fs::file_size(dir.Path / "t.dat"), uint64_t(h.layout.tableHeaderSize));

    EXPECT_EQ(CreateError({{"b", ftBytes, 0, false}}), "Error in TEasyDataManager.CreateTable - illegal ftBytes size !");
    EXPECT_EQ(CreateError({{"v", ftVarBytes, 10, false}}), "Error in TEasyDataManager.CreateTable - Unsupported DB type!");
}

TEST_F(TableOperations, WithoutAnAutoIncTheSequenceNameIsMadeUp) {
    Create("t", {{"n", ftInteger, 0, false}, {"m", ftMemo, 0, false}});
    TTableFileHeaders h = HeadersOf(dir / "t.dat");
    const std::string sequence = h.tableHeader.sequenceName.str();
    // rfind with position 0 matches only at the start, so this tests for the prefix "id"; the size
    // check below then demands something after it.
    EXPECT_EQ(sequence.rfind("id", 0), 0u);
    EXPECT_GT(sequence.size(), 2u);
    EXPECT_EQ(h.tableHeader.ShowAutoInc, autoIncHidden);
    EXPECT_TRUE(Exists("t.bif"));
    EXPECT_TRUE(Exists("t.bdf"));
    // The sequence gets its index, named "@" plus the sequence name, although no index was defined
    // and automatic ones were not asked for.
    EXPECT_EQ(Contents("t").second, std::vector<std::string>{"@" + sequence});
}

TEST_F(TableOperations, IndexesComeFromTheDefinitionsAndTheAutomaticOnes) {
    Create("t", {{"id", ftAutoInc, 0, false}, {"name", ftString, 10, false}, {"b", ftBlob, 0, false}},
           {{"@name", "name", 0, "", ""}, {"byName", "name;id", ixDescending, "", ""}}, true);
    // Two definitions become four indexes. "@name" is both defined and covered by the automatic
    // indexes yet appears once, "@id" belongs to the sequence, and the BLOB field "b" gets none.
    EXPECT_EQ(Contents("t").second, (std::vector<std::string>{"@id", "@@name", "@name", "byName"}))
        << "an \"@\" definition is an automatic index, made once";
    EXPECT_NE(ErrorOf([&] { Create("u", {{"n", ftInteger, 0, false}}, {{"bad", "missing", 0, "", ""}}); }), "");
}

TEST_F(TableOperations, EmptyingKeepsFieldsAndIndexesAndCutsTheFile) {
    Create("t", {{"n", ftInteger, 0, false}}, {{"byN", "n", ixDescending, "", ""}});
    Fill("t", 25);
    ASSERT_EQ(Contents("t").first, 25);
    OnManager("t", [](TEasyDataManager& m) {
        m.EmptyTable();
        EXPECT_TRUE(m.FReadOnly) << "until a dataset attaches again";
    });
    TTableFileHeaders h = HeadersOf(dir / "t.dat");
    // The 25 records are gone from the file itself, not just from the count: it is back to the
    // size of its headers.
    EXPECT_EQ(fs::file_size(dir.Path / "t.dat"), uint64_t(h.layout.tableHeaderSize));
    EXPECT_EQ(h.tableHeader.state, 0);
    EXPECT_EQ(h.tableHeader.sequenceValue, 0);
    auto [count, names] = Contents("t");
    EXPECT_EQ(count, 0);
    EXPECT_EQ(names.size(), 2u);
    // The ids 1 to 3 were in use before the emptying, so this also shows that the table takes them
    // again.
    Fill("t", 3);
    EXPECT_EQ(Contents("t").first, 3);
}

TEST_F(TableOperations, EmptyingRemovesBLOBValues) {
    Create("t", {{"n", ftInteger, 0, false}, {"b", ftBlob, 0, false}});
    {
        // The dataset lives in this inner block so that it is closed before the file sizes are
        // read below.
        TTestDataset ds;
        auto* m = new TEasyDataManager("t", db);
        ASSERT_EQ(ds.Attach(m), otOpened);
        TSlotImage image(*m);
        image.Id(1);
        m->aaAddRecord(image.data(), -1);
        m->aaAddBLOBRecord();
        TMemoryStream value(std::string(5000, 'x'));
        m->aaWriteBLOBValue(&value, 1, 0);
    }
    EXPECT_GT(fs::file_size(dir.Path / "t.bdf"), 0u);
    OnManager("t", [](TEasyDataManager& m) { m.EmptyTable(); });
    // The BLOB file stays in place with a length of zero; only DeleteTable removes it.
    EXPECT_EQ(fs::file_size(dir.Path / "t.bdf"), 0u);
    EXPECT_EQ(Contents("t").first, 0);
}

TEST_F(TableOperations, DeletingRemovesEveryFile) {
    // The BLOB field is there so that the table has .bif and .bdf files to delete as well.
    Create("t", {{"n", ftInteger, 0, false}, {"b", ftBlob, 0, false}});
    OnManager("t", [](TEasyDataManager& m) { m.DeleteTable(); });
    for (const char* ext : {".dat", ".idx", ".bif", ".bdf"})
        EXPECT_FALSE(Exists(std::string("t") + ext)) << ext;
    OnManager("t", [](TEasyDataManager& m) { m.DeleteTable(); }); // nothing left: nothing to fail
}

TEST_F(TableOperations, RenamingMovesEveryFileAndRefusesAnExistingTable) {
    Create("t", {{"n", ftInteger, 0, false}});
    Fill("t", 4);
    Create("other", {{"x", ftInteger, 0, false}});
    // A refused rename must leave both sides as they were: "t" keeps its files and "other" still
    // has its 0 records.
    EXPECT_EQ(ErrorOf([&] { OnManager("t", [](TEasyDataManager& m) { m.RenameTable("other"); }); }),
              "Error in TEasyDataManager.RenameTable - table \"other\" already exists.");
    EXPECT_TRUE(Exists("t.dat"));
    EXPECT_TRUE(Exists("t.idx"));
    EXPECT_EQ(Contents("other").first, 0);

    OnManager("t", [](TEasyDataManager& m) {
        m.RenameTable("Renamed");
        EXPECT_EQ(m.FTableName, "Renamed");
    });
    EXPECT_FALSE(Exists("t.dat"));
    EXPECT_EQ(Contents("Renamed").first, 4);
    // On a name that differs only in capitals, the target can look like an existing table, namely
    // this one. It must be neither refused nor cleared away as the table to be replaced.
    OnManager("Renamed", [](TEasyDataManager& m) { m.RenameTable("RENAMED"); });
    EXPECT_EQ(Contents("renamed").first, 4) << "a change of capitals only deletes nothing";

    // "other" held 0 records until now, so finding 4 in it proves that the renamed table took its
    // place.
    OnManager("renamed", [](TEasyDataManager& m) { m.RenameTable("other", true); });
    EXPECT_EQ(Contents("other").first, 4) << "the restructure may replace a table";
}

TEST_F(TableOperations, TableNamesArePlainNames) {
    Create("t", {{"n", ftInteger, 0, false}});
    // The last name is built with an explicit length of 5; without it the string would end at the
    // zero character and become the acceptable name "nul".
    for (const std::string& bad : std::vector<std::string>{"../escape", "a/b", "..", "", std::string("nul\0x", 5)}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(OnManager("t", [&](TEasyDataManager& m) { m.RenameTable(bad); }), Exception);
        EXPECT_THROW(OnManager("t", [&](TEasyDataManager& m) { m.CopyTable(bad, ""); }), Exception);
        EXPECT_THROW(Create(bad, {{"n", ftInteger, 0, false}}), Exception);
    }
    EXPECT_TRUE(Exists("t.dat"));
    // The place where "../escape" would have landed, one level above the test's folder.
    EXPECT_FALSE(fs::exists(dir.Path.parent_path() / "escape.dat"));
}

TEST_F(TableOperations, CopyingAndSavingGiveAReadableTable) {
    Create("t", {{"n", ftInteger, 0, false}}, {{"byN", "n", 0, "", ""}});
    Fill("t", 7);
    OnManager("t", [](TEasyDataManager& m) { m.CopyTable("copy", ""); });
    // Compares the record count and the index names in their order, not the values in the records.
    EXPECT_EQ(Contents("copy"), Contents("t"));
}

TEST_F(TableOperations, SavingWritesAMemoryTableBackIntoItsFolder) {
    Create("t", {{"n", ftInteger, 0, false}}, {{"byN", "n", ixDescending, "", ""}});
    Fill("t", 2);
    {
        TTestDataset ds;
        // Has to be set before Attach, which settles the store mode checked below.
        ds.inMemory = true;
        auto* m = new TEasyDataManager("t", db);
        ASSERT_EQ(ds.Attach(m), otOpened);
        ASSERT_EQ(m->FFileStoreMode, fsmInMemory);
        for (int32_t k = 0; k < 5; ++k) {
            TSlotImage image(*m);
            // Ids 100 to 104 stay clear of the 1 and 2 already stored, so the saved table holds 2
            // + 5 = 7 records.
            image.Id(100 + k).Int(0, k);
            m->aaAddRecord(image.data(), -1);
        }
        // Reads the stored record count straight from the file at offset 264, since the open
        // manager would answer from memory.
        EXPECT_EQ(StoredInt32(dir / "t.dat", 264), 2) << "the folder's file is untouched so far";
        m->SaveTable();
        EXPECT_EQ(StoredInt32(dir / "t.dat", 264), 7);
    }
    auto [count, names] = Contents("t");
    EXPECT_EQ(count, 7);
    EXPECT_EQ(names.size(), 2u);
}

} // namespace

namespace {

// The same operations inside a single-file volume, where the files are the volume's.
TEST_F(TableOperations, AVolumeTableIsCreatedRenamedCopiedEmptiedAndDeleted) {
    // Replacing db before the first helper call makes Create, Fill, Contents and OnManager all
    // work inside the volume.
    db = new TEasyDatabaseManager(dir / "collection.edb");
    db->CreateDatabase();
    // The volume's tables are not files of the folder, so the question goes to the database
    // manager instead of the fixture's Exists.
    auto exists = [&](const std::string& file) { return db->aaFileExists(file, fsmDefault); };
    Create("t", {{"n", ftInteger, 0, false}}, {{"byN", "n", ixDescending, "", ""}});
    EXPECT_TRUE(exists("t.dat"));
    EXPECT_FALSE(exists("t.bif"));
    Fill("t", 9);
    Create("other", {{"x", ftInteger, 0, false}});
    EXPECT_THROW(OnManager("t", [](TEasyDataManager& m) { m.RenameTable("other"); }), Exception);
    OnManager("t", [](TEasyDataManager& m) { m.RenameTable("moved"); });
    EXPECT_FALSE(exists("t.dat"));
    EXPECT_EQ(Contents("moved").first, 9);
    OnManager("moved", [](TEasyDataManager& m) { m.CopyTable("copy", ""); });
    EXPECT_EQ(Contents("copy"), Contents("moved"));
    OnManager("moved", [](TEasyDataManager& m) { m.EmptyTable(); });
    EXPECT_EQ(Contents("moved").first, 0);
    // The copy keeps its 9 records after its source was emptied, so the two share no storage.
    EXPECT_EQ(Contents("copy").first, 9);
    OnManager("copy", [](TEasyDataManager& m) { m.DeleteTable(); });
    // Only two extensions are checked, because a table without BLOB fields never had the other two
    // files.
    for (const char* ext : {".dat", ".idx"})
        EXPECT_FALSE(exists(std::string("copy") + ext)) << ext;
}

} // namespace
