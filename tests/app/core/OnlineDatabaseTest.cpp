// The connection to the online services, against the tests' MariaDB server.
#include "app/core/OnlineDatabase.h"

#include "tests/app/core/OnlineTestFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace zam::test {
namespace {

using app::EOnlineError;
using app::TOnlineAccount;
using app::TOnlineDatabase;
using app::TOnlineTransaction;
using app::TOnlineValue;

// Runs SQL over the fixture's connection db to the tests' MariaDB server and checks what comes
// back: texts, NULLs, transactions, prepared statements and errors. SetUp starts the Rillnet
// service, whose seeded rows some tests expect under fixed keys such as 1 and 6. Results are read
// by row index and column name, and failures arrive as EOnlineError. The login tests connect a
// second TOnlineDatabase with a changed copy of the account, so db keeps its own connection.
class OnlineDatabaseTest : public OnlineTest {
protected:
    void SetUp() override { StartOnline(TService::Rillnet); }

    TOnlineAccount Rillnet() const {
        const TOnlineServer& s = copy->Server();
        return {s.Host, s.Port, s.RillnetUser, s.RillnetPassword, copy->RillnetDB(), 30};
    }
};

TEST_F(OnlineDatabaseTest, RowsAreReadByColumnName) {
    // The query says Title and intcat while the checks read title and INTCAT, because column names
    // are matched without regard to case.
    const auto rows = db.Query("SELECT intcat, Title, artist, notes, updated FROM records WHERE intcat = ?",
                               {TOnlineValue(int64_t{1})});
    ASSERT_EQ(rows.Count(), 1u);
    EXPECT_EQ(rows.Text(0, "title"), "Harbour Lights");
    EXPECT_EQ(rows.Text(0, "INTCAT"), "1");
    EXPECT_EQ(rows.Text(0, "artist"), "The Tidewater Band");
    EXPECT_TRUE(rows.IsNull(0, "updated"));
    // A NULL reads as an empty text, so only IsNull tells it from a stored empty string.
    EXPECT_EQ(rows.Text(0, "updated"), "");
    EXPECT_FALSE(rows.HasColumn("nothing"));
    EXPECT_THROW(rows.Text(0, "nothing"), EOnlineError);
}

// Values travel as parameters: what the server's own escapes would change arrives as typed.
TEST_F(OnlineDatabaseTest, EveryValueArrivesAsTyped) {
    // The list mixes quotes, backslashes, LIKE wildcards, UTF-8 characters of two to four bytes, a
    // text of 255 characters and an empty one.
    const std::string values[] = {
        "O'Neil",           "Back\\' slash",      "\\",        "'; DROP TABLE records; --", "Motörhead – Ace",
        "\xF0\x9F\x8E\xB5", std::string(255, 'x'), "50% off_", "",
    };
    for (const std::string& v : values) {
        db.Execute("INSERT INTO records (cat, title) VALUES (?, ?)", {TOnlineValue(std::string("T 1")), TOnlineValue(v)});
        // Each row gets the same cat, so the generated key is what finds the one just inserted.
        const uint64_t id = db.LastInsertId();
        const auto rows = db.Query("SELECT title FROM records WHERE intcat = ?", {TOnlineValue(int64_t(id))});
        ASSERT_EQ(rows.Count(), 1u) << v;
        EXPECT_EQ(rows.Text(0, "title"), v);
    }
    // A long text (longer than the first read's buffer) and a NULL.
    const std::string notes(5000, 'n');
    db.Execute("INSERT INTO records (cat, notes, updated) VALUES ('L 1', ?, ?)", {TOnlineValue(notes), TOnlineValue()});
    const auto rows = db.Query("SELECT notes, updated FROM records WHERE intcat = ?",
                               {TOnlineValue(int64_t(db.LastInsertId()))});
    EXPECT_EQ(rows.Text(0, "notes"), notes);
    EXPECT_TRUE(rows.IsNull(0, "updated"));
    // The seeded row with a backslash before a quote reads back as stored.
    EXPECT_EQ(db.Query("SELECT title FROM records WHERE intcat = 6").Text(0, "title"), "Back\\' slash");
}

TEST_F(OnlineDatabaseTest, LikeWildcardsInASearchStandForThemselves) {
    // The rows come in pairs that an unescaped search would confuse: 100% would also match 1000
    // Vinyl, and a_b would match axb, giving 2 instead of 1.
    db.Execute("INSERT INTO records (cat, title) VALUES ('W 1', '100% Vinyl'), ('W 2', '1000 Vinyl'), "
                "('W 3', 'a_b'), ('W 4', 'axb')");
    // Escaping comes before the outer percent signs are added, so those two stay wildcards and the
    // text may stand anywhere in the title.
    auto count = [&](const std::string& text) {
        return db.Query("SELECT intcat FROM records WHERE title LIKE ?",
                        {TOnlineValue("%" + app::EscapeLike(text) + "%")})
            .Count();
    };
    EXPECT_EQ(count("100%"), 1u);
    EXPECT_EQ(count("a_b"), 1u);
    EXPECT_EQ(count("O'Neil"), 1u);
    EXPECT_EQ(count("Back\\'"), 1u);
}

TEST_F(OnlineDatabaseTest, ATransactionKeepsAllOrNothing) {
    {
        TOnlineTransaction t(db);
        db.Execute("INSERT INTO tracks (intcat, cat, side, track, title) VALUES (99, 'R', 1, 1, 'gone')");
        // no commit: the row goes
    }
    EXPECT_TRUE(db.Query("SELECT * FROM tracks WHERE intcat = 99").Empty());
    {
        TOnlineTransaction t(db);
        db.Execute("INSERT INTO tracks (intcat, cat, side, track, title) VALUES (99, 'R', 1, 1, 'kept')");
        // The failing insert does not undo the one before it: the transaction goes on and Commit
        // keeps the first row.
        EXPECT_THROW(db.Execute("INSERT INTO tracks (intcat, side) VALUES (?, ?)",
                                {TOnlineValue(int64_t{99}), TOnlineValue(std::string("not a number"))}),
                     EOnlineError);
        t.Commit();
    }
    EXPECT_EQ(db.Query("SELECT title FROM tracks WHERE intcat = 99").Text(0, "title"), "kept");
}

TEST_F(OnlineDatabaseTest, APreparedStatementRunsAgainWithNewValues) {
    auto insert = db.Prepare("INSERT INTO tracks (intcat, cat, side, track, title, added) VALUES (?, ?, ?, ?, ?, ?)");
    // The division drops the remainder: i from 1 to 25 gives side 1, from 26 to 50 side 2, while
    // track runs on to 50.
    for (int i = 1; i <= 50; ++i)
        insert->Execute({TOnlineValue(int64_t{77}), TOnlineValue(std::string("B 7")), TOnlineValue(int64_t{1 + i / 26}),
                         TOnlineValue(int64_t{i}), TOnlineValue("Track " + std::to_string(i)), TOnlineValue()});
    // IS NULL yields 1 or 0, so its sum counts the rows whose added arrived as NULL.
    const auto rows = db.Query("SELECT COUNT(*) AS n, MAX(track) AS m, SUM(added IS NULL) AS nulls FROM tracks "
                               "WHERE intcat = 77");
    EXPECT_EQ(rows.Text(0, "n"), "50");
    EXPECT_EQ(rows.Text(0, "m"), "50");
    EXPECT_EQ(rows.Text(0, "nulls"), "50");
    EXPECT_THROW(insert->Execute({TOnlineValue(int64_t{1})}), EOnlineError); // too few values
}

TEST_F(OnlineDatabaseTest, FailuresNameTheCauseButNeverThePassword) {
    TOnlineAccount wrong = Rillnet();
    wrong.Password = "Secret-Never-Shown-4711";
    TOnlineDatabase other;
    try {
        other.Connect(wrong);
        FAIL() << "a wrong password connected";
    } catch (const EOnlineError& e) {
        // 1045 is the server's code for a refused login, so the server was reached and turned the
        // account down.
        EXPECT_EQ(e.ServerCode(), 1045u);
        EXPECT_EQ(std::string(e.what()).find("Secret-Never-Shown-4711"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("127.0.0.1"), std::string::npos) << e.what();
    }
    // A failed Connect leaves the object unconnected, and a query on it then throws.
    EXPECT_FALSE(other.Connected());
    EXPECT_THROW(other.Query("SELECT 1"), EOnlineError);

    // The account of the online record database may read and write rows, nothing more.
    try {
        db.Execute("DROP TABLE records");
        FAIL() << "the account dropped a table";
    } catch (const EOnlineError& e) {
        // 1142 means the server denied the command on this table, so the refusal comes from the
        // account's rights and not from the client.
        EXPECT_EQ(e.ServerCode(), 1142u) << e.what();
    }
    EXPECT_THROW(db.Query("SELECT nothing FROM records"), EOnlineError);
}

TEST_F(OnlineDatabaseTest, AnUnreachableServerFailsWithinItsTimeOut) {
    TOnlineAccount closed = Rillnet();
    closed.Port = 1; // nothing listens there
    // Keeps the wait short on a system that drops the connection attempt instead of refusing it at
    // once.
    closed.TimeoutSeconds = 2;
    TOnlineDatabase other;
    EXPECT_THROW(other.Connect(closed), EOnlineError);
}

} // namespace
} // namespace zam::test
