// The table manager's indexes: the index list's operations under the manager's lock,
// build progress passed on to the attached datasets, and the upgrade's index steps.
#include "engine/table/manager/AttachedDataset.h"
#include "engine/table/manager/EasyDataManager.h"
#include "engine/table/index/TableIndexSearch.h"
#include "platform/SysUtils.h"

namespace zam {

// Wraps the index list so that its operations run under the manager's lock. Changes to the set of
// permanent indexes also open a write span and, unless asked to stay in memory, go through
// SaveIndexes, which rewrites the index file and commits. Building, checking and searching act on
// the list alone and write nothing from here. The upgrade steps at the end take no lock
// themselves: ConvertToCurrentFormat calls them under its own, after the record file, cache and
// log have the new layout, and saves the indexes afterwards.
void TEasyDataManager::TIndexProgress::DoBuildIndexesProgress(bool bStart, bool bFinish, double PercentDone) {
    for (TAttachedDataset* ds : owner_.DatasetList)
        if (ds)
            ds->DoBuildIndexesProgress(bStart, bFinish, PercentDone);
}

void TEasyDataManager::AddIndex(const std::string& Name, const std::string& Fields, TIndexOptions Options,
                                const std::string& DescFields, const std::string& CaseInsFields, bool inMemory) {
    TDataManagerLock lock(*this);
    if (!isTableOpened)
        throw Exception("Error in TEasyDataManager.AddIndex - table is not opened.");
    // Opened before the list changes, so the change and its save lie in one span; SaveIndexes
    // nests a second one inside it.
    TWriteSpan span(*this);
    indexList.AddIndex(Name, Fields, Options, DescFields, CaseInsFields);
    // With inMemory the index file is not rewritten here and keeps what it held before the call.
    if (!inMemory)
        SaveIndexes();
}

// The index file changes at once or not at all; a failed commit leaves its
// writes held for the next flush's.
void TEasyDataManager::SaveIndexes() {
    TWriteFailureNote failure(*this);
    TWriteSpan span(*this);
    SaveIndexesToDisk();
    // Inside a statement this only passes the writes to the journal; they become durable when the
    // statement ends.
    CommitWrites();
}

bool TEasyDataManager::IsIndexExists(const std::string& IndexName) {
    TDataManagerLock lock(*this);
    return indexList.IsIndexExists(IndexName);
}

// Unlike AddIndex this opens no write span and saves nothing, so creating a temporary index costs
// no commit.
std::string TEasyDataManager::CreateTemporaryIndex(const std::string& Fields, const std::string& DescFields,
                                                   const std::string& CaseInsFields) {
    TDataManagerLock lock(*this);
    if (!isTableOpened)
        throw Exception("Error in TEasyDataManager.CreateTemporaryIndex - table is not opened.");
    return indexList.CreateTemporaryIndex(Fields, DescFields, CaseInsFields);
}

int32_t TEasyDataManager::DeleteIndex(const std::string& Name, bool inMemory) {
    TDataManagerLock lock(*this);
    if (!isTableOpened)
        throw Exception("Error in TEasyDataManager.DeleteIndex - table is not opened.");
    TWriteSpan span(*this);
    const int32_t n = indexList.DeleteIndex(Name);
    if (!inMemory)
        SaveIndexes();
    return n;
}

void TEasyDataManager::DeleteAllIndexes() {
    TDataManagerLock lock(*this);
    if (!isTableOpened)
        throw Exception("Error in TEasyDataManager.DeleteAllIndexes - table is not opened.");
    TWriteSpan span(*this);
    indexList.DeleteAllIndexes();
    SaveIndexes();
}

void TEasyDataManager::BuildIndex(int32_t n, int32_t IndexesToBuild) {
    TDataManagerLock lock(*this);
    indexList.BuildIndex(n, IndexesToBuild);
}

// The lock covers the lookup only, not later use of the returned pointer: a caller that needs the
// list to hold still must keep the manager locked itself.
const TIndexKeyMirror* TEasyDataManager::IndexKeyCopies(int32_t n) {
    TDataManagerLock lock(*this);
    if (!isTableOpened)
        throw Exception("Error in TEasyDataManager.IndexKeyCopies - table is not opened.");
    return indexList.KeyCopies(n);
}

void TEasyDataManager::BuildAllIndexes() {
    TDataManagerLock lock(*this);
    indexList.BuildAllIndexes();
}

void TEasyDataManager::UpdateAllIndexes() {
    TDataManagerLock lock(*this);
    indexList.UpdateAllIndexes();
}

int32_t TEasyDataManager::CheckIndex(int32_t n) {
    TDataManagerLock lock(*this);
    return indexList.CheckIndex(n);
}

void TEasyDataManager::CheckAllIndexes() {
    TDataManagerLock lock(*this);
    indexList.CheckAllIndexes();
}

void TEasyDataManager::CreateAutoIndexes(bool AutoIndexes) {
    TDataManagerLock lock(*this);
    indexList.CreateAutoIndexes(AutoIndexes);
}

bool TEasyDataManager::IsUpdateIndexesNowRecommended() {
    TDataManagerLock lock(*this);
    return indexList.IsUpdateIndexesNowRecommended();
}

int32_t TEasyDataManager::aaFindIndexValue(int32_t indexNum, int32_t position, int32_t recordCount) {
    TDataManagerLock lock(*this);
    return indexList.aaFindIndexValue(indexNum, position, recordCount);
}

int32_t TEasyDataManager::FindIndexValueForDelete(std::span<const int32_t> values, int32_t number, int32_t count,
                                                  bool raiseIfMissing) {
    TDataManagerLock lock(*this);
    // The zam:: prefix picks the free function; without it the name would resolve to this member.
    // The table's record count is supplied here.
    return zam::FindIndexValueForDelete(values, number, count, raiseIfMissing, tableHeader.recordCount);
}

// ---- upgrade ----

namespace {

// Tells whether a date, time or date-time field is among the index's keys. Field numbers outside
// the table are skipped: with keys 3 and 7 in a table of 5 fields, only field 3 is tested.
bool HasDateTimeKey(const IndexHeaderType& index, const std::vector<FieldHeaderType>& fields) {
    for (int32_t k = 0; k < index.indexCount && size_t(k) < index.indexFields.size(); ++k) {
        const int32_t f = index.indexFields[size_t(k)];
        if (f < 0 || size_t(f) >= fields.size())
            continue;
        const TFieldType t = fields[size_t(f)].fieldType;
        if (t == ftDate || t == ftTime || t == ftDateTime)
            return true;
    }
    return false;
}

} // namespace

void TEasyDataManager::UpgradeIndexes(double oldVersion) {
    // The key copies the list keeps were taken from slots of the old layout: the
    // arrays are taken again (as they are, or stale when one of them was).
    {
        // Copied, because Load below replaces the list these come from.
        std::vector<IndexHeaderType> definitions = indexHeaderList;
        std::vector<std::vector<int32_t>> arrays;
        bool allCurrent = true;
        for (int32_t i = 0; i < indexList.Count(); ++i)
            allCurrent = allCurrent && indexUpdated[size_t(i)];
        // All or nothing: one stale index among three leaves arrays empty, and all three are
        // loaded without an array.
        if (allCurrent)
            for (int32_t i = 0; i < indexList.Count(); ++i)
                arrays.push_back(indexList.EntryList(i));
        if (!definitions.empty())
            indexList.Load(std::move(definitions), std::move(arrays));
    }
    // The slack keeps a stored 2.099 that is slightly off through rounding on the side that
    // returns here.
    if (oldVersion >= 2.099 - versionSlack)
        return;
    // Older tables searched strings without regard to case through these; a table
    // whose automatic indexes were made anew may have them already.
    for (const FieldHeaderType& f : fieldHeaderList) {
        if (!IsStringFieldType(f.fieldType))
            continue;
        // A string field NAME gets the index @@NAME.
        const std::string name = "@@" + f.name.str();
        if (!indexList.IsIndexExists(name))
            indexList.AddIndex(name, f.name.str(), ixCaseInsensitive, "", "");
    }
    // Dates and times order differently from then on.
    for (int32_t i = 0; i < indexList.Count(); ++i)
        if (HasDateTimeKey(indexHeaderList[size_t(i)], fieldHeaderList))
            indexList.MarkStale(i);
    // Comes after the marking, so the indexes just made stale are rebuilt under the new order.
    indexList.UpdateAllIndexes();
}

// Reads each stored BLOB value into memory and writes it back to the same field and record.
void TEasyDataManager::RewriteBLOBValues() {
    if (!isBLOBUsed)
        return;
    // The open may have read only the BLOB index's header; the map and block headers used below
    // must be loaded first.
    ReachBLOBIndex();
    const int32_t blobFields = blobFileHeader.fieldCount;
    // Bounded by both counts, so a record without a BLOB group, or a group without a record, is
    // left alone.
    for (int32_t record = 0; record < blobFileHeader.recordCount && record < tableHeader.recordCount; ++record) {
        int32_t blobField = 0;
        for (size_t f = 0; f < fieldHeaderList.size() && blobField < blobFields; ++f) {
            if (!IsBLOBFieldType(fieldHeaderList[f].fieldType))
                continue;
            // Looked up again for each field rather than held across the write below.
            const int32_t group = blobMap.Items[size_t(record)];
            // A record's BLOB headers lie side by side in field order: with group 40, the third
            // BLOB field uses header 42. The counter advances even when a value is skipped, so
            // later fields still meet their own header.
            const int32_t header = group + blobField++;
            // No group, a header past the end or a value without parts means there is nothing to
            // rewrite.
            if (group < 0 || header >= blobHeaders.ItemCount || blobHeaders.Header(header).numParts <= 0)
                continue;
            TMemoryStream value;
            aaReadBLOBValue(&value, int32_t(f), record);
            aaWriteBLOBValue(&value, int32_t(f), record);
        }
    }
}

} // namespace zam
