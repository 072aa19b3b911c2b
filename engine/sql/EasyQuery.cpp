#include "engine/sql/EasyQuery.h"

#include "engine/dataset/DatasetAccess.h"
#include "engine/dataset/EasyTable.h"
#include "engine/dataset/Session.h"
#include "engine/sql/RelationalAlgebra.h"
#include "engine/sql/SQLProcessor.h"
#include "engine/storage/base/ETblExcept.h"
#include "engine/storage/base/NativeErrors.h"
#include "platform/ScopeExit.h"
#include "platform/db/ProviderSQL.h"

#include <algorithm>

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

// ---- the statement handles ----

namespace {

void CloseQuietly(TEasyTable& Handle) noexcept {
    try {
        Handle.Close();
    } catch (...) { // a flush that fails here failed for the statement that wrote
    }
}

} // namespace

// Statement handles on stored tables, so that a later run finds the table open with its
// pages and indexes loaded. A handle either serves the INSERTs of the query, and then stays
// across text changes (a new text often writes the same table again), or the SELECTs, and
// then serves only runs of the same text. Each kind keeps a few, the longest kept going
// first. Whoever needs a table idle closes its statement handles; they open again on use.
class TEasyQuery::THandleCache {
public:
    enum class TLifetime { AcrossTexts, WithText };
    struct TKey {
        std::string TableName, DatabaseName, DatabaseFileName, SessionName, Password;
        bool InMemory = false;
        TLifetime Lifetime = TLifetime::WithText;
        bool operator==(const TKey&) const = default;
    };

    THandleCache() = default;
    THandleCache(const THandleCache&) = delete;
    THandleCache& operator=(const THandleCache&) = delete;
    ~THandleCache() { Release([](const TKey&) { return true; }); }

    // The handle for Key, made (not opened) when there is none.
    TEasyTable& Get(const TKey& Key, bool FastOpen) {
        if (TEasyTable* held = Find([&](const TKey& Held) { return Held == Key; }))
            return *held;
        return Add(Key, FastOpen);
    }
    // The handle whose key Matches, null when there is none.
    template <class TPred> TEasyTable* Find(TPred Matches) const {
        for (const THandle& held : FHandles)
            if (Matches(held.Key))
                return held.Table.get();
        return nullptr;
    }
    // A handle made (not opened) for Key, which has none yet.
    TEasyTable& Add(const TKey& Key, bool FastOpen) {
        Evict(Key.Lifetime);
        return *FHandles.emplace_back(THandle{Key, Build(Key, FastOpen)}).Table;
    }
    void Release(TLifetime Lifetime) {
        Release([&](const TKey& Key) { return Key.Lifetime == Lifetime; });
    }

private:
    static constexpr size_t kMaxPerLifetime = 8;
    struct THandle {
        TKey Key;
        std::unique_ptr<TEasyTable> Table;
    };

    static std::unique_ptr<TEasyTable> Build(const TKey& Key, bool FastOpen) {
        auto table = std::make_unique<TEasyTable>();
        table->SetSessionName(Key.SessionName);
        if (!Key.DatabaseName.empty())
            table->SetDatabaseName(Key.DatabaseName);
        else
            table->SetDatabaseFileName(Key.DatabaseFileName);
        table->SetTableName(Key.TableName);
        table->SetInMemory(Key.InMemory);
        table->SetPassword(Key.Password);
        table->SetFastOpen(FastOpen);
        TDatasetAccess(*table).SetStatementHandle(true);
        return table;
    }
    void Evict(TLifetime Lifetime) {
        auto same = [&](const THandle& Held) { return Held.Key.Lifetime == Lifetime; };
        if (size_t(std::count_if(FHandles.begin(), FHandles.end(), same)) < kMaxPerLifetime)
            return;
        auto oldest = std::find_if(FHandles.begin(), FHandles.end(), same);
        CloseQuietly(*oldest->Table);
        FHandles.erase(oldest);
    }
    template <class TPred> void Release(TPred Matches) noexcept {
        for (THandle& held : FHandles)
            if (Matches(held.Key))
                CloseQuietly(*held.Table);
        std::erase_if(FHandles, [&](const THandle& Held) { return Matches(Held.Key); });
    }

    std::vector<THandle> FHandles;
};

// ---- the query ----

TEasyQuery::TEasyQuery(TComponent* AOwner)
    : TEasyDataset(AOwner), FDataLink(std::make_unique<TEasyQueryDataLink>(*this)) {
    for (TStringList* list : {&FSQL, &FSQL4}) {
        list->OnChanging = [this](TStringList&) { ListsChanging(); };
        list->OnChange = [this](TStringList&) {
            ListsChanged();
            SQLChanged();
        };
    }
}

TEasyQuery::~TEasyQuery() {
    FHandles.reset();
    try {
        SetActive(false);
    } catch (...) {
        // A destructor has no one to report to; the close frees what it can.
    }
    for (TStringList* list : {&FSQL, &FSQL4}) {
        list->OnChanging = nullptr;
        list->OnChange = nullptr;
    }
}

void TEasyQuery::SetSQL(const TStrings& Value) {
    if (FSQL.Equals(Value))
        return;
    Close();
    TStringsUpdate update(FSQL);
    FSQL.Assign(Value);
}

void TEasyQuery::SetSQL(std::string_view Text) {
    // A statement written on one line (a text built anew for every run) is that line, set
    // in place: the split looks for two characters at every position, and a list made to
    // be copied costs as much again.
    if (Text.find('\n') == std::string_view::npos && Text.find('\r') == std::string_view::npos) {
        const int lines = Text.empty() ? 0 : 1;
        if (FSQL.Count() == lines && (lines == 0 || OnlyLineIs(Text)))
            return;
        Close();
        TStringsUpdate update(FSQL);
        const TStringList assigned; // what an assignment of a new list sets too
        FSQL.NameValueSeparator = assigned.NameValueSeparator;
        FSQL.LineBreak = assigned.LineBreak;
        if (lines > 0 && FSQL.Count() == 1 && !FSQL.Sorted()) {
            // The new line is written over the last one, in its room.
            FLine.assign(Text);
            FSQL.Put(0, FLine);
            FLineIsSQL = true; // until the next change of a list
            return;
        }
        FSQL.Clear();
        if (lines > 0)
            FSQL.Add(std::string(Text));
        return;
    }
    TStringList lines;
    lines.SetText(Text);
    SetSQL(lines);
}

bool TEasyQuery::OnlyLineIs(std::string_view Text) const {
    // The text held for the runs is that line and the break it was written with, unless a
    // list changed since.
    if (FScriptHeld && FSQL4.Empty() && FScriptBreak == FSQL.LineBreak) {
        const std::string_view script(FScript), lineBreak(FSQL.LineBreak);
        return script.size() == Text.size() + lineBreak.size() && script.starts_with(Text) &&
               script.ends_with(lineBreak);
    }
    return FSQL.Get(0) == Text;
}

const std::string& TEasyQuery::ScriptText() const {
    if (!FScriptHeld) {
        // Written into the room of the last text: a text set for every run is about as long.
        const TStringList& lines = FSQL4.Empty() ? FSQL : FSQL4;
        if (FLineIsSQL && &lines == &FSQL && FSQL.Count() == 1) {
            // The line just set in place, without a copy of it taken from the list.
            FScript.assign(FLine);
            FScript += FSQL.LineBreak;
        } else {
            lines.TextInto(FScript);
        }
        FScriptBreak = lines.LineBreak;
        FScriptHeld = FListsChanging == 0;
    }
    return FScript;
}

void TEasyQuery::ListsChanging() {
    ++FListsChanging;
    FScriptHeld = false;
    FLineIsSQL = false;
    FTextIsScript = false;
    FPreparedCurrent = false;
}

void TEasyQuery::ListsChanged() {
    FListsChanging = std::max(FListsChanging - 1, 0);
    FScriptHeld = false;
}

// With ParamCheck the parameters follow the text: one per distinct name in order of first
// appearance, keeping the values of those that were there already.
// The tables INSERTs write stay open across text changes: a statement that needs one idle
// closes it, and a new text often writes the same table again. The tables a SELECT keeps
// open serve only runs of the same text.
void TEasyQuery::SQLChanged() {
    if (FHandles)
        FHandles->Release(THandleCache::TLifetime::WithText);
    if (ComponentState().Contains(csLoading)) {
        FText = TParams().ParseSQL(ScriptText(), false);
        return;
    }
    Close();
    if (FParamCheck || ComponentState().Contains(csDesigning)) {
        const std::string& text = ScriptText();
        if (text.find(':') == std::string::npos) {
            // No parameter reference: the scan would give no parameters and the text as it is.
            FText = text;
            FTextIsScript = FScriptHeld;
            FParams.Clear();
        } else {
            TParams scanned;
            FText = scanned.ParseSQL(text, true);
            scanned.AssignValues(FParams);
            FParams.Clear();
            FParams.Assign(scanned);
        }
    } else {
        FText = ScriptText();
        FTextIsScript = FScriptHeld;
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
template <class TBody> void TEasyQuery::WithMasterParams(TBody&& Body) {
    TDataSource* source = FDataLink->DataSource();
    if (!source || !source->DataSet()) {
        Body(); // no master to bind from
        return;
    }
    std::vector<TParam*> fromMaster;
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

TEasyTable& TEasyQuery::InsertTarget(const std::string& TableName, const std::string& Password, bool IntoMemory) {
    // Placed as LocateStatementTable places a statement's table.
    if (!FHandles)
        FHandles = std::make_shared<THandleCache>();
    const bool inMemory = IntoMemory || InMemory();
    static constexpr std::string_view kMemory = "MEMORY";
    const TDatasetAccess stored(*this);
    const std::string& storedFileName = stored.StoredDatabaseFileName();
    const std::string_view databaseName = inMemory                 ? kMemory
                                          : storedFileName.empty() ? std::string_view(stored.StoredDatabaseName())
                                                                   : std::string_view();
    const std::string_view databaseFileName = inMemory ? std::string_view() : std::string_view(storedFileName);
    // Compared in place: every run of a statement looks its table up again.
    TEasyTable* target = FHandles->Find([&](const THandleCache::TKey& Key) {
        return Key.Lifetime == THandleCache::TLifetime::AcrossTexts && Key.InMemory == inMemory &&
               Key.TableName == TableName && Key.DatabaseName == databaseName &&
               Key.DatabaseFileName == databaseFileName && Key.SessionName == stored.StoredSessionName() &&
               Key.Password == Password;
    });
    if (!target) {
        THandleCache::TKey key;
        key.TableName = TableName;
        key.Password = Password;
        key.SessionName = stored.StoredSessionName();
        key.InMemory = inMemory;
        key.DatabaseName = databaseName;
        key.DatabaseFileName = databaseFileName;
        key.Lifetime = THandleCache::TLifetime::AcrossTexts;
        target = &FHandles->Add(key, true);
    }
    // Closed by whoever needed the table idle, or after a failed open: opened again.
    if (!target->Active())
        target->Open();
    return *target;
}

void TEasyQuery::KeepTableOpen(const TEasyTable& Table) {
    // A table in memory has nothing to load again; a temporary one goes with its statement.
    if (Table.InMemory() || Table.IsTemporaryTable() || !Table.Active())
        return;
    THandleCache::TKey key;
    key.TableName = Table.TableName();
    key.Password = Table.Password();
    key.SessionName = Table.SessionName();
    key.DatabaseName = Table.DatabaseName();
    if (key.DatabaseName.empty())
        key.DatabaseFileName = Table.DatabaseFileName();
    if (!FHandles)
        FHandles = std::make_shared<THandleCache>();
    TEasyTable& handle = FHandles->Get(key, false);
    // Closed by whoever needed the table idle: opened again while the statement holds it.
    if (!handle.Active()) {
        try {
            handle.Open();
        } catch (const std::exception&) {
            // Only a later run's speed depends on it.
        }
    }
}

void TEasyQuery::ShareKeptTables(TEasyQuery& Outer) {
    if (!Outer.FHandles)
        Outer.FHandles = std::make_shared<THandleCache>();
    FHandles = Outer.FHandles;
}

void TEasyQuery::ExecSQL() {
    RunAsStatement([this] { RunScript(); });
}

void TEasyQuery::RunScript() {
    // The statement's dataset operations each take the engine-wide session lock: taken
    // here once for the whole run, they re-enter it instead of acquiring it every time.
    TSessionLock session(DBSession());
    if (!FTextIsScript) {
        FText = ScriptText();
        FTextIsScript = FScriptHeld;
    }
    // The same text runs again through the statement parsed for it, given the parameters'
    // new values, and so does another text that differs only in its constant values;
    // anything else is parsed anew.
    const bool sameText = FPrepared && (FPreparedCurrent || FPreparedText == FText);
    bool rebound = false;
    if (FPrepared)
        WithMasterParams(
            [&] { rebound = sameText ? FPrepared->Rebind(FParams) : FPrepared->RebindText(FText, FParams); });
    // An INSERT of bound values writes through its own handle on the target, which holds
    // the database: the query takes it only for a run that may read through the query.
    const bool takeDatabase = !rebound || !FPrepared->RunsOnBoundValues();
    if (takeDatabase)
        SetDatabaseUseFlag(2, true);
    TScopeExit release([&] {
        if (takeDatabase)
            SetDatabaseUseFlag(2, false);
    });
    if (!rebound) {
        FPrepared.reset();
        FPrepared = CreateProcessor();
    }
    if (!sameText)
        FPreparedText = FText;
    FPreparedCurrent = false;
    try {
        FPrepared->ExecSQL(this);
    } catch (...) {
        FPrepared.reset();
        throw;
    }
    FPreparedCurrent = FTextIsScript;
    if (!FPrepared->KeptBetweenRuns())
        FPrepared.reset(); // its last command's result goes now, as after any run
}

void TEasyQuery::AttachAndOpenCursor() {
    RunAsStatement([this] { TEasyDataset::AttachAndOpenCursor(); });
}

void TEasyQuery::RunAsStatement(const std::function<void()>& Run) {
    try {
        Run();
    } catch (const ETblException&) {
        throw;
    } catch (const std::exception& e) {
        if (FilterTextRefused())
            throw;
        throw ETblException::Carrying(kNativeStatementFailed, nullptr, e.what());
    }
}

void TEasyQuery::InternalOpen() {
    // A projection reopens the result table without running the script again.
    if (TDatasetAccess(*this).SettingProjection())
        InternalOpenAsTable();
    else
        OpenQueryCursor();
}

void TEasyQuery::ReleaseTable() {
    if (TDatasetAccess(*this).SettingProjection())
        InternalCloseAsTable();
    else
        CloseQueryCursor();
}

void TEasyQuery::OpenQueryCursor() {
    if (FSQLProcessor)
        return;
    TDatasetAccess(*this).ForgetTemporaryView();
    FText = ScriptText();
    FTextIsScript = FScriptHeld;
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
    std::optional<std::pair<int32_t, int32_t>> window;
    if (Root)
        window.emplace(Root->FirstRowNo(), Root->TopRowCount());
    TDatasetAccess(*this).OpenViewOf(*FResultTable, Root && Root->IsAOTable() ? Root->FilterExpr() : nullptr, window);
}

void TEasyQuery::CloseQueryCursor() {
    TEasyDataset::ReleaseTable();
    TDatasetAccess(*this).SetSQLFilter(nullptr);
    FResultTable = nullptr;
    FSQLProcessor.reset(); // the last command's result objects go with it
    // The operator tree removes its own result tables; one left behind is removed here.
    TDatasetAccess(*this).DropTemporaryView();
}

void TEasyQuery::SetResultReadOnly(bool Value) {
    TDatasetAccess(*this).SetReadOnlyState(Value);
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
    TDatasetAccess::SetProviderExecuteHook(
        [](TEasyDataset& Dataset, const std::string& CommandText, const TParams& Params) {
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
