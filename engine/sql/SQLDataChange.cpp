/*
 * Brackets a statement's changes in a span that is committed or abandoned, opens the table the
 * statement writes, and puts values into the record being written. A span begins in its
 * constructor and is ended by Commit or, if that was not reached, by the destructor; both first
 * check that the dataset still has the same table open. WriteFieldValue converts a value, refuses
 * a record id already in use, and only then stores it.
 */
#include "engine/sql/SQLDataChange.h"

#include "engine/dataset/DatasetAccess.h"
#include "engine/dataset/EasyTable.h"
#include "engine/dataset/TableAccess.h"
#include "engine/dataset/values/DataConversion.h"
#include "engine/sql/EasyQuery.h"
#include "engine/storage/base/ETblExcept.h"

#include <cstring>

namespace zam {

TStatementSpan::TStatementSpan(TEasyDataset& Table) : table_(Table), access_(Table) {
    if (access_.Open())
        access_.BeginStatement();
}

TStatementSpan::~TStatementSpan() {
    if (StillOpen())
        access_.EndStatement(false);
}

// The dataset can be closed, or reopened on another table, while the statement runs. A fresh
// TTableAccess shows what it has open now, and comparing it with the one kept from the start keeps
// EndStatement away from a table this span did not begin on.
bool TStatementSpan::StillOpen() const {
    return !ended_ && access_.Open() && access_.SameTable(TTableAccess(table_));
}

void TStatementSpan::RaiseIfNotWritten(const std::exception& Failure) const {
    if (StillOpen() && access_.StatementWriteFailed())
        throw ETblException(kNativeChangesNotWritten, nullptr, {table_.TableName(), std::string(Failure.what())});
}

void TStatementSpan::Commit() {
    const bool open = StillOpen();
    // Set before EndStatement, so that when the commit throws the destructor does not end the span
    // a second time. StillOpen is read first because it is false from here on.
    ended_ = true;
    if (!open)
        return; // the table was closed meanwhile: its close committed
    try {
        access_.EndStatement(true);
    } catch (const ETblException&) {
        // Passes unchanged to keep its own native code; only other exceptions are wrapped with the
        // table name.
        throw;
    } catch (const std::exception& e) {
        throw ETblException(kNativeChangesNotWritten, nullptr, {table_.TableName(), std::string(e.what())});
    }
}

std::unique_ptr<TEasyTable> OpenTargetTable(TDataSet* Query, const std::string& TableName,
                                            const std::string& Password, bool IntoMemory) {
    auto table = std::make_unique<TEasyTable>();
    LocateStatementTable(*table, Query, TableName, IntoMemory);
    table->SetPassword(Password);
    table->SetFastOpen(true);
    table->Open();
    return table;
}

TEasyTable& InsertTargetTable(TDataSet* Query, const std::string& TableName, const std::string& Password,
                              bool IntoMemory, std::unique_ptr<TEasyTable>& Owned) {
    if (auto* query = dynamic_cast<TEasyQuery*>(Query))
        return query->InsertTarget(TableName, Password, IntoMemory);
    // The returned reference is valid only while Owned holds the table, so the caller must keep
    // Owned until the statement is done.
    Owned = OpenTargetTable(Query, TableName, Password, IntoMemory);
    return *Owned;
}

TETblDataValue BlobParamValue(TDataSet* Query, const std::string& ParamName) {
    auto* query = dynamic_cast<TEasyQuery*>(Query);
    if (!query)
        throw Exception("A BLOB parameter needs the query component that holds it.");
    const TParam& param = query->ParamByName(ParamName);
    TETblDataValue value;
    if (IsBLOBFieldType(param.DataType) && !param.IsNull()) {
        // The bytes of a BLOB or memo value are its text, read once (its size and its data
        // would each read it).
        std::string spare;
        const std::string_view bytes = param.StringView(spare);
        // An empty BLOB is stored as NULL, not as a value of zero length; the size test further
        // down does the same for other types.
        if (bytes.empty())
            value.SetNull(ftBlob);
        else
            std::memcpy(value.Allocate(ftBlob, int32_t(bytes.size())), bytes.data(), bytes.size());
        return value;
    }
    const int32_t size = param.GetDataSize();
    if (size == 0)
        value.SetNull(ftBlob);
    else
        param.GetData(value.Allocate(ftBlob, size));
    return value;
}

std::string BlobParamNameOf(const TTokenView& Token) {
    // The token's flag decides, not its text. The length test also keeps substr from throwing on a
    // text shorter than the marker.
    if (!Token.BlobParam || Token.Text.size() < kBlobMarkerLength)
        return {};
    return std::string(Token.Text.substr(kBlobMarkerLength));
}

int32_t StoredFieldCount(TEasyDataset& Table) {
    return TTableAccess(Table).FieldCount();
}

namespace {

bool IsDuplicateId(TEasyDataset& Target, const TETblDataValue& Value) {
    // Only a value already typed ftAutoInc is checked, so this must run after the conversion. A
    // NULL id is never a duplicate.
    if (Value.DataType() != ftAutoInc || Value.IsNull() || !Value.pData())
        return false;
    int32_t id;
    std::memcpy(&id, Value.pData(), sizeof id);
    return Target.GetTablePositionByID(id, true, true) != -1;
}

} // namespace

void WriteFieldValue(TEasyDataset& Target, int32_t FieldNo, TETblDataValue& Value, bool IsBlobParam,
                     int AutoIncNative) {
    if (!IsBlobParam)
        ConvertDataValue(Value, TTableAccess(Target).FieldType(FieldNo));
    if (IsDuplicateId(Target, Value)) {
        int32_t id;
        std::memcpy(&id, Value.pData(), sizeof id);
        // The record is given up before raising, so the target is not left in the middle of an
        // insert or edit. If id 7 is taken, writing 7 raises AutoIncNative with 7 as its argument.
        Target.Cancel();
        throw ETblException(AutoIncNative, nullptr, {id});
    }
    TDatasetAccess(Target).SetFieldValue(Value, FieldNo);
    // The caller's value is used up; writing it to a second field needs a copy made beforehand.
    Value.Clear();
}

} // namespace zam
