// A table of the data module used by one piece of work: open and unfiltered while it is used,
// then unfiltered and closed again when it was closed before (also when an error ends the work).
#pragma once

#include "engine/api/EasyTable.h"

#include <string>

namespace zam::app {

class TTableUse {
public:
    explicit TTableUse(TEasyTable& Table) : FTable(Table), FWasOpen(Table.Active()) {
        if (FTable.Filtered())
            FTable.SetFiltered(false);
        if (!FWasOpen)
            FTable.Open();
    }
    ~TTableUse() {
        try {
            if (FTable.Filtered())
                FTable.SetFiltered(false);
            if (!FWasOpen && FTable.Active())
                FTable.Close();
        } catch (...) {
            // A close that fails here cannot be reported; the table stays open.
        }
    }
    TTableUse(const TTableUse&) = delete;
    TTableUse& operator=(const TTableUse&) = delete;

    // Shows only the rows of one record (field "id").
    void FilterTo(int RecordId) {
        FTable.SetFilter("id = " + std::to_string(RecordId));
        FTable.SetFiltered(true);
    }

private:
    TEasyTable& FTable;
    bool FWasOpen;
};

} // namespace zam::app
