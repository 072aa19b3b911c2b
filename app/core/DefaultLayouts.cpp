/*
 * Holds the starting list layouts as one constant table and writes them as rows through a table
 * component bound to a named database. The writer turns each column's position into a pair of
 * numbered field names, so the order of the columns in the table is what gets stored.
 */
#include "app/core/DefaultLayouts.h"

#include "app/core/Schema.h"
#include "engine/api/EasyTable.h"
#include "platform/db/Field.h"

namespace zam::app {

// The list is built on the first call and lives until the program ends, so callers may keep the
// reference.
const std::vector<TLayoutDesign>& DefaultLayouts() {
    // The list orders by the columns up to the third from the end and by the last one, so the
    // columns are placed to give a useful order.
    static const std::vector<TLayoutDesign> layouts = {
        {"Artist > Title",
         true,
         {{"artist", true}, {"title", true}, {"label", false}, {"cat", false}, {"released", false}}},
        {"Artist", false, {{"artist", true}, {"title", false}, {"label", false}, {"cat", false}, {"released", false}}},
        {"Label", false, {{"label", true}, {"cat", false}, {"artist", false}, {"title", false}, {"released", false}}},
        {"Genre > Artist",
         false,
         {{"genre", true}, {"artist", true}, {"title", false}, {"label", false}, {"released", false}}},
        {"Year",
         false,
         {{"released", true}, {"artist", false}, {"title", false}, {"label", false}, {"country", false}}},
        {"Country > Label",
         false,
         {{"country", true}, {"label", true}, {"artist", false}, {"title", false}, {"cat", false}}},
        {"Title", false, {{"title", false}, {"artist", false}, {"label", false}, {"released", false}}},
    };
    return layouts;
}

// Rows are only added, none removed or looked for first: a second call on the same database would
// store every layout twice.
void WriteDefaultLayouts(const std::string& DatabaseName) {
    TEasyTable table;
    table.SetDatabaseName(DatabaseName);
    table.SetTableName(GroupOrderTableDesign().Name);
    table.Open();
    for (const TLayoutDesign& layout : DefaultLayouts()) {
        table.Append();
        table.FieldByName("description")->SetAsString(layout.Description);
        table.FieldByName("active")->SetAsInteger(layout.Active ? 1 : 0);
        // The bound keeps the loop from asking for a numbered field beyond kLayoutColumns. A
        // shorter layout leaves its last fields unset: "Title" has four columns, so nothing is
        // assigned to Field5 or Field5node.
        for (size_t k = 0; k < layout.Columns.size() && k < size_t(kLayoutColumns); ++k) {
            const std::string number = std::to_string(k + 1);
            table.FieldByName("Field" + number)->SetAsString(layout.Columns[k].Field);
            table.FieldByName("Field" + number + "node")->SetAsString(layout.Columns[k].Group ? "1" : "0");
        }
        table.Post();
    }
    table.Close();
}

} // namespace zam::app
