// A seeded generator of a small collection (artists, records, tracks) and of statements
// that mean the same in this engine's dialect and in SQLite, so that both can run them and
// their results be compared: queries, and groups of data changes each followed by a look at
// the whole changed table.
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
//   SQLite ranks INTERSECT with UNION and EXCEPT, so one statement never mixes them;
// - x IN (SELECT ...) is TRUE or FALSE here, never NULL (the sub-query's rows are searched
//   for x): the sub-query selects no NULL and a nullable x is guarded by IS NOT NULL;
// - a scalar sub-query must give exactly one row here (SQLite takes the first or NULL) and
//   takes its first column when it selects more: it is always one aggregate of one column
//   without GROUP BY;
// - sub-queries are run through the database of the table whose filter holds them, so they
//   stand only in conditions a single table's filter evaluates: in a join's WHERE as a
//   conjunct over one table, never with an outer join (nothing is pushed below one, so the
//   join evaluates the condition and raises native 55, 58 or 59), in HAVING over grouping
//   columns only (a HAVING that also reads an aggregate raises native 55);
// - an UPDATE's SET item sees the values the items before it gave the row (SET a = b, b = a
//   gives both the old b): no item reads a column an earlier item of its statement sets;
// - a sub-query of an UPDATE or DELETE that reads the table being changed sees the rows
//   the statement has already changed (its result is a live view of that table, and rows
//   are matched as the walk reaches them), where SQLite decides every row before the first
//   change: those sub-queries read the other tables only;
// - INSERT with fewer values than named fields fills the first fields by position: value
//   lists always match their field lists;
// - INSERT does not set RowsAffected here: only UPDATE and DELETE compare their counts;
// - an inner or outer join needs an equality between its sides (native 22 without one):
//   every ON is such an equality, only CROSS JOIN goes without;
// - ORDER BY after the last block of a set operation sorts that block only: set
//   operations are compared as multisets, unsorted.
//
// Faults of the engine the generator stays out of until they are mended:
// - ORDER BY an alias raises native 1051 when a column is selected twice, so sorted lists
//   select each column once;
// - INSERT ... SELECT ... ORDER BY over computed columns raises "Invalid index name" (the
//   result table is reopened for its projection after its sort index went with its last
//   user), and over a stored table sorted before by an earlier statement it wrote NULLs:
//   INSERT ... SELECT is never sorted (and so has no TOP).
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
// A data change names the table it writes, whose rows are compared after it; UPDATE and
// DELETE also compare the count of rows they changed.
struct TStatement {
    std::string engineSql;
    std::string sqliteSql;
    bool ordered = false;
    std::string changes;
    bool countsRows = false;
};

class TDiffGenerator {
public:
    explicit TDiffGenerator(uint32_t Seed) : FRandom(Seed) {}

    std::vector<TTableData> Collection();
    // A query, or a group of data changes to one table; after a group the runner puts that
    // table back to the generated rows, so every group starts from the same data.
    std::vector<TStatement> Next();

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
    std::vector<TStatement> Changes();
    TStatement Insert(const TTableData& Target);
    TStatement InsertSelect(const TTableData& Target);
    TStatement Update(const TTableData& Target);
    TStatement Delete(const TTableData& Target);

    // Negated: the condition stands under a NOT.
    std::string Condition(const std::vector<TSource>& Sources, int Depth, bool Negated = false);
    std::string Comparison(const std::vector<TSource>& Sources, bool Negated);
    // A condition over one table with an uncorrelated scalar, IN or EXISTS sub-query.
    std::string SubQuery(const TSource& Source, const TColumnDef& Column);
    std::string Literal(const TSource& Source, const TColumnDef& Column);
    // A column of Table holding the same kind of values as Column of Source.
    const TColumnDef& Partner(const TTableData& Table, const TColumnDef& Column);
    // A value to write into Column: a literal, NULL or a sum.
    std::string NewValue(const TSource& Target, const TColumnDef& Column);
    // Condition with sub-queries allowed in it.
    std::string ConditionWithSubQueries(const std::vector<TSource>& Sources, int Depth);
    std::vector<const TColumnDef*> ShuffledColumns(const TTableData& Table);
    const TColumnDef& AnyColumn(const TSource& Source, std::optional<bool> Text = std::nullopt);
    TStatement Finish(const std::string& Select, const std::string& Rest, const std::vector<std::string>& OrderBy,
                      bool Window);

    std::mt19937 FRandom;
    std::vector<TTableData> FTables;
    // Sub-queries may stand in conditions while this is positive; each one nests with one less.
    int FSubQueryDepth = 0;
    // The table an UPDATE or DELETE being made changes: its sub-queries read other tables.
    const TTableData* FChanging = nullptr;
    // Within a group of changes any column may hold NULL (rows inserted without it).
    bool FNullsAnywhere = false;
};

} // namespace zam::diff
