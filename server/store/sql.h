// What the two backends have in common under the store: a connection that runs SQL with
// parameters and returns rows as texts. The schema, the migrations and the queries are written
// once against it (placeholders are $1, $2, ...).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "store/store.h"

namespace store {

struct Param {
    enum class Type { Null, Int, Text } type = Type::Null;
    int64_t number = 0;
    std::string text;
    static Param Int(int64_t v) { return Param{Type::Int, v, {}}; }
    static Param Text(std::string v) { return Param{Type::Text, 0, std::move(v)}; }
    static Param Null() { return Param{}; }
};

struct Rows {
    std::vector<std::vector<std::string>> values;
    std::vector<std::vector<bool>> nulls;
};

class SqlConnection {
public:
    virtual ~SqlConnection() = default;
    virtual bool Exec(const std::string& sql, const std::vector<Param>& params, Rows* rows, std::string& error) = 0;
    // Serializes schema set-up between processes (held until UnlockSchema).
    virtual bool LockSchema(std::string& error) = 0;
    virtual void UnlockSchema() = 0;
    // The text of an auto-numbered 64-bit key column.
    virtual const char* IdColumn() const = 0;
    // "BEGIN" or the backend's way of starting a write transaction.
    virtual const char* BeginWrite() const = 0;
    // Appended to a SELECT inside a write transaction that reads rows it will change: locks them
    // where other writers could change them meanwhile (a SQLite write transaction holds the file).
    virtual const char* ForUpdate() const { return ""; }
    // Run first in a write transaction: waits for the write transactions of other connections to
    // end ("" where BeginWrite already does, as SQLite's does).
    virtual const char* SerializeWrites() const { return ""; }
    // Appends rows to `table` (no conflict handling: for tables whose key the database numbers).
    // This default is one multi-row INSERT per few hundred rows; a backend with a bulk path
    // (PostgreSQL's COPY) takes it instead.
    virtual bool AppendRows(const std::string& table, const std::vector<std::string>& columns,
                            const std::vector<std::vector<Param>>& rows, std::string& error);
    // True when the connection is lost (the server went away or did not answer in time).
    virtual bool Broken() const { return false; }
    // After a failure: make the connection usable again if it broke. False when it cannot.
    virtual bool Recover() { return true; }
};

// A column's text as a number: 0 for NULL, an empty text or one that is no number.
int64_t Number(const std::string& text);

// Builds the store over two connections (writes, and queries), migrating with the first.
std::unique_ptr<Store> MakeSqlStore(std::unique_ptr<SqlConnection> writer, std::unique_ptr<SqlConnection> reader,
                                    int upToVersion, std::string& error);

// `timeoutMs` bounds every wait on the database: a lock held by another process, an answer.
std::unique_ptr<SqlConnection> OpenSqlite(const std::string& path, int timeoutMs, std::string& error);
std::unique_ptr<SqlConnection> OpenPostgresql(const std::string& url, int timeoutMs, std::string& error);
inline std::unique_ptr<SqlConnection> OpenSqlite(const std::string& path, std::string& error) {
    return OpenSqlite(path, kDefaultDatabaseTimeoutMs, error);
}
inline std::unique_ptr<SqlConnection> OpenPostgresql(const std::string& url, std::string& error) {
    return OpenPostgresql(url, kDefaultDatabaseTimeoutMs, error);
}

}  // namespace store
