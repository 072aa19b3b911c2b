// Locate and Lookup: the key fields and values become search conditions; the most
// selective condition (through an index where one fits) gives the candidates, the others
// test them, and of those the view's first is the answer. The view decides: a record it
// does not show (a filter, a range, a master, a TOP or first-row window, DISTINCT) is
// never found.
#include "engine/dataset/EasyDatasetInternals.h"

#include "engine/dataset/EngineUnit.h"
#include "engine/dataset/Session.h"
#include "platform/ScopeExit.h"
#include "platform/db/DateTime.h"

#include <algorithm>

namespace zam {

namespace {

// Candidates up to this many are ordered by their view positions; more are flagged and
// the view is walked once.
constexpr size_t kFewCandidates = 9;

// The variant types whose value can be taken as a double. Booleans and strings are left out and go
// through text in PrepareLocateValue.
bool IsNumberVariant(uint16_t type) {
    switch (type) {
    case varSmallint: case varInteger: case varSingle: case varDouble: case varCurrency: case varDate:
    case varShortInt: case varByte: case varWord: case varInt64:
        return true;
    default:
        return false;
    }
}

bool IsFloatOrDateField(TFieldType type) {
    return type == ftFloat || type == ftCurrency || type == ftDate || type == ftTime || type == ftDateTime;
}

} // namespace

bool TEasyDataset::Locate(std::string_view KeyFields, const TVariant& KeyValues, TLocateOptions Options) {
    TSessionLock lock(DBSession());
    CheckActive();
    if (GetRecordCount() == 0)
        return false;
    TFilterOptions fo;
    if (Options.Contains(loCaseInsensitive))
        fo.Include(foCaseInsensitive);
    // The option is turned round on the way: the search compares partially unless told not to,
    // whereas Locate does so just when loPartialKey is given.
    if (!Options.Contains(loPartialKey))
        fo.Include(foNoPartialCompare);
    const int32_t record = PrepareAndLocate(KeyFields, KeyValues, soEQ, fo);
    // PrepareAndLocate gives a record number, not a place in the view. PositionOf translates it,
    // and a negative result means that the view does not show the record.
    const int32_t position = record < 0 ? -1 : visibleRecords->PositionOf(record);
    if (position < 0)
        return false;
    // Reached after a hit, so a failed Locate raises no scroll events and leaves the cursor where
    // it was.
    DoBeforeScroll();
    tablePosition = position;
    Resync(TResyncModes{rmExact, rmCenter}); // in an edit the located record fills the edit buffer
    DoAfterScroll();
    return true;
}

TVariant TEasyDataset::Lookup(std::string_view KeyFields, const TVariant& KeyValues, std::string_view ResultFields) {
    TSessionLock lock(DBSession());
    CheckBrowseMode();
    const std::vector<TField*> results = GetFieldList(ResultFields);
    if (GetRecordCount() == 0)
        return TVariant::Null();
    // Lookup takes no options: it compares whole values and respects case.
    const int32_t record = PrepareAndLocate(KeyFields, KeyValues, soEQ, TFilterOptions{foNoPartialCompare});
    const int32_t position = record < 0 ? -1 : visibleRecords->PositionOf(record);
    if (position < 0)
        return TVariant::Null();
    // The fields read the found record from a buffer of its own; the cursor stays.
    std::vector<uint8_t> buffer(size_t(FRecordSize), 0);
    const int32_t savedPosition = tablePosition;
    const bool savedFilter = FDirectFilter;
    const TRecordBuffer savedBuffer = FTemporaryRecordBuffer;
    // Declared after the buffer and therefore run before the buffer is freed, so
    // FTemporaryRecordBuffer is not left pointing at released memory. The returned value is built
    // before this runs, while the fields still read the found record.
    TScopeExit restore([&] {
        tablePosition = savedPosition;
        FDirectFilter = savedFilter;
        FTemporaryRecordBuffer = savedBuffer;
        FreeBlobStreams();
    });
    // FillBuffer reads the record at tablePosition, so the position is moved for the moment
    // without any scroll event.
    tablePosition = position;
    FillBuffer(buffer.data());
    FDirectFilter = true;
    FTemporaryRecordBuffer = buffer.data();
    // One result field gives its plain value; several give an array in the order of ResultFields.
    if (results.size() == 1)
        return results[0]->Value();
    std::vector<TVariant> values;
    for (const TField* field : results)
        values.push_back(field->Value());
    return TVariant::Array(std::move(values));
}

// Turns the field list and the values into one search condition per field and runs them together.
// Returns a record number, or -1 when nothing matches or a value is null.
int32_t TEasyDataset::PrepareAndLocate(std::string_view KeyFields, const TVariant& KeyValues, TSearchOperator so,
                                       TFilterOptions fo) {
    TSessionLock lock(DBSession());
    std::vector<std::string> names;
    SplitFieldList(std::string(KeyFields), names);
    std::vector<TSearchOperation> operations(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        TSearchOperation& op = operations[i];
        op.FieldName = names[i];
        op.FieldNo = Table().InternalGetFieldNo(names[i], true);
        op.SearchOp = so;
        op.bPartialCompare = !fo.Contains(foNoPartialCompare);
    }
    bool null = false;
    // A value that is not an array serves for each of the fields: two fields with the value 5 both
    // have to equal 5. A null does not end the loop, so the remaining values are still prepared
    // and an unsupported type among them still raises.
    for (size_t i = 0; i < operations.size(); ++i)
        if (!PrepareLocateValue(operations[i], KeyValues.IsArray() ? KeyValues[int32_t(i)] : KeyValues))
            null = true;
    return null ? -1 : InternalLocate(operations, fo);
}

// Writes the value into the condition's ValueBuffer in the form the search compares. Returns false
// for null, which the caller treats as no match.
bool TEasyDataset::PrepareLocateValue(TSearchOperation& Operation, const TVariant& Value) {
    // Keeps the low twelve bits, which hold the base type, and drops the flag bits above them:
    // 0x4003 becomes 3.
    const uint16_t type = uint16_t(Value.VarType() & 0x0FFF);
    if (type == varNull)
        return false;
    // Numbers and date-times reach float and date-time fields as they are: through a
    // text they could come back a little different and miss the stored value.
    if (IsNumberVariant(type) && Operation.FieldNo >= 0 &&
        IsFloatOrDateField(Table().InternalGetFieldType(Operation.FieldNo))) {
        search_->PrepareNumberBuffer(Operation.FieldNo, Value.AsDouble(), Operation.ValueBuffer);
        return true;
    }
    std::string text;
    switch (type) {
    case varSmallint: case varInteger: case varByte: case varWord: case varShortInt: case varInt64:
        // An integer meant for a float or date field has already been dealt with above; this text
        // is for the other field types.
        text = std::to_string(Value.AsInt64());
        break;
    case varSingle: case varDouble: case varCurrency:
        text = Value.AsString();
        break;
    case varDate:
        // Written with the search's own settings, so that the text follows the same date format as
        // the search that receives it.
        text = DateTimeToStr(Value.AsDateTime(), search_->Settings());
        break;
    case varOleStr: case varString:
        text = Value.AsString();
        break;
    case varBoolean:
        text = Value.AsBoolean() ? "true" : "false";
        break;
    default:
        throw Exception("TEasyDataset.PrepareAndLocate - Unsupported variant type " + std::to_string(type));
    }
    search_->PrepareValueBuffer(Operation.FieldNo, Operation.SearchOp, text, Operation.ValueBuffer);
    return true;
}

// Needs prepared conditions. One condition without a fitting index is tested along the view;
// otherwise the driving condition collects records, the others thin them out and FirstInView picks
// the answer.
int32_t TEasyDataset::InternalLocate(const std::vector<TSearchOperation>& Operations, TFilterOptions fo) {
    TSessionLock lock(DBSession());
    RefreshIfTableChanged();
    if (Operations.empty() || visibleRecords->Count() == 0)
        return -1;
    const bool caseSensitive = !fo.Contains(foCaseInsensitive);
    // Without an index, collecting all the matches would gain nothing: walking the view can stop
    // at its first hit.
    if (Operations.size() == 1 && search_->FindIndexForFields(Operations[0].FieldName, "", caseSensitive) < 0)
        return FirstVisibleMatch(Operations[0], fo);
    const size_t drive = DrivingCondition(Operations, fo);
    std::vector<int32_t> found;
    int32_t count = 0;
    search_->GetMatchedRecordsArray(Operations[drive], fo, aagmrReturnArray, found, count);
    std::vector<int32_t> candidates;
    // The driving condition is left out of the test, as each record found has met it already.
    for (int32_t r : found)
        if (MatchesAll(Operations, fo, r, drive))
            candidates.push_back(r);
    return FirstInView(candidates);
}

size_t TEasyDataset::DrivingCondition(const std::vector<TSearchOperation>& Operations, TFilterOptions fo) {
    if (Operations.size() == 1)
        return 0;
    // A twentieth of the table counts as few: 50 of 1000 records. Below 20 records the division
    // gives 0, so just a condition without matches ends the search early.
    const int32_t few = DMHandle->tableHeader.recordCount / 20;
    size_t best = 0;
    int32_t bestCount = 0;
    std::vector<int32_t> found;
    for (size_t i = 0; i < Operations.size(); ++i) {
        int32_t count = 0;
        search_->GetMatchedRecordsArray(Operations[i], fo, aagmrReturnCountOnly, found, count);
        // Stops counting at the first condition that is selective enough. With 1000 records and
        // counts of 400 and 30, the second is taken and a third is not counted at all.
        if (count <= few)
            return i;
        // The first condition always sets the starting value, because bestCount begins at 0 and no
        // count could be lower. On a tie the earlier condition stays.
        if (i == 0 || count < bestCount) {
            best = i;
            bestCount = count;
        }
    }
    return best;
}

bool TEasyDataset::MatchesAll(const std::vector<TSearchOperation>& Operations, TFilterOptions fo,
                              int32_t PhysRecNo, size_t Except) {
    // Held across the whole loop, so the conditions all read the same record image.
    TRecordSlotPin record(Table().recordSlots_, PhysRecNo);
    for (size_t i = 0; i < Operations.size(); ++i)
        if (i != Except && !search_->IsRecordMatches(Operations[i], fo, record.Image()))
            return false;
    return true;
}

int32_t TEasyDataset::FirstVisibleMatch(const TSearchOperation& Operation, TFilterOptions fo) {
    const TVisibleRecords& view = *visibleRecords;
    for (int32_t k = 0; k < view.Count(); ++k) {
        const int32_t r = view.RecordAt(k);
        bool match;
        {
            // The pin ends with this block, before AcceptedAt fills a buffer of its own and may
            // run the application's filter handler.
            TRecordSlotPin record(Table().recordSlots_, r);
            match = search_->IsRecordMatches(Operation, fo, record.Image());
        }
        // The filter is asked last because it costs a record buffer and a handler call; most walks
        // reject a record on the comparison alone.
        if (match && AcceptedAt(k))
            return r;
    }
    return -1;
}

int32_t TEasyDataset::FirstInView(const std::vector<int32_t>& Candidates) {
    TVisibleRecords& view = *visibleRecords;
    // Candidates come in the order the search found them, not in view order. A few are looked up
    // one by one, and those the view lacks drop out.
    if (Candidates.size() <= kFewCandidates) {
        std::vector<std::pair<int32_t, int32_t>> shown; // position, record
        for (int32_t r : Candidates)
            if (const int32_t p = view.PositionOf(r); p >= 0)
                shown.emplace_back(p, r);
        // Pairs sort by position first: record 40 at position 7 and record 12 at position 3 make
        // record 12 the first to be tried.
        std::sort(shown.begin(), shown.end());
        for (const auto& [p, r] : shown)
            if (AcceptedAt(p))
                return r;
        return -1;
    }
    // One bit per record number. A single walk of the view then finds the first flagged record
    // without a position lookup for each candidate.
    TBitsArray flags(DMHandle->tableHeader.recordCount);
    for (int32_t r : Candidates)
        flags.SetBit(r, true);
    for (int32_t k = 0; k < view.Count(); ++k)
        if (flags.GetBit(view.RecordAt(k)) && AcceptedAt(k))
            return view.RecordAt(k);
    return -1;
}

bool TEasyDataset::IsFieldTypeSupported(TFieldType fType) {
    // The table of type names is read from entry 1 to SQLTypeNameCount inclusive; entry 0 is not
    // used. GetSupportedFieldTypes skips it in the same way.
    for (int i = 1; i <= SQLTypeNameCount; ++i)
        if (SQLTypeNames[i].fieldType == fType)
            return true;
    return false;
}

std::vector<TSQLTypeName> TEasyDataset::GetSupportedFieldTypes() {
    return std::vector<TSQLTypeName>(SQLTypeNames + 1, SQLTypeNames + 1 + SQLTypeNameCount);
}

bool TEasyDataset::AcceptedAt(int32_t Position) {
    // Without an active OnFilterRecord handler, being in the view is enough.
    if (!Filtered() || !OnFilterRecord)
        return true;
    std::vector<uint8_t> buffer(size_t(FRecordSize), 0);
    const int32_t saved = tablePosition;
    // The position is borrowed so that FillBuffer loads the tested record; it is put back even if
    // the handler throws.
    TScopeExit restore([&] { tablePosition = saved; });
    tablePosition = Position;
    FillBuffer(buffer.data());
    return Accepted(buffer.data());
}

} // namespace zam
