// What an expression needs of the relational operators it is bound to: the columns of an
// operator's current row, found by name, read by number. These are the column operations
// of TEasyAO, the operator base class; a dataset's own SQL filter binds its expression to
// the dataset's fields through a light TEasyAO of its own (SQLFilter.h).
#pragma once

#include "engine/sql/RelationalAlgebra.h"
