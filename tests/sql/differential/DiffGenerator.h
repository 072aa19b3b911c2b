// A seeded generator of a small collection (artists, records, tracks) and of SELECT
// statements that mean the same in this engine's dialect and in SQLite, so that both can
// run them and their results be compared.
//
// The dialect differs from SQLite on purpose in the places below; the generator stays out
// of each of them:
// - an empty text is NULL here: no value is ever '', NULL stands for "no text";
// - "..." is a string here, an identifier in SQLite: literals use single quotes only;
// - the collation orders mixed case unlike SQLite's binary order: every text is one word,
//   an upper-case letter followed by lower-case ones, so both orders agree;
// - AVG of integers is an integer here: AVG is not generated;
// - LIKE's case: SQLite's LIKE ignores ASCII case: patterns are a capitalised prefix
//   followed by %, which both engines match alike on the texts above;
// - a NULL text matches LIKE as the empty text does (so NOT LIKE holds for it): under a
//   NOT, LIKE is guarded by IS NOT NULL;
// - integer division and its rounding: '/' is not generated;
// - TOP n, m counts its first row from 1: it is written as LIMIT n OFFSET m - 1 for SQLite;
// - ORDER BY is total (every selected column), so rows compare in order; NULLs sort first
//   ascending and last descending in both engines;
// - INTERSECT ALL and EXCEPT ALL are not in SQLite: only their plain forms are generated;
//   SQLite ranks INTERSECT with UNION and EXCEPT, so one statement never mixes them.
//
// Faults of the engine the generator stays out of until they are mended:
// - ORDER BY an alias raises native 1051 when a column is selected twice, so sorted lists
//   select each column once.
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace zam::diff {

// A cell of the generated data: NULL, an integer or a text.
struct TCell {
    bool isNull = true;
    bool isText = false;
    int64_t number = 0;
    std::string text;
};

struct TColumnDef {
    std::string name;
    bool isText = false;
    bool nullable = false;
};

struct TTableData {
    std::string name;
    std::vector<TColumnDef> columns;
    std::vector<std::vector<TCell>> rows;
};

// One statement in both spellings; `ordered` when ORDER BY fixes the order of its rows.
struct TStatement {
    std::string engineSql;
    std::string sqliteSql;
    bool ordered = false;
};

class TDiffGenerator {
public:
    explicit TDiffGenerator(uint32_t Seed) : FRandom(Seed) {}

    std::vector<TTableData> Collection();
    TStatement Next();

private:
    struct TSource {
        std::string alias;
        const TTableData* table;
    };

    int Pick(int Count) { return std::uniform_int_distribution<int>(0, Count - 1)(FRandom); }
    bool Chance(int Percent) { return Pick(100) < Percent; }
    std::string Word();
    TCell Value(const TColumnDef& Column);

    TStatement Plain();
    TStatement Joined();
    TStatement Grouped();
    TStatement SetOperation();

    // Negated: the condition stands under a NOT.
    std::string Condition(const std::vector<TSource>& Sources, int Depth, bool Negated = false);
    std::string Comparison(const std::vector<TSource>& Sources, bool Negated);
    std::string Literal(const TSource& Source, const TColumnDef& Column);
    const TColumnDef& AnyColumn(const TSource& Source, std::optional<bool> Text = std::nullopt);
    TStatement Finish(const std::string& Select, const std::string& Rest, const std::vector<std::string>& OrderBy,
                      bool Window);

    std::mt19937 FRandom;
    std::vector<TTableData> FTables;
};

} // namespace zam::diff
