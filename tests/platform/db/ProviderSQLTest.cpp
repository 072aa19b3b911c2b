// What a provider reads from a query's SQL text: its one table, its ORDER BY as an index
// definition, and index definitions selected by their options.
#include "platform/db/ProviderSQL.h"

#include "tests/support/MemoryDataSet.h"

#include <gtest/gtest.h>

#include <string>

using namespace zam;
using zam::test::TMemoryDataSet;

TEST(ProviderSQL, TheTableOfASelectFromOneTable) {
    // An empty table name means the text gives no single table: a comma or a join, a subquery in
    // FROM, a statement other than SELECT, or no FROM at all. Otherwise the name comes back as the
    // SQL spells it, without quotes, brackets or alias. A FROM inside a nested select, a comment
    // or a literal does not count.
    const struct {
        const char* sql;
        const char* table;
    } cases[] = {
        {"select * from Records", "Records"},
        {"SELECT Title, Artist FROM records WHERE Year > 1970 ORDER BY Title", "records"},
        {"select r.Title from Records r where r.Id = :id", "Records"},
        {"select * from Records as r", "Records"},
        {"select * from \"Old Records\"", "Old Records"},
        {"select * from [Old Records] order by 1", "Old Records"},
        {"select (select max(Id) from Tracks) from Records", "Records"},
        {"-- from Tracks\nselect * /* from Labels */ from Records", "Records"},
        {"select 'from Tracks' from Records", "Records"},
        {"select * from Records, Tracks", ""},
        {"select * from Records r join Tracks t on t.Rec = r.Id", ""},
        {"select * from Records left outer join Tracks on Tracks.Rec = Records.Id", ""},
        {"select * from (select * from Records)", ""},
        {"update Records set Year = 1970", ""},
        {"delete from Records", ""},
        {"select 1", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetTableNameFromSQL(c.sql), c.table) << c.sql;
}

TEST(ProviderSQL, TheOrderByAsAnIndexDefinition) {
    // The column order gives meaning to ORDER BY numbers: 3 is YEAR and 2 is TITLE, while 0 and 4
    // lie outside the three columns and yield no definition.
    TMemoryDataSet ds({{"ID", ftAutoInc}, {"TITLE", ftString, 20}, {"YEAR", ftInteger}});
    ds.Open();
    // Names written in the SQL keep their spelling, less a prefix such as r., and need not exist:
    // Sort Name is no column of this dataset. An ORDER BY inside a subquery is passed over.
    const struct {
        const char* sql;
        const char* fields; // nullptr: no definition
        const char* descFields;
    } cases[] = {
        {"select * from Records order by Title", "Title", ""},
        {"select * from Records ORDER BY Year desc, r.Title asc", "Year;Title", "Year"},
        {"select * from Records order by 3 desc, 2", "YEAR;TITLE", "YEAR"},
        {"select * from Records order by [Sort Name] DESC", "Sort Name", "Sort Name"},
        {"select * from Records where Id in (select Id from T order by X) order by Title", "Title", ""},
        {"select * from Records", nullptr, nullptr},
        {"select * from Records order by 4", nullptr, nullptr},
        {"select * from Records order by 0", nullptr, nullptr},
        {"select * from Records order", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        const std::unique_ptr<TIndexDef> def = GetIndexForOrderBy(c.sql, ds);
        if (!c.fields) {
            EXPECT_EQ(def, nullptr) << c.sql;
            continue;
        }
        ASSERT_NE(def, nullptr) << c.sql;
        EXPECT_EQ(def->Fields, c.fields) << c.sql;
        EXPECT_EQ(def->DescFields, c.descFields) << c.sql;
        // Direction is carried by DescFields alone; the options stay 0 even when a field is
        // descending.
        EXPECT_EQ(def->Options, 0) << c.sql;
    }
}

TEST(ProviderSQL, IndexDefinitionsSelectedByTheirOptions) {
    TIndexDefs defs;
    defs.Add("", "ID", ixPrimary | ixUnique);
    defs.Add("ByTitle", "TITLE", ixCaseInsensitive, "", "TITLE");
    defs.Add("ByCode", "CODE", ixUnique | ixDescending);
    // The brackets make the unnamed primary index visible as <>, so it can be told from an empty
    // selection.
    const auto names = [](const TIndexDefs& d) {
        std::string all;
        for (int32_t i = 0; i < d.Count(); ++i)
            all += "<" + d[i].Name + ">";
        return all;
    };
    // Options of 0 select everything. Otherwise one shared bit is enough: ixPrimary with
    // ixCaseInsensitive finds the first two definitions, though neither has both.
    EXPECT_EQ(names(SelectIndexDefs(defs, 0)), "<><ByTitle><ByCode>");
    EXPECT_EQ(names(SelectIndexDefs(defs, ixUnique)), "<><ByCode>");
    EXPECT_EQ(names(SelectIndexDefs(defs, ixPrimary | ixCaseInsensitive)), "<><ByTitle>");
    EXPECT_EQ(names(SelectIndexDefs(defs, ixExpression)), "");
    const TIndexDefs unique = SelectIndexDefs(defs, ixUnique);
    EXPECT_EQ(unique[1].Options, ixUnique | ixDescending) << "copied whole";
    EXPECT_EQ(unique[1].Fields, "CODE");
    // ByTitle is second in the source list but first in the selection, so a position in one does
    // not hold in the other.
    EXPECT_EQ(SelectIndexDefs(defs, ixCaseInsensitive)[0].CaseInsFields, "TITLE");
}
