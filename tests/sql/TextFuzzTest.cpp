// Malformed statements and filter texts: mutations of a small corpus of valid texts (tokens
// dropped, doubled, swapped or replaced, bytes flipped, NUL bytes and broken UTF-8 put in,
// numbers beyond every range, texts cut short or spliced, conditions nested far deeper than
// any reader takes), drawn from a fixed seed. Whatever a text holds, nothing crashes (the
// sanitizer builds abort on any memory or undefined-behaviour fault), a statement fails only
// with the engine's exception and a filter text only with the platform's general one.
//
// ZAM_FUZZ_ROUNDS sets the number of texts of each kind (`make fuzz` runs many); ZAM_FUZZ_SEED
// another seed; ZAM_FUZZ_TRACE=1 prints each statement before it runs. The default fits a test run.
#include "tests/sql/CollectionQueries.h"
#include "tests/support/ErrorText.h"

#include "engine/dataset/EasyTable.h"
#include "engine/sql/EasyQuery.h"
#include "engine/storage/base/ETblExcept.h"
#include "platform/db/Field.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <typeinfo>
#include <vector>

namespace zam {
namespace {

// An unset or empty variable gives Default. Otherwise strtoll reads the leading digits: "12x"
// gives 12, and a word such as "yes" gives 0, which leaves tracing off.
int64_t EnvNumber(const char* Name, int64_t Default) {
    const char* text = std::getenv(Name);
    if (!text || !*text)
        return Default;
    return std::strtoll(text, nullptr, 10);
}

// The seeded generator: the same seed gives the same texts on every machine.
class TFuzzRandom {
public:
    explicit TFuzzRandom(uint64_t Seed) : state_(Seed) {}
    uint64_t Next() {
        // A SplitMix64 step: the state moves on by an odd constant, then shifts and
        // multiplications mix a copy of it into the result. The arithmetic is unsigned, so it
        // wraps by definition and stays clear of the overflow faults the sanitizers report.
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // The result lies in 0 to n - 1. For n = 0 it is 0 and no number is drawn, so the caller must
    // still check that there is something to index.
    size_t Below(size_t n) { return n ? size_t(Next() % n) : 0; }
    template <class T>
    const T& Pick(const std::vector<T>& items) {
        // The list must not be empty: Below(0) would give index 0 of nothing.
        return items[Below(items.size())];
    }

private:
    // The whole state of a run. Each draw moves it on, so a draw added or removed anywhere changes
    // the texts that follow for the same seed.
    uint64_t state_;
};

// Pieces a mutation puts into a text.
const std::vector<std::string> kPieces = {
    // numbers beyond the ranges of every type, and broken ones
    "9223372036854775808",
    "-9223372036854775809",
    "2147483648",
    "-2147483649",
    "4294967296",
    "99999999999999999999999999",
    "123456789012345678901234567890.5",
    "1e309",
    "-1e309",
    "1e-400",
    "1.7976931348623157e308",
    "0x",
    "0xFFFFFFFFFFFFFFFFFFFF",
    "$FFFFFFFFFFFFFFFFF",
    "1.2.3",
    "1e",
    ".5",
    "0",
    "-0",
    "00000000000000000000001",
    // NUL bytes and broken UTF-8
    std::string(1, '\0'),
    std::string("a\0b", 3),
    "\xff",
    "\xc3",
    "\xed\xa0\x80",
    "\xf4\x90\x80\x80",
    "\xe2\x82",
    "\xc0\xaf",
    "\xef\xbb\xbf",
    // texts, names and parameters
    "'",
    "\"",
    "''",
    "'it''s'",
    "'%'",
    "'_%\\'",
    "[",
    "]",
    "[name]",
    "[]",
    ":p",
    ":",
    "::",
    "?",
    "$Blob$Marker$p",
    "'2001-02-31'",
    "'9999-99-99'",
    "'00:00:99'",
    "NULL",
    "TRUE",
    "FALSE",
    "UNKNOWN",
    // operators and punctuation
    "(",
    ")",
    ",",
    ".",
    ";",
    "*",
    "+",
    "-",
    "/",
    "%",
    "||",
    "=",
    "<>",
    "<",
    ">=",
    "!",
    "~",
    "&&",
    "--",
    "/*",
    "*/",
    // keywords
    "SELECT",
    "FROM",
    "WHERE",
    "AND",
    "OR",
    "NOT",
    "IN",
    "IS",
    "LIKE",
    "BETWEEN",
    "EXISTS",
    "JOIN",
    "LEFT",
    "ON",
    "USING",
    "UNION",
    "ALL",
    "INTERSECT",
    "EXCEPT",
    "GROUP BY",
    "HAVING",
    "ORDER BY",
    "DESC",
    "TOP",
    "DISTINCT",
    "INTO",
    "MEMORY",
    "VALUES",
    "SET",
    "INSERT",
    "UPDATE",
    "DELETE",
    "CREATE",
    "DROP",
    "ALTER",
    "TABLE",
    "INDEX",
    "CAST",
    "AS",
    "SUBSTRING",
    "FOR",
    "POS",
    "LENGTH",
    "UPPER",
    "TRIM",
    "ROUND",
    "HEX",
    "TOSTRING",
    "TODATE",
    "LASTAUTOINC",
    "COUNT",
    "SUM",
    "AVG",
    "MIN",
    "MAX",
    "MOD",
    "SHL",
    "XOR",
    "PASSWORD",
    "PRIMARY KEY",
    "MEMO",
    "VARCHAR(0)",
    "VARCHAR(-1)",
    "VARCHAR(99999999999)",
    "INTEGER",
    // names of the collection
    "t",
    "u",
    "id",
    "name",
    "n",
    "f",
    "d",
    "m",
    "tid",
    "s",
    "t.id",
    "u.s",
    "x",
    "nosuch",
};

// TheCorpusRuns needs each entry to succeed by itself on the tables Reset makes, and sorts the
// entries by their spelling: a plain query must begin with upper-case SELECT and must not contain
// " INTO ".
const std::vector<std::string> kStatements = {
    "SELECT * FROM t WHERE id = 1",
    "SELECT name, n + 1 AS n1 FROM t WHERE n > 2 ORDER BY name DESC",
    "SELECT n, COUNT(*), SUM(n), AVG(f), MIN(name), MAX(d) FROM t GROUP BY n HAVING COUNT(*) > 0",
    "SELECT t.name, u.s FROM t LEFT JOIN u ON t.id = u.tid WHERE u.s LIKE 'a%' OR u.s IS NULL",
    "SELECT a.name, b.s FROM t a, u b WHERE a.id = b.tid AND b.s <> 'x'",
    "SELECT name FROM t UNION SELECT s FROM u",
    "SELECT DISTINCT n FROM t",
    "SELECT TOP 2, 1 name FROM t ORDER BY n",
    "SELECT UPPER(name) || '-' || LOWER(name), LENGTH(m), POS('e', name), SUBSTRING(name FROM 2 FOR 3) FROM t",
    "SELECT 'p' || m, TRIM(m), m FROM t WHERE m LIKE '%e%' OR m IS NULL",
    "SELECT id % 3, n / 2, ROUND(f, 2), TRUNCATE(f), ABS(-n), POWER(2, 10) FROM t",
    "SELECT HEX(n, 2), n SHL 2, n XOR 5, CEILING(f), FLOOR(f), SIGN(f), RANDOM(10) FROM t",
    "SELECT YEAR(d), MONTH(d), DAYNAME(d), TOSTRING(d, 'YYYY-MM-DD') FROM t WHERE d > '2000-01-01'",
    "SELECT CAST(n AS VARCHAR), CAST('12' AS INTEGER) FROM t WHERE n BETWEEN 1 AND 5",
    "SELECT name FROM t WHERE id IN (SELECT tid FROM u) OR EXISTS (SELECT * FROM u WHERE tid = 2)",
    "SELECT name FROM t WHERE n = (SELECT MAX(tid) FROM u)",
    "SELECT name FROM t WHERE name = :p",
    "INSERT INTO t (name, n, f, d, m) VALUES ('x', 7, 1.5, '2001-02-03', 'memo')",
    "INSERT INTO u (tid, s) SELECT id, name FROM t WHERE n > 3",
    "UPDATE t SET n = n + 1, m = 'new' WHERE id = 2",
    "UPDATE u SET s = s || 'y' WHERE tid IN (1, 2)",
    "DELETE FROM u WHERE tid = 3",
    "CREATE TABLE v (a INTEGER, b VARCHAR(5), c MEMO, PRIMARY KEY (a))",
    "CREATE INDEX byName ON t (name)",
    "CREATE INDEX byN ON t (n); DROP INDEX t.byN",
    "ALTER TABLE u ADD (c INTEGER)",
    "DROP TABLE v",
    "SELECT * INTO w FROM t WHERE n > 1",
    "CREATE TABLE MEMORY mt (a INTEGER); INSERT INTO MEMORY mt VALUES (1); SELECT * FROM MEMORY mt",
};

// Each text must be accepted as a filter on table t. Mutated recognises this list by its address,
// so a copy of it would be treated as a list of statements.
const std::vector<std::string> kFilters = {
    "n = 1",
    "name = 'a*'",
    "(n > 1 and name <> 'x') or not id = 3",
    "d >= '2001-01-01'",
    "f < 2.5 and f > -1",
    "[name] like '%e%'",
    "m like '%o%'",
    "n is null or name is not null",
    "not (n = 2 or n = 3)",
    "id <= 3 and [name] = \"o\"",
};

// The texts split at blanks and around punctuation, each piece keeping what follows it.
std::vector<std::string> Tokens(const std::string& Text) {
    // Blanks are dropped, while the five punctuation characters become tokens of their own. "id IN
    // (1, 2)" gives id, IN, (, 1, a comma, 2 and ). A quoted text comes apart too, its quotes
    // standing alone, and ">=" becomes ">" and "=".
    std::vector<std::string> tokens;
    std::string current;
    for (const char c : Text) {
        const bool punctuation = c == '(' || c == ')' || c == ',' || c == '=' || c == '\'';
        if (c == ' ' || punctuation) {
            // Two separators in a row leave current empty; without this check they would add empty
            // tokens.
            if (!current.empty())
                tokens.push_back(current);
            current.clear();
            if (punctuation)
                tokens.push_back(std::string(1, c));
            continue;
        }
        current += c;
    }
    // The last token has no separator behind it to push it.
    if (!current.empty())
        tokens.push_back(current);
    return tokens;
}

// Puts one blank between tokens, so it does not restore what Tokens split: 'x' comes back as ' x '
// and ">=" as "> =".
std::string Joined(const std::vector<std::string>& Tokens) {
    std::string text;
    for (const std::string& token : Tokens)
        text += (text.empty() ? "" : " ") + token;
    return text;
}

std::string Repeated(const std::string& Piece, size_t Count) {
    std::string text;
    // Reserving once avoids repeated regrowth on the deep texts: the 30 bytes of "id IN (SELECT id
    // FROM t WHERE " taken 10000 times make 300000. An empty Piece simply gives an empty text.
    text.reserve(Piece.size() * Count);
    for (size_t i = 0; i < Count; ++i)
        text += Piece;
    return text;
}

// One mutated text from the corpus.
std::string Mutated(TFuzzRandom& Random, const std::vector<std::string>& Corpus) {
    static const size_t depths[] = {150, 199, 200, 201, 1000, 10000};
    const std::string& base = Random.Pick(Corpus);
    // Cases 0 to 3 return directly and take 4 draws in 14; the other 10 go on to the token edits
    // below. Changing the 14 shifts that balance.
    switch (Random.Below(14)) {
    case 0: { // a condition or value nested deep
        const size_t depth = depths[Random.Below(std::size(depths))];
        static const std::vector<std::pair<std::string, std::string>> wraps = {
            {"(", ")"},      {"NOT ", ""},   {"not (", ")"},
            {"-", ""},       {"ABS(", ")"},  {"(id = 1 OR ", ")"},
            {"UPPER(", ")"}, {"(1 + ", ")"}, {"id IN (SELECT id FROM t WHERE ", ")"}};
        const auto& wrap = Random.Pick(wraps);
        // The openers come first and the closers last, in equal number, so brackets balance at any
        // depth. "(id = 1 OR " at depth 2 gives "(id = 1 OR (id = 1 OR id = 1))". Prefix wraps
        // such as "NOT " have an empty closer.
        const std::string inner = Repeated(wrap.first, depth) + "id = 1" + Repeated(wrap.second, depth);
        // A filter text is a bare condition. For statements the same nest is placed either in the
        // WHERE clause or in the select list, so both places meet deep nesting.
        if (&Corpus == &kFilters)
            return inner;
        return Random.Below(2) ? "SELECT * FROM t WHERE " + inner : "SELECT " + inner + " FROM t";
    }
    case 1: { // two texts spliced
        const std::string& other = Random.Pick(Corpus);
        // The + 1 lets each cut fall at the very end too, so either part may be empty or whole.
        // Both texts may be the same entry, and a cut can land inside a word or a quoted text.
        return base.substr(0, Random.Below(base.size() + 1)) + other.substr(Random.Below(other.size() + 1));
    }
    case 2: // cut short
        return base.substr(0, Random.Below(base.size() + 1));
    case 3: // as it is: what the statements before left behind makes it fail or not
        return base;
    default:
        break;
    }
    std::vector<std::string> tokens = Tokens(base);
    // Two times in three a single edit, which keeps the text close to valid; otherwise two to four
    // edits.
    const size_t edits = Random.Below(3) ? 1 : 2 + Random.Below(3);
    // Erasing can use up a short list. The loop then stops, since Below(0) would give index 0 of
    // an empty vector.
    for (size_t e = 0; e < edits && !tokens.empty(); ++e) {
        // Drawn anew for each edit, because the edit before may have changed the number of tokens.
        const size_t at = Random.Below(tokens.size());
        switch (Random.Below(7)) {
        case 0:
            tokens.erase(tokens.begin() + ptrdiff_t(at));
            break;
        case 1:
            // The inserted value is an element of the same vector; single-element insert is
            // required to cope with that, even when it reallocates.
            tokens.insert(tokens.begin() + ptrdiff_t(at), tokens[at]);
            break;
        case 2:
            std::swap(tokens[at], tokens[Random.Below(tokens.size())]);
            break;
        case 3:
            tokens[at] = Random.Pick(kPieces);
            break;
        case 4:
            tokens.insert(tokens.begin() + ptrdiff_t(at), Random.Pick(kPieces));
            break;
        case 5: { // a byte of the token flipped to any value
            std::string& token = tokens[at];
            // An empty token has no byte to replace: index 0 would then be the string's
            // terminator.
            if (!token.empty())
                token[Random.Below(token.size())] = char(Random.Below(256));
            break;
        }
        default: // a piece inside a token, without blanks around it
            // The position may be anywhere from the front to just behind the last byte, so "name"
            // and "(" can become "name(" as well as "na(me".
            tokens[at].insert(Random.Below(tokens[at].size() + 1), Random.Pick(kPieces));
            break;
        }
    }
    return Joined(tokens);
}

// Makes a text printable on one line: control bytes, DEL and bytes from 128 up appear as \x and
// two hex digits. A backslash in the text is not escaped, so it looks the same as one written
// here. The limit of 160 counts bytes before escaping.
std::string Shown(const std::string& Text) {
    std::string shown;
    for (const char c : Text.substr(0, 160)) {
        // Plain char may be signed. Without the cast byte 0xC3 could be negative and index outside
        // digits; with it, 0xC3 gives 12 and 3, shown as \xc3.
        const auto u = static_cast<unsigned char>(c);
        if (u < 32 || u >= 127) {
            static const char digits[] = "0123456789abcdef";
            shown += "\\x";
            shown += digits[u >> 4];
            shown += digits[u & 15];
        } else {
            shown += c;
        }
    }
    return Text.size() > 160 ? shown + "... (" + std::to_string(Text.size()) + " bytes)" : shown;
}

// GoogleTest builds a new fixture for each test, so the constructor's Reset gives every test the
// same starting tables, whatever the one before did to them.
class TextFuzz : public test::TCollectionQueries {
protected:
    TextFuzz() { Reset(); }

    // t and u with a few rows, and nothing else, in the folder and in memory.
    void Reset() {
        queries.clear();
        for (const char* database : {"coll", "MEMORY"}) {
            std::vector<std::string> names;
            // The names are asked for rather than fixed, because a mutated CREATE TABLE or SELECT
            // INTO may have left tables under any name. They are collected before the first
            // deletion, so the list being walked does not change.
            GetDefaultSession()->GetTableNames(database, "", names);
            for (const std::string& name : names) {
                TEasyTable table;
                table.SetDatabaseName(database);
                table.SetTableName(name);
                table.DeleteTable();
            }
        }
        // The order matters: both tables must exist before their rows. Some rows leave columns
        // out, and the last row of u holds NULL in s, so conditions, sorting and functions meet
        // missing values too.
        for (const char* sql :
             {"CREATE TABLE t (id AUTOINC, name VARCHAR(20), n INTEGER, f FLOAT, d DATE, m MEMO, PRIMARY KEY (id))",
              "CREATE TABLE u (id AUTOINC, tid INTEGER, s VARCHAR(10))",
              "INSERT INTO t (name, n, f, d, m) VALUES ('one', 1, 0.5, '2001-02-03', 'memo one')",
              "INSERT INTO t (name, n, f, d) VALUES ('two', 2, -1.25, '1999-12-31')",
              "INSERT INTO t (name, n, m) VALUES ('three', 3, 'abc')", "INSERT INTO t (n, f) VALUES (4, 1e5)",
              "INSERT INTO u (tid, s) VALUES (1, 'a1')", "INSERT INTO u (tid, s) VALUES (2, 'b2')",
              "INSERT INTO u (tid, s) VALUES (3, NULL)"})
            Query(sql).ExecSQL();
        queries.clear();
    }

    // The texts run, and what went astray: the type names of failures of the wrong kind.
    struct TTally {
        // failures counts each failed text, the stray ones included; stray holds just those of the
        // wrong kind and must be empty for a test to pass.
        int64_t inputs = 0, failures = 0;
        std::map<std::string, int64_t> stray;
        std::vector<std::string> examples;
        void Stray(const std::exception& e, const std::string& text) {
            // typeid on the reference gives the type actually thrown, not std::exception. The
            // spelling of the name depends on the compiler.
            ++stray[typeid(e).name()];
            if (examples.size() < 10)
                examples.push_back(std::string(typeid(e).name()) + ": " + e.what() + "\n    for " + Shown(text));
        }
    };

    // Runs one text on a query object of its own, so no state of the object carries over to the
    // next; changes to the tables do. Parameters are not set here, unlike in TheCorpusRuns.
    void RunStatement(const std::string& Text, bool Open, TTally& Tally) {
        ++Tally.inputs;
        TEasyQuery query;
        query.SetDatabaseName("coll");
        try {
            query.SetSQL(Text);
            if (Open) {
                // Each field of each row is read as a string, so faults in fetching and converting
                // values show up as well as those in preparing the statement. If something throws
                // midway, Close is skipped and the query's destruction ends it.
                query.Open();
                for (query.First(); !query.Eof(); query.Next())
                    for (int32_t i = 0; i < query.FieldCount(); ++i)
                        (void)query.Fields()[i]->AsString();
                query.Close();
            } else {
                query.ExecSQL();
            }
        } catch (const ETblException&) {
            ++Tally.failures;
        } catch (const std::exception& e) {
            ++Tally.failures;
            Tally.Stray(e, Text);
        }
    }

    // The caller's table stays open from text to text. On entry its filter is off, and the last
    // two lines restore that whether the text failed or not.
    void RunFilter(TEasyTable& Table, const std::string& Text, TTally& Tally) {
        ++Tally.inputs;
        try {
            Table.SetFilter(Text);
            Table.SetFiltered(true);
            // Walking the rows puts the condition to work on data; a failure there is tallied just
            // like one in reading the text.
            for (Table.First(); !Table.Eof(); Table.Next())
                (void)Table.FieldByName("name")->AsString();
        } catch (const ETblException& e) {
            // Here the engine's exception is the wrong kind. Handlers are tried in order, so this
            // one must stay ahead of the one for Exception, which would otherwise take any type
            // derived from it and hide the stray.
            ++Tally.failures;
            Tally.Stray(e, Text);
        } catch (const Exception&) {
            ++Tally.failures;
        } catch (const std::exception& e) {
            ++Tally.failures;
            Tally.Stray(e, Text);
        }
        Table.SetFiltered(false);
        Table.SetFilter("");
    }

    // Only prints; the verdict is left to the caller's expectation on stray. At most ten examples
    // are listed, while the counts cover all stray failures.
    static void Report(const char* What, const TTally& Tally) {
        std::string stray;
        for (const auto& [type, count] : Tally.stray)
            stray += " " + type + " " + std::to_string(count);
        // The casts match %lld, since int64_t is long on some platforms and long long on others.
        std::printf("[ fuzz     ] %s: %lld texts, %lld failed, stray types:%s\n", What,
                    static_cast<long long>(Tally.inputs), static_cast<long long>(Tally.failures),
                    stray.empty() ? " none" : stray.c_str());
        for (const std::string& example : Tally.examples)
            std::printf("    %s\n", example.c_str());
    }

    // Zero or a negative number means the loops of the two mutation tests do not run at all.
    const int64_t rounds = EnvNumber("ZAM_FUZZ_ROUNDS", 400);
    // A negative seed wraps to a large unsigned value and works like any other.
    const uint64_t seed = uint64_t(EnvNumber("ZAM_FUZZ_SEED", 20261215));
    const bool trace = EnvNumber("ZAM_FUZZ_TRACE", 0) != 0; // each statement before it runs
};

// The mutations start from texts that run: each statement of the corpus on fresh tables,
// each filter text on the collection.
TEST_F(TextFuzz, TheCorpusRuns) {
    bool changed = false; // by the statement before: the tables are made anew
    for (const std::string& text : kStatements)
        for (const bool open : {false, true}) {
            // rfind with position 0 tests for the prefix. SELECT ... INTO writes a table, so it
            // counts as a change: it runs once through ExecSQL and the tables are rebuilt before
            // the next text. A plain query runs twice, through ExecSQL and through Open.
            const bool select = text.rfind("SELECT", 0) == 0 && text.find(" INTO ") == std::string::npos;
            if (open && !select)
                continue;
            if (changed)
                Reset();
            changed = !select;
            TEasyQuery query;
            query.SetDatabaseName("coll");
            query.SetSQL(text);
            // The parameter needs a value for the statement to run; "one" is the name in the first
            // row of t.
            if (text.find(":p") != std::string::npos)
                query.ParamByName("p").SetAsString("one");
            std::string message;
            EXPECT_EQ(test::NativeOf([&] { open ? query.Open() : query.ExecSQL(); }, &message), 0)
                << text << ": " << message;
        }
    // The last statement of the corpus works on a MEMORY table alone, so t in the folder is still
    // as Reset left it. An entry added at the end that changes t would change what the filters
    // meet.
    TEasyTable table;
    table.SetDatabaseName("coll");
    table.SetTableName("t");
    table.Open();
    for (const std::string& text : kFilters) {
        EXPECT_EQ(test::ErrorOf([&] {
                      table.SetFilter(text);
                      table.SetFiltered(true);
                  }),
                  "")
            << text;
        // Switched off before the next text is set, so that each filter is taken up on an
        // unfiltered table.
        table.SetFiltered(false);
    }
}

TEST_F(TextFuzz, StatementsFailOnlyWithTheEnginesException) {
    TFuzzRandom random(seed);
    TTally tally;
    // With the default 400 rounds Reset runs ten times, at i = 39, 79 and on to 399. Between two
    // resets a text's outcome can depend on those before it, so repeating a failure may take the
    // whole stretch, not just its text.
    for (int64_t i = 0; i < rounds; ++i) {
        // What the statements before wrote (tables dropped, rows multiplied) is undone now and then.
        if (i % 40 == 39)
            Reset();
        const std::string text = Mutated(random, kStatements);
        if (trace) {
            std::printf("%lld %s\n", static_cast<long long>(i), Shown(text).c_str());
            // Flushed at once: if the statement aborts the process, buffered output would be lost,
            // and the last line printed is the one that names it.
            std::fflush(stdout);
        }
        // Open or ExecSQL is drawn without regard to the text, so queries also go through ExecSQL
        // and writing statements through Open.
        RunStatement(text, random.Below(2) == 0, tally);
    }
    // Reported before the check, so the counts appear for passing runs too. The number of failures
    // is not judged, only their type.
    Report("statements", tally);
    EXPECT_TRUE(tally.stray.empty()) << "failures that are not the engine's exception";
}

TEST_F(TextFuzz, FilterTextsFailOnlyWithTheTextsError) {
    // One off from the seed of the statement test, so the two tests do not draw the same sequence.
    TFuzzRandom random(seed + 1);
    TTally tally;
    TEasyTable table;
    table.SetDatabaseName("coll");
    table.SetTableName("t");
    table.Open();
    // No Reset is needed between texts: RunFilter only reads rows, so one open table serves all
    // rounds.
    for (int64_t i = 0; i < rounds; ++i)
        RunFilter(table, Mutated(random, kFilters), tally);
    Report("filter texts", tally);
    EXPECT_TRUE(tally.stray.empty()) << "failures that are not the text's own error";
}

} // namespace
} // namespace zam
