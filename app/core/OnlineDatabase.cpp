/*
 * Wraps the MySQL client library: a connection, prepared statements with typed parameters, results
 * read as optional text, and a transaction that rolls back unless committed. Execute and Query on
 * the connection prepare a temporary statement, which binds the values, runs and reads the outcome
 * before it is closed. Failures become EOnlineError with the library's message and code, or code 0
 * when the error is raised here. Handle guards the calls that need a connection.
 */
#include "app/core/OnlineDatabase.h"

#include <mysql.h>

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace zam::app {

// ---- rows ----

TOnlineRows::TOnlineRows(std::vector<std::string> Columns, std::vector<std::vector<std::optional<std::string>>> Rows)
    : FColumns(std::move(Columns)), FRows(std::move(Rows)) {}

// Names are compared without regard to ASCII letter case, as in Column, so a true answer means
// that Column will find it.
bool TOnlineRows::HasColumn(const std::string& Name) const {
    return std::any_of(FColumns.begin(), FColumns.end(),
                       [&](const std::string& c) { return ::strcasecmp(c.c_str(), Name.c_str()) == 0; });
}

size_t TOnlineRows::Column(const std::string& Name) const {
    for (size_t i = 0; i < FColumns.size(); ++i)
        if (::strcasecmp(FColumns[i].c_str(), Name.c_str()) == 0)
            return i;
    throw EOnlineError("The online answer has no column \"" + Name + "\".", 0);
}

// Null and empty text both come back as an empty string here; IsNull tells them apart.
std::string TOnlineRows::Text(size_t Row, const std::string& Name) const {
    const auto& value = Value(Row, Column(Name));
    return value ? *value : std::string();
}

bool TOnlineRows::IsNull(size_t Row, const std::string& Name) const { return !Value(Row, Column(Name)).has_value(); }

// ---- statements ----

struct TOnlineDatabase::TStatement::TState {
    // The binds hold pointers into the vectors below, so those must keep their size and place from
    // binding until the statement has been executed. That is why they live with the statement and
    // not on the stack of Bind.
    MYSQL_STMT* Stmt = nullptr;
    unsigned long ParamCount = 0;
    std::vector<MYSQL_BIND> Params;
    std::vector<unsigned long> ParamLengths;
    std::vector<int64_t> Integers;
    std::vector<double> Numbers;
};

TOnlineDatabase::TStatement::TStatement(st_mysql& Handle, const std::string& Sql) : FState(std::make_unique<TState>()) {
    FState->Stmt = ::mysql_stmt_init(&Handle);
    if (!FState->Stmt)
        throw EOnlineError("Out of memory for an online statement.", 0);
    if (::mysql_stmt_prepare(FState->Stmt, Sql.data(), Sql.size()) != 0) {
        // The destructor does not run for a constructor that throws.
        const EOnlineError error("The online statement could not be prepared: " +
                                     std::string(::mysql_stmt_error(FState->Stmt)),
                                 ::mysql_stmt_errno(FState->Stmt));
        ::mysql_stmt_close(FState->Stmt);
        // Message and code were copied above because closing the handle releases them.
        FState->Stmt = nullptr;
        throw error;
    }
    FState->ParamCount = ::mysql_stmt_param_count(FState->Stmt);
}

TOnlineDatabase::TStatement::~TStatement() {
    if (FState && FState->Stmt)
        ::mysql_stmt_close(FState->Stmt);
}

void TOnlineDatabase::TStatement::Fail(const std::string& What) const {
    throw EOnlineError(What + ": " + ::mysql_stmt_error(FState->Stmt), ::mysql_stmt_errno(FState->Stmt));
}

void TOnlineDatabase::TStatement::Bind(const std::vector<TOnlineValue>& Params) {
    if (Params.size() != FState->ParamCount)
        throw EOnlineError("The online statement takes " + std::to_string(FState->ParamCount) + " values, not " +
                               std::to_string(Params.size()) + ".",
                           0);
    auto& s = *FState;
    // All vectors get their full size before the loop takes addresses; growing one inside it could
    // move the elements and leave earlier binds pointing at freed memory.
    s.Params.assign(Params.size(), MYSQL_BIND{});
    s.ParamLengths.assign(Params.size(), 0);
    s.Integers.assign(Params.size(), 0);
    s.Numbers.assign(Params.size(), 0);
    for (size_t i = 0; i < Params.size(); ++i) {
        MYSQL_BIND& b = s.Params[i];
        const TOnlineValue& v = Params[i];
        // The variant decides the wire type: an empty alternative is sent as SQL NULL, while an
        // empty string remains a text of length 0.
        if (std::holds_alternative<std::monostate>(v)) {
            b.buffer_type = MYSQL_TYPE_NULL;
        } else if (const auto* n = std::get_if<int64_t>(&v)) {
            s.Integers[i] = *n;
            b.buffer_type = MYSQL_TYPE_LONGLONG;
            b.buffer = &s.Integers[i];
        } else if (const auto* d = std::get_if<double>(&v)) {
            s.Numbers[i] = *d;
            b.buffer_type = MYSQL_TYPE_DOUBLE;
            b.buffer = &s.Numbers[i];
        } else {
            const std::string& text = std::get<std::string>(v);
            s.ParamLengths[i] = text.size();
            b.buffer_type = MYSQL_TYPE_STRING;
            // Text is not copied; the bind points into the caller's string, which has to live
            // until Run. Execute and Query bind and run within one call, so their argument lasts
            // long enough. The const_cast is needed because the same structure also serves for
            // output, but parameters are just read.
            b.buffer = const_cast<char*>(text.data());
            b.buffer_length = text.size();
            // The explicit length lets text contain zero bytes, as no terminator is looked for.
            b.length = &s.ParamLengths[i];
        }
    }
    if (!s.Params.empty() && ::mysql_stmt_bind_param(s.Stmt, s.Params.data()) != 0)
        Fail("The values of an online statement could not be bound");
}

void TOnlineDatabase::TStatement::Run() {
    if (::mysql_stmt_execute(FState->Stmt) != 0)
        Fail("The online statement failed");
}

uint64_t TOnlineDatabase::TStatement::Execute(const std::vector<TOnlineValue>& Params) {
    Bind(Params);
    Run();
    const my_ulonglong changed = ::mysql_stmt_affected_rows(FState->Stmt);
    // A statement that returns rows (not expected here) still has to be drained.
    ::mysql_stmt_free_result(FState->Stmt);
    // The library reports -1, the largest unsigned value, when there is no count; passed on
    // unchanged, it would look like an enormous number of rows.
    return changed == static_cast<my_ulonglong>(-1) ? 0 : changed;
}

TOnlineRows TOnlineDatabase::TStatement::Query(const std::vector<TOnlineValue>& Params) {
    Bind(Params);
    Run();
    MYSQL_STMT* stmt = FState->Stmt;
    MYSQL_RES* meta = ::mysql_stmt_result_metadata(stmt);
    // No metadata means that the statement produces no result set, as an INSERT does, so the
    // answer has no columns and no rows.
    if (!meta)
        return {};
    std::unique_ptr<MYSQL_RES, decltype(&::mysql_free_result)> metaGuard(meta, &::mysql_free_result);
    const unsigned columns = ::mysql_num_fields(meta);
    MYSQL_FIELD* fields = ::mysql_fetch_fields(meta);
    std::vector<std::string> names;
    for (unsigned i = 0; i < columns; ++i)
        names.emplace_back(fields[i].name);

    // Storing the result brings all rows to the client, which leaves the connection free for other
    // statements while they are read.
    if (::mysql_stmt_store_result(stmt) != 0)
        Fail("The rows of an online query could not be read");
    // Every column is read as text; a value longer than its buffer is fetched again whole.
    std::vector<MYSQL_BIND> binds(columns, MYSQL_BIND{});
    // 256 bytes is a starting size, not a limit. The buffers must not be resized after the binding
    // below, because the library keeps their addresses for each fetch.
    std::vector<std::vector<char>> buffers(columns, std::vector<char>(256));
    std::vector<unsigned long> lengths(columns, 0);
    std::vector<my_bool> nulls(columns, 0), errors(columns, 0);
    for (unsigned i = 0; i < columns; ++i) {
        binds[i].buffer_type = MYSQL_TYPE_STRING;
        binds[i].buffer = buffers[i].data();
        binds[i].buffer_length = buffers[i].size();
        binds[i].length = &lengths[i];
        binds[i].is_null = &nulls[i];
        binds[i].error = &errors[i];
    }
    if (columns > 0 && ::mysql_stmt_bind_result(stmt, binds.data()) != 0)
        Fail("The rows of an online query could not be bound");

    std::vector<std::vector<std::optional<std::string>>> rows;
    for (;;) {
        const int status = ::mysql_stmt_fetch(stmt);
        if (status == MYSQL_NO_DATA)
            break;
        // 1 is an error. A truncation status is let through on purpose, since values too long for
        // their buffer are handled column by column below.
        if (status == 1) {
            ::mysql_stmt_free_result(stmt);
            Fail("A row of an online query could not be read");
        }
        std::vector<std::optional<std::string>> row(columns);
        for (unsigned i = 0; i < columns; ++i) {
            // The entry stays without a value, which is how IsNull later recognises a null.
            if (nulls[i])
                continue;
            // The length is the value's true size, even when the buffer received less of it. 256
            // bytes still fit, because no terminator is needed; 300 bytes go on to the second
            // fetch.
            if (lengths[i] <= buffers[i].size()) {
                row[i] = std::string(buffers[i].data(), lengths[i]);
                continue;
            }
            // The current row can be read again column by column, so a string of the exact size is
            // filled from offset 0, without disturbing the bound buffers.
            std::string whole(lengths[i], '\0');
            MYSQL_BIND again{};
            unsigned long length = 0;
            again.buffer_type = MYSQL_TYPE_STRING;
            again.buffer = whole.data();
            again.buffer_length = whole.size();
            again.length = &length;
            if (::mysql_stmt_fetch_column(stmt, &again, i, 0) != 0) {
                ::mysql_stmt_free_result(stmt);
                Fail("A long value of an online query could not be read");
            }
            row[i] = std::move(whole);
        }
        rows.push_back(std::move(row));
    }
    ::mysql_stmt_free_result(stmt);
    return TOnlineRows(std::move(names), std::move(rows));
}

// The key belongs to this statement's last execution, whatever else has run on the connection
// since.
uint64_t TOnlineDatabase::TStatement::LastInsertId() const { return ::mysql_stmt_insert_id(FState->Stmt); }

// ---- connection ----

TOnlineDatabase::TOnlineDatabase() = default;

TOnlineDatabase::~TOnlineDatabase() { Disconnect(); }

// Callers get a reference and need no null test of their own; without a connection they raise here
// before any library call.
st_mysql& TOnlineDatabase::Handle() const {
    if (!FHandle)
        throw EOnlineError("There is no connection to the online database.", 0);
    return *FHandle;
}

// Uses the handle directly, so it may be called only after Handle has succeeded.
void TOnlineDatabase::Fail(const std::string& What) const {
    throw EOnlineError(What + ": " + ::mysql_error(FHandle), ::mysql_errno(FHandle));
}

void TOnlineDatabase::Connect(const TOnlineAccount& Account) {
    // An existing connection is given up first, and the new handle is stored after success alone.
    // A failed attempt therefore leaves the object disconnected, not half set up.
    Disconnect();
    MYSQL* handle = ::mysql_init(nullptr);
    if (!handle)
        throw EOnlineError("Out of memory for the online connection.", 0);
    const unsigned timeout = Account.TimeoutSeconds;
    // TCP is asked for explicitly, because on Unix the library would otherwise use a local socket
    // for the host "localhost" and ignore the port.
    const unsigned protocol = MYSQL_PROTOCOL_TCP;
    ::mysql_options(handle, MYSQL_OPT_COMPRESS, nullptr);
    ::mysql_options(handle, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    ::mysql_options(handle, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    ::mysql_options(handle, MYSQL_OPT_READ_TIMEOUT, &timeout);
    ::mysql_options(handle, MYSQL_OPT_WRITE_TIMEOUT, &timeout);
    ::mysql_options(handle, MYSQL_OPT_PROTOCOL, &protocol);
    if (!::mysql_real_connect(handle, Account.Host.c_str(), Account.User.c_str(), Account.Password.c_str(),
                              Account.Database.empty() ? nullptr : Account.Database.c_str(), Account.Port, nullptr,
                              0)) {
        // The server's message names the user and the host, never the password.
        const std::string message = ::mysql_error(handle);
        // Message and code are copied before the handle is closed, as both are stored in it.
        const unsigned code = ::mysql_errno(handle);
        ::mysql_close(handle);
        throw EOnlineError("Cannot connect to the online database at " + Account.Host + ":" +
                               std::to_string(Account.Port) + ": " + message,
                           code);
    }
    FHandle = handle;
    FHost = Account.Host;
}

void TOnlineDatabase::Disconnect() {
    if (FHandle) {
        ::mysql_close(FHandle);
        // Clearing the pointer makes a second call harmless; the destructor and Connect both rely
        // on that.
        FHandle = nullptr;
    }
}

std::unique_ptr<TOnlineDatabase::TStatement> TOnlineDatabase::Prepare(const std::string& Sql) {
    return std::unique_ptr<TStatement>(new TStatement(Handle(), Sql));
}

uint64_t TOnlineDatabase::Execute(const std::string& Sql, const std::vector<TOnlineValue>& Params) {
    // The temporary statement closes at the end of this function, after the count has been copied.
    // Use Prepare instead to run the same text repeatedly.
    auto statement = Prepare(Sql);
    const uint64_t changed = statement->Execute(Params);
    return changed;
}

TOnlineRows TOnlineDatabase::Query(const std::string& Sql, const std::vector<TOnlineValue>& Params) {
    return Prepare(Sql)->Query(Params);
}

// Serves inserts made through Execute, whose own statement object is already gone when the key is
// asked for.
uint64_t TOnlineDatabase::LastInsertId() const { return ::mysql_insert_id(&Handle()); }

void TOnlineDatabase::StartTransaction() {
    if (::mysql_query(&Handle(), "START TRANSACTION") != 0)
        Fail("The online transaction could not start");
}

void TOnlineDatabase::Commit() {
    if (::mysql_commit(&Handle()) != 0)
        Fail("The online changes could not be committed");
}

void TOnlineDatabase::Rollback() {
    if (::mysql_rollback(&Handle()) != 0)
        Fail("The online changes could not be rolled back");
}

// When the start fails, the constructor throws and the destructor does not run, so no rollback is
// attempted for a transaction that was not begun.
TOnlineTransaction::TOnlineTransaction(TOnlineDatabase& Database) : FDatabase(Database) { FDatabase.StartTransaction(); }

// Leaving the scope without a successful Commit undoes the changes. The error is swallowed because
// an exception leaving a destructor would end the program, notably while another one is already
// unwinding.
TOnlineTransaction::~TOnlineTransaction() {
    if (FDone || !FDatabase.Connected())
        return;
    try {
        FDatabase.Rollback();
    } catch (const EOnlineError&) {
        // The connection is gone; the server drops the transaction with it.
    }
}

void TOnlineTransaction::Commit() {
    FDatabase.Commit();
    // Set after the database has accepted the commit; if that throws, the flag stays false and the
    // destructor still tries to roll back.
    FDone = true;
}

std::string EscapeLike(const std::string& Text) {
    std::string out;
    out.reserve(Text.size());
    for (char c : Text) {
        // The backslash is escaped too, or one in the text would change the meaning of the
        // character after it. "50%_a" becomes "50\%\_a". Quotes are left alone, so the result is
        // suited to a bound parameter and not to being pasted into SQL.
        if (c == '%' || c == '_' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

} // namespace zam::app
