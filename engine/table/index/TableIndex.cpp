// Index definitions: adding, deleting, the automatic and temporary indexes.
#include "engine/table/index/TableIndex.h"

#include "engine/storage/base/ETblExcept.h"
#include "platform/AsciiText.h"
#include "engine/storage/base/EngineHelpers.h"
#include "engine/storage/base/NativeErrors.h"

#include <algorithm>

namespace zam {

namespace {

bool InList(const std::vector<std::string>& list, std::string_view name) {
    return std::any_of(list.begin(), list.end(), [&](const std::string& s) { return SameTextAscii(s, name); });
}

[[noreturn]] void AddError(const std::string& cause) {
    throw Exception("Error in TEasyDataManager.InternalAddIndex - " + cause);
}

std::unique_ptr<TIndexEntries> NewIndexArray() { return std::make_unique<TIndexEntries>(); }

} // namespace

// Blanks around a name are trimmed and empty parts dropped, so " Name ; ;City," gives "Name" and
// "City". Blanks inside a name stay. An empty or blank text gives an empty list.
std::vector<std::string> SplitIndexFieldList(std::string_view text) {
    std::vector<std::string> parts;
    size_t i = 0;
    while (i < text.size()) {
        size_t end = text.find_first_of(",;", i);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view part = text.substr(i, end - i);
        size_t first = part.find_first_not_of(" \t");
        if (first != std::string_view::npos) {
            size_t last = part.find_last_not_of(" \t");
            parts.emplace_back(part.substr(first, last - first + 1));
        }
        // Steps past the separator; after the last part, end is text.size(), so i passes the end
        // and the loop stops.
        i = end + 1;
    }
    return parts;
}

TIndexList::TIndexList(const TTableFileHeaders& headers, TRecordSlotSource& records, const TTickSource& ticks)
    : headers_(headers), records_(records), ticks_(ticks) {}

// Valid positions run from 0 to Count() - 1. The caller passes its own name so that the message
// tells which operation was refused.
void TIndexList::CheckIndexNo(int32_t n, const char* method) const {
    if (n < 0 || n >= Count())
        throw Exception(std::string("Error in TEasyDataManager.") + method + " - index doesn't exist, n = " +
                        std::to_string(n));
}

// ---- TIndexArrays ----

void TIndexArrays::clear() {
    arrays_.clear();
    waiting_.clear();
    waitingCount_ = 0;
    reach_ = nullptr;
}

// An array added this way already holds its entries, so it is never marked as waiting and the
// count of waiting arrays stays as it is.
void TIndexArrays::push_back(TEntriesPtr array) {
    arrays_.push_back(std::move(array));
    waiting_.push_back(false);
}

void TIndexArrays::erase(size_t i) {
    // Must come before the erasures: it reads the flag at position i to decide whether the waiting
    // count goes down by one.
    Forget(i);
    arrays_.erase(arrays_.begin() + std::ptrdiff_t(i));
    waiting_.erase(waiting_.begin() + std::ptrdiff_t(i));
}

// With a reach function every array starts out waiting and is handed to that function by position;
// with a null one the arrays count as complete.
void TIndexArrays::Assign(std::vector<TEntriesPtr> arrays, TReach reach) {
    arrays_ = std::move(arrays);
    // Both this line and the count below test reach, so they have to run before it is moved into
    // reach_.
    waiting_.assign(arrays_.size(), reach != nullptr);
    waitingCount_ = reach ? arrays_.size() : 0;
    reach_ = std::move(reach);
}

void TIndexArrays::Forget(size_t i) {
    if (Waiting(i)) {
        waiting_[i] = false;
        --waitingCount_;
    }
}

void TIndexArrays::ReachOne(size_t i) const {
    // Flag and count change before the call because the reader itself works on the array at this
    // position; were it still marked as waiting, that access could start the same read again.
    waiting_[i] = false;
    --waitingCount_;
    reach_(i);
}

// Works in two stages per array: Reach runs the reader, which may only attach a source, and
// ReadWaiting then fetches the entries that source still holds. Null arrays are passed over.
void TIndexArrays::ReachAll() const {
    for (size_t i = 0; i < arrays_.size(); ++i) {
        Reach(i);
        if (arrays_[i])
            arrays_[i]->ReadWaiting();
    }
}

// ---- TIndexList ----

std::vector<int32_t> TIndexList::EntryList(int32_t n) const {
    CheckIndexNo(n, "Entries");
    return indexes[size_t(n)]->ToVector();
}

void TIndexList::Clear() {
    mirrors_.clear();
    indexHeaderList.clear();
    indexes.clear();
    indexUpdated.clear();
    DefinitionsMoved();
    SyncCount();
}

namespace {

// Each record number of the table exactly once.
bool IsPermutation(const std::vector<int32_t>& v, int32_t recordCount) {
    // Equal length, every number in range and no repeats together mean that no record is missing,
    // so there is no separate search for gaps. This test also turns away a negative recordCount
    // before it is converted to an unsigned size below.
    if (int64_t(v.size()) != recordCount)
        return false;
    // One bit per record, rounded up to whole words: 65 records take (65 + 63) / 64 = 2 words.
    std::vector<uint64_t> seen((size_t(recordCount) + 63) / 64, 0);
    for (int32_t r : v) {
        if (r < 0 || r >= recordCount)
            return false;
        uint64_t& word = seen[size_t(r) / 64];
        // Record 70, for example, is bit 6 of word 1.
        const uint64_t bit = uint64_t(1) << (r % 64);
        if (word & bit)
            return false;
        word |= bit;
    }
    return true;
}

} // namespace

// Checks everything and fills local arrays before it touches a member, so a raised exception
// leaves the list as it was; LoadFromFile relies on this when it tries again with less. Without
// arrays the indexes come out empty and marked as not up to date, and the caller has to build or
// attach them.
void TIndexList::Load(std::vector<IndexHeaderType> definitions, std::vector<std::vector<int32_t>> arrays) {
    int32_t recordCount = records_.RecordCount();
    for (const IndexHeaderType& d : definitions)
        TIndexKeyCompare check(d, headers_); // raises for a field the table does not have
    // An empty outer vector means definitions only; otherwise there must be exactly one array per
    // definition, in the same order.
    bool withArrays = !arrays.empty();
    if (withArrays && arrays.size() != definitions.size())
        throw Exception("TIndexList.Load - " + std::to_string(arrays.size()) + " arrays for " +
                        std::to_string(definitions.size()) + " indexes");
    std::vector<std::unique_ptr<TIndexEntries>> newIndexes;
    for (size_t i = 0; i < definitions.size(); ++i) {
        auto a = NewIndexArray();
        if (withArrays) {
            const std::vector<int32_t>& v = arrays[i];
            if (!IsPermutation(v, recordCount))
                throw Exception("TIndexList.Load - the array of index \"" + definitions[i].indexName.str() +
                                "\" is not a permutation of the records");
            a->Assign(v);
        }
        newIndexes.push_back(std::move(a));
    }
    // Nothing from here on rejects the input: the new definitions, arrays and flags replace the
    // old ones together, keeping the same positions.
    mirrors_.clear();
    indexHeaderList = std::move(definitions);
    indexes.Assign(std::move(newIndexes));
    indexUpdated.assign(indexHeaderList.size(), withArrays);
    DefinitionsMoved();
    SyncCount();
}

// Falls back in steps: definitions with arrays, then definitions with all arrays rebuilt, then the
// automatic indexes created from the table's fields. Only the last step returns true, and there
// the other indexes the file defined are gone.
bool TIndexList::LoadFromFile(TIndexFileContents contents) {
    // Takes const references, so Load works on copies and contents stays whole for the next
    // attempt.
    auto tryLoad = [this](const std::vector<IndexHeaderType>& definitions,
                          const std::vector<std::vector<int32_t>>& arrays) {
        try {
            Load(definitions, arrays);
            return true;
        } catch (const Exception&) {
            return false;
        }
    };
    IndexFileHeaderType header = contents.header;
    bool anew = false;
    if (contents.definitionsUsable && contents.arraysUsable && tryLoad(contents.definitions, contents.arrays)) {
        // every array read and whole
    } else if (contents.definitionsUsable && tryLoad(contents.definitions, {})) {
        BuildAllIndexes();
    } else {
        Clear();
        // More than one automatic name in the file means that the fields had automatic indexes
        // too; otherwise only the record-id index is made again.
        CreateAutoIndexes(contents.automaticNameCount > 1);
        BuildAllIndexes();
        anew = true;
    }
    indexFileHeader.state = header.state;
    indexFileHeader.version = header.version;
    SyncCount();
    return anew;
}

// Loads the definitions at once but leaves the arrays in the file until they are needed. Without
// an array position, usable contents, records or a reader, the eager overload does the work
// instead.
bool TIndexList::LoadFromFile(TIndexFileContents contents, TIndexArrayReader reader) {
    const int32_t recordCount = records_.RecordCount();
    if (contents.arraysOffset < 0 || !contents.definitionsUsable || !contents.arraysUsable || recordCount <= 0 ||
        !reader)
        return LoadFromFile(std::move(contents));
    try {
        Load(contents.definitions, {});
    } catch (const Exception&) {
        // Load was given a copy of the definitions, so contents can still be moved on whole.
        return LoadFromFile(std::move(contents));
    }
    // Up to date as saved; each array is read when first reached.
    indexUpdated.assign(indexHeaderList.size(), true);
    std::vector<std::unique_ptr<TIndexEntries>> arrays;
    for (size_t i = 0; i < indexHeaderList.size(); ++i)
        arrays.push_back(NewIndexArray());
    // The closure keeps this and the record count at loading time, so the list must stay at its
    // address while arrays wait.
    indexes.Assign(std::move(arrays), [this, reader = std::move(reader), recordCount](size_t i) {
        ReadWaitingArray(i, reader, recordCount);
    });
    DefinitionsMoved(); // the arrays wait in the file again: a write reads them first
    indexFileHeader.state = contents.header.state;
    indexFileHeader.version = contents.header.version;
    SyncCount();
    return false;
}

// Runs when a waiting array is first reached. It does not read the entries itself but attaches a
// source that supplies them in ranges, with a rebuild from the records as the way out.
void TIndexList::ReadWaitingArray(size_t i, const TIndexArrayReader& reader, int32_t recordCount) {
    auto rebuild = [this, i] {
        // Cleared first, so the index does not count as up to date while its entries are being
        // made anew.
        indexUpdated[i] = false;
        BuildIndex(int32_t(i), 1);
    };
    // A saved array covers the records present at loading: if 10 were loaded and the table now has
    // 11, the array cannot be complete and is rebuilt.
    if (recordCount != records_.RecordCount()) {
        rebuild();
        return;
    }
    TIndexEntries::TSource source;
    // The source outlives this call, so it holds its own copy of the reader. An engine exception
    // while reading is turned into false, the same answer as a failed read.
    source.read = [reader, i](int32_t first, int32_t count, int32_t* out) {
        try {
            return reader(int32_t(i), first, count, out);
        } catch (const Exception&) {
            return false;
        }
    };
    source.damaged = [this, i, rebuild] {
        // The mirror goes first, since it may reflect entries that the rebuild replaces.
        MirrorOf(int32_t(i)).Invalidate();
        rebuild();
    };
    indexes[i]->AssignWaiting(recordCount, std::move(source));
}

// Ignores ASCII letter case and returns the first match, or -1 when there is none.
int32_t TIndexList::IndexOf(std::string_view IndexName) const {
    for (int32_t i = 0; i < Count(); ++i)
        if (SameTextAscii(indexHeaderList[size_t(i)].indexName.str(), IndexName))
            return i;
    return -1;
}

bool TIndexList::IsIndexExists(std::string_view IndexName) const { return IndexOf(IndexName) >= 0; }

// Returns the field's position, -1 for the record id or -2 for an unknown name. The record id's
// name is tested first, so it wins over a field of the same name.
int32_t TIndexList::FieldNoOf(std::string_view FieldName) const {
    if (SameTextAscii(headers_.tableHeader.sequenceName.str(), FieldName))
        return -1;
    const auto& fields = headers_.fieldHeaders;
    for (size_t i = 0; i < fields.size(); ++i)
        if (SameTextAscii(fields[i].name.str(), FieldName))
            return int32_t(i);
    return -2;
}

// Turns the field lists into one direction and one case setting per key field: Fields "A;B" with
// DescFields "b" gives "up", "down". The option bits ixDescending and ixCaseInsensitive apply to
// all fields, whatever the lists say. Names in DescFields or CaseInsFields that are not in Fields
// have no effect.
void TIndexList::AddIndex(const std::string& Name, const std::string& Fields, TIndexOptions Options,
                          const std::string& DescFields, const std::string& CaseInsFields) {
    std::vector<std::string> fieldNames = SplitIndexFieldList(Fields);
    std::vector<std::string> descNames = SplitIndexFieldList(DescFields);
    std::vector<std::string> caseNames = SplitIndexFieldList(CaseInsFields);
    std::vector<std::string> sortOrders;
    std::vector<std::string> caseIns;
    for (const std::string& f : fieldNames) {
        sortOrders.push_back((Options & ixDescending) || InList(descNames, f) ? "down" : "up");
        caseIns.push_back((Options & ixCaseInsensitive) || InList(caseNames, f) ? "yes" : "no");
        if (FieldNoOf(f) == -2)
            throw ETblException(kNativeIndexFieldNotFound, nullptr, {f});
    }
    // The name is cut to 255 characters here, so an overlong one is shortened rather than refused,
    // except under the short-name layout, whose limit of 20 is checked in the call.
    InternalAddIndex(Name.substr(0, 255), fieldNames, sortOrders, caseIns, Options,
                     (Options & ixCaseInsensitive) != 0, (Options & ixDescending) != 0);
}

void TIndexList::InternalAddIndex(const std::string& name, const std::vector<std::string>& fieldNames,
                                  const std::vector<std::string>& sortOrders, const std::vector<std::string>& caseIns,
                                  TIndexOptions indexOptions, bool ignoreCase, bool descending) {
    if (name.empty())
        AddError("name is empty.");
    size_t limit = TTableFileLayout(headers_.tableHeader.version).ShortNames() ? 20 : 255;
    if (name.size() > limit)
        AddError("name length > .253");
    if (fieldNames.empty())
        AddError("empty field name list");
    if (sortOrders.empty())
        AddError("empty sort orders list");
    if (IsIndexExists(name))
        AddError("index \"" + name + "\" already exists!");

    IndexHeaderType d;
    d.indexOptions = indexOptions;
    d.indexName.assign(name);
    d.indexCount = int32_t(fieldNames.size());
    // The starting values describe a record-id key: field -1, ascending, case-sensitive. The loop
    // below changes only the entries of ordinary fields.
    d.indexFields.assign(fieldNames.size(), -1);
    d.indexOrders.assign(size_t(IndexHeaderType::FlagBytes(d.indexCount)), 0xFF);
    d.indexCaseIns.assign(size_t(IndexHeaderType::FlagBytes(d.indexCount)), 0);
    d.ignoreCase = ignoreCase;
    d.descending = descending;
    for (int32_t k = 0; k < d.indexCount; ++k) {
        int32_t fieldNo = FieldNoOf(fieldNames[size_t(k)]);
        if (fieldNo == -1)
            continue; // the record id: always ascending, never case-less
        if (fieldNo < 0)
            AddError("unsupported field type!"); // a name the table does not know is no key field either
        TFieldType type = headers_.fieldHeaders[size_t(fieldNo)].fieldType;
        if (!IsIndexableFieldType(type))
            AddError("unsupported field type!");
        d.indexFields[size_t(k)] = fieldNo;
        bool down = size_t(k) < sortOrders.size() && SameTextAscii(sortOrders[size_t(k)], "down");
        // A set flag means ascending, hence the negation: "up", "down" leaves flag 0 set and
        // clears flag 1. A field without a sortOrders entry is ascending.
        IndexHeaderType::SetFlagBit(d.indexOrders, k, !down);
        bool yes = size_t(k) < caseIns.size() && SameTextAscii(caseIns[size_t(k)], "yes");
        // Set only for string fields, so a case-insensitive index over a string and an integer
        // flags just the string.
        IndexHeaderType::SetFlagBit(d.indexCaseIns, k, yes && IsStringFieldType(type));
    }

    auto array = NewIndexArray();
    // The entry must be in all the parallel lists before the build, because BuildIndex finds the
    // index by its position.
    indexHeaderList.push_back(std::move(d));
    indexes.push_back(std::move(array));
    indexUpdated.push_back(false);
    DefinitionsMoved();
    SyncCount();
    try {
        BuildIndex(Count() - 1, 1);
    } catch (...) {
        RemoveAt(Count() - 1); // an index that could not be built is not added
        throw;
    }
}

// Draws random names until one is free and returns it, as the caller needs it to use or delete the
// index. Options are 0, so direction and case come from the two lists alone.
std::string TIndexList::CreateTemporaryIndex(const std::string& Fields, const std::string& DescFields,
                                             const std::string& CaseInsFields) {
    std::string name;
    do
        MakeRandomName(std::string(temporaryIndexPrefix), name);
    while (IsIndexExists(name));
    AddIndex(name, Fields, 0, DescFields, CaseInsFields);
    return name;
}

void TIndexList::RemoveAt(int32_t n) {
    // mirrors_ can be shorter than the index list, since adding an index does not extend it.
    if (size_t(n) < mirrors_.size())
        mirrors_.erase(mirrors_.begin() + n);
    indexHeaderList.erase(indexHeaderList.begin() + n);
    indexes.ReachAll(); // waiting arrays are found by their place in the file
    indexes.erase(size_t(n));
    indexUpdated.erase(indexUpdated.begin() + n);
    DefinitionsMoved();
    SyncCount();
}

// Returns the position the index had; the indexes behind it move down by one, so positions kept by
// a caller no longer fit.
int32_t TIndexList::DeleteIndex(const std::string& Name) {
    if (Name.empty())
        throw Exception("Error in TEasyDataManager.DeleteIndex - name is empty.");
    int32_t n = IndexOf(Name);
    if (n < 0)
        throw Exception("Error in TEasyDataManager.DeleteIndex - index \"" + Name + "\" doesn't exist!");
    // Refused before anything changes: a table always keeps its record-id index.
    if (Count() == 1)
        throw Exception("TEasyDataManager.DeleteIndex - last index deleted!");
    if (n == 0)
        throw Exception("TEasyDataManager.DeleteIndex - the record-id index \"" + Name + "\" cannot be deleted!");
    RemoveAt(n);
    return n;
}

void TIndexList::DeleteAllIndexes() {
    // Position 1 is deleted each time because the rest move up to fill it: with four indexes,
    // three rounds leave only the one at position 0.
    while (Count() > 1)
        DeleteIndex(indexHeaderList[1].indexName.str());
}

// Expects an empty list, so that the record-id index added first lands at position 0, the one
// DeleteIndex refuses to remove. With AutoIndexes, a string field City gets "@@City"
// (case-insensitive) and "@City", while an integer field Age gets only "@Age".
void TIndexList::CreateAutoIndexes(bool AutoIndexes) {
    std::string sequenceName = headers_.tableHeader.sequenceName.str();
    AddIndex("@" + sequenceName, sequenceName, ixUnique, "", "");
    if (!AutoIndexes)
        return;
    for (const FieldHeaderType& f : headers_.fieldHeaders) {
        // Types that cannot be keys get no index (the BLOB and byte types among them).
        if (!IsIndexableFieldType(f.fieldType))
            continue;
        std::string name = f.name.str();
        if (IsStringFieldType(f.fieldType))
            AddIndex("@@" + name, name, ixCaseInsensitive, "", "");
        AddIndex("@" + name, name, 0, "", "");
    }
}

// Builds a new compare from the current definition and table headers at each call, so one kept by
// a caller does not follow later changes.
TIndexKeyCompare TIndexList::KeyCompare(int32_t n, TKeyCompareOptions options) const {
    CheckIndexNo(n, "KeyCompare");
    return TIndexKeyCompare(indexHeaderList[size_t(n)], headers_, options);
}

// Having no progress receiver counts as silent too.
bool TIndexList::Silent() const { return forcedSilent_ || !progress_ || progress_->SilentMode(); }

void TIndexList::Report(bool bStart, bool bFinish, double percent) {
    if (progress_)
        progress_->DoBuildIndexesProgress(bStart, bFinish, percent);
}

} // namespace zam
