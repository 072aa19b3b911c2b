#include "engine/sql/EasyQuery.h"

#include "engine/dataset/EasyTable.h"
#include "engine/sql/RelationalAlgebra.h"
#include "engine/sql/SQLProcessor.h"
#include "engine/storage/base/ETblExcept.h"
#include "platform/ScopeExit.h"
#include "platform/db/ProviderSQL.h"

namespace zam {

// ---- the parameter link ----

TDataSet* TEasyQueryDataLink::GetDetailDataSet() { return &FQuery; }

void TEasyQueryDataLink::LinkActiveChanged() {
    if (FQuery.Active())
        FQuery.RefreshFromMaster();
}

void TEasyQueryDataLink::LinkCheckBrowseMode() {
    if (FQuery.Active())
        FQuery.CheckBrowseMode();
}

// A field edit of the master is no move: only a new record reopens the query.
void TEasyQueryDataLink::LinkRecordChanged(TField* Field) {
    if (!Field && FQuery.Active())
        FQuery.RefreshFromMaster();
}

// ---- the query ----

TEasyQuery::TEasyQuery(TComponent* AOwner)
    : TEasyDataset(AOwner), FDataLink(std::make_unique<TEasyQueryDataLink>(*this)) {
    FSQL.OnChange = [this](TStringList&) { SQLChanged(); };
    FSQL4.OnChange = [this](TStringList&) { SQLChanged(); };
}

TEasyQuery::~TEasyQuery() {
    ReleaseInsertTargets();
    FKeptTables.reset();
    try {
        SetActive(false);
    } catch (...) {
        // A destructor has no one to report to; the close frees what it can.
    }
    FSQL.OnChange = nullptr;
    FSQL4.OnChange = nullptr;
}

void TEasyQuery::SetSQL(const TStrings& Value) {
    if (FSQL.Equals(Value))
        return;
    Close();
    TStringsUpdate update(FSQL);
    FSQL.Assign(Value);
}

void TEasyQuery::SetSQL(std::string_view Text) {
    TStringList lines;
    lines.SetText(Text);
    SetSQL(lines);
}

std::string TEasyQuery::ScriptText() const { return FSQL4.Empty() ? FSQL.Text() : FSQL4.Text(); }

// With ParamCheck the parameters follow the text: one per distinct name in order of first
// appearance, keeping the values of those that were there already.
// The tables INSERTs write stay open across text changes: a statement that needs one idle
// closes it, and a new text often writes the same table again. The tables a SELECT keeps
// open serve only runs of the same text.
void TEasyQuery::SQLChanged() {
    FKeptTables.reset();
    FPrepared.reset();
    if (ComponentState().Contains(csLoading)) {
        FText = TParams().ParseSQL(ScriptText(), false);
        return;
    }
    Close();
    if (FParamCheck || ComponentState().Contains(csDesigning)) {
        TParams scanned;
        FText = scanned.ParseSQL(ScriptText(), true);
        scanned.AssignValues(FParams);
        FParams.Clear();
        FParams.Assign(scanned);
    } else {
        FText = ScriptText();
    }
    DataEvent(deDataSetChange, nullptr);
}

void TEasyQuery::SetDataSource(TDataSource* Value) {
    if (Value && IsLinkedTo(Value))
        throw ETblException(kNativeCircularDataLink, this);
    FDataLink->SetDataSource(Value);
}

// Every parameter not given a value of its own takes the master field of its name for the
// processor being made; it is marked unbound again afterwards, so that it follows the master
// on the next run too.
void TEasyQuery::WithMasterParams(const std::function<void()>& Body) {
    std::vector<TParam*> fromMaster;
    TDataSource* source = FDataLink->DataSource();
    if (source && source->DataSet()) {
        TDataSet& master = *source->DataSet();
        master.UpdateFieldDefs();
        for (int32_t i = 0; i < FParams.Count(); ++i) {
            TParam& param = FParams[i];
            if (param.Bound)
                continue;
            param.AssignField(*master.FieldByName(param.Name));
            param.Bound = true;
            fromMaster.push_back(&param);
        }
    }
    TScopeExit unbind([&] {
        for (TParam* param : fromMaster)
            param->Bound = false;
    });
    Body();
}

std::unique_ptr<TSQLScriptProcessor> TEasyQuery::CreateProcessor() {
    std::unique_ptr<TSQLScriptProcessor> processor;
    WithMasterParams([&] { processor = std::make_unique<TSQLScriptProcessor>(FText, &FParams); });
    return processor;
}

void TEasyQuery::RefreshFromMaster() {
    DisableControls();
    TScopeExit enable([&] { EnableControls(); });
    TDataSource* source = FDataLink->DataSource();
    if (source && source->DataSet() && source->DataSet()->Active() && source->DataSet()->State() != dsSetKey) {
        Close();
        Open();
    }
}

void TEasyQuery::GetDetailLinkFields(std::vector<TField*>& MasterFields, std::vector<TField*>& DetailFields) {
    MasterFields.clear();
    DetailFields.clear();
    TDataSource* source = FDataLink->DataSource();
    if (!source || !source->DataSet())
        return;
    for (int32_t i = 0; i < FParams.Count(); ++i) {
        TField* master = source->DataSet()->FindField(FParams[i].Name);
        if (!master)
            continue;
        MasterFields.push_back(master);
        if (TField* detail = FindField(FParams[i].Name))
            DetailFields.push_back(detail);
    }
}

// ---- running ----

namespace {

// The tables a query keeps open for its INSERTs, one per table written.
constexpr size_t kKeptInsertTargets = 8;

void CloseQuietly(TEasyTable& Handle) noexcept {
    try {
        Handle.Close();
    } catch (...) { // a flush that fails here failed for the statement that wrote
    }
}

// Whether T is the table LocateStatementTable would place for this query and statement.
bool IsPlacedFor(const TEasyTable& T, const TEasyQuery& Query, const std::string& TableName,
                 const std::string& Password, bool IntoMemory) {
    const bool inMemory = IntoMemory || Query.InMemory();
    const std::string database = inMemory ? "MEMORY" : Query.DatabaseName();
    const bool file = Query.DatabaseFileName().empty() || T.DatabaseFileName() == Query.DatabaseFileName();
    return T.TableName() == TableName && T.Password() == Password && T.InMemory() == inMemory &&
           T.DatabaseName() == database && T.SessionName() == Query.SessionName() && file;
}

} // namespace

TEasyTable& TEasyQuery::InsertTarget(const std::string& TableName, const std::string& Password, bool IntoMemory) {
    TEasyTable* target = nullptr;
    for (auto& held : FInsertTargets)
        if (IsPlacedFor(*held, *this, TableName, Password, IntoMemory))
            target = held.get();
    if (!target) {
        if (FInsertTargets.size() >= kKeptInsertTargets) { // the longest kept goes first
            CloseQuietly(*FInsertTargets.front());
            FInsertTargets.erase(FInsertTargets.begin());
        }
        auto table = std::make_unique<TEasyTable>();
        LocateStatementTable(*table, this, TableName, IntoMemory);
        table->SetPassword(Password);
        table->SetFastOpen(true);
        table->SetStatementHandle(true);
        target = FInsertTargets.emplace_back(std::move(table)).get();
    }
    // Closed by whoever needed the table idle, or after a failed open: opened again.
    if (!target->Active())
        target->Open();
    return *target;
}

struct TEasyQuery::TKeptTables {
    std::vector<std::unique_ptr<TEasyTable>> tables;
    TKeptTables() = default;
    TKeptTables(const TKeptTables&) = delete;
    TKeptTables& operator=(const TKeptTables&) = delete;
    // A statement handle is closed before it goes.
    ~TKeptTables() {
        for (auto& table : tables)
            CloseQuietly(*table);
    }
};

namespace {

constexpr size_t kMaxKeptTables = 8;

bool SameTable(const TEasyTable& A, const TEasyTable& B) {
    return A.TableName() == B.TableName() && A.DatabaseName() == B.DatabaseName() &&
           A.DatabaseFileName() == B.DatabaseFileName() && A.SessionName() == B.SessionName() &&
           A.Password() == B.Password();
}

} // namespace

void TEasyQuery::KeepTableOpen(const TEasyTable& Table) {
    // A table in memory has nothing to load again; a temporary one goes with its statement.
    if (Table.InMemory() || Table.IsTemporaryTable() || !Table.Active())
        return;
    if (!FKeptTables)
        FKeptTables = std::make_shared<TKeptTables>();
    std::vector<std::unique_ptr<TEasyTable>>& kept = FKeptTables->tables;
    TEasyTable* handle = nullptr;
    for (auto& held : kept)
        if (SameTable(*held, Table))
            handle = held.get();
    if (!handle) {
        if (kept.size() >= kMaxKeptTables)
            return;
        auto table = std::make_unique<TEasyTable>();
        table->SetSessionName(Table.SessionName());
        if (!Table.DatabaseName().empty())
            table->SetDatabaseName(Table.DatabaseName());
        else
            table->SetDatabaseFileName(Table.DatabaseFileName());
        table->SetTableName(Table.TableName());
        table->SetPassword(Table.Password());
        table->SetStatementHandle(true);
        handle = kept.emplace_back(std::move(table)).get();
    }
    // Closed by whoever needed the table idle: opened again while the statement holds it.
    if (!handle->Active()) {
        try {
            handle->Open();
        } catch (const std::exception&) {
            // Only a later run's speed depends on it.
        }
    }
}

void TEasyQuery::ShareKeptTables(TEasyQuery& Outer) {
    if (!Outer.FKeptTables)
        Outer.FKeptTables = std::make_shared<TKeptTables>();
    FKeptTables = Outer.FKeptTables;
}

void TEasyQuery::ReleaseInsertTargets() noexcept {
    for (auto& held : FInsertTargets)
        CloseQuietly(*held);
    FInsertTargets.clear();
}

void TEasyQuery::ExecSQL() {
    SetDatabaseUseFlag(2, true);
    TScopeExit release([&] { SetDatabaseUseFlag(2, false); });
    FText = FSQL.Empty() ? FSQL4.Text() : FSQL.Text();
    // The same text runs again through the statement parsed for it, given the parameters'
    // new values; anything else is parsed anew.
    bool rebound = false;
    if (FPrepared && FPreparedText == FText)
        WithMasterParams([&] { rebound = FPrepared->Rebind(FParams); });
    if (!rebound) {
        FPrepared.reset();
        FPrepared = CreateProcessor();
        FPreparedText = FText;
    }
    try {
        FPrepared->ExecSQL(this);
    } catch (...) {
        FPrepared.reset();
        throw;
    }
    if (!FPrepared->KeptBetweenRuns())
        FPrepared.reset(); // its last command's result goes now, as after any run
}

void TEasyQuery::InternalOpen() {
    // A projection reopens the result table without running the script again.
    if (FSettingProjection)
        InternalOpenAsTable();
    else
        OpenQueryCursor();
}

void TEasyQuery::ReleaseTable() {
    if (FSettingProjection)
        InternalCloseAsTable();
    else
        CloseQueryCursor();
}

void TEasyQuery::OpenQueryCursor() {
    if (FSQLProcessor)
        return;
    FTemporaryTable = false;
    FText = ScriptText();
    FSQLProcessor = CreateProcessor();
    FreezeVisibleRecords();
    try {
        FSQLProcessor->ExecSQL(this);
        FResultTable = dynamic_cast<TEasyTable*>(FSQLProcessor->GetResultDataset());
        if (!FResultTable)
            throw ETblException(kNativeNoCursorHandle, this);
        ShowResult(FSQLProcessor->GetResultAO());
        UnfreezeVisibleRecords(false);
    } catch (...) {
        // A view that failed to build (its WHERE condition raised) would fail again here: the
        // table is left first, while the database is still in use, so that the database
        // manager keeps no dataset that may be gone.
        if (TableIsOpen())
            CloseTable();
        UnfreezeVisibleRecords(true);
        FResultTable = nullptr;
        FSQLProcessor.reset();
        throw;
    }
}

// The query opens the result table itself: a root table leaf hands over its WHERE condition
// and window, so a single-table SELECT is a filtered view of the stored table, not a copy.
void TEasyQuery::ShowResult(TEasyAO* Root) {
    const std::string databaseName = FDatabaseName, databaseFileName = FDatabaseFileName;
    const bool inMemory = FInMemory;
    TScopeExit restore([&] {
        FDatabaseName = databaseName;
        FDatabaseFileName = databaseFileName;
        FInMemory = inMemory;
    });
    TEasyTable& result = *FResultTable;
    FDatabaseName = result.DatabaseName();
    FDatabaseFileName = result.DatabaseFileName();
    FTableName = result.TableName();
    FInMemory = result.InMemory();
    FTemporaryTable = result.IsTemporaryTable();
    if (Root && Root->IsAOTable())
        SetSQLFilter(Root->FilterExpr());
    if (Root)
        SetSQLTopRowCount(Root->FirstRowNo(), Root->TopRowCount());
    FIndexName = result.IndexName();
    FDistinctFields = result.DistinctFields();
    SetDatabaseUseFlag(kCursorUseBit, false);
    SetDatabaseUseFlag(kCursorUseBit, true);
    // The projection the plan stored on the result is part of this open, so the fields are
    // made once, for the columns shown.
    FProjectionFieldList = result.ProjectionFieldList();
    FProjectionAliasList = result.ProjectionAliasList();
    FProjection = !FProjectionFieldList.empty();
    TEasyDataset::InternalOpen();
}

void TEasyQuery::CloseQueryCursor() {
    TEasyDataset::ReleaseTable();
    SetSQLFilter(nullptr);
    FResultTable = nullptr;
    FSQLProcessor.reset(); // the last command's result objects go with it
    // The operator tree removes its own result tables; one left behind is removed here.
    if (FTemporaryTable && Exists())
        DeleteTemporaryTable();
    FTemporaryTable = false;
}

// ---- provider support ----

int32_t TEasyQuery::ProviderExecute(const std::string& CommandText, const TParams& Params,
                                    std::unique_ptr<TDataSet>* ResultSet) {
    if (ResultSet)
        ResultSet->reset();
    if (!CommandText.empty())
        SetSQL(CommandText);
    if (Params.Count() > 0)
        FParams.AssignValues(Params);
    ExecSQL();
    return FRowsAffected;
}

std::string TEasyQuery::ProviderGetTableName() { return GetTableNameFromSQL(FSQL.Text()); }

void TEasyQuery::ProviderSetCommandText(const std::string& CommandText) {
    if (!CommandText.empty())
        SetSQL(CommandText);
}

std::unique_ptr<TIndexDef> TEasyQuery::ProviderGetDefaultOrder() {
    if (auto order = TEasyDataset::ProviderGetDefaultOrder())
        return order;
    return GetIndexForOrderBy(FSQL.Text(), *this);
}

namespace {

// Every engine dataset runs a provider's statement through a temporary query on its own
// database, session and memory mode (installed while this unit is part of the program).
const bool providerExecuteInstalled = [] {
    TEasyDataset::SetProviderExecuteHook([](TEasyDataset& Dataset, const std::string& CommandText,
                                            const TParams& Params) {
        TEasyQuery query;
        query.SetDatabaseName(Dataset.DatabaseName());
        query.SetSessionName(Dataset.SessionName());
        query.SetInMemory(Dataset.InMemory());
        return query.ProviderExecute(CommandText, Params, nullptr);
    });
    return true;
}();

} // namespace

void TEasyQuery::ProviderSetParams(const TParams& Params) {
    if (Params.Count() > 0)
        FParams.Assign(Params);
    Close();
}

} // namespace zam
