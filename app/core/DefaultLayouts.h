// The list layouts a new settings database and the sample collection start with: rows of
// table "grouporder", exactly one of them active.
#pragma once

#include <string>
#include <vector>

namespace zam::app {

struct TLayoutColumnDesign {
    std::string Field;  // a field of "records"
    bool Group = false; // a grouping column (its Field<n>node is "1")
};

struct TLayoutDesign {
    std::string Description;
    bool Active = false;
    std::vector<TLayoutColumnDesign> Columns;
};

const std::vector<TLayoutDesign>& DefaultLayouts();

// Appends the default layouts to table "grouporder" of the database component named
// DatabaseName.
void WriteDefaultLayouts(const std::string& DatabaseName);

} // namespace zam::app
