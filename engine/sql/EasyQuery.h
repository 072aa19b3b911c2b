// The query component: an SQL script with parameters, run through the script processor.
// Opened, it shows the result of the script's last SELECT as an ordinary dataset: a
// single-table SELECT as a filtered view of the stored table itself, anything else as the
// engine's result table. A query linked to a master data source takes its parameters from
// the master's current record and reopens when the master moves.
#pragma once

#include "engine/dataset/EasyDataset.h"
#include "platform/StringLists.h"
#include "platform/db/DataLinks.h"
#include "platform/db/Params.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zam {

class TEasyAO;
class TEasyTable;
class TEasyQuery;
class TSQLScriptProcessor;

constexpr int kNativeCircularDataLink = 1056; // "Circular datalinks are not allowed"
constexpr int kNativeNoCursorHandle = 1088;   // "Error creating cursor handle. Try to use ExecSQL ..."

// Feeds the query's parameters from a master data source.
class TEasyQueryDataLink : public TDetailDataLink {
public:
    explicit TEasyQueryDataLink(TEasyQuery& AQuery) : FQuery(AQuery) {}

    TDataSet* GetDetailDataSet() override;

protected:
    void LinkActiveChanged() override;
    void LinkCheckBrowseMode() override;
    void LinkRecordChanged(TField* Field) override;

private:
    TEasyQuery& FQuery;
};

class TEasyQuery : public TEasyDataset {
public:
    explicit TEasyQuery(TComponent* AOwner = nullptr);
    ~TEasyQuery() override;

    std::string ClassName() const override { return "TEasyQuery"; }

    // Changing the text closes the query and, with ParamCheck, rebuilds the parameters.
    TStrings& SQL() { return FSQL; }
    void SetSQL(const TStrings& Value);
    void SetSQL(std::string_view Text);
    // The text last taken for a run.
    const std::string& Text() const { return FText; }

    TParams& Params() { return FParams; }
    // Copies the values of the given parameters by name; the list stays.
    void SetParams(const TParams& Value) { FParams.AssignValues(Value); }
    TParam& ParamByName(std::string_view Value) { return FParams.ParamByName(Value); }
    uint16_t ParamCount() const { return uint16_t(FParams.Count()); }
    bool ParamCheck() const { return FParamCheck; }
    void SetParamCheck(bool Value) { FParamCheck = Value; }
    bool RequestLive() const { return FRequestLive; }
    void SetRequestLive(bool Value) { FRequestLive = Value; }
    // Set by UPDATE and DELETE only; -1 before any.
    int32_t RowsAffected() const { return FRowsAffected; }
    void SetRowsAffected(int32_t Value) { FRowsAffected = Value; }

    // Native 1056 when the source depends on this query.
    void SetDataSource(TDataSource* Value);
    TDataSource* GetDataSource() override { return FDataLink->DataSource(); }

    // Runs the script without showing a result; statements before a failing one stay done.
    void ExecSQL();
    // Set by a run: only a live single-table SELECT can be edited through the query.
    void SetResultReadOnly(bool Value);
    // The table the open result is read from (null while closed).
    TEasyTable* ResultTable() const { return FResultTable; }
    // The table an INSERT of the script writes, in the query's database and session (in
    // memory for MEMORY or an in-memory query): kept open between runs as a statement
    // handle, so that adding one record opens nothing, also after the text changed. A few
    // tables are kept, the longest kept going first; all go with the query.
    TEasyTable& InsertTarget(const std::string& TableName, const std::string& Password, bool IntoMemory);
    // A stored base table a SELECT of the script reads: a second handle on it (a statement
    // handle, without a view) stays open while the text stays the same, so that the next
    // run finds the table's pages and indexes loaded instead of reading them again. The
    // sub-queries of the script's statements keep theirs with the query's.
    void KeepTableOpen(const TEasyTable& Table);
    // Keeps what this query reads with the tables Outer keeps.
    void ShareKeptTables(TEasyQuery& Outer);

    void GetDetailLinkFields(std::vector<TField*>& MasterFields, std::vector<TField*>& DetailFields) override;

    // ---- provider support ----
    int32_t ProviderExecute(const std::string& CommandText, const TParams& Params,
                            std::unique_ptr<TDataSet>* ResultSet) override;
    std::string ProviderGetTableName() override;
    void ProviderSetCommandText(const std::string& CommandText) override;
    std::unique_ptr<TIndexDef> ProviderGetDefaultOrder() override;
    TParams* ProviderGetParams() override { return &FParams; }
    void ProviderSetParams(const TParams& Params) override;

    // The master moved or opened: close and open again with its new values.
    void RefreshFromMaster();
    // The dataset's own open and close, without running the SQL.
    void InternalOpenAsTable() { TEasyDataset::InternalOpen(); }
    void InternalCloseAsTable() { TEasyDataset::ReleaseTable(); }

protected:
    // Every failure of an open reaches the caller as the engine's exception (below).
    void AttachAndOpenCursor() override;
    // The open and close of the framework run the script and free its result.
    void InternalOpen() override;
    void ReleaseTable() override;

private:
    // A statement's failure reaches the caller of Open and ExecSQL as the engine's exception:
    // one raised below the SQL engine (a conversion or look-up of the platform, the table
    // layer, the disk) keeps its text under native kNativeStatementFailed. An error of the
    // query's own filter text is the text's and passes as it was raised.
    void RunAsStatement(const std::function<void()>& Run);
    void RunScript();
    void OpenQueryCursor();
    void ShowResult(TEasyAO* Root);
    void CloseQueryCursor();
    void SQLChanged();
    // The text to run: the second list's when it is not empty, else SQL's. It is made again
    // only after either list changed, and never kept while a batch of changes is open (the
    // lists report such changes only when the batch ends).
    const std::string& ScriptText() const;
    // Whether SQL's only line is Text.
    bool OnlyLineIs(std::string_view Text) const;
    void ListsChanging();
    void ListsChanged();
    std::unique_ptr<TSQLScriptProcessor> CreateProcessor();
    // Runs Body with every parameter not given a value of its own bound to the master
    // field of its name; they are marked unbound again afterwards.
    template <class TBody> void WithMasterParams(TBody&& Body);

    std::unique_ptr<TSQLScriptProcessor> FSQLProcessor;
    // The parsed script ExecSQL keeps for the next run of the same text (prepared once).
    std::unique_ptr<TSQLScriptProcessor> FPrepared;
    std::string FPreparedText;
    std::string FText;
    // No list changed since FText was taken from the script, and since the last run of
    // FPrepared: a run of the same text again copies and compares nothing.
    bool FTextIsScript = false, FPreparedCurrent = false;
    std::unique_ptr<TEasyQueryDataLink> FDataLink;
    TParams FParams;
    int32_t FRowsAffected = -1;
    TEasyTable* FResultTable = nullptr; // owned by the processor's last command
    // The statement handles kept on stored tables (see InsertTarget and KeepTableOpen),
    // shared with the sub-queries' queries; the last owner closes them.
    class THandleCache;
    std::shared_ptr<THandleCache> FHandles;
    bool FRequestLive = false;
    TStringList FSQL;
    TStringList FSQL4; // a second text that, when filled, is run instead of SQL
    mutable std::string FScript, FScriptBreak; // the held text and the line break it has
    std::string FLine; // a line set in place, kept for its room
    bool FLineIsSQL = false; // SQL holds FLine alone, set since the last change of a list
    mutable bool FScriptHeld = false;
    int32_t FListsChanging = 0; // changes of the lists begun and not yet reported done
    bool FParamCheck = true;
};

} // namespace zam
