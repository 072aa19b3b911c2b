// CREATE [UNIQUE] INDEX and DROP INDEX run through the query component: the index each
// leaves on the table, the order a SELECT then reads, the errors of the table layer passed
// through, and the syntax errors.
#include "tests/sql/DDLTestSupport.h"

#include "engine/storage/base/NativeErrors.h"

namespace zam::test {
namespace {

// Each test starts from a fresh fixture whose constructor builds table t with four rows, then
// sends index statements through Exec or ExecNative and reads the result back with Indexes. That
// helper gives one string per index: name, fields, descending fields, case-insensitive fields and
// an options number, which is 2 for the unique indexes here and 0 for the plain ones. The rows
// matter to the expectations: a holds 2 twice, and b holds Alpha and alpha, which differ only in
// case. The syntax cases at the end use no fixture, so they run without a table.
class IndexDDL : public DDLTest {
protected:
    IndexDDL() {
        Exec("CREATE TABLE t (id AUTOINC, a INTEGER, b VARCHAR(10))");
        Append("t", {"a", "b"}, {{"2", "beta"}, {"1", "Alpha"}, {"3", "alpha"}, {"2", "Gamma"}});
    }
};

TEST_F(IndexDDL, CreateIndexHandsOverFieldsOrderAndCase) {
    Exec("CREATE UNIQUE INDEX ix ON t (a DESC, b NOCASE)");
    EXPECT_EQ(Indexes("t"), (TRows{"ix|a;b|a|b|2"}));
    // When modifiers contradict each other the last one wins: DESC ASC leaves a ascending and
    // NOCASE CASE leaves b case-sensitive, so both lists come back empty. The name also shows that
    // the word asc is accepted as an index name.
    Exec("CREATE INDEX asc ON t (a DESC ASC, b NOCASE CASE)");
    EXPECT_EQ(Indexes("t"), (TRows{"ix|a;b|a|b|2", "asc|a;b|||0"}));

    TEasyTable& t = Open("t");
    t.SetIndexName("ix");
    TRows order;
    for (t.First(); !t.Eof(); t.Next())
        order.push_back(t.FieldByName("b")->AsString());
    // Descending a puts 3 (alpha) first and 1 (Alpha) last; the two rows with a = 2 tie and fall
    // back to b without case, beta before Gamma.
    EXPECT_EQ(order, (TRows{"alpha", "beta", "Gamma", "Alpha"}));
    Release();
    // The table stays usable through SQL with its new indexes.
    EXPECT_EQ(Select("SELECT b FROM t WHERE a = 2 ORDER BY b"), (TRows{"beta", "Gamma"}));
}

TEST_F(IndexDDL, DropIndexRemovesIt) {
    Exec("CREATE INDEX ia ON t (a); CREATE INDEX ib ON t (b)");
    Exec("DROP INDEX t.ia");
    EXPECT_EQ(Indexes("t"), (TRows{"ib|b|||0"}));
}

TEST_F(IndexDDL, UniqueIndexRefusesALaterDuplicate) {
    // This can be built over the fixture's rows because b is compared with case here, so Alpha and
    // alpha are different keys.
    Exec("CREATE UNIQUE INDEX ub ON t (b)");
    std::string message;
    EXPECT_EQ(NativeOf([&] { Append("t", {"a", "b"}, {{"9", "beta"}}); }, &message), -1);
    EXPECT_NE(message.find("key violation"), std::string::npos) << message;
    Release();
    Append("t", {"a", "b"}, {{"9", "delta"}});
    // Four fixture rows plus delta make 5, so the refused beta row was not stored.
    EXPECT_EQ(Select("SELECT COUNT(*) FROM t"), (TRows{"5"}));
}

// Rows that already share a key refuse a unique index over it: the key-violation error,
// and the table keeps only the indexes it had.
TEST_F(IndexDDL, UniqueIndexOverDuplicatedKeysIsRefusedAndLeftOut) {
    // Expects t to have no index at all afterwards, so it can only be called before the first
    // successful CREATE INDEX.
    const auto refused = [&](const char* sql) {
        std::string message;
        EXPECT_EQ(ExecNative(sql, &message), kNativeStatementFailed) << sql;
        EXPECT_NE(message.find("key violation"), std::string::npos) << sql << ": " << message;
        EXPECT_TRUE(Indexes("t").empty()) << sql;
    };
    refused("CREATE UNIQUE INDEX ua ON t (a)");
    refused("CREATE UNIQUE INDEX ub ON t (b NOCASE)");
    // Until now the pairs (a, b) were distinct even without case; BETA beside the existing (2,
    // beta) makes the two-field key collide.
    Append("t", {"a", "b"}, {{"2", "BETA"}});
    refused("CREATE UNIQUE INDEX uab ON t (a DESC, b NOCASE)");
    // The same name that was refused above now succeeds, since with case respected beta and BETA
    // no longer clash.
    Exec("CREATE UNIQUE INDEX ub ON t (b)");
    EXPECT_EQ(Indexes("t"), (TRows{"ub|b|||2"}));
}

TEST_F(IndexDDL, ErrorsOfTheTableLayerPassThrough) {
    std::string message;
    EXPECT_NE(ExecNative("CREATE INDEX ix ON t (nothing)", &message), 0) << message;
    EXPECT_NE(ExecNative("CREATE INDEX ix ON nothing (a)", &message), 0) << message;
    EXPECT_NE(ExecNative("DROP INDEX t.nothing", &message), 0) << message;
    EXPECT_TRUE(Indexes("t").empty());
    Exec("CREATE INDEX ix ON t (a)");
    // The name alone causes the refusal, as the field differs; the check below shows the first ix
    // still on a.
    EXPECT_NE(ExecNative("CREATE INDEX ix ON t (b)", &message), 0) << message;
    EXPECT_EQ(Indexes("t"), (TRows{"ix|a|||0"}));
}

TEST_F(IndexDDL, PasswordAndMemoryTables) {
    Exec("CREATE TABLE s (a INTEGER, PASSWORD 'pw')");
    EXPECT_NE(ExecNative("CREATE INDEX ix ON s (a)"), 0);
    // CREATE INDEX takes the password inside the parentheses after the fields, while DROP INDEX
    // takes it after the index name.
    Exec("CREATE INDEX ix ON s (a, PASSWORD 'pw')");
    EXPECT_NE(ExecNative("DROP INDEX s.ix"), 0);
    Exec("DROP INDEX s.ix PASSWORD 'pw'");
    TEasyTable& s = Open("s", "pw");
    EXPECT_EQ(s.IndexDefs().Count(), 0);
    Release();

    Exec("CREATE TABLE MEMORY m (a INTEGER, b INTEGER)");
    Exec("CREATE INDEX mb ON MEMORY m (b)");
    EXPECT_EQ(Indexes("m", true), (TRows{"mb|b|||0"}));
    Exec("DROP INDEX MEMORY m.mb");
    EXPECT_TRUE(Indexes("m", true).empty());
    Exec("DROP TABLE MEMORY m");
}

TEST(IndexDDLParse, SyntaxErrors) {
    // Each case holds a statement, the expected native error number and a piece of the message;
    // statements that break off early have no offending token to quote, so they check only the
    // line.
    const TParseError cases[] = {
        {"CREATE UNIQUE ix ON t (a)", 2052, "'INDEX' keyword expected, but 'ix' found at line 1, column 15"},
        {"CREATE UNIQUE TABLE ix ON t (a)", 2052, "'TABLE'"},
        {"CREATE INDEX 5 ON t (a)", 2053, "index name expected, but '5'"},
        {"CREATE INDEX", 1008, "line 1"},
        {"CREATE INDEX ix t (a)", 2054, "'ON' keyword expected, but 't' found"},
        {"CREATE INDEX ix ON 5 (a)", 2055, "'5'"},
        {"CREATE INDEX ix ON MEMORY (a)", 2160, "'('"},
        {"CREATE INDEX ix ON t a", 2056, "'a'"},
        {"CREATE INDEX ix ON t (5)", 2057, "'5'"},
        {"CREATE INDEX ix ON t (a, PASSWORD pw)", 2059, "'pw'"},
        {"CREATE INDEX ix ON t (a) b", 2050, "'b'"},
        {"DROP INDEX", 2060, "line 1"},
        {"DROP INDEX MEMORY", 2161, "line 1"},
        {"DROP INDEX t", 2063, "line 1"},
        {"DROP INDEX t ix", 2064, "Token '.' expected, but 'ix' found"},
        {"DROP INDEX t.", 2065, "line 1"},
        {"DROP INDEX t.ix PASSWORD pw", 2066, "'pw'"},
        {"DROP INDEX t.ix x", 2061, "'x'"},
        {"ALTER INDEX t.ix", 1003, "'ALTER'"},
    };
    ExpectParseErrors(cases);
}

} // namespace
} // namespace zam::test
