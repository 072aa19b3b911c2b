// CREATE, ALTER and DROP TABLE run through the query component over a folder collection:
// the table definition, settings, data and indexes they leave, and their errors.
#include "tests/sql/DDLTestSupport.h"

#include "engine/sql/Lexer.h"
#include "engine/sql/SQLTableDDL.h"

#include <regex>

namespace zam::test {
namespace {

using TableDDL = DDLTest;

// The command a single definition statement parses into (the lexer as the processor leaves it).
template <class TCommand>
std::unique_ptr<TCommand> ParseOne(TEasyLexer& lex) {
    // The order matters: the lexer is moved to the statement and one token is taken off it, then
    // the command's constructor reads the rest from that same lexer. Without these steps the
    // constructor would start at the wrong word.
    lex.GetNextCommand();
    TToken first;
    lex.GetNextToken(first);
    return std::make_unique<TCommand>(lex);
}

// Covers the column definitions, the primary index and the sequence of one CREATE TABLE, then
// checks with real rows that the sequence and the NOT NULL rule are in force.
TEST_F(TableDDL, CreateTableGivesColumnsPrimaryIndexAndSequence) {
    Exec("CREATE TABLE t (id AUTOINC, name VARCHAR(40) NOT NULL, note MEMO, price CURRENCY NULL, "
         "PRIMARY KEY (id), LASTAUTOINC 100)");
    // The table keeps its record-id field after the others.
    EXPECT_EQ(Fields("t"), (TRows{"name:String:40:R", "note:Memo:0", "price:Currency:0", "id:AutoInc:0"}));
    const TRows ix = Indexes("t");
    ASSERT_EQ(ix.size(), 1u);
    // The index name is PK_, the first key column and generated digits, so it is matched by a
    // pattern. The field list follows the name, and the closing 1 marks a primary index, where the
    // plain index of ScriptsOfSeveralStatements ends in 0.
    EXPECT_TRUE(std::regex_match(ix[0], std::regex("PK_id[0-9]+\\|id\\|\\|\\|1"))) << ix[0];
    Append("t", {"name"}, {{"Tago Mago"}, {"Future Days"}});
    // LASTAUTOINC is the last value counted as handed out, not the next one: with 100 the first
    // row gets 101 and the second 102.
    EXPECT_EQ(Select("SELECT id, name FROM t ORDER BY id"), (TRows{"101|Tago Mago", "102|Future Days"}));
    // The row gives a price but no name, so its post is refused. The code is -1, the same as for a
    // key violation further down, so -1 alone does not tell the two apart.
    EXPECT_EQ(NativeOf([&] { Append("t", {"price"}, {{"5"}}); }), -1); // name is required
    Release();
}

TEST_F(TableDDL, EveryTypeNameInAnyCase) {
    Exec("CREATE TABLE types (a AUTOINC, b integer, c STRING(5), d Char(6), e VARCHAR(7), f VARCHAR2(8), "
         "g WIDESTRING(9), h DATE, i TIME, j DATETIME, k CURRENCY, l LOGICAL, m Boolean, n MEMO, o FMTMEMO, "
         "p GRAPHIC, q BLOB, r SMALLINT, s WORD, u FLOAT, v BCD, w BYTES(4), x LARGEINT)");
    // Synonyms fall together: STRING, CHAR, VARCHAR and VARCHAR2 all become String, LOGICAL and
    // BOOLEAN become Boolean. A length is reported for the string, wide string and bytes columns,
    // and 0 for the others. Column a, declared first, comes last because it is the AUTOINC field.
    EXPECT_EQ(Fields("types"),
              (TRows{"b:Integer:0", "c:String:5", "d:String:6", "e:String:7", "f:String:8",
                     "g:WideString:9", "h:Date:0", "i:Time:0", "j:DateTime:0", "k:Currency:0", "l:Boolean:0",
                     "m:Boolean:0", "n:Memo:0", "o:FmtMemo:0", "p:Graphic:0", "q:Blob:0", "r:SmallInt:0",
                     "s:Word:0", "u:Float:0", "v:BCD:0", "w:Bytes:4", "x:Largeint:0", "a:AutoInc:0"}));
}

TEST_F(TableDDL, CreateTableSettings) {
    // BLOB settings are kept by tables with a BLOB field.
    Exec("CREATE TABLE s (a INTEGER, b VARCHAR(10), m MEMO, PASSWORD 'pw', BLOBCOMPRESSIONLEVEL Max, "
         "BLOBBLOCKSIZE 1024, AUTOINDEXES)");
    // The table was made with a password, so it has to be given here; the open without it further
    // down must throw.
    TEasyTable& s = Open("s", "pw");
    EXPECT_TRUE(s.Encrypted());
    EXPECT_EQ(s.BLOBCompression(), clMax);
    EXPECT_EQ(s.BLOBBlockSize(), 1024);
    EXPECT_TRUE(s.AutoIndexes());
    Release();
    EXPECT_ANY_THROW(Open("s"));
    Release();

    // Table d gives both index words and ends without automatic indexes. It names no password,
    // block size or sequence start, so the checks below also fix the defaults: not encrypted,
    // blocks of 512 and a last value of 0.
    Exec("CREATE TABLE d (a INTEGER, b INTEGER, g GRAPHIC, BLOBCOMPRESSIONLEVEL default, AUTOINDEXES, "
         "NOAUTOINDEXES)");
    TEasyTable& d = Open("d");
    EXPECT_FALSE(d.Encrypted());
    EXPECT_EQ(d.BLOBCompression(), clDefault);
    EXPECT_EQ(d.BLOBBlockSize(), 512);
    EXPECT_FALSE(d.AutoIndexes());
    EXPECT_EQ(d.LastAutoIncValue(), 0u); // LASTAUTOINC not given
    Release();

    // ALTER TABLE keeps automatic indexes only when it says AUTOINDEXES again.
    Exec("ALTER TABLE s ADD (c INTEGER, PASSWORD 'pw', AUTOINDEXES)");
    EXPECT_TRUE(Open("s", "pw").AutoIndexes());
    Release();
    Exec("ALTER TABLE s ADD (e INTEGER, PASSWORD 'pw')");
    EXPECT_FALSE(Open("s", "pw").AutoIndexes());
    Release();
}

TEST_F(TableDDL, ScriptsOfSeveralStatements) {
    TEasyQuery q;
    q.SetDatabaseName("coll");
    // One Open runs the whole script: the first three statements prepare the table, and the
    // closing SELECT supplies the result set, empty because no row was added.
    q.SetSQL("CREATE TABLE a (x INTEGER, y VARCHAR(5)); CREATE INDEX ay ON a (y DESC);\n"
             "ALTER TABLE a MODIFY (y VARCHAR(8)); SELECT * FROM a");
    q.Open();
    EXPECT_EQ(q.RecordCount(), 0);
    q.Close();
    // The index outlived the MODIFY of its own column from 5 to 8 characters. The third part lists
    // the descending fields, here y.
    EXPECT_EQ(Indexes("a"), (TRows{"ay|y|y||0"}));
    // Statements before a failing one stay done; those after it do not run.
    EXPECT_EQ(ExecNative("DROP INDEX a.ay; CREATE TABLE A (z INTEGER); DROP TABLE a"), 2117);
    // Table names are compared without regard to case, so creating A clashes with a. The missing
    // index shows that the first statement ran; the columns x and y show that the table was
    // neither replaced by one with z nor dropped.
    EXPECT_TRUE(Indexes("a").empty());
    EXPECT_EQ(Fields("a"), (TRows{"x:Integer:0", "y:String:8"}));
    q.SetSQL("DROP TABLE a");
    EXPECT_EQ(NativeOf([&] { q.Open(); }), 1088); // no result set, but the statement ran
    EXPECT_FALSE(Exists("a"));
}

TEST_F(TableDDL, KeyOfSeveralFieldsAndWordsAfterTheType) {
    Exec("CREATE TABLE k (a INTEGER NOT NULL DEFAULT, b VARCHAR(3) NULL, c SMALLINT NOT NULL NULL, "
         "PRIMARY KEY (a, b))");
    // Column c says NOT NULL and then NULL and ends up not required, while the word DEFAULT after
    // a's NOT NULL changes nothing.
    EXPECT_EQ(Fields("k"), (TRows{"a:Integer:0:R", "b:String:3", "c:SmallInt:0"}));
    const TRows ix = Indexes("k");
    ASSERT_EQ(ix.size(), 1u);
    EXPECT_TRUE(std::regex_match(ix[0], std::regex("PK_a[0-9]+\\|a;b\\|\\|\\|1"))) << ix[0];
    // The primary index refuses a second record of the same key.
    Append("k", {"a", "b"}, {{"1", "x"}, {"1", "y"}});
    std::string message;
    // The rows 1, x and 1, y were both accepted, since the key is the pair; repeating 1, x is the
    // duplicate. The message is checked too because -1 also stands for other refused posts.
    EXPECT_EQ(NativeOf([&] { Append("k", {"a", "b"}, {{"1", "x"}}); }, &message), -1);
    EXPECT_NE(message.find("key violation"), std::string::npos) << message;
    Release();
}

TEST_F(TableDDL, MemoryTablesAndSelectAfterCreate) {
    Exec("CREATE TABLE MEMORY m (a INTEGER, b VARCHAR(5))");
    TEasyQuery q;
    q.SetDatabaseName("coll");
    // MEMORY before the name sends the query to the memory table although the query's database is
    // the folder collection.
    q.SetSQL("SELECT a FROM MEMORY m");
    q.Open();
    EXPECT_EQ(q.RecordCount(), 0);
    q.Close();
    EXPECT_FALSE(Exists("m")); // not in the folder
    Exec("DROP TABLE MEMORY m");
    // Any error will do here: what counts is that the dropped memory table can no longer be read.
    EXPECT_NE(ExecNative("SELECT a FROM MEMORY m"), 0);
}

TEST_F(TableDDL, CreateOfAnExistingTableAndDropWhileInUse) {
    Exec("CREATE TABLE t (a INTEGER)");
    std::string message;
    EXPECT_EQ(ExecNative("CREATE TABLE T (b INTEGER)", &message), 2117);
    // The message quotes the name as the statement wrote it, T, not as the existing table is
    // called.
    EXPECT_NE(message.find("Cannot create table. Table 'T' already exists"), std::string::npos) << message;
    EXPECT_EQ(Fields("t"), (TRows{"a:Integer:0"}));

    // The fixture keeps this table open, which makes the DROP fail as busy. The Release below has
    // to come before the second DROP, or that one would fail the same way.
    Open("t");
    EXPECT_EQ(ExecNative("DROP TABLE t", &message), 2033);
    EXPECT_NE(message.find("Error dropping table: 'TEasyDataSet.InternalDeleteTable - Table is busy"),
              std::string::npos)
        << message;
    Release();
    EXPECT_TRUE(Exists("t"));
    Exec("DROP TABLE t");
    EXPECT_FALSE(Exists("t"));
    EXPECT_EQ(ExecNative("SELECT * FROM t"), 4);
    // Reading a table that is gone must not bring it back as a side effect. The CREATE that
    // follows shows that the name is free again.
    EXPECT_FALSE(Exists("t"));
    Exec("CREATE TABLE t (a INTEGER, PRIMARY KEY (a))");
    EXPECT_TRUE(Exists("t"));
}

TEST_F(TableDDL, CreateFailureIsReported) {
    // A block size the table layer refuses: the statement's error wraps the layer's.
    std::string message;
    // The key names a column that the statement does not define. The text is well formed, so the
    // failure comes from making the table and not from the parser's own PRIMARY KEY errors, 2119
    // and 2120.
    EXPECT_EQ(ExecNative("CREATE TABLE y (a INTEGER, PRIMARY KEY (nothing))", &message), 2014);
    EXPECT_NE(message.find("Error creating table: '"), std::string::npos) << message;
}

// Starts each test from a table of three rows with ids 1 to 3: one complete, one without a memo
// and one without a year. The required title is the primary key. The tests alter this table and
// compare columns, rows and indexes with what was there before; the gaps in the data matter to the
// tests of NOT NULL.
class AlteredTable : public DDLTest {
protected:
    AlteredTable() {
        Exec("CREATE TABLE r (id AUTOINC, title VARCHAR(20) NOT NULL, year INTEGER, note MEMO, PRIMARY KEY (title))");
        Append("r", {"title", "year", "note"},
               {{"Tago Mago", "1971", "double album"}, {"Ege Bamyasi", "1972", ""}, {"Soon Over Babaluma", "", "x"}});
        // Taken before any ALTER. As the name holds generated digits, a later comparison with this
        // list shows that the index kept its very name and not just its fields.
        primary = Indexes("r");
    }
    // Ordering by id gives the rows in the order they were appended, whatever a rebuild does to
    // their place in the table. The id is the last value of a row, as it is the last field.
    TRows All() { return Select("SELECT * FROM r ORDER BY id"); }

    TRows primary;
};

TEST_F(AlteredTable, AddKeepsRowsAndThePrimaryIndex) {
    Exec("ALTER TABLE r ADD (label VARCHAR(10), rating INTEGER)");
    EXPECT_EQ(Fields("r"), (TRows{"title:String:20:R", "year:Integer:0", "note:Memo:0", "label:String:10",
                                  "rating:Integer:0", "id:AutoInc:0"}));
    // A dash stands for a missing value: the two new columns have none in the old rows, and the
    // empty memo and year given by the fixture read back the same way.
    EXPECT_EQ(All(), (TRows{"Tago Mago|1971|double album|-|-|1", "Ege Bamyasi|1972|-|-|-|2",
                            "Soon Over Babaluma|-|x|-|-|3"}));
    ASSERT_EQ(primary.size(), 1u);
    EXPECT_TRUE(primary[0].starts_with("PK_title")) << primary[0];
    EXPECT_EQ(Indexes("r"), primary);
    // The kept primary index still refuses a second record of a key.
    TEasyTable& t = Open("r");
    t.Append();
    t.FieldByName("title")->SetAsString("Ege Bamyasi");
    std::string message;
    EXPECT_EQ(NativeOf([&] { t.Post(); }, &message), -1);
    EXPECT_NE(message.find("key violation"), std::string::npos) << message;
    // The refused record is still being edited after the failed Post, so it is cancelled before
    // the table is let go.
    t.Cancel();
    Release();

    Exec("CREATE TABLE e (a INTEGER)");
    // A required column can be added here because e has no rows. On r, whose rows would lack a
    // value, the same kind of statement fails, as FailuresLeaveTheTableAsItWas shows.
    Exec("ALTER TABLE e ADD (c VARCHAR(10) NOT NULL)");
    EXPECT_EQ(Fields("e"), (TRows{"a:Integer:0", "c:String:10:R"}));
}

TEST_F(AlteredTable, DropKeepsRowsAndIgnoresUnknownColumns) {
    Exec("ALTER TABLE r DROP (note, nothing)");
    EXPECT_EQ(Fields("r"), (TRows{"title:String:20:R", "year:Integer:0", "id:AutoInc:0"}));
    EXPECT_EQ(All(), (TRows{"Tago Mago|1971|1", "Ege Bamyasi|1972|2", "Soon Over Babaluma|-|3"}));
    EXPECT_EQ(Indexes("r"), primary);
    // Naming just an unknown column is not an error for DROP and changes nothing, whereas MODIFY
    // of an unknown column fails with 2047.
    Exec("ALTER TABLE r DROP (nothing)");
    EXPECT_EQ(Fields("r").size(), 3u);
    EXPECT_EQ(Indexes("r"), primary);
}

TEST_F(AlteredTable, DroppingAKeyColumnDropsThePrimaryIndex) {
    Exec("ALTER TABLE r DROP (title)");
    EXPECT_EQ(Fields("r"), (TRows{"year:Integer:0", "note:Memo:0", "id:AutoInc:0"}));
    // The key was title alone, so nothing is left for the index to cover. The rows themselves
    // stay.
    EXPECT_TRUE(Indexes("r").empty());
    EXPECT_EQ(All(), (TRows{"1971|double album|1", "1972|-|2", "-|x|3"}));
}

TEST_F(AlteredTable, ModifyChangesTypeOrNullabilityAndKeepsData) {
    Exec("ALTER TABLE r MODIFY (title VARCHAR(60), year SMALLINT)");
    // The title stays required although the statement did not repeat NOT NULL: what a MODIFY
    // leaves unsaid is kept.
    EXPECT_EQ(Fields("r"), (TRows{"title:String:60:R", "year:SmallInt:0", "note:Memo:0", "id:AutoInc:0"}));
    // The reverse case: nullability without a type, so the length stays 60 and just the required
    // mark goes.
    Exec("ALTER TABLE r MODIFY (title NULL)");
    EXPECT_EQ(Fields("r"), (TRows{"title:String:60", "year:SmallInt:0", "note:Memo:0", "id:AutoInc:0"}));
    EXPECT_EQ(All(), (TRows{"Tago Mago|1971|double album|1", "Ege Bamyasi|1972|-|2", "Soon Over Babaluma|-|x|3"}));
    EXPECT_EQ(Indexes("r"), primary);
    // Narrowing from 60 to 30 loses nothing here, as the longest title, Soon Over Babaluma, has 18
    // characters.
    Exec("ALTER TABLE r MODIFY (title NOT NULL VARCHAR(30), year LARGEINT NULL)"); // words in any order
    EXPECT_EQ(Fields("r"), (TRows{"title:String:30:R", "year:Largeint:0", "note:Memo:0", "id:AutoInc:0"}));
    EXPECT_EQ(Select("SELECT * FROM r WHERE title = 'Ege Bamyasi'"), (TRows{"Ege Bamyasi|1972|-|2"}));
}

TEST_F(AlteredTable, RestatedPrimaryKeyReplacesTheIndex) {
    Exec("ALTER TABLE r MODIFY (year NULL, PRIMARY KEY (title, year))");
    // Still one index: the key over title and year took the place of the one over title instead of
    // joining it.
    const TRows ix = Indexes("r");
    ASSERT_EQ(ix.size(), 1u);
    EXPECT_TRUE(std::regex_match(ix[0], std::regex("PK_title[0-9]+\\|title;year\\|\\|\\|1"))) << ix[0];
    Exec("ALTER TABLE r ADD (extra INTEGER, PRIMARY KEY (id))");
    ASSERT_EQ(Indexes("r").size(), 1u);
    EXPECT_TRUE(Indexes("r")[0].starts_with("PK_id"));
}

TEST_F(AlteredTable, OtherIndexesAndTheSequenceSurvive) {
    Exec("CREATE INDEX byYear ON r (year DESC)");
    TEasyTable& t = Open("r");
    // The last record is the one with id 3. After its deletion the highest id present is 2, so the
    // 4 expected below shows that the sequence itself is carried through the rebuild, not worked
    // out from the rows.
    t.Last();
    t.Delete(); // the highest id is not handed out again
    Release();
    Exec("ALTER TABLE r ADD (c INTEGER)");
    EXPECT_EQ(Indexes("r").size(), 2u);
    Append("r", {"title"}, {{"Landed"}});
    EXPECT_EQ(Select("SELECT id FROM r WHERE title = 'Landed'"), (TRows{"4"}));
    Exec("ALTER TABLE r ADD (d INTEGER, LASTAUTOINC 50)");
    Append("r", {"title"}, {{"Flow Motion"}});
    // As in CREATE TABLE, the number given is the last one used, so the next row gets 51.
    EXPECT_EQ(Select("SELECT id FROM r WHERE title = 'Flow Motion'"), (TRows{"51"}));
}

TEST_F(AlteredTable, SettingsAndPasswords) {
    // NEW PASSWORD encrypts a table that had no password, in the same statement that adds a column
    // and changes the BLOB settings.
    Exec("ALTER TABLE r ADD (a INTEGER, BLOBCOMPRESSIONLEVEL fastest, BLOBBLOCKSIZE 2048, NEW PASSWORD 'p1')");
    EXPECT_ANY_THROW(Open("r"));
    Release();
    TEasyTable& t = Open("r", "p1");
    EXPECT_TRUE(t.Encrypted());
    EXPECT_EQ(t.BLOBCompression(), clFastest);
    EXPECT_EQ(t.BLOBBlockSize(), 2048);
    Release();
    // Without NEW PASSWORD the given password stays; settings not given stay as they were.
    Exec("ALTER TABLE r ADD (b INTEGER, PASSWORD 'p1')");
    TEasyTable& kept = Open("r", "p1");
    EXPECT_TRUE(kept.Encrypted());
    EXPECT_EQ(kept.BLOBCompression(), clFastest);
    EXPECT_EQ(kept.BLOBBlockSize(), 2048);
    Release();
    // Title, year, note, a, b and id.
    EXPECT_EQ(Fields("r", "p1").size(), 6u);
    Exec("ALTER TABLE r DROP (a, b, PASSWORD 'p1', NEW PASSWORD '')");
    EXPECT_FALSE(Open("r").Encrypted());
    Release();
    // With a and b dropped again the rows read as the fixture wrote them, after three rebuilds and
    // two changes of encryption.
    EXPECT_EQ(All(), (TRows{"Tago Mago|1971|double album|1", "Ege Bamyasi|1972|-|2", "Soon Over Babaluma|-|x|3"}));
}

TEST_F(AlteredTable, FailuresLeaveTheTableAsItWas) {
    struct {
        const char* sql;
        const char* inMessage;
    } cases[] = {
        {"ALTER TABLE r MODIFY (nothing INTEGER)", "Error dropping column(s): 'Field 'nothing' not found"},
        {"ALTER TABLE r ADD (title INTEGER)", "Error dropping column(s): '"},
        {"ALTER TABLE nothing ADD (a INTEGER)", "Error dropping column(s): '"},
        // Rows without a value for a column made required: the rebuild gives up.
        {"ALTER TABLE r ADD (rating INTEGER NOT NULL)", "must have a value"},
        {"ALTER TABLE r MODIFY (year NOT NULL)", "must have a value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        std::string message;
        // The code is 2047 for ADD and MODIFY alike, so the message tells the causes apart. For
        // the NOT NULL cases, no row has a rating, and one missing year, that of the third row, is
        // enough to fail.
        EXPECT_EQ(ExecNative(c.sql, &message), 2047);
        EXPECT_NE(message.find(c.inMessage), std::string::npos) << message;
    }
    // Checked once after all five failures, so damage done by any of them would show, as would a
    // leftover r_backup table.
    EXPECT_EQ(Fields("r"), (TRows{"title:String:20:R", "year:Integer:0", "note:Memo:0", "id:AutoInc:0"}));
    EXPECT_EQ(Indexes("r"), primary);
    EXPECT_EQ(All(), (TRows{"Tago Mago|1971|double album|1", "Ege Bamyasi|1972|-|2", "Soon Over Babaluma|-|x|3"}));
    EXPECT_FALSE(Exists("r_backup"));
}

TEST(TableDDLParse, SyntaxErrors) {
    // Each case gives a statement, its error code and a part of the message. Columns count from 1:
    // in the second case the quote before t is character 14. Some codes are shared between
    // statements, such as 2015 for text after the end of a CREATE, DROP or ALTER TABLE.
    const TParseError cases[] = {
        {"CREATE TABLE", 1004, "Blank SQL command"},
        {"CREATE TABLE 't' (a INTEGER)", 2003, "'t' found at line 1, column 14"},
        {"CREATE TABLE MEMORY", 1008, "line 1"},
        {"CREATE TABLE MEMORY (a INTEGER)", 2152, "'('"},
        {"CREATE TABLE t", 2004, ""},
        {"CREATE TABLE t a INTEGER", 2004, "'a'"},
        {"CREATE TABLE t (1 INTEGER)", 2005, "'1'"},
        {"CREATE TABLE t (a 'x')", 2006, "'x'"},
        {"CREATE TABLE t (a CHARACTER)", 2007, "Unknown field type 'CHARACTER' at line 1, column 19"},
        {"CREATE TABLE t (a VARCHAR)", 2008, "')'"},
        {"CREATE TABLE t (a VARCHAR(x))", 2009, "'x'"},
        {"CREATE TABLE t (a VARCHAR(4 5))", 2010, "'5'"},
        {"CREATE TABLE t (a INTEGER NOT TRUE)", 2011, "'TRUE'"},
        {"CREATE TABLE t (a INTEGER NOT 5)", 2012, "line 1"},
        {"CREATE TABLE t (a INTEGER) x", 2015, "'x'"},
        {"CREATE TABLE t (a INTEGER, PASSWORD pw)", 2016, "'pw'"},
        {"CREATE TABLE t (a INTEGER, PASSWORD 'pw' 'x')", 2017, "'x'"},
        {"CREATE TABLE t (a INTEGER, BLOBCOMPRESSIONLEVEL 3)", 2019, "'3'"},
        {"CREATE TABLE t (a INTEGER, BLOBCOMPRESSIONLEVEL best)", 2020, "Unknown compress level: 'best'"},
        {"CREATE TABLE t (a INTEGER, BLOBCOMPRESSIONLEVEL max x)", 2021, "'x'"},
        {"CREATE TABLE t (a INTEGER, BLOBBLOCKSIZE big)", 2023, "'big'"},
        {"CREATE TABLE t (a INTEGER, BLOBBLOCKSIZE 1024 x)", 2024, "'x'"},
        {"CREATE TABLE t (a INTEGER, LASTAUTOINC x)", 2026, "'x'"},
        {"CREATE TABLE t (a INTEGER, LASTAUTOINC 5 6)", 2027, "'6'"},
        {"CREATE TABLE t (a INTEGER, PRIMARY KEY (1))", 2119, "'1'"},
        {"CREATE TABLE t (a INTEGER, PRIMARY KEY (a b))", 2120, "'b'"},
        {"CREATE TABLE t (a INTEGER 5)", 2044, "'5'"},
        {"DROP TABLE", 2037, "Blank SQL command"},
        {"DROP TABLE t x", 2015, "'x'"},
        {"DROP TABLE 5", 2003, "'5'"},
        {"ALTER TABLE", 2039, "Blank SQL command"},
        {"ALTER TABLE t 'x' (a)", 2041, "'x'"},
        {"ALTER TABLE t SELECT (a)", 2040, "ADD, DROP or MODIFY keyword expected, but 'SELECT'"},
        {"ALTER TABLE t ADD", 2042, "line 1"},
        {"ALTER TABLE t ADD a", 2004, "'a'"},
        {"ALTER TABLE t ADD (a INTEGER, NEW 'x')", 2016, "'x'"},
        {"ALTER TABLE t ADD (NEW PASSWORD x)", 2016, "'x'"},
        {"ALTER TABLE t ADD (NEW PASSWORD 'x' y)", 2017, "'y'"},
        {"ALTER TABLE t ADD (a VARCHAR 5)", 2008, "'5'"},
        {"ALTER TABLE t ADD (a INTEGER) b", 2015, "'b'"},
        {"CREATE TABLE t (a INTEGER);\nALTER TABLE", 2039, ""}, // the whole script is parsed first
    };
    ExpectParseErrors(cases);
}

TEST(TableDDLParse, ColumnWordsOfCreateAndAlter) {
    TEasyLexer create("CREATE TABLE t (primary INTEGER, PRIMARY KEY (primary), new LOGICAL NOT NULL)", nullptr);
    auto created = ParseOne<TEasyDDLCreateTable>(create);
    // The PRIMARY KEY clause adds no column, and new is an ordinary name here because PASSWORD
    // does not follow it.
    ASSERT_EQ(created->TETFieldDefs.size(), 2u); // PRIMARY without KEY is a column name
    EXPECT_EQ(created->TETFieldDefs[0].FieldName, "primary");
    EXPECT_EQ(created->TETFieldDefs[1].FieldName, "new");
    EXPECT_EQ(created->TETFieldDefs[1].Required, rtRequared);
    EXPECT_EQ(created->PrimaryKey, (std::vector<std::string>{"primary"}));

    TEasyLexer alter("ALTER TABLE MEMORY t MODIFY (a NOT NULL VARCHAR(20), b NULL, c WIDESTRING(4) junk, primary, "
                     "d, NEW VALUE, AUTOINDEXES)",
                     nullptr);
    auto altered = ParseOne<TEasyDDLAlterTable>(alter);
    EXPECT_TRUE(altered->IntoMemory);
    EXPECT_EQ(altered->TableName, "t");
    EXPECT_EQ(altered->AlterType, atModify);
    EXPECT_TRUE(altered->UseAutoIndexes);
    // NEW followed by a word other than PASSWORD sets no password, and it adds no column either.
    EXPECT_FALSE(altered->NewEncrypted);
    const auto& defs = altered->TETFieldDefs;
    // The four are a, b, c and d; the word junk after c's type is passed over as well.
    ASSERT_EQ(defs.size(), 4u); // a lone PRIMARY is passed over
    EXPECT_EQ(defs[0].FieldType, ftString);
    EXPECT_EQ(defs[0].Length, 20);
    EXPECT_EQ(defs[0].Required, rtRequared);
    // No type was written for b. The unknown type lets ALTER tell this from a change of type and
    // keep the column's own, as MODIFY (title NULL) does above.
    EXPECT_EQ(defs[1].FieldType, ftUnknown);
    EXPECT_EQ(defs[1].Required, rtNotRequared);
    EXPECT_EQ(defs[2].FieldType, ftWideString);
    EXPECT_EQ(defs[2].Length, 4);
    EXPECT_EQ(defs[3].FieldName, "d");
    // Neither NULL nor NOT NULL was written, which is kept apart from an explicit NULL as for b.
    // That difference is what lets a MODIFY leave a required column required.
    EXPECT_EQ(defs[3].Required, rtUndefined);
}

} // namespace
} // namespace zam::test
