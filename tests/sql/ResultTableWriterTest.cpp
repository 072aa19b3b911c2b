// Result tables are written in runs, straight to a temporary table that nothing else sees;
// a named SELECT ... INTO table takes the same rows one post at a time. Both must hold the
// same rows in the same order: memo values, NULLs, duplicate rows, and more rows than one
// run holds.
#include "engine/sql/ResultTableWriter.h"
#include "engine/dataset/DatasetAccess.h"
#include "tests/sql/CollectionQueries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace zam {
namespace {

using test::TRows;

class ResultTableWriterTest : public test::TCollectionQueries {
protected:
    // notes: Title (wide enough that a few thousand rows fill more than one run), Year,
    // Released, Note (memo); every row twice, some notes and years NULL. 63 titles have the year
    // 1961 and 63 others 1962.
    static constexpr int kTitles = 2500;

    ResultTableWriterTest() {
        TEasyTable t;
        t.SetDatabaseName("coll");
        t.SetTableName("notes");
        t.FieldDefs().Add("Title", ftString, 250);
        t.FieldDefs().Add("Released", ftInteger);
        t.FieldDefs().Add("Note", ftMemo);
        t.CreateTable();
        t.Open();
        for (int copy = 0; copy < 2; ++copy)
            for (int i = 0; i < kTitles; ++i) {
                t.Append();
                t.FieldByName("Title")->SetAsString("title " + std::to_string(i) + std::string(200, 'x'));
                if (i % 5)
                    t.FieldByName("Released")->SetAsInteger(1960 + i % 40);
                if (i % 3 == 0)
                    t.FieldByName("Note")->SetAsString("note " + std::to_string(i) + std::string(i % 700, 'n'));
                t.Post();
            }
    }

    // The rows of a SELECT shown through its temporary result table, and of the same
    // SELECT written INTO a named table and read back (as Names) in its stored order.
    void ExpectSameAsInto(const std::string& columns, const std::string& names, const std::string& rest,
                          size_t expectedRows) {
        SCOPED_TRACE(columns + " " + rest);
        const TRows shown = Select("SELECT " + columns + " " + rest);
        const std::string copy = "copy" + std::to_string(++copies_);
        Query("SELECT " + columns + " INTO " + copy + " " + rest).ExecSQL();
        const TRows stored = Select("SELECT " + names + " FROM " + copy);
        EXPECT_EQ(shown.size(), expectedRows);
        ASSERT_EQ(shown.size(), stored.size());
        const auto differ = std::mismatch(shown.begin(), shown.end(), stored.begin());
        EXPECT_TRUE(differ.first == shown.end()) << "row " << (differ.first - shown.begin()) << " differs";
    }

    int copies_ = 0;
};

TEST_F(ResultTableWriterTest, TemporaryResultHoldsTheRowsAPostedResultHolds) {
    // A computed column: more rows than one run, no BLOB column.
    ExpectSameAsInto("Title, Released + 1 AS y", "Title, y", "FROM notes", 2 * kTitles);
    // A memo column: each row with its value, NULL or not.
    ExpectSameAsInto("Title, Released * 2 AS y, Note", "Title, y, Note", "FROM notes WHERE Released < 1964",
                     2 * 3 * 63);
    // A join whose rows repeat: each row meets both copies of its title (the named table
    // stores the join's columns under the join's unique names: b.Note is Note_1).
    ExpectSameAsInto("a.Title, b.Note", "Title, Note_1", "FROM notes a JOIN notes b ON a.Title = b.Title WHERE a.Released = 1961",
                     2 * 2 * 63);
}

// DISTINCT and UNION remove duplicates in the result's view, which the rows appended in
// runs must leave as a post would: the first of each value, in the order written.
// Rows of a result kept back in runs take their record ids before the table sees them: each
// follows the one before, across runs and past rows handed over in between, and the table's
// sequence ends at the last.
TEST_F(ResultTableWriterTest, AppendedRowsTakeConsecutiveIdsAcrossRuns) {
    TEasyTable result;
    result.SetDatabaseName("coll");
    result.FieldDefs().Add("Title", ftString, 250);
    result.CreateTemporaryTable(1000);
    result.Open();
    constexpr int32_t kRows = 1500; // several runs
    {
        TResultTableWriter writer(result);
        TETblDataValue title;
        for (int32_t i = 0; i < kRows; ++i) {
            writer.BeginRow();
            SetStringValue(title, "row " + std::to_string(i));
            writer.SetValue(title, 0);
            writer.EndRow();
            if (i == kRows / 3)
                writer.Finish(); // a reader in between takes the rows kept so far
        }
        writer.Finish();
    }
    EXPECT_EQ(result.LastAutoIncValue(), uint32_t(kRows));
    int32_t expected = 1;
    TETblDataValue id;
    for (result.First(); !result.Eof(); result.Next()) {
        TDatasetAccess(result).GetFieldValue(id, -1, true);
        ASSERT_EQ(GetIntegerValue(id), expected) << "row " << expected - 1;
        ++expected;
    }
    EXPECT_EQ(expected, kRows + 1);
    result.DeleteTemporaryTable();
}

// A source's stored records appended whole (a UNION of stored inputs) must make the records
// the row-by-row copy makes: the same values, NULLs and empty texts, the view's order (the
// records' own order and an index's), and ids that follow the rows written before and after
// them.
TEST_F(ResultTableWriterTest, StoredRecordsAppendedWholeMatchRowsCopiedOneByOne) {
    TEasyTable source;
    source.SetDatabaseName("coll");
    source.SetTableName("notes");
    source.Open();
    source.AddIndex("byReleased", "Released", 0);
    const std::vector<int32_t> fields = {1, 0}; // Released, Title
    const auto written = [&](bool whole) {
        TEasyTable result;
        result.SetDatabaseName("coll");
        result.FieldDefs().Add("Released", ftInteger);
        result.FieldDefs().Add("Title", ftString, 250);
        result.CreateTemporaryTable(1000);
        result.Open();
        TResultTableWriter writer(result);
        TETblDataValue title;
        const auto oneRow = [&](const std::string& text) {
            writer.BeginRow();
            SetStringValue(title, text);
            writer.SetValue(title, 1);
            writer.EndRow();
        };
        oneRow("before");
        for (const char* index : {"", "byReleased"}) {
            source.SetIndexName(index);
            if (whole) {
                EXPECT_TRUE(writer.CanAppendStoredImages(source, fields));
                writer.AppendStoredImages(source, fields);
                continue;
            }
            for (source.First(); !source.Eof(); source.Next()) {
                writer.BeginRow();
                for (size_t c = 0; c < fields.size(); ++c)
                    EXPECT_TRUE(writer.CopyFieldImage(source, fields[c], int32_t(c)));
                writer.EndRow();
            }
        }
        oneRow("after");
        writer.Finish();
        TRows rows;
        TETblDataValue id, released, text;
        for (result.First(); !result.Eof(); result.Next()) {
            TDatasetAccess(result).GetFieldValue(id, -1, true);
            TDatasetAccess(result).GetFieldValue(released, 0, true);
            TDatasetAccess(result).GetFieldValue(text, 1, true);
            rows.push_back(std::to_string(GetIntegerValue(id)) + "|" +
                           (released.IsNull() ? "-" : std::to_string(GetIntegerValue(released))) + "|" +
                           (text.IsNull() ? "-" : GetStringValue(text)));
        }
        result.DeleteTemporaryTable();
        return rows;
    };
    const TRows byRows = written(false), whole = written(true);
    ASSERT_EQ(byRows.size(), size_t(4 * kTitles + 2));
    EXPECT_EQ(whole.front(), "1|-|before");
    EXPECT_EQ(whole.back(), std::to_string(4 * kTitles + 2) + "|-|after");
    const auto differ = std::mismatch(whole.begin(), whole.end(), byRows.begin(), byRows.end());
    EXPECT_TRUE(differ.first == whole.end()) << "row " << (differ.first - whole.begin()) << ": " << *differ.first;
}

// Where a field cannot go over as its image (a narrower text, a BLOB to be written first,
// a source whose framework filter tests each row), nothing is appended whole.
TEST_F(ResultTableWriterTest, StoredRecordsGoWholeOnlyWhereEveryFieldGoesAsItsImage) {
    TEasyTable source;
    source.SetDatabaseName("coll");
    source.SetTableName("notes");
    source.Open();
    const struct {
        const char* name;
        int32_t titleSize;
        bool withMemo;
        bool filtered;
        bool whole;
    } cases[] = {{"same", 250, false, false, true},
                 {"narrower", 100, false, false, false},
                 {"memo", 250, true, false, false},
                 {"filtered", 250, false, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TEasyTable result;
        result.SetDatabaseName("coll");
        result.FieldDefs().Add("Title", ftString, c.titleSize);
        if (c.withMemo)
            result.FieldDefs().Add("Note", ftMemo);
        result.CreateTemporaryTable(1000);
        result.Open();
        source.SetFiltered(c.filtered);
        TResultTableWriter writer(result);
        EXPECT_EQ(writer.CanAppendStoredImages(source, std::vector<int32_t>{0}), c.whole);
        result.DeleteTemporaryTable();
    }
}

TEST_F(ResultTableWriterTest, DuplicatesGoInTheResultsViewAfterAppending) {
    EXPECT_EQ(Select("SELECT DISTINCT Released + 0 AS y FROM notes WHERE Released < 1963"), (TRows{"1961", "1962"}));
    const TRows both = Select("SELECT Title, Note FROM notes WHERE Released = 1961 UNION "
                              "SELECT Title, Note FROM notes WHERE Released = 1962");
    EXPECT_EQ(both.size(), 2u * 63); // each row twice with the same note: once
    const TRows all = Select("SELECT Title FROM notes WHERE Released = 1961 UNION ALL "
                             "SELECT Title FROM notes WHERE Released = 1962");
    EXPECT_EQ(all.size(), 4u * 63);
}

// Rows go over field image by field image where source and target store one type in one
// size, and through the typed value elsewhere: a narrower text, an integer into a float,
// a date. Both roads must give the values the source shows, BLOBs whole (zero bytes
// inside, more than one block), NULLs as NULLs.
class RowCopyTest : public test::TCollectionQueries {
protected:
    static std::string Bytes(int Seed, size_t Size) {
        std::string b(Size, '\0');
        for (size_t i = 0; i < Size; ++i)
            b[i] = char((i * 131 + size_t(Seed)) % 7 == 0 ? 0 : (i * 7 + size_t(Seed)) & 0xFF);
        return b;
    }

    static void CreateTable(const std::string& Name, int ShortSize, TFieldType QtyType) {
        TEasyTable t;
        t.SetDatabaseName("coll");
        t.SetTableName(Name);
        t.FieldDefs().Add("Name", ftString, 20);
        t.FieldDefs().Add("Short", ftString, ShortSize);
        t.FieldDefs().Add("Qty", QtyType);
        t.FieldDefs().Add("Price", ftFloat);
        t.FieldDefs().Add("Issued", ftDate);
        t.FieldDefs().Add("Note", ftMemo);
        t.FieldDefs().Add("Pic", ftBlob);
        t.CreateTable();
    }

    RowCopyTest() {
        CreateTable("src", 12, ftInteger);
        TEasyTable t;
        t.SetDatabaseName("coll");
        t.SetTableName("src");
        t.Open();
        for (int i = 0; i < 40; ++i) {
            t.Append();
            t.FieldByName("Name")->SetAsString("name " + std::to_string(i));
            if (i % 4 != 1) { // every fourth row NULL but for its name
                t.FieldByName("Short")->SetAsString("s" + std::to_string(i));
                t.FieldByName("Qty")->SetAsInteger(i * 3);
                t.FieldByName("Price")->SetAsFloat(i + 0.25);
                t.FieldByName("Issued")->SetAsString("2001-02-" + std::to_string(10 + i % 18));
                t.FieldByName("Note")->SetAsString("note " + std::to_string(i) + std::string(size_t(i) * 97, 'n'));
                t.FieldByName("Pic")->SetAsString(Bytes(i, size_t(i) * 2311));
            }
            t.Post();
        }
    }

    // Rows hold long BLOB images: a difference is shown by its row alone.
    static void ExpectSameRows(const TRows& Got, const TRows& Expected) {
        ASSERT_EQ(Got.size(), Expected.size());
        const auto differ = std::mismatch(Got.begin(), Got.end(), Expected.begin());
        EXPECT_TRUE(differ.first == Got.end()) << "row " << (differ.first - Got.begin()) << " differs: "
                                               << differ.first->substr(0, 80) << " / "
                                               << differ.second->substr(0, 80);
    }

    TRows Rows(const std::string& Table) { return Select("SELECT Name, Short, Qty, Price, Issued, Note, Pic FROM " + Table); }
};

TEST_F(RowCopyTest, InsertSelectKeepsEveryValue) {
    const TRows expected = Rows("src");
    ASSERT_EQ(expected.size(), 40u);
    const struct {
        const char* name;
        int shortSize;
        TFieldType qtyType;
    } targets[] = {{"same", 12, ftInteger}, {"narrower", 5, ftInteger}, {"converted", 12, ftFloat}};
    for (const auto& target : targets) {
        SCOPED_TRACE(target.name);
        CreateTable(target.name, target.shortSize, target.qtyType);
        Query(std::string("INSERT INTO ") + target.name + " SELECT * FROM src").ExecSQL();
        ExpectSameRows(Rows(target.name), expected);
    }
}

// Where every selected column goes over as its image the rows are read where they are
// stored: only the rows the statement's filter and window select, in their order, and
// after the rows the target already holds.
TEST_F(RowCopyTest, InsertSelectOfImagesTakesOnlyTheSelectedRows) {
    CreateTable("picked", 12, ftInteger);
    const std::string columns = "Name, Short, Qty, Price, Note, Pic";
    const TRows all = Select("SELECT " + columns + " FROM src");
    const TRows window = Select("SELECT TOP 7 " + columns + " FROM src WHERE Qty > 20 OR Qty IS NULL");
    ASSERT_EQ(window.size(), 7u);
    Query("INSERT INTO picked (" + columns + ") SELECT " + columns + " FROM src").ExecSQL();
    Query("INSERT INTO picked (" + columns + ") SELECT TOP 7 " + columns + " FROM src WHERE Qty > 20 OR Qty IS NULL")
        .ExecSQL();
    TRows expected = all;
    expected.insert(expected.end(), window.begin(), window.end());
    ExpectSameRows(Select("SELECT " + columns + " FROM picked"), expected);
}

TEST_F(RowCopyTest, SetOperationResultKeepsEveryValue) {
    const TRows once = Rows("src");
    TRows expected = once;
    expected.insert(expected.end(), once.begin(), once.end());
    ExpectSameRows(Select("SELECT Name, Short, Qty, Price, Issued, Note, Pic FROM src UNION ALL "
                          "SELECT Name, Short, Qty, Price, Issued, Note, Pic FROM src"),
                   expected);
    // Into a result column wider than the right input's: the right rows go by value.
    CreateTable("wide", 20, ftInteger);
    Query("INSERT INTO wide SELECT * FROM src").ExecSQL();
    const TRows srcNotes = Select("SELECT Short, Note FROM src");
    TRows notes = srcNotes;
    notes.insert(notes.end(), srcNotes.begin(), srcNotes.end());
    ExpectSameRows(Select("SELECT Short, Note FROM src UNION ALL SELECT Short, Note FROM wide"), notes);
    EXPECT_EQ(Select("SELECT Short FROM wide UNION SELECT Short FROM src").size(), 31u); // 30 texts and NULL
}

} // namespace
} // namespace zam
