/*
 * Builds random SQL statements over a small collection of three tables, in one spelling for the
 * engine and one for SQLite, so that the two results can be compared. Collection must run first:
 * it fills FTables, from which the statement builders take their tables, columns and ranges for
 * literals. Next then draws a kind of query or a group of changes to one table. Conditions grow by
 * recursion, and three members steer them: FSubQueryDepth limits nested sub-queries, FChanging
 * keeps a changed table out of them, and FNullsAnywhere adds guards against NULL. Callers set
 * these just before building a condition and reset them afterwards.
 */
#include "tests/sql/differential/DiffGenerator.h"

#include <algorithm>

namespace zam::diff {

namespace {

// One-word texts, capitalised, so that case-blind and binary orders agree.
const char* const kWords[] = {"Amon", "Ash", "Can", "Cluster", "Deluxe", "Ege", "Faust", "Hallogallo",
                              "Harmonia", "Isi", "Krautrock", "Mago", "Mushroom", "Neu", "Pinch", "Popol",
                              "Sowiesoso", "Tago", "Zuckerzeit"};
// Some prefixes match several words, as "Ha" does Hallogallo and Harmonia; "Q" matches none, so an
// empty LIKE is tried as well.
const char* const kPrefixes[] = {"A", "Ca", "C", "H", "Ha", "M", "Mu", "P", "S", "T", "Z", "Q"};

// Both ends belong to the range, so it holds high - low + 1 values.
struct TRange {
    int64_t low, high;
};

// The range of values an integer column is drawn from (low cardinality on purpose).
TRange RangeOf(const std::string& Table, const std::string& Column) {
    // The upper end is also the number of rows: Collection gives each table the ids from 1 to
    // high, so 12 artists, 60 records and 150 tracks.
    if (Column == "id")
        return Table == "artists" ? TRange{1, 12} : Table == "records" ? TRange{1, 60} : TRange{1, 150};
    // Reaches past the 12 artists on purpose of the data: 13 and 14 refer to no artist, which
    // gives outer joins rows without a partner.
    if (Column == "ArtistId")
        return {1, 14};
    // References 61 to 65 match none of the 60 records, for the same reason.
    if (Column == "RecordId")
        return {1, 65};
    if (Column == "Released")
        return {1968, 1979};
    if (Column == "Price")
        return {5, 25};
    if (Column == "Seconds")
        return {100, 130};
    return {1, 3};
}

// Integer columns hold keys (ids and the references to them) or values of a range of their
// own; a sub-query or a copy pairs a column with one of the same kind, so that values meet.
std::string KindOf(const TColumnDef& Column) {
    if (Column.isText)
        return "text";
    // All keys are one kind, whichever table they point to, so a track's RecordId may be compared
    // with an artist's id.
    if (Column.name == "id" || Column.name == "ArtistId" || Column.name == "RecordId")
        return "key";
    // Any other number is a kind by itself: years meet years and prices meet prices.
    return Column.name;
}

} // namespace

std::string TDiffGenerator::Word() { return kWords[Pick(int(std::size(kWords)))]; }

TCell TDiffGenerator::Value(const TColumnDef& Column) {
    TCell c;
    // The cell starts out as NULL, so returning it untouched is the NULL case; columns not marked
    // nullable get a value in the starting data.
    if (Column.nullable && Chance(15))
        return c;
    c.isNull = false;
    c.isText = Column.isText;
    if (Column.isText) {
        c.text = Word();
        return c;
    }
    // A raw number from 0 to 999, not yet in the column's range. Collection folds it, which works
    // because no range is wider than 150 values.
    c.number = int64_t(Pick(1000));
    return c;
}

std::vector<TTableData> TDiffGenerator::Collection() {
    // The order of the tables matters: Joined, Grouped and SetOperation reach artists, records and
    // tracks by the indexes 0, 1 and 2. Each table also needs at least one text and one integer
    // column, or AnyColumn could not find the type it is asked for.
    FTables = {
        {"artists", {{"id", false, false}, {"Name", true, false}, {"Country", true, true}}, {}},
        {"records",
         {{"id", false, false},
          {"ArtistId", false, true},
          {"Title", true, false},
          {"Released", false, true},
          {"Label", true, true},
          {"Price", false, true}},
         {}},
        {"tracks",
         {{"id", false, false}, {"RecordId", false, true}, {"Song", true, false}, {"Seconds", false, true},
          {"Side", false, false}},
         {}},
    };
    for (TTableData& t : FTables) {
        const int64_t count = RangeOf(t.name, "id").high;
        for (int64_t id = 1; id <= count; ++id) {
            std::vector<TCell> row;
            for (const TColumnDef& col : t.columns) {
                TCell c = Value(col);
                if (!c.isText && !c.isNull) {
                    const TRange r = RangeOf(t.name, col.name);
                    // Ids count up without gaps or repeats; other numbers are folded into their
                    // range. For Released a raw 999 gives 1968 + 999 % 12, which is 1971.
                    c.number = col.name == "id" ? id : r.low + c.number % (r.high - r.low + 1);
                }
                row.push_back(c);
            }
            t.rows.push_back(std::move(row));
        }
    }
    return FTables;
}

const TColumnDef& TDiffGenerator::AnyColumn(const TSource& Source, std::optional<bool> Text) {
    // Draws again until the type fits, so the table must have a column of the wanted type. The
    // result refers into the table itself and holds as long as its column list is left alone.
    for (;;) {
        const TColumnDef& c = Source.table->columns[size_t(Pick(int(Source.table->columns.size())))];
        if (!Text || c.isText == *Text)
            return c;
    }
}

std::string TDiffGenerator::Literal(const TSource& Source, const TColumnDef& Column) {
    if (Column.isText)
        return "'" + Word() + "'";
    const TRange r = RangeOf(Source.table->name, Column.name);
    // Picks up to one above the range: for the id of an artist 1 to 13, where 13 matches no
    // starting row. Comparisons thus meet the edge of the data from outside too.
    return std::to_string(r.low + Pick(int(r.high - r.low + 2)));
}

std::string TDiffGenerator::Comparison(const std::vector<TSource>& Sources, bool Negated) {
    const TSource& s = Sources[size_t(Pick(int(Sources.size())))];
    const TColumnDef& c = AnyColumn(s);
    const std::string col = s.alias + "." + c.name;
    static const char* const kOps[] = {"=", "<>", "<", "<=", ">", ">="};
    // A sub-query may replace the comparison when there is a single source and the caller has
    // opened a depth. Conditions over two tables get theirs from Joined and Grouped, as separate
    // conjuncts.
    if (FSubQueryDepth > 0 && Sources.size() == 1 && Chance(20))
        return SubQuery(s, c);
    // Numbers without a case of their own, 4, 5 and 7, end in the plain comparison, which makes it
    // the commonest form. Case 6 is arithmetic for integers and falls through to LIKE for texts;
    // case 3 is LIKE for texts and falls through to the plain comparison for integers.
    switch (Pick(8)) {
    case 0:
        return col + (Chance(50) ? " IS NULL" : " IS NOT NULL");
    case 1:
        return col + " BETWEEN " + Literal(s, c) + " AND " + Literal(s, c);
    case 2:
        return col + (Chance(30) ? " NOT IN (" : " IN (") + Literal(s, c) + ", " + Literal(s, c) + ", " +
               Literal(s, c) + ")";
    case 6:
        if (!c.isText)
            return col + (Chance(50) ? " + " : " - ") + std::to_string(Pick(5)) + " " + kOps[Pick(6)] + " " +
                   Literal(s, c);
        [[fallthrough]];
    case 3:
        if (c.isText) {
            // A NULL text matches LIKE as the empty text here, so NOT LIKE holds for it:
            // under NOT, NULLs are kept out of LIKE; elsewhere FALSE and UNKNOWN filter alike.
            const std::string like = col + " LIKE '" + kPrefixes[Pick(int(std::size(kPrefixes)))] + "%'";
            return Negated ? "(" + col + " IS NOT NULL AND " + like + ")" : like;
        }
        [[fallthrough]];
    default:
        return col + " " + kOps[Pick(6)] + " " + Literal(s, c);
    }
}

std::string TDiffGenerator::Condition(const std::vector<TSource>& Sources, int Depth, bool Negated) {
    // Depth falls by one at each level, so recursion ends in a single comparison at the latest
    // when it reaches 0. Compound results come back in brackets, so a caller can append AND to
    // them without changing their meaning.
    if (Depth <= 0 || Chance(40))
        return Comparison(Sources, Negated);
    switch (Pick(3)) {
    case 0:
        return "(" + Condition(Sources, Depth - 1, Negated) + " AND " + Condition(Sources, Depth - 1, Negated) + ")";
    case 1:
        return "(" + Condition(Sources, Depth - 1, Negated) + " OR " + Condition(Sources, Depth - 1, Negated) + ")";
    default:
        // Once set, Negated stays true for everything below, also under a second NOT. Comparison
        // then guards LIKE against NULL in some places where it need not, which does no harm to
        // the comparison of results.
        return "NOT (" + Condition(Sources, Depth - 1, true) + ")";
    }
}

const TColumnDef& TDiffGenerator::Partner(const TTableData& Table, const TColumnDef& Column) {
    std::vector<const TColumnDef*> same, typed;
    for (const TColumnDef& c : Table.columns) {
        if (c.isText != Column.isText)
            continue;
        typed.push_back(&c);
        if (KindOf(c) == KindOf(Column))
            same.push_back(&c);
    }
    // Without a column of the same kind, one of the same type will do: Released paired with
    // artists finds no years there and takes id, the sole integer column.
    const std::vector<const TColumnDef*>& from = same.empty() ? typed : same;
    return *from[size_t(Pick(int(from.size())))];
}

std::string TDiffGenerator::ConditionWithSubQueries(const std::vector<TSource>& Sources, int Depth) {
    // The depth is a budget: 1 allows a sub-query in the condition, 2 also one inside that
    // sub-query. Back at 0, a direct call of Condition produces none.
    FSubQueryDepth = Chance(20) ? 2 : 1;
    std::string condition = Condition(Sources, Depth);
    FSubQueryDepth = 0;
    return condition;
}

// The inner query is its own statement over any table of the collection (its alias s hides
// nothing of the outer one); its condition may hold a further sub-query while depth lasts.
std::string TDiffGenerator::SubQuery(const TSource& Source, const TColumnDef& Column) {
    const TTableData* pick = &FTables[size_t(Pick(int(FTables.size())))];
    // Draws again while the table is the one being updated or deleted from, so its sub-queries
    // read the other two. For queries FChanging is null and the first draw stands.
    while (pick == FChanging)
        pick = &FTables[size_t(Pick(int(FTables.size())))];
    const TTableData& inner = *pick;
    const TColumnDef& partner = Partner(inner, Column);
    const std::string column = Source.alias + "." + Column.name, innerColumn = "s." + partner.name;
    // The inner condition gets one level less and the level is given back afterwards, so that
    // sibling conditions of the outer query keep their budget. With a depth of 1 the inner
    // condition sees 0 and stays plain.
    --FSubQueryDepth;
    const std::string where = Condition({{"s", &inner}}, 1);
    ++FSubQueryDepth;
    const std::string from = " FROM " + inner.name + " s WHERE ";
    switch (Pick(3)) {
    case 0: {
        static const char* const kOps[] = {"=", "<>", "<", "<=", ">", ">="};
        static const char* const kAggregates[] = {"MIN", "MAX", "SUM", "COUNT"};
        // A text column picks from the first two names, MIN and MAX, whose results are texts
        // again. SUM and COUNT yield numbers and are left to integer columns, so their place in
        // the array matters.
        const std::string aggregate = kAggregates[Pick(Column.isText ? 2 : 4)];
        return column + " " + kOps[Pick(6)] + " (SELECT " + aggregate + "(" + innerColumn + ")" + from + where + ")";
    }
    case 1: {
        // The inner column is filtered for NULLs, because a single NULL in the list makes NOT IN
        // unknown for every value that is not found.
        const std::string in = column + (Chance(30) ? " NOT IN " : " IN ") + "(SELECT " +
                               (Chance(30) ? "DISTINCT " : "") + innerColumn + from + innerColumn +
                               " IS NOT NULL AND " + where + ")";
        // The outer column gets the same guard when it may be NULL, so the test comes out true or
        // false and not unknown, even below a NOT. Once changes have run, any column may hold
        // NULLs, whatever its definition says, hence FNullsAnywhere.
        return Column.nullable || FNullsAnywhere ? "(" + column + " IS NOT NULL AND " + in + ")" : in;
    }
    default:
        return std::string(Chance(30) ? "NOT " : "") + "EXISTS (SELECT " + innerColumn + from + where + ")";
    }
}

// ORDER BY runs over every selected column, so rows that tie are equal rows and the order
// of the result is fixed in both engines.
TStatement TDiffGenerator::Finish(const std::string& Select, const std::string& Rest,
                                  const std::vector<std::string>& OrderBy, bool Window) {
    TStatement s;
    std::string order;
    for (const std::string& o : OrderBy)
        order += (order.empty() ? " ORDER BY " : ", ") + o + (Chance(30) ? " DESC" : "");
    s.ordered = !OrderBy.empty();
    std::string top, limit;
    // A window needs an order: without one each engine could cut out different rows and both would
    // be right.
    if (Window && s.ordered) {
        const int count = 1 + Pick(8);
        top = "TOP " + std::to_string(count) + " ";
        limit = " LIMIT " + std::to_string(count);
        if (Chance(50)) {
            // The engine counts the first row from 1, SQLite counts the rows to skip: for count 3
            // and first 4 the forms are "TOP 3, 4" and "LIMIT 3 OFFSET 3".
            const int first = 1 + Pick(10);
            top = "TOP " + std::to_string(count) + ", " + std::to_string(first) + " ";
            limit += " OFFSET " + std::to_string(first - 1);
        }
    }
    // In the engine's SQL, TOP stands between DISTINCT and the list, so the word is taken off, 9
    // characters with its space, and put back in front. "DISTINCT x.id AS c0" becomes "SELECT
    // DISTINCT TOP 3 x.id AS c0"; SQLite takes the text as it came.
    const bool distinct = Select.rfind("DISTINCT ", 0) == 0;
    const std::string list = distinct ? Select.substr(9) : Select;
    s.engineSql = "SELECT " + std::string(distinct ? "DISTINCT " : "") + top + list + Rest + order;
    s.sqliteSql = "SELECT " + Select + Rest + order + limit;
    return s;
}

TStatement TDiffGenerator::Plain() {
    const TTableData& t = FTables[size_t(Pick(int(FTables.size())))];
    const std::vector<TSource> src{{"x", &t}};
    std::string list;
    std::vector<std::string> order;
    const int n = 1 + Pick(3);
    const bool sorted = Chance(50);
    std::vector<std::string> used;
    for (int i = 0; i < n; ++i) {
        const TColumnDef& c = AnyColumn(src[0]);
        // ORDER BY an alias fails with "Column 'c0' from ORDER BY clause not found" when one
        // table's column is selected twice: sorted lists select each column once.
        if (sorted && std::find(used.begin(), used.end(), c.name) != used.end())
            break;
        // Remembers the bare column name, so x.Price and x.Price + 2 count as the same column. The
        // first column cannot be a repeat, so the list has at least one entry when the loop stops
        // early.
        used.push_back(c.name);
        std::string expr = "x." + c.name;
        if (!c.isText && Chance(20))
            expr = "x." + c.name + (Chance(50) ? " + " : " * ") + std::to_string(1 + Pick(5));
        const std::string alias = "c" + std::to_string(i);
        list += (i ? ", " : "") + expr + " AS " + alias;
        order.push_back(alias);
    }
    return Finish((Chance(30) ? "DISTINCT " : "") + list, " FROM " + t.name + " x WHERE " + ConditionWithSubQueries(src, 2),
                  sorted ? order : std::vector<std::string>{}, Chance(50));
}

TStatement TDiffGenerator::Joined() {
    const TTableData& artists = FTables[0];
    const TTableData& records = FTables[1];
    const TTableData& tracks = FTables[2];
    // Joins either tracks to their records or records to their artists; the aliases t, r and a are
    // fixed because the ON text names them.
    const bool onTracks = Chance(40);
    const TSource left{onTracks ? "t" : "r", onTracks ? &tracks : &records};
    TSource right{onTracks ? "r" : "a", onTracks ? &records : &artists};
    const std::string on = onTracks ? "t.RecordId = r.id" : "r.ArtistId = a.id";
    std::string from;
    switch (Pick(4)) {
    case 0:
        from = " FROM " + left.table->name + " " + left.alias + " LEFT JOIN " + right.table->name + " " + right.alias +
               " ON " + on;
        break;
    case 1: // cross join of a cut-down left side
        from = " FROM artists a CROSS JOIN records r";
        break;
    case 2:
        from = " FROM " + left.table->name + " " + left.alias + ", " + right.table->name + " " + right.alias +
               " WHERE " + on;
        break;
    default:
        from = " FROM " + left.table->name + " " + left.alias + " INNER JOIN " + right.table->name + " " +
               right.alias + " ON " + on;
    }
    // The cross join names its own two tables, artists and records, even if tracks were drawn
    // above. The sources must follow the FROM text, or the condition would use aliases that are
    // not there.
    const bool cross = from.find("CROSS") != std::string::npos;
    const std::vector<TSource> src =
        cross ? std::vector<TSource>{{"a", &artists}, {"r", &records}} : std::vector<TSource>{left, right};
    std::string where = Condition(src, 2);
    // Holds the product down: with the starting data four artists by 60 records make 240 rows
    // instead of 720.
    if (cross)
        where = "a.id <= 4 AND " + where;
    // A sub-query stands in a conjunct of its own over one table, which that table's filter
    // evaluates; no condition goes below an outer join, so none has a sub-query there.
    if (from.find(" LEFT JOIN ") == std::string::npos && Chance(30)) {
        const TSource& s = src[size_t(Pick(2))];
        FSubQueryDepth = 1;
        where += " AND " + SubQuery(s, AnyColumn(s));
        FSubQueryDepth = 0;
    }
    // The comma join already has a WHERE with its join condition, so the rest is added with AND;
    // the other forms start their WHERE here.
    from += (from.find(" WHERE ") == std::string::npos ? " WHERE " : " AND ") + where;
    const bool sorted = Chance(50);
    std::string list;
    std::vector<std::string> order;
    const int n = 1 + Pick(3);
    for (int i = 0; i < n; ++i) {
        // Alternates between the two tables, so a list of two or more columns shows both sides of
        // the join.
        const TSource& s = src[size_t(i % 2)];
        const std::string column = s.alias + "." + AnyColumn(s).name;
        if (sorted && list.find(column + " ") != std::string::npos)
            break; // the ORDER BY fault of a column selected twice (see Plain())
        const std::string alias = "c" + std::to_string(i);
        list += (i ? ", " : "") + column + " AS " + alias;
        order.push_back(alias);
    }
    return Finish((Chance(25) ? "DISTINCT " : "") + list, from, sorted ? order : std::vector<std::string>{},
                  Chance(50));
}

// Groups of one table, or of artists joined (inner or left) to their records.
TStatement TDiffGenerator::Grouped() {
    std::vector<TSource> src;
    std::string from;
    bool outer = false;
    if (Chance(40)) {
        outer = Chance(50);
        src = {{"a", &FTables[0]}, {"r", &FTables[1]}};
        from = std::string(" FROM artists a ") + (outer ? "LEFT JOIN" : "INNER JOIN") + " records r ON r.ArtistId = a.id";
    } else {
        // A single table is records or tracks, the two with repeating numbers to group by.
        src = {{"x", &FTables[size_t(1 + Pick(2))]}};
        from = " FROM " + src[0].table->name + " x";
    }
    const TSource& keySource = src[0];
    // For a single table this is the same source as the key's; for the join it is records, so
    // artists are grouped and their records aggregated.
    const TSource& valueSource = src.back();
    const TColumnDef& key = AnyColumn(keySource);
    std::string keys = keySource.alias + "." + key.name;
    if (Chance(25)) {
        const std::string second = keySource.alias + "." + AnyColumn(keySource).name;
        if (second != keys)
            keys += ", " + second;
    }
    static const char* const kAggregates[] = {"COUNT(*)", "COUNT", "SUM", "MIN", "MAX"};
    std::string list = keys;
    // The grouping columns enter as one entry, so with two of them a DESC added by Finish applies
    // to the second alone. The aggregates follow below, and the order covers the whole list.
    std::vector<std::string> order{keys};
    std::string having;
    const int n = 1 + Pick(3);
    for (int i = 1; i <= n; ++i) {
        const std::string a = kAggregates[Pick(5)];
        // SUM is given integer columns alone. COUNT(*) also draws an integer column, which its
        // text does not use but which lets it pass the HAVING test below.
        const bool textual = a == "MIN" || a == "MAX" || a == "COUNT";
        const TColumnDef& value = AnyColumn(valueSource, textual ? std::nullopt : std::optional<bool>(false));
        const std::string expr = a == "COUNT(*)" ? a : a + "(" + valueSource.alias + "." + value.name + ")";
        list += ", " + expr + " AS c" + std::to_string(i);
        order.push_back("c" + std::to_string(i));
        // At most one aggregate gets a HAVING, and it must have an integer column, as the limit is
        // a number. Sums are held against 300 and the others against 2.
        if (having.empty() && !value.isText && Chance(30))
            having = " HAVING " + expr + (Chance(50) ? " > " : " <= ") + std::to_string(a == "SUM" ? 300 : 2);
    }
    // A HAVING sub-query reads a grouping column only: the table below evaluates it.
    if (!outer && Chance(25)) {
        // Uses the first grouping column, which is in the GROUP BY whether or not a second was
        // added. SubQuery reads the depth, so it is opened just for this call.
        FSubQueryDepth = 1;
        having += (having.empty() ? " HAVING " : " AND ") + SubQuery(keySource, key);
        FSubQueryDepth = 0;
    }
    std::string where = src.size() == 1 ? ConditionWithSubQueries(src, 1) : Condition(src, 1);
    if (src.size() > 1 && !outer && Chance(25)) {
        FSubQueryDepth = 1;
        where += " AND " + SubQuery(keySource, AnyColumn(keySource));
        FSubQueryDepth = 0;
    }
    const std::string rest = from + " WHERE " + where + " GROUP BY " + keys + having;
    return Finish(list, rest, Chance(50) ? order : std::vector<std::string>{}, Chance(40));
}

TStatement TDiffGenerator::SetOperation() {
    const TTableData& records = FTables[1];
    const TTableData& tracks = FTables[2];
    const TSource r{"x", &records}, t{"x", &tracks};
    const bool text = Chance(50);
    // Both branches give the same kind of value: names, or keys whose ranges overlap from 1 to 14,
    // so that EXCEPT and INTERSECT have common values to work on.
    const std::string left = text ? "Title" : "ArtistId";
    const std::string right = text ? "Song" : "RecordId";
    static const char* const kOps[] = {" UNION ", " UNION ALL ", " EXCEPT ", " INTERSECT "};
    const std::string op = kOps[Pick(4)];
    std::string sql = "SELECT x." + left + " FROM records x WHERE " + ConditionWithSubQueries({r}, 1) + op +
                      "SELECT x." + right + " FROM tracks x WHERE " + ConditionWithSubQueries({t}, 1);
    // A third branch repeats the operator: both engines group equal operators from the left
    // (SQLite gives INTERSECT no higher rank than UNION, so operators are never mixed).
    if (Chance(30))
        sql += op + "SELECT x." + left + " FROM records x WHERE " + Condition({r}, 1);
    // One text serves both engines. It has no ORDER BY and is marked as unordered.
    return {sql, sql, false, {}, false};
}

std::vector<const TColumnDef*> TDiffGenerator::ShuffledColumns(const TTableData& Table) {
    // The pointers lead into the table's own column list and stay valid as long as that list is
    // not changed.
    std::vector<const TColumnDef*> columns;
    for (const TColumnDef& c : Table.columns)
        columns.push_back(&c);
    std::shuffle(columns.begin(), columns.end(), FRandom);
    return columns;
}

std::string TDiffGenerator::NewValue(const TSource& Target, const TColumnDef& Column) {
    // Any column may be given NULL, also one not marked nullable; this is why Changes raises
    // FNullsAnywhere.
    if (Chance(10))
        return "NULL";
    if (!Column.isText && Chance(20))
        return Literal(Target, Column) + " + " + std::to_string(Pick(10));
    return Literal(Target, Column);
}

// One row of literals, into every column in table order or into some columns in any order
// (the others stay NULL in both engines).
TStatement TDiffGenerator::Insert(const TTableData& Target) {
    const TSource target{Target.name, &Target};
    std::vector<const TColumnDef*> columns = ShuffledColumns(Target);
    const bool named = Chance(70);
    // A named list is cut to one column at least. Without names the values must stand in table
    // order, and sorting restores it, since the pointers all lead into one vector.
    if (named)
        columns.resize(size_t(1 + Pick(int(columns.size()))));
    else
        std::sort(columns.begin(), columns.end());
    std::string names, values;
    for (const TColumnDef* c : columns) {
        names += (names.empty() ? "" : ", ") + c->name;
        values += (values.empty() ? "" : ", ") + NewValue(target, *c);
    }
    const std::string sql =
        "INSERT INTO " + Target.name + (named ? " (" + names + ")" : "") + " VALUES (" + values + ")";
    return {sql, sql, false, Target.name, false};
}

// The rows of a query over any table (the target itself included), each selected column of
// the same kind as the column it fills. Unsorted and so without a window: see the engine
// faults in DiffGenerator.h.
TStatement TDiffGenerator::InsertSelect(const TTableData& Target) {
    const TTableData& source = FTables[size_t(Pick(int(FTables.size())))];
    const std::vector<TSource> src{{"x", &source}};
    std::vector<const TColumnDef*> columns = ShuffledColumns(Target);
    // The list is shuffled before the cut, so any subset in any order can come up, with at least
    // one column.
    columns.resize(size_t(1 + Pick(int(columns.size()))));
    std::string names, list;
    for (size_t i = 0; i < columns.size(); ++i) {
        const TColumnDef& from = Partner(source, *columns[i]);
        std::string expr = "x." + from.name;
        // The shift of 100 to 199 brings in numbers beyond the copied ones: an id of 5 arrives as
        // 105 to 204.
        if (!from.isText && Chance(20))
            expr += " + " + std::to_string(100 + Pick(100));
        names += (i ? ", " : "") + columns[i]->name;
        list += (i ? ", " : "") + expr + " AS c" + std::to_string(i);
    }
    const std::string sql = "INSERT INTO " + Target.name + " (" + names + ") SELECT " +
                            (Chance(20) ? "DISTINCT " : "") + list + " FROM " + source.name + " x WHERE " +
                            ConditionWithSubQueries(src, 1);
    return {sql, sql, false, Target.name, false};
}

TStatement TDiffGenerator::Update(const TTableData& Target) {
    const TSource target{Target.name, &Target};
    std::vector<const TColumnDef*> columns = ShuffledColumns(Target);
    // Sets one to three columns, all different, since they come from a shuffled list without
    // repeats.
    columns.resize(size_t(1 + Pick(std::min(3, int(columns.size())))));
    std::vector<std::string> assigned;
    std::string set;
    for (const TColumnDef* c : columns) {
        std::string value = NewValue(target, *c);
        if (Chance(40)) {
            // Another column of the same type, one no earlier item of this statement sets.
            const TColumnDef& other = AnyColumn(target, c->isText);
            // The column being set is not in the list yet, so "Price = Price + 3" can come up. If
            // the other column is already taken, the literal drawn above stays.
            if (std::find(assigned.begin(), assigned.end(), other.name) == assigned.end())
                value = other.name + (!c->isText && Chance(50) ? " + " + std::to_string(1 + Pick(9)) : "");
        }
        set += (set.empty() ? "" : ", ") + c->name + " = " + value;
        assigned.push_back(c->name);
    }
    // Set only while the WHERE is built, so that sub-queries there leave the target out. It must
    // be null again afterwards, or later queries would avoid the table too.
    FChanging = &Target;
    const std::string where = Chance(10) ? "" : " WHERE " + ConditionWithSubQueries({target}, 2);
    FChanging = nullptr;
    const std::string sql = "UPDATE " + Target.name + " SET " + set + where;
    return {sql, sql, false, Target.name, true};
}

TStatement TDiffGenerator::Delete(const TTableData& Target) {
    // The same protection as in Update: the rows to delete must not depend on a sub-query over the
    // table that is losing them.
    FChanging = &Target;
    const std::string where = Chance(10) ? "" : " WHERE " + ConditionWithSubQueries({{Target.name, &Target}}, 2);
    FChanging = nullptr;
    const std::string sql = "DELETE FROM " + Target.name + where;
    return {sql, sql, false, Target.name, true};
}

std::vector<TStatement> TDiffGenerator::Changes() {
    const TTableData& target = FTables[size_t(Pick(int(FTables.size())))];
    std::vector<TStatement> group;
    // Covers the whole group, because an earlier statement may have written NULLs that a later
    // condition meets. The flag falls again at the end, so queries go back to the columns' own
    // nullable marks.
    FNullsAnywhere = true;
    const int n = 1 + Pick(3);
    for (int i = 0; i < n; ++i) {
        switch (Pick(4)) {
        case 0:
            group.push_back(Insert(target));
            break;
        case 1:
            group.push_back(InsertSelect(target));
            break;
        case 2:
            group.push_back(Update(target));
            break;
        default:
            group.push_back(Delete(target));
        }
    }
    FNullsAnywhere = false;
    return group;
}

std::vector<TStatement> TDiffGenerator::Next() {
    // Of twelve equal draws three give a plain query, three a join, two a grouping, two a set
    // operation and two a group of changes. A query comes back as a list of one, changes as one to
    // three statements on the same table, to be run in order.
    switch (Pick(12)) {
    case 0:
    case 1:
    case 2:
        return {Plain()};
    case 3:
    case 4:
    case 5:
        return {Joined()};
    case 6:
    case 7:
        return {Grouped()};
    case 8:
    case 9:
        return {SetOperation()};
    default:
        return Changes();
    }
}

} // namespace zam::diff
