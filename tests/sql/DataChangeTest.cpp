// INSERT, UPDATE and DELETE run end to end through the query component over a folder
// collection, and the stored table is read back afterwards: values by name and by position,
// value counts that do not fit the columns, a table filled from itself, record ids that must
// stay unique, BLOB parameters, RowsAffected on every path, and the statements refused.
#include "tests/sql/CollectionQueries.h"

#include "engine/dataset/EasyDatabase.h"
#include "engine/dataset/EasyTable.h"
#include "engine/dataset/EngineRegistries.h"
#include "engine/dataset/EngineUnit.h"
#include "engine/dataset/Session.h"
#include "engine/sql/EasyQuery.h"
#include "engine/storage/base/ETblExcept.h"
#include "platform/db/DateTime.h"
#include "platform/db/Field.h"
#include "platform/db/Params.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace zam {
namespace {

using test::RowsOf;
using test::TRows;

class DataChangeTest : public test::TCollectionQueries {
protected:
    // Records: id (the record id), Artist, Title, Released, Cover; ids 1 to 5, all with a year.
    DataChangeTest() { CreateRecords(1974, true); }

    // Runs a statement; the query's RowsAffected afterwards.
    int32_t Exec(const std::string& sql) {
        TEasyQuery& q = Query(sql);
        q.ExecSQL();
        return q.RowsAffected();
    }
    // The native code a statement raises (0: none); RowsAffected is left in *Rows.
    int NativeOf(const std::string& sql, int32_t* Rows = nullptr) {
        TEasyQuery& q = Query(sql);
        int native = 0;
        try {
            q.ExecSQL();
        } catch (const ETblException& e) {
            native = e.NativeError;
        }
        if (Rows)
            *Rows = q.RowsAffected();
        return native;
    }
    // The stored rows "id|Artist|Title|Released" in id order, a NULL as "-".
    TRows Contents() {
        TEasyQuery& q = Query("SELECT id, Artist, Title, Released FROM records");
        q.Open();
        TRows rows = RowsOf(q);
        q.Close();
        return rows;
    }

    const TRows original = {"1|Can|Tago Mago|1971", "2|Can|Ege Bamyasi|1972", "3|Neu!|Neu! 75|1975",
                            "4|Faust|Faust IV|1973", "5|Cluster|Zuckerzeit|1974"};
};

TEST_F(DataChangeTest, InsertWritesNamedFieldsOrEveryFieldInOrderAndLeavesRowsAffected) {
    EXPECT_EQ(Exec("INSERT INTO records (Title, Artist) VALUES ('Musik von Harmonia', 'Harmonia')"), -1);
    EXPECT_EQ(Exec("INSERT INTO records VALUES ('La Dusseldorf', 'Viva', 1978 + 0, NULL)"), -1);
    TRows expected = original;
    expected.push_back("6|Harmonia|Musik von Harmonia|-");
    expected.push_back("7|La Dusseldorf|Viva|1978");
    EXPECT_EQ(Contents(), expected);
}

TEST_F(DataChangeTest, AValueCountThatDoesNotFitTheColumnsWritesNothing) {
    const char* statements[] = {
        "INSERT INTO records (Artist, Title) VALUES ('Kraftwerk')",
        "INSERT INTO records (Artist) VALUES ('Kraftwerk', 'Ralf und Florian')",
        "INSERT INTO records VALUES ('Kraftwerk', 'Ralf und Florian')",
        "INSERT INTO records VALUES ('Kraftwerk', 'Ralf und Florian', 1973, NULL, 1)",
        "INSERT INTO records (Artist, Title) SELECT Artist FROM records",
        "INSERT INTO records (Artist) SELECT Artist, Title FROM records WHERE id = 1",
        "INSERT INTO records SELECT Artist, Title FROM records",
    };
    for (const char* sql : statements) {
        EXPECT_EQ(NativeOf(sql), 2170) << sql;
        EXPECT_EQ(Contents(), original) << sql;
    }
    EXPECT_TRUE(MemoryTables().empty());
}

// INSERT ... SELECT copies every BLOB value exactly, from a table whose values lie in the
// BLOB file out of order (rewritten with other sizes into freed blocks, records deleted)
// and into that same table, so that reading and writing the file alternate around the copy.
TEST_F(DataChangeTest, InsertSelectCopiesEveryBlobValueOfATableWhoseBlocksWereReused) {
    const auto cover = [](int n, size_t size) {
        std::string bytes(size, '\0');
        for (size_t k = 0; k < size; ++k)
            bytes[k] = char('a' + (size_t(n) * 7 + k) % 26);
        return bytes;
    };
    TEasyTable t;
    t.SetDatabaseName("coll");
    t.SetTableName("records");
    t.Open();
    for (int n = 0; n < 300; ++n) {
        t.Append();
        t.FieldByName("Artist")->SetAsString("A" + std::to_string(n));
        if (n % 13 != 0)
            t.FieldByName("Cover")->SetAsString(cover(n, size_t(n * 37 % 3000 + 1)));
        t.Post();
    }
    int n = 0;
    for (t.First(); !t.Eof(); ++n) {
        if (n % 11 == 0 && n > 5) {
            t.Delete();
            continue;
        }
        if (n % 7 == 0) {
            t.Edit();
            t.FieldByName("Cover")->SetAsString(cover(n + 1000, size_t(n * 53 % 5000 + 1)));
            t.Post();
        }
        t.Next();
    }
    const auto coversFrom = [&](int32_t firstId) {
        std::vector<std::string> covers;
        for (t.First(); !t.Eof(); t.Next())
            if (t.FieldByName("id")->AsInteger() >= firstId)
                covers.push_back(t.FieldByName("Cover")->IsNull() ? "-" : t.FieldByName("Cover")->AsString());
        return covers;
    };
    t.Last();
    const int32_t copiedFrom = t.FieldByName("id")->AsInteger() + 1;
    const std::vector<std::string> source = coversFrom(0);
    Exec("INSERT INTO records (Artist, Title, Released, Cover) SELECT Artist, Title, Released, Cover FROM records");
    t.Refresh();
    EXPECT_EQ(coversFrom(copiedFrom), source);
    EXPECT_EQ(coversFrom(0).size(), 2 * source.size());
}

// From another table the rows go over one by one: the source's condition and window hold,
// values are converted where the column types differ, NULLs stay NULL and every BLOB value
// arrives whole, whatever its size.
TEST_F(DataChangeTest, InsertSelectFromAnotherTableConvertsValuesAndCopiesEveryBlob) {
    TEasyTable t;
    t.SetDatabaseName("coll");
    t.SetTableName("records");
    t.Open();
    const auto cover = [](int n) { return std::string(size_t(n) * 1500 + 1, char('a' + n)); };
    int n = 0;
    for (t.First(); !t.Eof(); t.Next(), ++n) {
        if (n == 2)
            continue;
        t.Edit();
        t.FieldByName("Cover")->SetAsString(cover(n));
        t.Post();
    }
    Exec("CREATE TABLE shelf (id AUTOINC, Pressed VARCHAR(8), Album VARCHAR(40), Picture BLOB, Band VARCHAR(20))");
    Exec("INSERT INTO shelf (Pressed, Album, Picture, Band) SELECT TOP 4 Released, Title, Cover, Artist FROM records "
         "WHERE id <> 4");
    TEasyQuery& q = Query("SELECT id, Pressed, Album, Band FROM shelf");
    q.Open();
    EXPECT_EQ(RowsOf(q), (TRows{"1|1971|Tago Mago|Can", "2|1972|Ege Bamyasi|Can", "3|1975|Neu! 75|Neu!",
                                "4|1974|Zuckerzeit|Cluster"}));
    q.Close();
    TEasyTable shelf;
    shelf.SetDatabaseName("coll");
    shelf.SetTableName("shelf");
    shelf.Open();
    std::vector<std::string> pictures;
    for (shelf.First(); !shelf.Eof(); shelf.Next())
        pictures.push_back(shelf.FieldByName("Picture")->IsNull() ? "-" : shelf.FieldByName("Picture")->AsString());
    EXPECT_EQ(pictures, (std::vector<std::string>{cover(0), cover(1), "-", cover(4)}));
}

TEST_F(DataChangeTest, InsertSelectCopiesTheSelectedRowsOnceAlsoFromTheTableItself) {
    Exec("INSERT INTO records (Artist, Title, Released) SELECT Artist, Title, Released + 30 FROM records "
         "WHERE Artist = 'Can'");
    Exec("INSERT INTO records (Title, Artist) SELECT TOP 1 Artist, Title FROM records WHERE id > 4");
    Exec("INSERT INTO records SELECT * FROM records WHERE id = 3");
    TRows expected = original;
    expected.push_back("6|Can|Tago Mago|2001");
    expected.push_back("7|Can|Ege Bamyasi|2002");
    expected.push_back("8|Zuckerzeit|Cluster|-");
    expected.push_back("9|Neu!|Neu! 75|1975");
    EXPECT_EQ(Contents(), expected);
    EXPECT_TRUE(MemoryTables().empty());
}

// SELECT * shows the record id last: a target with a column for it takes it there; a
// target without one (the table itself among them) takes the stored fields and numbers
// its rows anew.
TEST_F(DataChangeTest, InsertSelectAllTakesTheShownRecordIdWhereTheTargetHasAColumnForIt) {
    Exec("CREATE TABLE copy (Artist VARCHAR(30), Title VARCHAR(40), Released INTEGER, Cover BLOB, RecId INTEGER)");
    Exec("CREATE TABLE twin (n AUTOINC, Artist VARCHAR(30), Title VARCHAR(40), Released INTEGER, Cover BLOB)");
    const struct {
        const char* sql;
        const char* read;
        TRows rows;
    } cases[] = {
        {"INSERT INTO copy SELECT * FROM records WHERE id > 3", "SELECT RecId, Artist, Title, Released FROM copy",
         {"4|Faust|Faust IV|1973", "5|Cluster|Zuckerzeit|1974"}},
        {"INSERT INTO copy (Artist, Title, Released, Cover, RecId) SELECT * FROM records WHERE id = 2",
         "SELECT RecId, Artist FROM copy WHERE RecId = 2", {"2|Can"}},
        {"INSERT INTO copy SELECT TOP 1 * FROM records ORDER BY Title DESC",
         "SELECT RecId, Title FROM copy WHERE RecId = 5 AND Title = 'Zuckerzeit'",
         {"5|Zuckerzeit", "5|Zuckerzeit"}},
        {"INSERT INTO twin SELECT * FROM records WHERE id > 3", "SELECT n, Artist FROM twin",
         {"1|Faust", "2|Cluster"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(NativeOf(c.sql), 0);
        EXPECT_EQ(Select(c.read), c.rows);
    }
    // Neither the stored fields nor with the id: the counts are reported.
    EXPECT_EQ(NativeOf("INSERT INTO copy (Artist, Title) SELECT * FROM records"), 2170);
    EXPECT_EQ(Contents(), original);
}

// A sorted query's rows are inserted in its order with every column's value, computed
// columns included, also when earlier sorted inserts on the same table went before.
TEST_F(DataChangeTest, InsertSelectWritesASortedQuerysRowsInItsOrderWithComputedValues) {
    Exec("INSERT INTO records (Artist, Title, Released) SELECT Artist, UPPER(Title), Released + 30 "
         "FROM records WHERE id < 4 ORDER BY Released DESC");
    Exec("INSERT INTO records (Artist, Released) SELECT TOP 1 Title, Released - 1 FROM records ORDER BY Title DESC");
    Exec("INSERT INTO records (Title) SELECT TOP 2 x.Artist FROM records x ORDER BY x.Artist");
    TRows expected = original;
    expected.push_back("6|Neu!|NEU! 75|2005");
    expected.push_back("7|Can|EGE BAMYASI|2002");
    expected.push_back("8|Can|TAGO MAGO|2001");
    expected.push_back("9|Zuckerzeit|-|1973");
    expected.push_back("10|-|Can|-");
    expected.push_back("11|-|Can|-");
    EXPECT_EQ(Contents(), expected);
    EXPECT_TRUE(MemoryTables().empty());
}

TEST_F(DataChangeTest, AnExplicitIdThatExistsIsRefusedAndTheNextIdFollowsTheHighest) {
    EXPECT_EQ(NativeOf("INSERT INTO records (id, Artist) VALUES (3, 'Popol Vuh')"), 2158);
    EXPECT_EQ(NativeOf("INSERT INTO records (id, Artist) SELECT id, Artist FROM records WHERE id = 2"), 2159);
    EXPECT_EQ(Contents(), original);
    Exec("INSERT INTO records (id, Artist) VALUES (20, 'Popol Vuh')");
    Exec("INSERT INTO records (Artist) VALUES ('Amon Duul II')");
    const TRows rows = Contents();
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[5], "20|Popol Vuh|-|-");
    EXPECT_EQ(rows[6], "21|Amon Duul II|-|-");
}

TEST_F(DataChangeTest, BlobParametersGiveBytesOrNullAndALiteralWithTheMarkerTextStaysText) {
    const std::string bytes("\x01\x02\x00\xff", 4);
    TEasyQuery& q = Query("INSERT INTO records (Artist, Title, Cover) VALUES ('Can', '$Blob$Marker$cover', :cover)");
    q.ParamByName("cover").SetAsBlob(bytes);
    q.ExecSQL();
    TEasyQuery& empty = Query("INSERT INTO records (Artist, Cover) VALUES ('Faust', :cover)");
    empty.ParamByName("cover").SetAsBlob("");
    empty.ExecSQL();
    TEasyQuery& update = Query("UPDATE records SET Cover = :cover WHERE id = 1");
    update.ParamByName("cover").SetAsBlob("sleeve");
    update.ExecSQL();
    EXPECT_EQ(update.RowsAffected(), 1);

    TEasyTable t;
    t.SetDatabaseName("coll");
    t.SetTableName("records");
    t.Open();
    t.Last();
    EXPECT_TRUE(t.FieldByName("Cover")->IsNull());
    t.Prior();
    EXPECT_EQ(t.FieldByName("Title")->AsString(), "$Blob$Marker$cover");
    EXPECT_EQ(t.FieldByName("Cover")->AsString(), bytes);
    t.First();
    EXPECT_EQ(t.FieldByName("Cover")->AsString(), "sleeve");
}

// One query run again on its text keeps the statement it parsed: every run writes the values
// its parameters hold then, whatever their kind, and a parameter inside an expression too.
TEST_F(DataChangeTest, AnInsertRunAgainWritesEachRunsParameterValues) {
    TEasyQuery& q = Query("INSERT INTO records (Artist, Title, Released, Cover) VALUES (:a, :t, :y, :c)");
    q.ParamByName("a").SetAsString("Can");
    q.ParamByName("t").SetAsString("Soon Over Babaluma");
    q.ParamByName("y").SetAsInteger(1974);
    q.ParamByName("c").SetAsBlob("ab");
    q.ExecSQL();
    q.ParamByName("a").SetAsString("Popol Vuh");
    q.ParamByName("t").Clear();
    q.ParamByName("y").SetAsFloat(1975);
    q.ParamByName("c").SetAsBlob("");
    q.ExecSQL();
    q.ParamByName("a").SetAsInteger(7);
    q.ParamByName("t").SetAsString("it's");
    q.ParamByName("y").Clear();
    q.ParamByName("c").SetAsBlob("cd");
    q.ExecSQL();
    TEasyQuery& sum = Query("INSERT INTO records (Artist, Released) VALUES ('Harmonia', :y + 1)");
    for (int32_t year : {1973, 1975}) {
        sum.ParamByName("y").SetAsInteger(year);
        sum.ExecSQL();
    }
    TRows expected = original;
    for (const char* row : {"6|Can|Soon Over Babaluma|1974", "7|Popol Vuh|-|1975", "8|7|it's|-", "9|Harmonia|-|1974",
                            "10|Harmonia|-|1976"})
        expected.push_back(row);
    EXPECT_EQ(Contents(), expected);

    TEasyTable t;
    t.SetDatabaseName("coll");
    t.SetTableName("records");
    t.Open();
    std::vector<std::string> covers;
    for (t.First(); !t.Eof(); t.Next())
        covers.push_back(t.FieldByName("Cover")->IsNull() ? "-" : t.FieldByName("Cover")->AsString());
    EXPECT_EQ(covers, (std::vector<std::string>{"-", "-", "-", "-", "-", "ab", "-", "cd", "-", "-"}));
}

// The bytes of a BLOB or memo parameter are stored exactly on every run of a statement,
// zero bytes included; an empty value is NULL.
TEST_F(DataChangeTest, ABlobParameterRunAgainStoresItsBytesExactly) {
    const std::string runs[] = {std::string("\0ab\0", 4), std::string("\xff\0", 2), "", std::string(70000, '\0') + "z",
                                "a memo text"};
    TEasyQuery& q = Query("INSERT INTO records (Artist, Cover) VALUES (:a, :c)");
    for (const std::string& bytes : runs) {
        q.ParamByName("a").SetAsString("Kraftwerk");
        if (&bytes == &runs[4])
            q.ParamByName("c").SetAsMemo(bytes);
        else
            q.ParamByName("c").SetAsBlob(bytes);
        q.ExecSQL();
    }
    TEasyTable t;
    t.SetDatabaseName("coll");
    t.SetTableName("records");
    t.Open();
    t.Last();
    for (size_t i = std::size(runs); i-- > 0; t.Prior()) {
        SCOPED_TRACE(i);
        TField& cover = *t.FieldByName("Cover");
        EXPECT_EQ(cover.IsNull(), runs[i].empty());
        EXPECT_EQ(cover.AsString(), runs[i]);
    }
}

// A statement run again finds each value's parameter by its name as the list is then: the
// list reordered, replaced (an earlier parameter of the same name now first), a parameter
// renamed in place or removed between runs.
TEST_F(DataChangeTest, AnInsertRunAgainFindsItsParametersByNameAfterTheListChanged) {
    const auto text = [](TParams& p, const char* name, const char* value) {
        p.ParamByName(name).SetAsString(value);
    };
    const struct {
        const char* name;
        std::function<void(TParams&)> change;
        const char* row; // the row written, or the error raised
    } cases[] = {
        {"reordered",
         [&](TParams& p) {
             p.Delete(0);
             p.CreateParam(ftString, "a");
             text(p, "a", "Amon Duul");
             text(p, "t", "Yeti");
         },
         "Amon Duul|Yeti"},
        {"replaced",
         [&](TParams& p) {
             TParams other;
             other.CreateParam(ftString, "T").SetAsString("Rocksession");
             other.CreateParam(ftString, "t").SetAsString("not this one");
             other.CreateParam(ftString, "a").SetAsString("Embryo");
             p.Assign(other);
         },
         "Embryo|Rocksession"},
        {"renamed in place",
         [&](TParams& p) {
             p[0].Name = "t";
             p[1].Name = "a";
             text(p, "a", "Guru Guru");
             text(p, "t", "UFO");
         },
         "Guru Guru|UFO"},
        {"removed", [&](TParams& p) { p.Delete(1); }, "Parameter 't' not found - Native error: 02180"},
        {"made again without a value",
         [&](TParams& p) {
             p.Delete(1);
             p.CreateParam(ftString, "t");
         },
         "Parameter 't' has no value - Native error: 02180"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TEasyQuery& q = Query("INSERT INTO records (Artist, Title) VALUES (:a, :t)");
        q.ParamByName("a").SetAsString("Can");
        q.ParamByName("t").SetAsString("Monster Movie");
        q.ExecSQL();
        q.ExecSQL(); // the first run parses, the second binds the parsed statement
        c.change(q.Params());
        std::string outcome;
        try {
            q.ExecSQL();
            outcome = Select("SELECT Artist, Title FROM records").back();
        } catch (const Exception& e) {
            outcome = e.what();
        }
        EXPECT_EQ(outcome, c.row);
    }
}

// A parameter's value taken by a run of the parsed statement is stored exactly as the value
// the first run read from the parameter's substituted text, for every kind of parameter.
TEST_F(DataChangeTest, AParameterRunAgainStoresWhatItsTextGave) {
    Exec("CREATE TABLE kinds (id AUTOINC, s VARCHAR(40), i INTEGER, l LARGEINT, f FLOAT, d DATE, m MEMO)");
    const struct {
        const char* column;
        std::function<void(TParam&)> set;
    } cases[] = {
        {"s", [](TParam& p) { p.SetAsString("it's \"quoted\""); }},
        {"s", [](TParam& p) { p.SetAsString(""); }},
        {"s", [](TParam& p) { p.SetAsString("$Blob$Marker$v"); }},
        {"s", [](TParam& p) { p.SetAsWideString(u"\u00c7a va"); }},
        {"s", [](TParam& p) { p.SetAsInteger(-42); }},
        {"s", [](TParam& p) { p.SetAsFloat(0.1); }},
        {"s", [](TParam& p) { p.SetAsBoolean(true); }},
        {"s", [](TParam& p) { p.SetAsDateTime(EncodeDate(1974, 3, 1) + 0.5); }},
        {"s", [](TParam& p) { p.SetAsString("x"); p.Clear(); }},
        {"i", [](TParam& p) { p.SetAsInteger(1974); }},
        {"i", [](TParam& p) { p.SetAsString("1975"); }},
        {"i", [](TParam& p) { p.SetAsFloat(2.5); }},
        {"i", [](TParam& p) { p.SetAsString("x"); p.Clear(); }},
        {"l", [](TParam& p) { p.SetAsLargeInt(int64_t(1) << 40); }},
        {"l", [](TParam& p) { p.SetAsLargeInt(-7); }},
        {"f", [](TParam& p) { p.SetAsFloat(1.0 / 3); }},
        {"f", [](TParam& p) { p.SetAsInteger(3); }},
        {"d", [](TParam& p) { p.SetAsDate(EncodeDate(1972, 11, 5)); }},
        {"m", [](TParam& p) { p.SetAsMemo("a long note, with 'quotes'"); }},
        {"m", [](TParam& p) { p.SetAsMemo(""); }},
        {"m", [](TParam& p) { p.SetAsBlob(std::string("\x01\x00\xff", 3)); }},
        {"m", [](TParam& p) { p.SetAsString("text into a memo"); }},
    };
    TEasyTable t;
    t.SetDatabaseName("coll");
    t.SetTableName("kinds");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.column + std::to_string(&c - cases));
        TEasyQuery& q = Query(std::string("INSERT INTO kinds (") + c.column + ") VALUES (:v)");
        c.set(q.ParamByName("v"));
        // A value the text path refuses is refused again, with the same message.
        const auto run = [&q] {
            try {
                q.ExecSQL();
            } catch (const Exception& e) {
                return std::string(e.what());
            }
            return std::string();
        };
        const std::string firstError = run();
        EXPECT_EQ(run(), firstError);
        if (!firstError.empty())
            continue;
        t.Open();
        t.Last();
        TField& again = *t.FieldByName(c.column);
        const bool nullAgain = again.IsNull();
        const std::string textAgain = again.AsString();
        const double numberAgain = std::string(c.column) == "f" ? again.AsFloat() : 0;
        t.Prior();
        TField& first = *t.FieldByName(c.column);
        EXPECT_EQ(nullAgain, first.IsNull());
        EXPECT_EQ(textAgain, first.AsString());
        if (std::string(c.column) == "f") {
            EXPECT_EQ(numberAgain, first.AsFloat());
        }
        t.Close();
    }
}

// A run takes the text as it is then, also while a batch of changes to the text is open.
TEST_F(DataChangeTest, ARunInsideABatchOfTextChangesTakesTheTextAsItIsThen) {
    TEasyQuery& q = Query("INSERT INTO records (Artist) VALUES ('Can')");
    q.ExecSQL();
    const std::string into = "INSERT INTO records (Artist) VALUES ";
    {
        TStringsUpdate batch(q.SQL());
        q.SQL().Put(0, into + "('Neu!')");
        q.ExecSQL();
        q.SQL().Put(0, into + "('Faust')");
        q.ExecSQL();
    }
    q.ExecSQL();
    q.SQL().Put(0, into + "('Harmonia')");
    q.ExecSQL();
    TRows expected = original;
    for (const char* artist : {"Can", "Neu!", "Faust", "Faust", "Harmonia"})
        expected.push_back(std::to_string(expected.size() + 1) + "|" + artist + "|-|-");
    EXPECT_EQ(Contents(), expected);
}

// One query given a new INSERT text each time writes each text's own values, whether the
// text has the shape of the one before with other constants (another kind of constant,
// NULL, a text that looks like a BLOB parameter, a doubled quote, a hexadecimal number, a
// comment inside a value) or another shape (a signed number, an expression, a parameter,
// other fields); a text run again writes its values again.
TEST_F(DataChangeTest, AnInsertWhoseConstantsChangeWritesEachTextsValues) {
    const std::string into = "INSERT INTO records (Artist, Title, Released) VALUES ";
    const struct {
        std::string values, row;
    } cases[] = {
        {"('Can', 'Future Days', 1973)", "Can|Future Days|1973"},
        {"('Can', 'Unlimited ''Edition''', 0001976)", "Can|Unlimited 'Edition'|1976"},
        {"(\"Can\", '\xC3\x9C', 1234567890)", "Can|\xC3\x9C|1234567890"},
        {"('Can', '', 1978)", "Can|-|1978"},
        {"('Neu!', 'Neu! 2', 1972)", "Neu!|Neu! 2|1972"},
        {"('Faust', NULL, 1974.0)", "Faust|-|1974"},
        {"(1975, 'So Far', '1972')", "1975|So Far|1972"},
        {"('Cluster', 'Sowiesoso', -1976)", "Cluster|Sowiesoso|-1976"},
        {"('Harmonia', 'Deluxe', 1970 + 5)", "Harmonia|Deluxe|1975"},
        {"('Can', :t, 1979)", "Can|Saw Delight|1979"},
        {"('Eno', '$Blob$Marker$t', 1977)", "Eno|$Blob$Marker$t|1977"},
        {"('Can', 'Future Days', 1973)", "Can|Future Days|1973"},
        {"('Can', 'It''s Ege Bamyasi', $7B4)", "Can|It's Ege Bamyasi|1972"},
        {"('Can', 'Tago'/* a comment inside */, 19/**/71)", "Can|Tago|1971"},
        {"('Can', 'Delay', 0x7A8)", "Can|Delay|1960"},
        {"('Faust', 'IV', 1973) ; ", "Faust|IV|1973"},
    };
    TEasyQuery& q = Query("");
    TRows expected = original;
    for (const auto& c : cases) {
        q.SetSQL(into + c.values);
        if (q.ParamCount() > 0)
            q.ParamByName("t").SetAsString("Saw Delight");
        q.ExecSQL();
        expected.push_back(std::to_string(expected.size() + 1) + "|" + c.row);
    }
    q.SetSQL("INSERT INTO records (Title, Artist) VALUES ('Landed', 'Can')");
    q.ExecSQL();
    expected.push_back(std::to_string(expected.size() + 1) + "|Can|Landed|-");
    q.SetSQL("insert into records (Title, Artist) values ('Flow Motion', 'Can')");
    q.ExecSQL();
    expected.push_back(std::to_string(expected.size() + 1) + "|Can|Flow Motion|-");
    EXPECT_EQ(Contents(), expected);
}

// The table an INSERT query keeps open between its runs never makes that table busy: it is
// altered, given and relieved of an index, emptied, dropped and made again, and the query
// goes on writing into the table as it is then.
TEST_F(DataChangeTest, TheTableAnInsertKeepsOpenStaysFreeForEveryOtherStatement) {
    TEasyQuery& add = Query("INSERT INTO records (Artist) VALUES (:a)");
    const auto addArtist = [&](const char* artist) {
        add.ParamByName("a").SetAsString(artist);
        add.ExecSQL();
    };
    addArtist("Can");
    Exec("ALTER TABLE records ADD (Label VARCHAR(20))");
    addArtist("Faust");
    Exec("CREATE INDEX ByArtist ON records (Artist); UPDATE records SET Label = 'Polydor' WHERE Artist = 'Faust'");
    addArtist("Neu!");
    Exec("DROP INDEX records.ByArtist");
    addArtist("Harmonia");
    TEasyQuery& labels = Query("SELECT Artist, Label FROM records WHERE id > 5");
    labels.Open();
    EXPECT_EQ(RowsOf(labels), (TRows{"Can|-", "Faust|Polydor", "Neu!|-", "Harmonia|-"}));
    labels.Close();
    Exec("DELETE FROM records");
    addArtist("Cluster");
    Exec("DROP TABLE records; CREATE TABLE records (id AUTOINC, Artist VARCHAR(30))");
    addArtist("Kraftwerk");
    TEasyQuery& artists = Query("SELECT id, Artist FROM records");
    artists.Open();
    EXPECT_EQ(RowsOf(artists), (TRows{"1|Kraftwerk"}));
}

// An INSERT that names its fields and runs again after its table was altered writes each
// value into the field of its name as the table is then: the fields it names move when a
// field before them is dropped and when a dropped field comes back at the end.
TEST_F(DataChangeTest, AnInsertRunAgainAfterItsTableWasAlteredFindsItsFieldsByName) {
    TEasyQuery& add = Query("INSERT INTO records (Title, Released, Artist) VALUES (:t, 1970, 'Can')");
    const auto addTitle = [&](const char* title) {
        add.ParamByName("t").SetAsString(title);
        add.ExecSQL();
    };
    addTitle("Monster Movie");
    Exec("ALTER TABLE records DROP (Artist)");
    EXPECT_THROW(addTitle("Soundtracks"), std::exception);
    Exec("ALTER TABLE records ADD (Artist VARCHAR(30))");
    addTitle("Soundtracks");
    TEasyQuery& q = Query("SELECT Title, Released, Artist FROM records WHERE id > 5");
    q.Open();
    EXPECT_EQ(RowsOf(q), (TRows{"Monster Movie|1970|-", "Soundtracks|1970|Can"}));
}

// A prepared INSERT that names its fields finds them in its target as the target is at each
// run, also when the target's fields keep their names but move: altered, or dropped and made
// again under its name with the fields in another order (or missing one of them).
TEST_F(DataChangeTest, APreparedInsertFindsItsFieldsInTheTableAsItIsAtEachRun) {
    const struct {
        const char* change;
        const char* row; // Artist|Title|Released of the row the next run writes, or "error"
    } cases[] = {
        {"", "Can|Delay|1968"},
        {"ALTER TABLE records DROP (Artist); ALTER TABLE records ADD (Artist VARCHAR(30))", "Can|Delay|1968"},
        {"DROP TABLE records; CREATE TABLE records (id AUTOINC, Released INTEGER, Title VARCHAR(40), "
         "Artist VARCHAR(30))",
         "Can|Delay|1968"},
        {"DROP TABLE records; CREATE TABLE records (id AUTOINC, Title VARCHAR(40), Released INTEGER)", "error"},
        {"DROP TABLE records; CREATE TABLE records (id AUTOINC, Artist VARCHAR(30), Released INTEGER, "
         "Title VARCHAR(40))",
         "Can|Delay|1968"},
    };
    TEasyQuery& add = Query("INSERT INTO records (Title, Released, Artist) VALUES (:t, :y, 'Can')");
    add.ParamByName("t").SetAsString("Delay");
    add.ParamByName("y").SetAsInteger(1968);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        if (*c.change)
            Exec(c.change);
        if (std::string(c.row) == "error") {
            EXPECT_THROW(add.ExecSQL(), std::exception);
            continue;
        }
        add.ExecSQL();
        TEasyQuery& last =
            Query("SELECT Artist, Title, Released FROM records WHERE id = (SELECT MAX(id) FROM records)");
        last.Open();
        EXPECT_EQ(RowsOf(last), TRows{c.row});
        last.Close();
    }
}

// A prepared INSERT whose run fails after some of its values were written (an id that
// exists, given last) leaves the next run's values right, each value given in another form
// than the run before (a text shorter than the last, a number as a text, NULL, a float), by
// parameters and by a text that differs only in its constants.
TEST_F(DataChangeTest, ARunThatFailsLeavesTheNextRunsValuesRight) {
    const struct {
        const char* artist;
        std::function<void(TParam&)> released;
        const char* literal; // the same value as the text's constant
        int32_t id;
        int native; // raised by the run, 0 when it writes
    } runs[] = {
        {"Kraftwerk", [](TParam& p) { p.SetAsInteger(1970); }, "1970", 10, 0},
        {"Tangerine Dream", [](TParam& p) { p.SetAsInteger(1971); }, "1971", 3, 2158},
        {"Can", [](TParam& p) { p.SetAsString("1969"); }, "'1969'", 11, 0},
        {"Popol Vuh", [](TParam& p) { p.Clear(); }, "NULL", 4, 2158},
        {"Neu!", [](TParam& p) { p.Clear(); }, "NULL", 12, 0},
        {"Faust", [](TParam& p) { p.SetAsFloat(1972); }, "1972", 13, 0},
    };
    const TRows added = {"10|Kraftwerk|-|1970", "11|Can|-|1969", "12|Neu!|-|-", "13|Faust|-|1972"};
    for (const bool literals : {false, true}) {
        SCOPED_TRACE(literals ? "literals" : "parameters");
        Exec("DELETE FROM records WHERE id > 5");
        TEasyQuery& q = Query("INSERT INTO records (Artist, Released, id) VALUES (:a, :y, :i)");
        for (const auto& run : runs) {
            SCOPED_TRACE(run.artist);
            if (literals) {
                q.SetSQL(std::string("INSERT INTO records (Artist, Released, id) VALUES ('") + run.artist + "', " +
                         run.literal + ", " + std::to_string(run.id) + ")");
            } else {
                q.ParamByName("a").SetAsString(run.artist);
                run.released(q.ParamByName("y"));
                q.ParamByName("i").SetAsInteger(run.id);
            }
            int native = 0;
            try {
                q.ExecSQL();
            } catch (const ETblException& e) {
                native = e.NativeError;
            }
            EXPECT_EQ(native, run.native);
        }
        TRows expected = original;
        expected.insert(expected.end(), added.begin(), added.end());
        EXPECT_EQ(Contents(), expected);
    }
}

// A prepared INSERT writes into the table of the database the query names at each run:
// another database with a table of the same name, and back.
TEST_F(DataChangeTest, APreparedInsertWritesIntoTheDatabaseTheQueryNamesAtEachRun) {
    test::TTempFolder otherDir;
    TEasyDatabase other;
    other.SetDatabaseName("other");
    other.SetDirectory(otherDir.str());
    {
        TEasyTable t;
        t.SetDatabaseName("other");
        t.SetTableName("records");
        t.FieldDefs().Add("id", ftAutoInc);
        t.FieldDefs().Add("Artist", ftString, 30);
        t.CreateTable();
    }
    TEasyQuery& add = Query("INSERT INTO records (Artist) VALUES (:a)");
    for (const char* database : {"coll", "other", "coll", "other"}) {
        add.SetDatabaseName(database);
        add.ParamByName("a").SetAsString(std::string("into ") + database);
        add.ExecSQL();
    }
    EXPECT_EQ(Select("SELECT Artist FROM records WHERE id > 5"), (TRows{"into coll", "into coll"}));
    TEasyQuery& q = Query("SELECT id, Artist FROM records");
    q.SetDatabaseName("other");
    q.Open();
    EXPECT_EQ(RowsOf(q), (TRows{"1|into other", "2|into other"}));
    q.Close();
}

// A prepared INSERT of parameters, which takes no database of its own for a run, writes
// its next row also after its database was closed (and opened again) or the session let
// its idle databases go between the runs.
TEST_F(DataChangeTest, APreparedInsertWritesAfterItsDatabaseWasClosedBetweenRuns) {
    const struct {
        const char* name;
        std::function<void()> change;
    } cases[] = {
        {"unchanged", [] {}},
        {"closed", [&] { db->Close(); }},
        {"closed and opened", [&] {
             db->Close();
             db->Open();
         }},
        {"connections dropped", [] { GetDefaultSession()->DropConnections(); }},
    };
    TEasyQuery& add = Query("INSERT INTO records (Artist, Released) VALUES (:a, :y)");
    TRows expected = original;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const int32_t year : {1970, 1971}) {
            add.ParamByName("a").SetAsString(c.name);
            add.ParamByName("y").SetAsInteger(year);
            add.ExecSQL();
            expected.push_back(std::to_string(expected.size() + 1) + "|" + c.name + "|-|" + std::to_string(year));
            if (year == 1970)
                c.change();
        }
        EXPECT_EQ(Contents(), expected);
    }
}

// One query writing many tables with a new text each time keeps tables open for its next
// statements (more tables than it keeps, so some close and open again): every row lands
// in its table, and a table it holds can still be altered by another query in between.
TEST_F(DataChangeTest, AQueryWhoseTextChangesWritesEveryTableItNames) {
    constexpr int kTables = 11;
    for (int t = 0; t < kTables; ++t)
        Exec("CREATE TABLE t" + std::to_string(t) + " (id AUTOINC, n INTEGER)");
    TEasyQuery& add = Query("");
    for (int round = 0; round < 2; ++round) {
        for (int t = 0; t < kTables; ++t) {
            add.SetSQL("INSERT INTO t" + std::to_string(t) + " (n) VALUES (" + std::to_string(10 * round + t) + ")");
            add.ExecSQL();
        }
        if (round == 0)
            Exec("ALTER TABLE t10 ADD (Label VARCHAR(20))");
    }
    for (int t = 0; t < kTables; ++t) {
        TEasyQuery& q = Query("SELECT id, n FROM t" + std::to_string(t));
        q.Open();
        const TRows rows = RowsOf(q);
        q.Close();
        EXPECT_EQ(rows, (TRows{"1|" + std::to_string(t), "2|" + std::to_string(10 + t)})) << t;
    }
}

TEST_F(DataChangeTest, UpdateReportsTheRowsChangedAndAnItemSeesTheItemsBeforeIt) {
    EXPECT_EQ(Exec("UPDATE records SET Released = Released + 1 WHERE Artist = 'Can'"), 2);
    EXPECT_EQ(Exec("UPDATE records SET Released = 0 WHERE Artist = 'Kraftwerk'"), 0);
    EXPECT_EQ(Exec("UPDATE records SET Artist = Title, Title = Artist WHERE id = 4"), 1);
    TRows expected = original;
    expected[0] = "1|Can|Tago Mago|1972";
    expected[1] = "2|Can|Ege Bamyasi|1973";
    expected[3] = "4|Faust IV|Faust IV|1973";
    EXPECT_EQ(Contents(), expected);
}

// The rows are found in the order of the changed field (the statement's SELECT takes the
// ORDER BY that follows WHERE): each change moves the row behind the rows still to come,
// where it still matches. Every row is changed once, none is skipped.
TEST_F(DataChangeTest, UpdateChangesEveryMatchingRowOnceWhenTheChangeMovesIt) {
    {
        TEasyTable t;
        t.SetDatabaseName("coll");
        t.SetTableName("records");
        t.Open();
        t.InternalAddIndex("ByReleased", "Released", TIndexOptions(), "", "");
    }
    EXPECT_EQ(Exec("UPDATE records SET Released = Released + 10 WHERE Released > 1970 ORDER BY Released"), 5);
    EXPECT_EQ(Contents(), (TRows{"1|Can|Tago Mago|1981", "2|Can|Ege Bamyasi|1982", "3|Neu!|Neu! 75|1985",
                                 "4|Faust|Faust IV|1983", "5|Cluster|Zuckerzeit|1984"}));
}

TEST_F(DataChangeTest, UpdateToAnIdThatExistsIsRefusedWithRowsAffectedMinusOne) {
    for (const char* sql : {"UPDATE records SET id = 2 WHERE id = 1", "UPDATE records SET id = id WHERE id = 3"}) {
        int32_t rows = 0;
        EXPECT_EQ(NativeOf(sql, &rows), 2157) << sql;
        EXPECT_EQ(rows, -1) << sql;
        EXPECT_EQ(Contents(), original) << sql;
    }
}

// The record id is the key of the view the statement walks: the record must be found by
// the id it had when its edit began, and it moves to the end of the id order.
TEST_F(DataChangeTest, UpdateGivesARecordANewIdThatNoRecordHas) {
    EXPECT_EQ(Exec("UPDATE records SET id = 20 WHERE id = 1"), 1);
    EXPECT_EQ(Exec("UPDATE records SET id = id + 10, Released = 0 WHERE Artist = 'Can'"), 2);
    Exec("INSERT INTO records (Artist) VALUES ('Amon Duul II')");
    EXPECT_EQ(Contents(), (TRows{original[2], original[3], original[4], "12|Can|Ege Bamyasi|0",
                                 "30|Can|Tago Mago|0", "31|Amon Duul II|-|-"}));
}

TEST_F(DataChangeTest, DeleteReportsTheRowsDeleted) {
    EXPECT_EQ(Exec("DELETE FROM records WHERE Artist = 'Kraftwerk'"), 0);
    EXPECT_EQ(Exec("DELETE FROM records WHERE Artist = 'Can'"), 2);
    EXPECT_EQ(Contents(), (TRows{original[2], original[3], original[4]}));
    EXPECT_EQ(Exec("DELETE FROM records"), 3);
    EXPECT_TRUE(Contents().empty());
}

// Every row goes whether another dataset shows the table or not (then in one step): the
// other dataset sees the table empty, RowsAffected counts the rows, and a new record's id
// follows the highest id the table ever gave, in a folder and in memory.
TEST_F(DataChangeTest, DeleteOfEveryRowKeepsTheIdsGoingWhetherTheTableIsShownOrNot) {
    Exec("CREATE TABLE MEMORY m (id AUTOINC, Artist VARCHAR(30)); INSERT INTO MEMORY m (Artist) VALUES ('Can')");
    for (const bool memory : {false, true}) {
        const std::string table = memory ? "MEMORY m" : "records";
        const auto contents = [&] {
            TEasyQuery& q = Query("SELECT id, Artist FROM " + table);
            q.Open();
            TRows rows = RowsOf(q);
            q.Close();
            return rows;
        };
        TRows ids;
        for (const bool shown : {true, false}) {
            TEasyTable other;
            other.SetInMemory(memory);
            other.SetDatabaseName(memory ? "MEMORY" : "coll");
            other.SetTableName(memory ? "m" : "records");
            if (shown)
                other.Open();
            const int32_t before = int32_t(contents().size());
            EXPECT_EQ(Exec("DELETE FROM " + table), before) << table;
            if (shown) {
                EXPECT_EQ(other.RecordCount(), 0) << table;
            }
            EXPECT_TRUE(contents().empty()) << table;
            for (const char* artist : {"Faust", "Neu!"})
                Exec("INSERT INTO " + table + " (Artist) VALUES ('" + artist + "')");
        }
        EXPECT_EQ(contents(), (memory ? TRows{"4|Faust", "5|Neu!"} : TRows{"8|Faust", "9|Neu!"})) << table;
    }
    Exec("DROP TABLE MEMORY m");
}

// Deleting every row of an enciphered table with its own BLOB settings keeps them all: the
// table opens with its password only, and a memo written afterwards reads back.
TEST_F(DataChangeTest, DeleteOfEveryRowKeepsAnEncipheredTablesSettings) {
    Exec("CREATE TABLE s (id AUTOINC, m MEMO, PASSWORD 'pw', BLOBCOMPRESSIONLEVEL Max, BLOBBLOCKSIZE 1024)");
    Exec("INSERT INTO s PASSWORD 'pw' (m) VALUES ('first')");
    EXPECT_EQ(Exec("DELETE FROM s PASSWORD 'pw'"), 1);
    Exec("INSERT INTO s PASSWORD 'pw' (m) VALUES ('second')");
    TEasyTable t;
    t.SetDatabaseName("coll");
    t.SetTableName("s");
    t.SetPassword("pw");
    t.Open();
    EXPECT_TRUE(t.Encrypted());
    EXPECT_EQ(t.BLOBCompression(), clMax);
    EXPECT_EQ(t.BLOBBlockSize(), 1024);
    ASSERT_EQ(t.RecordCount(), 1);
    t.First();
    EXPECT_EQ(t.FieldByName("id")->AsInteger(), 2);
    EXPECT_STREQ(t.FieldByName("m")->AsString().c_str(), "second"); // a text keeps its terminator in a memo
    t.Close();
    TEasyTable withoutPassword;
    withoutPassword.SetDatabaseName("coll");
    withoutPassword.SetTableName("s");
    EXPECT_ANY_THROW(withoutPassword.Open());
}

TEST_F(DataChangeTest, DeleteOverAJoinChangesNothingAndReportsNoRows) {
    Exec("INSERT INTO records (Artist) VALUES ('Can')");
    const TRows before = Contents();
    for (const char* sql : {"DELETE FROM records a, records b WHERE a.id = b.id",
                            "DELETE FROM records a JOIN records b ON a.id = b.id",
                            "DELETE FROM records GROUP BY Artist", "DELETE FROM records WHERE id > 2 GROUP BY Artist"}) {
        int32_t rows = -1;
        EXPECT_EQ(NativeOf(sql, &rows), 2171) << sql;
        EXPECT_EQ(rows, 0) << sql;
        EXPECT_EQ(Contents(), before) << sql;
    }
}

// A provider runs statements through any engine dataset: on its database, with parameters.
TEST_F(DataChangeTest, AnEngineDatasetRunsAProvidersStatement) {
    TEasyTable t;
    t.SetDatabaseName("coll");
    t.SetTableName("records");
    TParams params;
    params.CreateParam(ftString, "artist").SetAsString("Can");
    EXPECT_EQ(t.ProviderExecute("UPDATE records SET Released = 1970 WHERE Artist = :artist", params, nullptr), 2);
    EXPECT_EQ(t.ProviderExecute("DELETE FROM records WHERE Released = 1970", TParams(), nullptr), 2);
    EXPECT_EQ(Contents(), (TRows{original[2], original[3], original[4]}));
}

TEST_F(DataChangeTest, SyntaxErrorsNameTheirStatement) {
    const struct {
        const char* sql;
        int native;
    } cases[] = {
        {"INSERT records VALUES ('x')", 2071},
        {"INSERT INTO", 1008},
        {"INSERT INTO records", 2075},
        {"INSERT INTO records PASSWORD secret VALUES ('x')", 2080},
        {"INSERT INTO records (Artist Title) VALUES ('x')", 2074},
        {"INSERT INTO records (Artist)", 2076},
        {"INSERT INTO records VALUES 'x'", 2077},
        {"INSERT INTO records (Artist) VALUES ('x') 'y'", 2068},
        {"INSERT INTO records VALUES ('x') extra", 2068},
        {"UPDATE", 2083},
        {"UPDATE records Artist = 'x'", 2085},
        {"UPDATE records SET Artist 'x'", 2086},
        {"UPDATE records SET Artist = 'x' Title = 'y'", 2088},
        {"UPDATE records SET Artist = 'x',", 2087},
        {"UPDATE records SET Artist = 'x' WHERE id = 2 LIMIT 1", 2069},
        {"DELETE records", 1014},
        {"DELETE FROM records WHERE id = 1 'x'", 2067},
        {"DELETE FROM records WHERE id = 1 LIMIT 1", 2067},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NativeOf(c.sql), c.native) << c.sql;
    EXPECT_EQ(Contents(), original);
}

} // namespace
} // namespace zam
