// A dataset as the detail of a master dataset: the link's handlers, the master
// condition on the current index's key fields, and the master's values copied into a
// new detail record.
#include "engine/dataset/EasyDatasetInternals.h"

#include "engine/dataset/Session.h"
#include "engine/storage/base/EngineHelpers.h"
#include "platform/ScopeExit.h"

namespace zam {

namespace {

// The type a key part counts as when the index marks it with a negative field number, which stands
// for the record id.
constexpr TFieldType kRecordIdType = ftAutoInc;

} // namespace

// The handlers keep a plain pointer to this dataset, so the link must not outlive it. The caller
// owns the link.
std::unique_ptr<TEasyMasterDataLink> TEasyDataset::MakeMasterLink() {
    auto link = std::make_unique<TEasyMasterDataLink>(*this);
    link->OnMasterChange = [this] { MasterChanged(); };
    link->OnMasterDisable = [this] { MasterDisabled(); };
    return link;
}

void TEasyDataset::SetMasterSource(TDataSource* Value) {
    // Refuses a source that already depends on this dataset, which would make the two follow each
    // other in a circle. A null source passes and removes the link.
    if (Value && IsLinkedTo(Value))
        throw Exception("TEasyDataSet.SetDataSource - Invalid DataSource");
    FMasterLink->SetDataSource(Value);
}

const std::string& TEasyDataset::MasterCondition() const {
    // Lives for the whole run, so the returned reference stays valid when there is no parser.
    static const std::string none;
    return MasterDetailParser ? MasterDetailParser->ParsedStr() : none;
}

bool TEasyDataset::IsMasterDetailUsable() const {
    const std::vector<TField*>& masters = FMasterLink->Fields();
    if (!FMasterLink->Active() || masters.empty() || !isTableOpened)
        return false;
    const IndexHeaderType& index = DMHandle->indexHeaderList[size_t(currentIndex)];
    // The master fields pair off with the leading fields of the index: an index on two fields can
    // serve one or two master fields, but not three.
    if (index.indexCount < int32_t(masters.size()) || index.indexFields.size() < masters.size())
        return false;
    for (size_t i = 0; i < masters.size(); ++i) {
        const int32_t f = index.indexFields[i];
        if (f >= FieldCountOfTable())
            return false;
        const TFieldType key = f < 0 ? kRecordIdType : DMHandle->fieldHeaderList[size_t(f)].fieldType;
        const TFieldType master = masters[i]->DataType();
        // The types need not be equal as long as both are numeric or neither is: an integer master
        // can drive a float key, but not a string key.
        if (master != key && IsNumericFieldType(master) != IsNumericFieldType(key))
            return false;
    }
    return true;
}

// Writes the master's present values as a condition on the index fields, as text, and has the
// parser prepare it. The parser is made on first need and kept until the key buffers are freed.
void TEasyDataset::BuildMasterCondition(const std::vector<TField*>& MasterFields) {
    TSessionLock lock(DBSession());
    if (!isTableOpened || IndexFieldCount() == 0)
        return; // an open builds the condition when it makes the view
    const IndexHeaderType& index = DMHandle->indexHeaderList[size_t(currentIndex)];
    std::vector<TMasterTerm> terms;
    for (int32_t i = 0; i < int32_t(MasterFields.size()); ++i) {
        GetIndexField(i); // raises for a key part the index does not have
        const int32_t f = index.indexFields[size_t(i)];
        TMasterTerm& term = terms.emplace_back();
        term.KeyFieldName = f < 0 ? DMHandle->tableHeader.sequenceName.str() : DMHandle->fieldHeaderList[size_t(f)].name.str();
        term.KeyFieldType = f < 0 ? kRecordIdType : DMHandle->fieldHeaderList[size_t(f)].fieldType;
        const TField& master = *MasterFields[size_t(i)];
        // Null is carried apart from the text, because a null and an empty string would otherwise
        // look the same.
        term.MasterIsNull = master.IsNull();
        term.MasterText = term.MasterIsNull ? std::string() : master.AsString();
    }
    if (!MasterDetailParser)
        MasterDetailParser = std::make_unique<TMasterDetailParser>(*search_);
    MasterDetailParser->PreParse(MasterConditionText(terms));
}

void TEasyDataset::AddMasterRestriction(TViewRestrictions& r) {
    if (!IsMasterDetailUsable())
        return;
    // Done each time the restrictions are gathered, so the condition holds the values of the
    // record the master is on now.
    BuildMasterCondition(FMasterLink->Fields());
    if (!MasterDetailParser || MasterDetailParser->OperationCount() == 0)
        return;
    // The dataset goes on owning the parser; the restrictions just point at it, so they must not
    // be used after it is reset.
    r.master = MasterDetailParser.get();
    r.masterLinked = true;
    // The final false leaves the bound inclusive: records equal to the master's values belong to
    // the detail.
    r.masterKey = TRangeBound{MasterDetailParser->Key(Layout()), MasterDetailParser->KeyFieldCount(), false};
}

void TEasyDataset::MasterChanged() {
    TSessionLock lock(DBSession());
    if (!Active())
        return;
    ZAM_ASSERT(!FFollowingMaster); // the refresh moved the master again: the link loops
    FFollowingMaster = true;
    // Cleared on the early return and on an exception too; otherwise the next move of the master
    // would trip the assertion.
    TScopeExit followed([this] { FFollowingMaster = false; });
    DoBeforeScroll();
    if (!isTableOpened)
        return;
    ReloadActiveBuffer();
    Refresh(); // the view is made again, with the condition for the master's new values
    DoAfterScroll();
}

void TEasyDataset::MasterDisabled() {
    TSessionLock lock(DBSession());
    if (!isTableOpened)
        return;
    // IsMasterDetailUsable refuses an inactive link, so a view made while the link is off carries
    // no master condition.
    CreateVisibleRecordsList();
    if (Active()) {
        ReloadActiveBuffer();
        Refresh();
    }
}

void TEasyDataset::RefreshMasterCondition() {
    TSessionLock lock(DBSession());
    if (!FMasterLink->Active() || FMasterLink->Fields().empty())
        return;
    if (Active())
        DoBeforeScroll();
    // The master goes first, so that its fields hold fresh values when the detail's view is made
    // from them below.
    if (TDataSet* master = FMasterLink->DataSet())
        master->Refresh();
    CreateVisibleRecordsList();
    if (Active()) {
        ReloadActiveBuffer();
        Refresh();
        DoAfterScroll();
    }
}

void TEasyDataset::CopyMasterFieldsOnNewRecord() {
    if (!IsMasterDetailUsable())
        return;
    const std::vector<TField*>& masters = FMasterLink->Fields();
    const IndexHeaderType& index = DMHandle->indexHeaderList[size_t(currentIndex)];
    for (size_t i = 0; i < masters.size(); ++i) {
        // IsMasterDetailUsable has made sure that the index has a field for each master field, so
        // the access stays within the list.
        if (index.indexFields[i] < 0)
            continue; // a new record's id is its own
        if (TField* detail = GetIndexField(int32_t(i)))
            detail->SetValue(masters[i]->Value());
    }
}

void TEasyDataset::DoOnNewRecord() {
    // Comes before the inherited step, so an OnNewRecord handler finds the master's values in
    // place and may replace them.
    CopyMasterFieldsOnNewRecord();
    TDataSet::DoOnNewRecord();
}

} // namespace zam
