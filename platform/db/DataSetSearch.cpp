// Finding records: filters, Locate and Lookup over a silent walk.
#include "platform/db/DataSet.h"

#include "platform/AsciiText.h"
#include "platform/ScopeExit.h"

#include <utility>

namespace zam {

// ---- searches and filters ----

void TDataSet::SetFilter(const std::string& Value) {
    // Changing the text of a filter in force needs browse mode first; otherwise the text is just
    // stored.
    if (Active() && FFiltered)
        CheckBrowseMode();
    FFilterText = Value;
}

void TDataSet::SetFiltered(bool Value) {
    // A closed data set only remembers the flag, as there is no cursor to move yet.
    if (!Active()) {
        FFiltered = Value;
        return;
    }
    CheckBrowseMode();
    if (FFiltered == Value)
        return;
    FFiltered = Value;
    // Switching the filter changes which records are visible, so the cursor starts again at the
    // first one.
    First();
}

void TDataSet::SetFilterOptions(TFilterOptions Value) {
    if (Active() && FFiltered)
        CheckBrowseMode();
    FFilterOptions = Value;
}

bool TDataSet::FindFilteredRecord(bool, bool) { return false; }

// Returns the bookmark of the first record Match accepts, or an empty one. The cursor ends where
// it began either way; Locate moves it afterwards.
TBookmark TDataSet::ScanFor(const std::function<bool()>& Match) {
    CheckBrowseMode();
    if (IsEmpty())
        return {};
    DisableControls();
    // Declared before the restoring guard, so it runs after it: controls wake up only once buffers
    // and position are back.
    TScopeExit enable([&] { EnableControls(); });
    const TBookmark start = Bookmark();
    TBookmark found;
    // Walk with the hooks alone: no scroll events, no data events.
    const TRecordBuffer spare = FBuffers[size_t(FRecordCount)];
    // Puts the spare buffer in the active slot, so fields that Match reads see the record just
    // fetched, while the real active record waits untouched.
    std::swap(FBuffers[size_t(FActiveRecord)], FBuffers[size_t(FRecordCount)]);
    TScopeExit back([&] {
        std::swap(FBuffers[size_t(FActiveRecord)], FBuffers[size_t(FRecordCount)]);
        if (!start.empty())
            InternalGoToBookmark(start.data());
        CursorPosChanged();
    });
    CursorPosChanged(); // the fetches follow the hooks' position, not a buffer
    MoveBeforeFirst();
    // Any result but grOK ends the walk and leaves the bookmark empty.
    while (GetRecord(spare, gmNext, true) == grOK)
        if (Match()) {
            found.resize(size_t(FBookmarkSize));
            GetBookmarkData(spare, found.data());
            break;
        }
    return found;
}

void TDataSet::ForEachRecord(const std::function<void()>& Visit) {
    CheckActive();
    // A match that always answers false makes the scan run through to the last record.
    ScanFor([&] {
        Visit();
        return false;
    });
}

bool TDataSet::RecordMatches(const std::vector<TField*>& KeyFields, const TVariant& KeyValues,
                             TLocateOptions Options) const {
    for (size_t i = 0; i < KeyFields.size(); ++i) {
        // A single key field may come with a plain value; several fields need an array in the same
        // order.
        const TVariant& key = KeyFields.size() == 1 && !KeyValues.IsArray() ? KeyValues : KeyValues[int32_t(i)];
        const TField& field = *KeyFields[i];
        // Null matches only null; a null on one side alone rejects the record.
        if (key.IsClear() || field.IsNull()) {
            if (!(key.IsClear() && field.IsNull()))
                return false;
            continue;
        }
        if (field.DataType() == ftString || field.DataType() == ftWideString || field.DataType() == ftMemo ||
            field.DataType() == ftFixedChar) {
            std::string value = field.AsString();
            const std::string wanted = key.AsString();
            // A partial key cuts the field to the key's length: "Smithson" against "Smith"
            // compares as "Smith".
            if (Options.Contains(loPartialKey) && value.size() > wanted.size())
                value.resize(wanted.size());
            const bool same = Options.Contains(loCaseInsensitive) ? SameTextAscii(value, wanted) : value == wanted;
            if (!same)
                return false;
        } else if (!(field.Value() == key)) {
            return false;
        }
    }
    return true;
}

bool TDataSet::Locate(std::string_view KeyFields, const TVariant& KeyValues, TLocateOptions Options) {
    CheckActive();
    const std::vector<TField*> fields = GetFieldList(KeyFields);
    const TBookmark found = ScanFor([&] { return RecordMatches(fields, KeyValues, Options); });
    if (found.empty())
        return false;
    // Scroll events fire only for a hit; a failed search leaves the cursor and its events alone.
    DoBeforeScroll();
    InternalGoToBookmark(found.data());
    Resync({rmExact, rmCenter});
    DoAfterScroll();
    return true;
}

TVariant TDataSet::Lookup(std::string_view KeyFields, const TVariant& KeyValues, std::string_view ResultFields) {
    CheckActive();
    const std::vector<TField*> keys = GetFieldList(KeyFields);
    const std::vector<TField*> results = GetFieldList(ResultFields);
    TVariant result = TVariant::Null();
    ScanFor([&] {
        if (!RecordMatches(keys, KeyValues, {}))
            return false;
        // Values are taken inside the scan, while the match is still in the active slot; without a
        // match the result stays Null.
        result = ValuesOf(results);
        return true;
    });
    return result;
}

TVariant TDataSet::ValuesOf(const std::vector<TField*>& Fields) {
    // One field gives a plain value, any other count an array.
    if (Fields.size() == 1)
        return Fields[0]->Value();
    std::vector<TVariant> values;
    for (const TField* field : Fields)
        values.push_back(field->Value());
    return TVariant::Array(std::move(values));
}

} // namespace zam
