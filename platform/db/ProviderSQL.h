// What a data provider reads from the SQL text of a query: the one table a SELECT reads
// from, the order its ORDER BY asks for, and the index definitions having given options.
#pragma once

#include "platform/db/Defs.h"

#include <memory>
#include <string>
#include <string_view>

namespace zam {

class TDataSet;

// The table a SELECT reads when it reads exactly one (an alias may follow it); "" for any
// other statement, a sub-query in FROM, or several tables (a "," or a join after the
// first). A name in double quotes or brackets comes without them.
std::string GetTableNameFromSQL(std::string_view SQL);

// The ORDER BY of a SELECT as an index definition: its fields in order (a column number
// names DataSet's field at that 1-based position, a qualified name its last part), the
// DESC ones also in DescFields. nullptr without ORDER BY or for a column number DataSet
// does not have.
std::unique_ptr<TIndexDef> GetIndexForOrderBy(std::string_view SQL, const TDataSet& DataSet);

// The definitions of Defs having any option of IndexTypes, in order; all for 0.
TIndexDefs SelectIndexDefs(const TIndexDefs& Defs, TIndexOptions IndexTypes);

} // namespace zam
