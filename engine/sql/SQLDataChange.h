// What the data-changing commands share: the stored table a statement writes, opened where
// the query component looks for tables, and how one value goes into one field of the record
// being written.
#pragma once

#include "engine/dataset/TableAccess.h"
#include "engine/dataset/values/DataValue.h"
#include "engine/sql/SQLCommand.h"
#include "engine/storage/base/ETblExcept.h"

#include <memory>
#include <string>

namespace zam {

class TEasyDataset;
class TEasyTable;

constexpr int kNativeValueCount = 2170;      // "Number of values (%d) does not match the number of columns (%d)"
constexpr int kNativeNotSingleTable = 2171;  // "Only the rows of a single stored table can be updated or deleted"
constexpr int kNativeChangesNotWritten = 2172; // "The changes of table '%s' did not reach the disk: %s"



// A statement's changes to the table it writes, as one span of the store's journal: a
// crash before Commit leaves none of them, Commit makes them all durable or raises
// ETblException (kNativeChangesNotWritten) when they did not reach the disk. A statement
// that fails ends the span without a commit (its changes wait for the table's next one).
class TStatementSpan {
public:
    explicit TStatementSpan(TEasyDataset& Table);
    ~TStatementSpan();
    TStatementSpan(const TStatementSpan&) = delete;
    TStatementSpan& operator=(const TStatementSpan&) = delete;

    // Runs the statement's work on the table: a failure to write its files (the log
    // making room, a memo read's writes, a commit inside) raises ETblException
    // (kNativeChangesNotWritten) with its text; any other failure passes as it is.
    template <class TBody> void Run(TBody&& Body) {
        try {
            Body();
        } catch (const ETblException&) {
            throw;
        } catch (const std::exception& e) {
            RaiseIfNotWritten(e);
            throw;
        }
    }
    void Commit();

private:
    void RaiseIfNotWritten(const std::exception& Failure) const;
    // The span is not ended and the dataset still has the table it began on open.
    bool StillOpen() const;

    TEasyDataset& table_;
    TTableAccess access_;
    bool ended_ = false;
};

// The statement's table in the query's database and session (in memory for MEMORY or an
// in-memory query), opened; it closes when freed.
std::unique_ptr<TEasyTable> OpenTargetTable(TDataSet* Query, const std::string& TableName,
                                            const std::string& Password, bool IntoMemory);
// The table an INSERT writes: the query component's kept handle, or for any other dataset
// a table opened for this run and held by Owned.
TEasyTable& InsertTargetTable(TDataSet* Query, const std::string& TableName, const std::string& Password,
                              bool IntoMemory, std::unique_ptr<TEasyTable>& Owned);

// The bytes of the query's BLOB parameter as a BLOB value; NULL when it holds none.
TETblDataValue BlobParamValue(TDataSet* Query, const std::string& ParamName);

// The parameter name a token stands for when the lexer put a BLOB parameter there; empty
// for any other token, also a literal that happens to hold the marker's text.
std::string BlobParamNameOf(const TTokenView& Token);

// The number of stored fields (the record id not counted).
int32_t StoredFieldCount(TEasyDataset& Table);

// Writes Value into field FieldNo of Target's record being inserted or edited: converted to
// the field's type unless it is a BLOB parameter's bytes. A record id that a record of the
// table already has (visible or not) cancels the record and raises AutoIncNative.
void WriteFieldValue(TEasyDataset& Target, int32_t FieldNo, TETblDataValue& Value, bool IsBlobParam,
                     int AutoIncNative);

} // namespace zam
