// The SQLite backend: one file in WAL mode, for one server process.
#include <sqlite3.h>

#include <chrono>
#include <thread>

#include "store/sql.h"

namespace store {

namespace {

class SqliteConnection : public SqlConnection {
public:
    explicit SqliteConnection(sqlite3* db) : m_db(db) {}
    ~SqliteConnection() override { sqlite3_close_v2(m_db); }

    bool Exec(const std::string& sql, const std::vector<Param>& params, Rows* rows, std::string& error) override {
        // Placeholders are written $1, $2, ...; SQLite's own numbered form is ?1, ?2, ...
        std::string text = sql;
        // Turns $2 into ?2, which binds by number, so one parameter may appear twice in a
        // statement. A dollar sign inside a quoted literal changes too, so such text belongs in
        // params.
        for (char& c : text)
            if (c == '$') c = '?';
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(m_db, text.c_str(), static_cast<int>(text.size()), &statement, nullptr) != SQLITE_OK) {
            error = sqlite3_errmsg(m_db);
            return false;
        }
        for (size_t i = 0; i < params.size(); ++i) {
            // SQLite counts parameters from 1: params[0] fills ?1.
            const int index = static_cast<int>(i + 1);
            const Param& p = params[i];
            int rc = SQLITE_OK;
            if (p.type == Param::Type::Int)
                rc = sqlite3_bind_int64(statement, index, p.number);
            else if (p.type == Param::Type::Text)
                rc = sqlite3_bind_text(statement, index, p.text.data(), static_cast<int>(p.text.size()), SQLITE_TRANSIENT);
            else
                rc = sqlite3_bind_null(statement, index);
            if (rc != SQLITE_OK) {
                error = sqlite3_errmsg(m_db);
                sqlite3_finalize(statement);
                return false;
            }
        }
        for (;;) {
            const int rc = sqlite3_step(statement);
            if (rc == SQLITE_DONE) break;
            if (rc != SQLITE_ROW) {
                // The message is copied before the statement is finalized. Rows appended by
                // earlier steps stay in the caller's result.
                error = sqlite3_errmsg(m_db);
                sqlite3_finalize(statement);
                return false;
            }
            if (rows == nullptr) continue;
            const int columns = sqlite3_column_count(statement);
            std::vector<std::string> values;
            std::vector<bool> nulls;
            for (int k = 0; k < columns; ++k) {
                // The type is read first because fetching the text may convert the value; the
                // length comes last because it then counts the converted bytes.
                const bool null = sqlite3_column_type(statement, k) == SQLITE_NULL;
                const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement, k));
                const int length = sqlite3_column_bytes(statement, k);
                // NULL and an empty string both give an empty value; only the flag in nulls tells
                // them apart.
                values.emplace_back(null || bytes == nullptr ? std::string() : std::string(bytes, static_cast<size_t>(length)));
                nulls.push_back(null);
            }
            rows->values.push_back(std::move(values));
            rows->nulls.push_back(std::move(nulls));
        }
        sqlite3_finalize(statement);
        return true;
    }

    // BEGIN IMMEDIATE takes the file's write lock: each schema step is taken by one process, and
    // another that waited for it finds it done.
    bool LockSchema(std::string&) override { return true; }
    void UnlockSchema() override {}
    const char* IdColumn() const override { return "INTEGER PRIMARY KEY AUTOINCREMENT"; }
    const char* BeginWrite() const override { return "BEGIN IMMEDIATE"; }

private:
    sqlite3* m_db;
};

}  // namespace

std::unique_ptr<SqlConnection> OpenSqlite(const std::string& path, int timeoutMs, std::string& error) {
    sqlite3* db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        error = "cannot open " + path + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
        sqlite3_close_v2(db);
        return nullptr;
    }
    auto connection = std::make_unique<SqliteConnection>(db);
    sqlite3_busy_timeout(db, timeoutMs);
    // WAL: queries read beside the writer. FULL: a committed batch survives a power cut, which
    // is what the answer to a report promises.
    Rows mode;
    // Turning a new file to WAL needs it to itself, and SQLite does not wait for that: a second
    // process opening it at the same moment tries again until its time is up.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool walSet = connection->Exec("PRAGMA journal_mode=WAL", {}, &mode, error);
    while (!walSet && (sqlite3_errcode(db) & 0xFF) == SQLITE_BUSY && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        mode = Rows();
        walSet = connection->Exec("PRAGMA journal_mode=WAL", {}, &mode, error);
    }
    if (!walSet || !connection->Exec("PRAGMA synchronous=FULL", {}, nullptr, error) ||
        !connection->Exec("PRAGMA cache_size=-65536", {}, nullptr, error) ||
        !connection->Exec("PRAGMA foreign_keys=ON", {}, nullptr, error)) {
        error = path + ": " + error;
        return nullptr;
    }
    if (mode.values.empty() || mode.values[0][0] != "wal") {
        error = path + ": the database cannot be put in WAL mode";
        return nullptr;
    }
    return connection;
}

}  // namespace store
