// A dataset's whole-table operations beyond creating and deleting its table: empty,
// rename and copy the table, and fill it from another dataset (adding, importing)
// or another dataset from it (exporting), record by record with progress and a log.
#include "engine/dataset/TableMaintenance.h"

#include "engine/dataset/EasyDatasetInternals.h"
#include "engine/dataset/EasyTable.h"
#include "engine/dataset/EngineUnit.h"
#include "engine/dataset/Session.h"
#include "engine/table/manager/EasyDataManager.h"
#include "engine/table/manager/EasyDatabaseManager.h"
#include "platform/AsciiText.h"
#include "platform/db/DataLinks.h"
#include "platform/db/Field.h"

namespace zam {

namespace {

constexpr char kCrLf[] = "\r\n";

// The percent one record adds to the progress of a run over Count records.
double ProgressStep(int32_t Count) {
    // A count of 200 gives 0.5 per record. The tiny divisor stands in for a count of zero or less,
    // which would otherwise divide by zero.
    return 100.0 / (Count > 0 ? double(Count) : 0.000001);
}

} // namespace

TField* FirstAutoIncField(const TDataSet& Dataset) {
    // The lowest-numbered field wins when there are several. Callers must be ready for nullptr,
    // since a dataset need not have such a field.
    for (int32_t i = 0; i < Dataset.FieldCount(); ++i)
        if (Dataset.Fields()[i]->DataType() == ftAutoInc)
            return Dataset.Fields()[i];
    return nullptr;
}

std::string ExtractTableName(const std::string& FileName) {
    // Cuts at the last dot only: "orders.dat" becomes "orders" and "a.b.c" becomes "a.b". A name
    // without a dot comes back whole.
    const size_t dot = FileName.rfind('.');
    return dot == std::string::npos ? FileName : FileName.substr(0, dot);
}

bool TransferFieldValue(TDataSet& SourceSet, TField& Source, TDataSet& TargetSet, TField& Target, TFieldType By) {
    // By chooses the accessor pair, so the source's own conversion does the work; the callers here
    // pass the target's type. False means that nothing was stored, as for ftAutoInc and ftBytes,
    // which have no case; InternalImportTable handles those two itself. Nulls are not looked at,
    // so callers deal with them first.
    switch (By) {
    case ftString:
    case ftFixedChar:
        Target.SetAsString(Source.AsString());
        return true;
    case ftSmallint:
    case ftInteger:
    case ftWord:
        Target.SetAsInteger(Source.AsInteger());
        return true;
    case ftLargeint: // all 64 bits: ids and serials beyond 32 bits are common
        Target.SetAsLargeInt(Source.AsLargeInt());
        return true;
    case ftBoolean:
        Target.SetAsBoolean(Source.AsBoolean());
        return true;
    case ftFloat:
    case ftCurrency:
    case ftBCD:
        Target.SetAsFloat(Source.AsFloat());
        return true;
    case ftDate:
    case ftTime:
    case ftDateTime:
        Target.SetAsDateTime(Source.AsDateTime());
        return true;
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo: {
        std::unique_ptr<TStream> in = SourceSet.CreateBlobStream(&Source, bmRead);
        std::unique_ptr<TStream> out = TargetSet.CreateBlobStream(&Target, bmWrite);
        in->SetPosition(0);
        out->CopyFrom(*in, 0);
        return true;
    }
    case ftWideString:
        Target.SetAsWideString(Source.AsWideString());
        return true;
    default:
        return false;
    }
}

// ---- index definitions ----

void ReadIndexDefs(const TEasyDataManager& Table, TIndexDefs& IndexDefs) {
    IndexDefs.Clear();
    // Puts a semicolon only between names: "A" and then "B" gives "A;B", with none in front.
    const auto join = [](std::string& list, const std::string& name) { list += (list.empty() ? "" : ";") + name; };
    for (size_t n = 1; n < Table.indexHeaderList.size(); ++n) { // index 0 orders the record ids
        const IndexHeaderType& h = Table.indexHeaderList[n];
        const std::string name = h.indexName.str();
        // Temporary indexes live only in memory, so they must not appear among the table's
        // definitions.
        if (IsTemporaryIndexName(name))
            continue;
        std::string fields, desc, caseIns;
        for (int32_t k = 0; k < h.indexCount; ++k) {
            const int32_t f = h.indexFields[size_t(k)];
            // A negative number means the record id, which has no entry in the field list; its
            // name is kept in the table header. The test must come before the cast, which would
            // turn -1 into a huge index.
            const std::string field =
                f < 0 ? Table.tableHeader.sequenceName.str() : Table.fieldHeaderList[size_t(f)].name.str();
            join(fields, field);
            // The two masks read opposite ways: a clear order bit means descending, a set case bit
            // means case-insensitive. For fields A and B with only A's order bit and only B's case
            // bit set, the lists become "A;B", "B" and "B".
            if (!IndexHeaderType::FlagBit(h.indexOrders, k))
                join(desc, field);
            if (IndexHeaderType::FlagBit(h.indexCaseIns, k))
                join(caseIns, field);
        }
        IndexDefs.Add(name, fields, h.indexOptions, desc, caseIns);
    }
}

void TEasyDataset::RefreshIndexDefs() {
    // With no open table the list is left empty, so definitions of an earlier table do not linger.
    FIndexDefs.Clear();
    if (isTableOpened)
        ReadIndexDefs(*DMHandle, FIndexDefs);
}

// ---- empty, rename, copy ----

void TEasyDataset::InternalEmptyTable(bool KeepSequence) {
    // Read before Close, which would make it false, and used at the end to bring the dataset back
    // to the state it was in. An exception from the emptying skips the reopening.
    const bool wasActive = Active();
    Close();
    WithIdleTable(kShortUseBit, "TEasyDataSet.InternalEmptyTable - Table is busy, table ", false,
                  [&](TEasyDataManager& m) {
                      // The dataset's compression, block size and encryption settings go to the
                      // manager first, so that EmptyTable works with them and not with the values
                      // the manager held before.
                      m.FBlobCompression = FBLOBCompression;
                      m.FBLOBBlockSize = FBLOBBlockSize;
                      m.FEncrypted = FEncrypted;
                      m.FPassword.assign(FPassword);
                      m.EmptyTable(KeepSequence);
                  });
    if (wasActive)
        Open();
}

void TEasyDataset::InternalRenameTable(const std::string& NewTableName, bool IgnoreBusy, bool Overwrite) {
    if (Active())
        throw Exception("Error in TEasyDataset.InternalRenameTable - table is opened.");
    WithIdleTable(kShortUseBit, "TEasyDataSet.InternalRenameTable - Table is busy, table ", IgnoreBusy,
                  [&](TEasyDataManager& m) { m.RenameTable(NewTableName, Overwrite); });
    // Reached only when nothing was raised, so after a failed rename the dataset still names the
    // old table.
    FTableName = NewTableName;
}

void TEasyDataset::InternalCopyTable(const std::string& NewTableName, const std::string& NewDatabaseName) {
    TSessionLock lock(DBSession());
    // The extension goes before the names are compared, so copying "orders" to "orders.dat" in the
    // same database counts as a copy onto itself.
    const std::string newName = ExtractTableName(NewTableName);
    if (Active())
        throw Exception("Error in TEasyDataset.InternalCopyTable - table is opened.");
    WithIdleTable(kShortUseBit, "TEasyDataSet.InternalCopyTable - Table is busy, table ", false,
                  [&](TEasyDataManager& m) {
                      // Onto itself (however the database is spelled) is nothing to do.
                      const bool sameDatabase = NewDatabaseName.empty() ||
                                                CanonicalDatabasePath(NewDatabaseName) == DBMHandle->FDatabaseName ||
                                                DBMHandle->HasDatabaseName(NewDatabaseName);
                      // The return leaves only the lambda; WithIdleTable still finishes its own
                      // work. In either case the dataset keeps naming the source table, not the
                      // copy.
                      if (sameDatabase && SameTextAscii(newName, FTableName))
                          return;
                      m.CopyTable(newName, NewDatabaseName);
                  });
}

// ---- adding records ----

bool TEasyDataset::InternalAddRecords(TDataSet& Dataset, TAddRecordsMode Mode, std::string& Log) {
    // Mode decides what becomes of a source record. arUpdate edits the record with the same id and
    // passes over those without one; arAppendUpdate edits or inserts; arReplace empties the table
    // and inserts under the source's ids; arAppend inserts without carrying ids over. A record
    // that fails gets a log line and makes the result false, but the run goes on.
    if (!Active())
        throw Exception("Error in TEasyDataset.InternalAddRecords - table is not opened.");
    Log.clear();
    bool result = true;
    TField* sourceAutoInc = FirstAutoIncField(Dataset);
    // The update modes match records by id, so they cannot work without one in the source. The
    // check comes before anything is changed.
    if ((Mode == arUpdate || Mode == arAppendUpdate) && !sourceAutoInc)
        throw Exception("TEasyDataset.InternalAddRecords - AutoInc field in source dataset not found. Use arReplace "
                        "or arAppend mode");
    // Used only by the update modes, so the close and reopen that arReplace causes just below
    // cannot leave a stale field in use.
    TField* targetAutoInc = FirstAutoIncField(*this);
    int64_t saved = int64_t(LastAutoIncValue());
    if (Mode == arReplace)
        InternalEmptyTable();
    Dataset.First();
    FProgressProcess = aappAddingRecords;
    double progress = 0;
    const double step = ProgressStep(Dataset.RecordCount());
    while (!Dataset.Eof()) {
        DoProgress(progress);
        try {
            bool found = false;
            if (Mode == arUpdate || Mode == arAppendUpdate) {
                // A target without an auto-increment field matches nothing: arUpdate then passes
                // over the whole source, and arAppendUpdate inserts it all.
                found = targetAutoInc && Locate(targetAutoInc->FieldName(), sourceAutoInc->AsInteger(), {});
                if (!found && Mode == arUpdate) {
                    // The continue jumps past the Next at the end of the loop, so the source must
                    // be moved on here; otherwise the loop would stay on this record for ever.
                    progress += step;
                    Dataset.Next();
                    continue;
                }
            }
            if (sourceAutoInc && !found && Mode != arAppend) {
                // The new record takes the source's id.
                saved = int64_t(LastAutoIncValue());
                // Must come before Insert, so that the new record picks up this id. The counter's
                // old value is saved first, because this call may move it back.
                SetAutoIncValue(sourceAutoInc->AsInteger());
            }
            if (found)
                Edit();
            else
                Insert();
            const int32_t targetFields = FieldCount();
            for (int32_t i = 0; i < Dataset.FieldCount() && i < targetFields; ++i) {
                TField& source = *Dataset.Fields()[i];
                TField* target = FindField(source.FieldName());
                // Calculated and other non-data fields have no place in the record, and the id
                // comes from the counter or from the record being edited.
                if (!target || target->FieldKind() != fkData || target->DataType() == ftAutoInc)
                    continue;
                // An explicit clear is needed because an edited record would otherwise keep its
                // old value where the source has none.
                if (source.IsNull()) {
                    target->Clear();
                    continue;
                }
                // A BLOB target takes a source of its own type, or a memo, graphic or formatted
                // memo. An ftMemo goes into an ftBlob, while an ftString bound for an ftMemo is
                // passed over and the target field stays as it was.
                if (IsBlobFieldType(target->DataType()) && source.DataType() != target->DataType() &&
                    source.DataType() != ftMemo && source.DataType() != ftGraphic && source.DataType() != ftFmtMemo)
                    continue;
                TransferFieldValue(Dataset, source, *this, *target, target->DataType());
            }
            Post();
            // Puts the counter back above the highest id after a lower one was stored. With 100 as
            // the last id and a source id of 7, the record is posted as 7 and the counter then set
            // to 101; without this the next record would follow on from 7.
            if (saved >= 0 && saved > int64_t(LastAutoIncValue()))
                SetAutoIncValue(int32_t(saved + 1));
            progress += step;
        } catch (const std::exception& e) {
            // Never a half-filled record: it goes, and the source moves on.
            if (State() == dsEdit || State() == dsInsert)
                Cancel();
            result = false;
            Log += "Adding records error, record number = " + std::to_string(Dataset.RecNo()) + " " + e.what() + kCrLf;
        }
        Dataset.Next();
    }
    FlushTable();
    DoProgress(100);
    return result;
}

// ---- import and export ----

namespace {

TDataSet& SourceOf(TDataSource* dataSource, const std::string& Method) {
    // Also used for the target of an export; Method only completes the message. The dataset
    // pointer is tested after the source that holds it.
    if (!dataSource)
        throw Exception("Error in TEasyDataset." + Method + " - dataSource 0 pointer.");
    if (!dataSource->DataSet())
        throw Exception("Error in TEasyDataset." + Method + " - dataSet 0 pointer.");
    return *dataSource->DataSet();
}

// The type and size a field of the source takes in a new table of this engine;
// false when no field of the engine holds it.
bool ImportedType(const TFieldDef& def, TFieldType& type, int32_t& size) {
    // Zero stays for the types that carry no length of their own; strings and the default case
    // replace it.
    size = 0;
    switch (def.DataType) {
    case ftString:
    case ftFixedChar:
        type = ftString;
        size = def.Size;
        return true;
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftBoolean:
    case ftLargeint:
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftAutoInc:
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
        type = def.DataType;
        return true;
    case ftBCD:
        type = ftFloat;
        return true;
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
        type = ftBlob;
        return true;
    case ftWideString:
        type = ftWideString;
        size = def.Size;
        return true;
    default:
        // The definition is handed on unchanged and the table component decides whether it can be
        // stored. Type and size are set even when the answer is false, but the caller does not use
        // them then.
        type = def.DataType;
        size = def.Size;
        return TEasyTable::IsFieldTypeSupported(def.DataType);
    }
}

// Gives ftGraphic, in the table's field headers, to each field of a BLOB kind whose
// value in the source's first record carries the platform's graphic header: such a
// field holds pictures. True when a header changed (and was saved).
bool MarkGraphicFields(TDataSet& Source, TEasyDataManager& Table) {
    // Moves the source's cursor, so the import goes back to the first record before it copies.
    Source.First();
    if (Source.Eof())
        return false;
    bool changed = false;
    for (int32_t i = 0; i < Source.FieldCount(); ++i) {
        TField& from = *Source.Fields()[i];
        // The range test relies on the BLOB kinds standing together in the enumeration, from
        // ftBlob to ftTypedBinary.
        if (from.DataType() < ftBlob || from.DataType() > ftTypedBinary || from.IsNull())
            continue;
        // Looks up without raising: a source field that was skipped has no counterpart, gives a
        // negative number and is passed over.
        const int32_t fieldNo = Table.InternalGetFieldNo(from.FieldName(), false);
        if (fieldNo < 0 || Table.fieldHeaderList[size_t(fieldNo)].fieldType == ftGraphic)
            continue;
        std::unique_ptr<TStream> value = Source.CreateBlobStream(&from, bmRead);
        if (!IsStreamGraphic(*value))
            continue;
        Table.fieldHeaderList[size_t(fieldNo)].fieldType = ftGraphic;
        changed = true;
    }
    // One save after the loop covers all the changed headers, and an unchanged table is not
    // written.
    if (changed)
        Table.SaveTableHeaders();
    return changed;
}

bool NamesAny(const std::string& Fields, const std::vector<std::string>& Names) {
    // Both sides go to upper case, since field names match in any case. An empty Names gives
    // false, so with no field skipped no index is dropped on that ground.
    const std::string upper = UpperAscii(Fields);
    for (const std::string& name : Names)
        if (upper.find(UpperAscii(name)) != std::string::npos)
            return true;
    return false;
}

} // namespace

bool TEasyDataset::InternalImportTable(TDataSource* dataSource, const TIndexDefs* indexDefinitions, std::string& log) {
    // Builds the definitions from the source, creates and opens the table, then copies the records
    // one by one. Wrong use and a source without one usable field raise; a failed creation or
    // opening returns false with a log line. The source is not opened here, so it must come open.
    // After a full run this dataset stays open.
    TSessionLock lock(DBSession());
    if (Active())
        throw Exception("Error in TEasyDataset.InternalImportTable - table is opened.");
    // The empty action is there for the busy check alone, made before the definitions are cleared
    // and the table is created.
    WithIdleTable(kShortUseBit, "TEasyDataSet.InternalImportTable - Table is busy, table ", false,
                  [](TEasyDataManager&) {});
    log.clear();
    bool result = true;
    TDataSet& source = SourceOf(dataSource, "ImportTable");
    source.UpdateFieldDefs();
    Close();
    FieldDefs().Clear();
    IndexDefs().Clear();
    std::vector<std::string> skipped;
    std::string autoIncName;
    for (int32_t i = 0; i < source.FieldDefs().Count(); ++i) {
        const TFieldDef& def = source.FieldDefs()[i];
        std::string name = def.Name;
        // A long name is shortened and the field kept, yet the result turns false, because the new
        // table then differs from the source.
        if (name.size() > size_t(maxDefinitionNameLength)) {
            name.resize(size_t(maxDefinitionNameLength));
            result = false;
            log += "Field name longer than " + std::to_string(maxDefinitionNameLength) +
                   " chars is not supported! FieldName = " + name + " is truncated." + kCrLf;
        }
        TFieldType type;
        int32_t size;
        if (!ImportedType(def, type, size)) {
            result = false;
            // Remembered so that indexes over this field can be left out below; creating them
            // would refer to a field the table lacks.
            skipped.push_back(name);
            log += "Field type not supported! FieldName = " + name + ". Field skipped." + kCrLf;
            continue;
        }
        if (type == ftAutoInc)
            autoIncName = name;
        FieldDefs().Add(name, type, size, def.Required);
    }
    if (FieldDefs().Count() == 0) {
        log += std::string("All fields in table were skipped, so table is also skipped.") + kCrLf;
        throw Exception("Cannot create table without fields");
    }
    if (indexDefinitions)
        for (int32_t i = 0; i < indexDefinitions->Count(); ++i) {
            const TIndexDef& ix = (*indexDefinitions)[i];
            // An index without a name is passed over silently. One over a skipped field is logged
            // but does not by itself change the result.
            if (ix.Name.empty())
                continue;
            if (NamesAny(ix.Fields, skipped)) {
                log += "Index contains skipped field! IndexName = " + ix.Name + ". Index skipped." + kCrLf;
                continue;
            }
            IndexDefs().Add(ix.Name, ix.Fields, ix.Options, ix.DescFields, ix.CaseInsFields);
        }
    try {
        InternalCreateTable();
    } catch (const std::exception&) {
        log += std::string(kCrLf) + "Table cannot be created!";
        return false;
    }
    try {
        Open();
    } catch (const std::exception&) {
        log += std::string(kCrLf) + "Table cannot be opened!";
        return false;
    }
    // Needs the open table for its manager, and must come before the target fields are looked up,
    // since reopening may replace the field objects.
    if (MarkGraphicFields(source, *DMHandle)) {
        Close(); // the fields follow the headers
        Open();
    }
    FProgressProcess = aappImport;
    double progress = 0;
    const double step = ProgressStep(source.RecordCount());
    TField* targetAutoInc = autoIncName.empty() ? nullptr : FindField(autoIncName);
    source.First();
    while (!source.Eof()) {
        DoProgress(progress);
        try {
            if (targetAutoInc)
                if (TField* from = source.FindField(autoIncName); from && !from->IsNull())
                    SetAutoIncValue(from->AsInteger()); // the record keeps its id
            Insert();
            for (int32_t i = 0; i < source.FieldCount(); ++i) {
                TField& from = *source.Fields()[i];
                TField* to = FindField(from.FieldName());
                // Unlike adding records, a null is simply passed over: the record is always a new
                // one, so no old value has to be cleared.
                if (!to || to->FieldKind() != fkData || from.IsNull())
                    continue;
                const TFieldType by = to->DataType();
                // A BLOB target is filled only from a BLOB source, because the transfer opens a
                // stream on both fields.
                if (IsBlobFieldType(by) && !IsBlobFieldType(from.DataType()))
                    continue;
                if (by == ftAutoInc) {
                    // Writing to the id field is allowed for this one assignment only, so other
                    // code cannot change ids by accident.
                    AutoIncChangeEnabled = true;
                    to->SetAsInteger(from.AsInteger());
                    AutoIncChangeEnabled = false;
                } else if (by == ftBytes) {
                    // TransferFieldValue has no case for bytes and would store nothing, so the
                    // value is handed over as it is.
                    to->SetValue(from.Value());
                } else {
                    TransferFieldValue(source, from, *this, *to, by);
                }
            }
            Post();
        } catch (const std::exception&) {
            // An exception in the assignment above skips the line that turns the permission off,
            // so it is turned off again here.
            AutoIncChangeEnabled = false;
            result = false;
            log += "Insert records error, record number = !" + std::to_string(source.RecNo()) + kCrLf;
            // Never a half-filled record: what cannot be posted whole is dropped.
            if (State() == dsEdit || State() == dsInsert)
                Cancel();
        }
        progress += step;
        source.Next();
    }
    DoProgress(100);
    return result;
}

namespace {

// The name of an index over one field as a target that names such indexes after
// their field wants it: the field's name, or with 0, 1, ... when that is taken.
std::string FieldIndexName(const std::string& Field, const TIndexDefs& Taken) {
    // For "City" the tries are "City", "City0", "City1" and so on. The loop ends because the list
    // of taken names is finite.
    if (Taken.IndexOf(Field) < 0)
        return Field;
    for (int n = 0;; ++n)
        if (Taken.IndexOf(Field + std::to_string(n)) < 0)
            return Field + std::to_string(n);
}

} // namespace

bool TEasyDataset::InternalExportTable(TDataSource* dataSource, TIndexDefs* indexDefinitions,
                                       const std::function<void()>& createTablePtr, std::string& log, bool ToParadox) {
    // Describes this table in the target's field definitions and in the caller's index list, lets
    // the caller's function create the target, then appends the records. The dataset is opened
    // first because its definitions and rows are read from here on.
    TSessionLock lock(DBSession());
    const bool wasActive = Active();
    Open();
    log.clear();
    bool result = true;
    TDataSet& target = SourceOf(dataSource, "ExportTable");
    target.Close();
    target.FieldDefs().Clear();
    std::string keyField;
    // With ToParadox and an index list the target needs a field for a primary index: the table's
    // own auto-increment field, or else an extra "id" field, added ahead of the others.
    if (ToParadox && indexDefinitions) {
        TField* autoInc = FirstAutoIncField(*this);
        if (autoInc) {
            keyField = autoInc->FieldName();
        } else {
            keyField = "id";
            target.FieldDefs().Add("id", ftAutoInc, 0, true);
        }
    }
    for (int32_t i = 0; i < FieldDefs().Count(); ++i) {
        const TFieldDef& def = FieldDefs()[i];
        target.FieldDefs().Add(def.Name, def.DataType, def.Size, def.Required);
    }
    if (indexDefinitions) {
        indexDefinitions->Clear();
        UpdateIndexDefs();
        bool hasPrimary = false;
        for (int32_t i = 0; i < IndexDefs().Count(); ++i)
            hasPrimary = hasPrimary || IndexDefs()[i].Primary();
        // Added only when no index of the table is primary, so the target does not get two. The
        // empty name matches the one given to an existing primary index below.
        if (ToParadox && !hasPrimary)
            indexDefinitions->Add("", keyField, ixPrimary);
        for (int32_t i = 0; i < IndexDefs().Count(); ++i) {
            const TIndexDef& ix = IndexDefs()[i];
            if (ix.Name.starts_with("@"))
                continue;
            std::string name = ix.Name;
            // A primary index loses its name. A plain index over one field is named after it, so
            // "ByCity" over City becomes "City", or "City0" when that is taken. An index over
            // "City;Name", or one with options, keeps its own name.
            if (ToParadox && ix.Primary())
                name.clear();
            else if (ToParadox && ix.Options == 0 && ix.Fields.find_first_of(",;") == std::string::npos)
                name = FieldIndexName(ix.Fields, *indexDefinitions);
            indexDefinitions->Add(name, ix.Fields, ix.Options, ix.DescFields, ix.CaseInsFields);
        }
    }
    try {
        try {
            createTablePtr();
        } catch (const std::exception& e) {
            // The second try makes sense only if there were indexes to drop; without a list the
            // exception goes to the outer handler.
            if (!indexDefinitions)
                throw;
            // The list must be emptied before the function runs again, as it is how the caller
            // learns which indexes to make. If the second try works the export goes on and only
            // the log tells of the lost indexes.
            indexDefinitions->Clear();
            log += std::string(kCrLf) +
                   "Table cannot be created with indexes - trying to create it without indexes! Error:" + kCrLf +
                   e.what();
            createTablePtr();
        }
    } catch (const std::exception& e) {
        log += std::string(kCrLf) + "Table cannot be created! Error:" + kCrLf + e.what();
        return false;
    }
    try {
        target.Open();
    } catch (const std::exception&) {
        log += std::string(kCrLf) + "Table cannot be opened!";
        return false;
    }
    First();
    FProgressProcess = aappExport;
    double progress = 0;
    const double step = ProgressStep(RecordCount());
    while (!Eof()) {
        DoProgress(progress);
        try {
            target.Append();
            for (int32_t i = 0; i < FieldCount(); ++i) {
                TField& from = *Fields()[i];
                TField* to = target.FindField(from.FieldName());
                // An auto-increment field of the target is left for the target to number, so ids
                // are not carried over into it.
                if (!to || to->FieldKind() != fkData || from.IsNull() || to->DataType() == ftAutoInc)
                    continue;
                TransferFieldValue(*this, from, target, *to, to->DataType());
            }
            target.Post();
        } catch (const std::exception&) {
            // One failing record does not stop the export; the unfinished row is cancelled so that
            // the next Append starts afresh.
            result = false;
            log += "Insert records error, record number = !" + std::to_string(target.RecNo()) + kCrLf;
            if (target.State() == dsEdit || target.State() == dsInsert)
                target.Cancel();
        }
        progress += step;
        Next();
    }
    // Closes only what this method opened. A dataset that was already active stays open, at the
    // end of its rows.
    if (!wasActive)
        Close();
    DoProgress(100);
    return result;
}

} // namespace zam
