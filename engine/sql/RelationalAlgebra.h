// The relational operators a SELECT runs as: a tree of TEasyAO. Every operator shows an
// ordered list of output columns (field links), a forward cursor (First, Next, Eof) and a
// result dataset it owns. A leaf (TEasyAOTable) is a base table opened directly; every
// other operator is walked once by Materialize, which writes its visible columns row by
// row into a temporary in-memory table of the engine (or the named table of SELECT ...
// INTO); from then on it reads like a leaf and its children are gone.
//
// Why the expression side binds to TEasyAO itself: field nodes, and every node written
// against them, take a TEasyAO* to find a column by name and read it by number. Keeping
// that type (instead of binding nodes to a separate interface) leaves every node
// signature as it is. The column operations (FieldExists, GetFieldName, GetFieldValue,
// GetFieldType, GetFieldSize, GetDbInfo) are therefore virtual, so that a light stand-in
// that is no operator tree - the columns of a dataset filtering itself (SQLFilter.h) -
// can answer them; such a stand-in never calls InitAO and owns no result dataset.
#pragma once

#include "engine/dataset/EasyTable.h"
#include "engine/dataset/values/DataValue.h"
#include "engine/table/containers/IntArrays.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace zam {

class TETblExpression;
class TTableAccess;
class TResultTableWriter;

// Native codes the operators raise (texts from the engine's message table).
constexpr int kNativeCannotOpenTable = 4;         // "Cannot open table '%s'. DatabaseName = %s, ..."
constexpr int kNativeNameOutOfRange = 11;         // the text of 41, from GetFieldName
constexpr int kNativeInvalidTableName = 14;       // "Invalid table name. Table name = '%s', alias = ..."
constexpr int kNativeFieldLinkInvalid = 15;       // "Field link is invalid - AO = Dataset = nil. ..."
constexpr int kNativeHiddenFieldRead = 16;        // "Cannot read hidden field. Table name = '%s', FieldNo = %d"
constexpr int kNativeNoResultDataset = 17;        // "Cannot set index - result dataset does not exists."
constexpr int kNativeHiddenInOrder = 24;          // "Field is hidden. FieldName = '%s', DisplayName = '%s', j = %d"
constexpr int kNativeHiddenOnRelink = 31;         // the text of 24, while the links are redirected
constexpr int kNativeSelectFieldNotFound = 33;    // "Field '%s' not found"
constexpr int kNativeValueFieldNoInvalid = 41;    // "Invalid field number. Table name = '%s', FieldNo = %d"
constexpr int kNativeSizeFieldNoInvalid = 42;     // the text of 41, from GetFieldSize
constexpr int kNativeTypeFieldNoInvalid = 45;     // the text of 41, from GetFieldType
constexpr int kNativeOperatorFilterNotBoolean = 47; // "Filter expression should be Boolean. Filter type = %d"

// One select-list item or one item of a field list.
struct TETblSelectListItem {
    std::string TableName; // table name or pseudonym; empty when unqualified
    bool AllFields = false; // the item is t.* (FieldName "*")
    std::string FieldName;
    bool IsExpression = false; // a computed value, not a plain column
    TETblExpression* ValueExpr = nullptr;
    std::string Pseudonym; // the alias; empty when none
};

// The carrier of GROUP BY, join, USING and CORRESPONDING lists. Items are copied; a
// ValueExpr is shared by pointer, never owned.
class TETblFields {
public:
    std::vector<TETblSelectListItem> Items;
    int32_t ItemCount = 0;

    void Append(const TETblSelectListItem& Item);
};

class TEasyAO;

// One output column of an operator. Its value comes from exactly one place: computed
// (IsExpression: Expr evaluated without a dataset), a dataset's field (Dataset set: table
// field FieldNo of its current record) or an operator's column (AO set: column FieldNo of
// its current row).
struct TETblFieldLink {
    std::string FieldName; // the name inside this operator
    TFieldType FieldType = ftUnknown;
    int32_t FieldSize = 0;
    std::string DisplayName; // the name the column leaves the query under; empty until bound
    TEasyAO* AO = nullptr;
    TEasyDataset* Dataset = nullptr;
    int32_t FieldNo = -1;
    bool IsHidden = true; // not part of this operator's output
    bool IsExpression = false;
    bool IsAggregate = false;
    TETblExpression* Expr = nullptr; // owned by the operator that holds the link
};

class TEasyAO {
public:
    // The operators call InitAO from their constructors; a column stand-in does not.
    TEasyAO();
    virtual ~TEasyAO();
    TEasyAO(const TEasyAO&) = delete;
    TEasyAO& operator=(const TEasyAO&) = delete;

    bool IsMaterialized() const { return FIsMaterialized; }
    int32_t FieldCount() const { return FFieldCount; }
    TEasyTable* ResultDataset() const { return FResultDataset.get(); }
    bool Eof() { return GetEof(); }
    int32_t RecordCount() { return GetRecordCount(); }
    bool IsAOTable() const { return FIsAOTable; }
    bool IsAOGroupBy() const { return FIsAOGroupBy; }
    TETblExpression* FilterExpr() const { return FFilterExpr.get(); }
    // The window for whoever shows the result: -1 once materialisation wrote exactly the
    // window's rows. With sort or DISTINCT every row is stored and the window stays here
    // (the result dataset's own view applies it too): a view of the result table with the
    // same DISTINCT and sort applies it once, after DISTINCT.
    int32_t FirstRowNo() const { return FFirstRowNo; }
    int32_t TopRowCount() const { return FTopRowCount; }
    const std::string& TableName() const { return FTableName; }
    const std::string& TableAlias() const { return FTableAlias; }
    // The inputs (owned); null for a leaf and once materialised.
    TEasyAO* LeftAO() const { return FLeftAO; }
    TEasyAO* RightAO() const { return FRightAO; }
    const TETblFieldLink& FieldLink(int32_t FieldNo) const { return FFieldLinks.at(size_t(FieldNo)); }
    const TaaIntArray& ResultFieldsOrder() const { return FResultFieldsOrder; }
    // The table field (for TEasyDataset::GetFieldValue) that column Column of the result
    // dataset shows, whether or not a projection is applied.
    int32_t ResultTableFieldNo(int32_t Column) const;

    // ---- the cursor: the result dataset's once materialised ----
    virtual void First();
    virtual void Next();
    virtual bool GetEof();
    virtual int32_t GetRecordCount();

    // Joins call it after building their links: base-table names, made unique (A, A_1, A_12).
    virtual void MakeFieldNamesUnique();
    // Writes every row into the result table once; then the children are freed.
    virtual void Materialize();
    // Runs the tree below, then materialises and sorts this operator. The result
    // dataset's view stays frozen: the parent unfreezes its children's, and whoever shows
    // the root's unfreezes it (then First) so that its view is built once, sorted.
    virtual void Execute(bool IsRootAO);
    // Runs the tree below without writing this operator's rows anywhere, so that a parent
    // reads them once, row by row, through this operator's own cursor (a leaf just runs).
    // Such a parent checks StreamedRowPasses for every row it reads.
    void ExecuteStreamed();
    // Whether the current row passes the filter; a materialised operator's cursor shows
    // only rows that do.
    bool StreamedRowPasses();
    // The operator owns the filter from now on.
    virtual void SetFilter(TETblExpression* FilterExpr);
    virtual void SetTopRowCount(int32_t FirstRowNo, int32_t TopRowCount);
    // Binds the select list: columns are unhidden and enter the output order; a computed
    // item's ValueExpr passes to a new link (the item's pointer is cleared).
    virtual void SetResultFields(std::span<TETblSelectListItem> SelectList, bool Distinct);

    // ---- columns ----
    // How many columns answer to the name (TableName empty: any table; "*": all); their
    // link numbers are appended to FieldNumbers when given. Unhide makes them part of the
    // output unless UnhideChildrenOnly.
    virtual int32_t FieldExists(const std::string& FieldName, const std::string& TableName, bool Unhide,
                                TaaIntArray* FieldNumbers, bool UnhideChildrenOnly);
    // The column's name here, or with bOriginal its name in its base table.
    virtual std::string GetFieldName(int32_t FieldNo, bool bOriginal);
    // The column of the current row; bCopy: the value owns its bytes, else it may point
    // into the supplier's record buffer.
    virtual void GetFieldValue(TETblDataValue& Value, int32_t FieldNo, bool bCopy, bool AccessToHidden);
    virtual TFieldType GetFieldType(int32_t FieldNo);
    virtual int32_t GetFieldSize(int32_t FieldNo);
    // The session and database of the first table leaf (left children first).
    virtual void GetDbInfo(std::string& SessionName, std::string& DatabaseName);
    // No two table pseudonyms of the tree may be equal, ignoring case (native 1093);
    // called on the root without a list (RelationalGrouping.cpp).
    void CheckDuplicatedTablePseudonyms(std::vector<std::string>* Pseudonyms = nullptr);

    // ---- sort ----
    // Gives the result dataset an index over the sort fields: an existing one with the
    // same lists, the record-id index for the sequence field alone, else a temporary one
    // (removed again when the operator goes).
    virtual void InternalSetIndex();
    virtual void SetIndex(const std::string& IndexFieldNames, const std::string& DescFields,
                          const std::string& CaseInsensitiveFields);

    // SELECT ... INTO: the named table the result is written to.
    void SetResultTable(bool InMemory, const std::string& TableName, const std::string& DatabaseFileName);

protected:
    bool OrdersByRecordId(const TEasyTable& Ds, const TTableAccess& Table) const;
    // The common set-up every operator constructor calls first; the operator owns both children.
    void InitAO(TEasyAO* LeftAO, TEasyAO* RightAO, const std::string& TableName, const std::string& TableAlias);

    // The operator's own cursor before materialisation; subclasses override.
    virtual void InternalFirst() {}
    virtual void InternalNext() {}
    virtual bool InternalEof() { return false; }
    virtual int32_t InternalRecordCount();
    // Called by Execute after the children ran and before materialisation (a grouping
    // prepares its second cursor here).
    virtual void PrepareExecute() {}
    // Execute up to materialisation: the children run and the filter is bound.
    virtual void RunInputs(bool IsRootAO);
    // Writes every row at once, where the operator's rows are its inputs' stored records
    // going over field image by field image; false, and nothing written, where they are not
    // (the rows are then written one by one from the operator's cursor).
    virtual bool WriteRowsAsImages(TResultTableWriter&) { return false; }

    // Appends a link and returns its number.
    int32_t AddFieldLink(TETblFieldLink Link);
    // Removes the last link (its expression freed).
    void DeleteLastFieldLink();
    // The link, checked against 0..FieldCount-1 (native Native with the text of 41).
    TETblFieldLink& CheckedLink(int32_t FieldNo, int Native);
    // Frees a child and clears the pointer.
    static void FreeChild(TEasyAO*& Child);

    // ---- fields, in the order of the operator's record ----
    bool FIsRootAO = false;
    bool FIsAOTable = false;
    bool FIsAOGroupBy = false;
    std::unique_ptr<TETblExpression> FFilterExpr;
    int32_t FTopRowCount = -1;
    int32_t FFirstRowNo = -1;
    bool FResultInMemory = false;
    std::string FResultTableName;
    std::string FResultDatabaseFileName;
    std::string FTableName;
    std::string FTableAlias;
    bool FIsMaterialized = false;
    std::unique_ptr<TEasyTable> FResultDataset;
    TaaIntArray FResultFieldsOrder;
    int32_t FFieldCount = 0;
    bool FLeftAONull = false;
    bool FRightAONull = false;
    std::string FIndexFieldNames;
    std::string FDescFields;
    std::string FCaseInsensitiveFields;
    std::string FDistinctFields;
    bool FExpressionsExists = false;
    std::vector<TETblFieldLink> FFieldLinks;
    TEasyAO* FLeftAO = nullptr;  // owned
    TEasyAO* FRightAO = nullptr; // owned

private:
    // ---- materialisation (RelationalAlgebraMaterialize.cpp) ----
    void DefineResultFields(std::vector<std::string>& FieldList, std::vector<std::string>& AliasList);
    // Whether the projection FieldList shows each of the result table's columns.
    bool ShowsEveryColumn(const std::vector<std::string>& FieldList) const;
    // Creates and opens the result table; with FieldList, opened with that projection.
    void CreateResultTable(const std::vector<std::string>* FieldList, const std::vector<std::string>* AliasList);
    // Writes the rows that pass the filter, with the window when windowWhileWriting.
    void WriteRows(TEasyTable& Target, bool windowWhileWriting);
    // A named result with sort or DISTINCT: only the rows a view of all rows would show.
    void WriteThroughStaging();
    void WriteRow(TResultTableWriter& Target);
    void RelinkToResult();
    // The filter and the window as the result dataset's own view applies them.
    void HandWindowToResult();
    // Removes the temporary index made for the sort and the temporary result table.
    void DropTemporaryObjects() noexcept;

    std::string FTemporaryIndexName; // made by InternalSetIndex on the result dataset
};

// A base table opened directly; materialised from construction on. DeferView: the table
// opens without building its view, which execution builds once the plan has given the
// leaf its filter, DISTINCT and window (each of which would build one over every record).
class TEasyAOTable : public TEasyAO {
public:
    TEasyAOTable(const std::string& TableName, const std::string& TableAlias, const std::string& DatabaseName,
                 const std::string& DatabaseFileName, const std::string& SessionName, bool bInMemory,
                 const std::string& Password, bool DeferView = false);

    void SetResultFields(std::span<TETblSelectListItem> SelectList, bool Distinct) override;
};

} // namespace zam
