// The columns a SELECT shows and the columns SELECT ... INTO stores. A query shows the
// selected columns under their aliases or their names as written (a repeated name gets a
// suffix). A named table written by a join or a computed column holds what the operator
// materialised: every column some operator still needed (the join keys of both sides too),
// under the operator's own unique names, without the aliases of plain columns.
#include "tests/sql/CollectionQueries.h"

#include <gtest/gtest.h>

#include <string>

namespace zam {
namespace {

class ResultColumnNamesTest : public test::TCollectionQueries {
protected:
    // discs: Id, Title, Note; sides: DiscId, Side, Note. Both share the name Note.
    ResultColumnNamesTest() {
        CreateTable("discs", "Id", "Title", {{1, "Tago Mago", "first"}, {2, "Ege Bamyasi", "second"}});
        CreateTable("sides", "DiscId", "Side", {{1, "A", "one"}, {2, "B", "two"}});
    }

    struct TRow {
        int key;
        const char *text, *note;
    };
    static void CreateTable(const std::string& name, const std::string& key, const std::string& text,
                            std::initializer_list<TRow> rows) {
        TEasyTable t;
        t.SetDatabaseName("coll");
        t.SetTableName(name);
        t.FieldDefs().Add(key, ftInteger);
        t.FieldDefs().Add(text, ftString, 40);
        t.FieldDefs().Add("Note", ftString, 40);
        t.CreateTable();
        t.Open();
        for (const TRow& r : rows) {
            t.Append();
            t.FieldByName(key)->SetAsInteger(r.key);
            t.FieldByName(text)->SetAsString(r.text);
            t.FieldByName("Note")->SetAsString(r.note);
            t.Post();
        }
    }

    static std::string FieldNames(TDataSet& DataSet) {
        std::string names;
        for (int32_t i = 0; i < DataSet.FieldCount(); ++i)
            names += (i ? "," : "") + DataSet.Fields()[i]->FieldName();
        return names;
    }
};

TEST_F(ResultColumnNamesTest, QueryShowsTheSelectionIntoStoresTheMaterialisedColumns) {
    const struct {
        const char *columns, *from, *shown, *stored;
    } cases[] = {
        // One table: copied through the selection, aliases included.
        {"Title, Note", "FROM discs", "Title,Note", "Title,Note"},
        {"Title AS Name", "FROM discs", "Name", "Name"},
        // Joins: both key columns are stored, in the order of the join's inputs.
        {"d.Title, s.Side", "FROM discs d JOIN sides s ON d.Id = s.DiscId", "Title,Side", "Id,Title,DiscId,Side"},
        {"d.Title, s.Side", "FROM discs d, sides s WHERE d.Id = s.DiscId", "Title,Side", "Id,Title,DiscId,Side"},
        {"a.Title, b.Note", "FROM discs a JOIN discs b USING (Id)", "Title,Note", "Id,Title,Id_1,Note_1"},
        // A name both inputs have: the right one is renamed, selected or not.
        {"d.Note, s.Note", "FROM discs d JOIN sides s ON d.Id = s.DiscId", "Note,Note_1", "Id,Note,DiscId,Note_1"},
        {"s.Note", "FROM discs d JOIN sides s ON d.Id = s.DiscId", "Note", "Id,DiscId,Note_1"},
        // Aliases of plain columns name what the query shows only; a computed column keeps its alias.
        {"d.Title AS Name, s.Side AS Name", "FROM discs d JOIN sides s ON d.Id = s.DiscId", "Name,Name_1",
         "Id,Title,DiscId,Side"},
        {"d.Title, d.Id * 10 AS Ten", "FROM discs d JOIN sides s ON d.Id = s.DiscId", "Title,Ten",
         "Id,Title,DiscId,Ten"},
    };
    int copies = 0;
    for (const auto& c : cases) {
        const std::string select = std::string("SELECT ") + c.columns;
        SCOPED_TRACE(select + " " + c.from);
        TEasyQuery& shown = Query(select + " " + c.from);
        shown.Open();
        EXPECT_EQ(FieldNames(shown), c.shown);
        const std::string copy = "copy" + std::to_string(++copies);
        Query(select + " INTO " + copy + " " + c.from).ExecSQL();
        TEasyTable stored;
        stored.SetDatabaseName("coll");
        stored.SetTableName(copy);
        stored.Open();
        EXPECT_EQ(FieldNames(stored), c.stored);
        EXPECT_EQ(stored.RecordCount(), shown.RecordCount());
    }
}

} // namespace
} // namespace zam
