// The data link through which a detail dataset watches its master dataset.
#pragma once

#include "platform/db/DataLinks.h"

#include <functional>
#include <string>
#include <vector>

namespace zam {

class TDataSet;
class TField;

// The link through which a detail dataset follows its master. It keeps the master's
// field objects named in FieldNames (separated by ";") while it is active and tells its
// owner when their values may have changed (OnMasterChange) or when it stopped being
// usable (OnMasterDisable).
class TEasyMasterDataLink : public TDetailDataLink {
public:
    explicit TEasyMasterDataLink(TDataSet& DataSet) : FDataSet(DataSet) {}

    const std::string& FieldNames() const { return FFieldNames; }
    // New names take effect at once, as if the link had become active again.
    void SetFieldNames(const std::string& Value);
    const std::vector<TField*>& Fields() const { return FFields; }
    TDataSet* GetDetailDataSet() override { return &FDataSet; }

    std::function<void()> OnMasterChange;
    std::function<void()> OnMasterDisable;

protected:
    // Looks the fields up again (a name the master lacks leaves none and raises).
    void LinkActiveChanged() override;
    void LinkLayoutChanged() override { LinkActiveChanged(); }
    // A move of the master (Field nullptr) or a change of one of the link's fields,
    // except while the master edits a key.
    void LinkRecordChanged(TField* Field) override;
    // Pending detail edits are posted or cancelled before the master moves.
    void LinkCheckBrowseMode() override;

private:
    bool DetailActive() const;

    TDataSet& FDataSet;
    std::string FFieldNames;
    std::vector<TField*> FFields;
};

} // namespace zam
