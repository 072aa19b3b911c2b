// The connection to an online MySQL/MariaDB service (the online record database and the
// collection service), over libmariadb.
//
// Every value travels as a parameter of a prepared statement, never inside the SQL text: the
// server's own escapes (a backslash before a quote) then cannot change a statement. Rows are
// read by column name. Failures raise `EOnlineError` with the server's message; the account's
// password never appears in a message.
#pragma once

#include "platform/SysUtils.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

struct st_mysql;

namespace zam::app {

class EOnlineError : public Exception {
public:
    EOnlineError(const std::string& Message, unsigned ServerCode) : Exception(Message), FServerCode(ServerCode) {}
    // The server's error number (0 for a failure on this side).
    unsigned ServerCode() const { return FServerCode; }

private:
    unsigned FServerCode;
};

struct TOnlineAccount {
    std::string Host;
    unsigned Port = 3306;
    std::string User;
    std::string Password;
    std::string Database;
    unsigned TimeoutSeconds = 30;
};

// A parameter: NULL, an integer, a number or a text (UTF-8).
using TOnlineValue = std::variant<std::monostate, int64_t, double, std::string>;

// The rows a SELECT returned, each value as text (none for NULL).
class TOnlineRows {
public:
    TOnlineRows() = default;
    TOnlineRows(std::vector<std::string> Columns, std::vector<std::vector<std::optional<std::string>>> Rows);

    size_t Count() const { return FRows.size(); }
    bool Empty() const { return FRows.empty(); }
    const std::vector<std::string>& Columns() const { return FColumns; }
    // The column's index (names compare without regard to case); raises for an unknown name.
    size_t Column(const std::string& Name) const;
    bool HasColumn(const std::string& Name) const;
    // The value of row Row in the named column; NULL reads as "".
    std::string Text(size_t Row, const std::string& Name) const;
    bool IsNull(size_t Row, const std::string& Name) const;
    const std::optional<std::string>& Value(size_t Row, size_t Column) const { return FRows.at(Row).at(Column); }

private:
    std::vector<std::string> FColumns;
    std::vector<std::vector<std::optional<std::string>>> FRows;
};

class TOnlineDatabase {
public:
    TOnlineDatabase();
    ~TOnlineDatabase();
    TOnlineDatabase(const TOnlineDatabase&) = delete;
    TOnlineDatabase& operator=(const TOnlineDatabase&) = delete;

    // Connects with compression, utf8mb4 and the account's time-out for connecting, reading and
    // writing. A connection that is open is closed first.
    void Connect(const TOnlineAccount& Account);
    void Disconnect();
    bool Connected() const { return FHandle != nullptr; }

    // Runs a statement with its parameters ("?" in the text) and returns the number of rows it
    // changed.
    uint64_t Execute(const std::string& Sql, const std::vector<TOnlineValue>& Params = {});
    // Runs a SELECT with its parameters and returns every row.
    TOnlineRows Query(const std::string& Sql, const std::vector<TOnlineValue>& Params = {});
    // The key the last INSERT gave its row (an AUTO_INCREMENT column).
    uint64_t LastInsertId() const;

    void StartTransaction();
    void Commit();
    void Rollback();

    // A prepared statement kept for repeated runs (bulk inserts).
    class TStatement;
    std::unique_ptr<TStatement> Prepare(const std::string& Sql);

private:
    st_mysql& Handle() const;
    [[noreturn]] void Fail(const std::string& What) const;

    st_mysql* FHandle = nullptr;
    std::string FHost;
};

class TOnlineDatabase::TStatement {
public:
    ~TStatement();
    TStatement(const TStatement&) = delete;
    TStatement& operator=(const TStatement&) = delete;

    uint64_t Execute(const std::vector<TOnlineValue>& Params);
    TOnlineRows Query(const std::vector<TOnlineValue>& Params);
    uint64_t LastInsertId() const;

private:
    friend class TOnlineDatabase;
    TStatement(st_mysql& Handle, const std::string& Sql);
    void Bind(const std::vector<TOnlineValue>& Params);
    void Run();
    [[noreturn]] void Fail(const std::string& What) const;

    struct TState;
    std::unique_ptr<TState> FState;
};

// A transaction that rolls back unless committed.
class TOnlineTransaction {
public:
    explicit TOnlineTransaction(TOnlineDatabase& Database);
    ~TOnlineTransaction();
    TOnlineTransaction(const TOnlineTransaction&) = delete;
    TOnlineTransaction& operator=(const TOnlineTransaction&) = delete;
    void Commit();

private:
    TOnlineDatabase& FDatabase;
    bool FDone = false;
};

// LIKE's wildcards and escape character in Text escaped with "\", so that the text matches
// itself ("%", "_" and "\" stand for themselves).
std::string EscapeLike(const std::string& Text);

} // namespace zam::app
