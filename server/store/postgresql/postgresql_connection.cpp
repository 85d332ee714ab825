// The PostgreSQL backend, through libpq: several server processes may share one database.
#include <libpq-fe.h>
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <cstdio>

#include "store/sql.h"
#include "store/urls.h"

namespace store {

namespace {

// Any fixed number shared by every process of this program.
constexpr long long kSchemaLockKey = 0x73747562737276LL;

using Clock = std::chrono::steady_clock;

void Quiet(void*, const PGresult*) {}  // notices (e.g. "relation exists") are not errors

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

std::string Seconds(int ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", ms / 1000.0);
    return text;
}

// Waits for the socket until `deadline`; false when the time is up or the socket failed.
bool WaitFor(int socket, bool forWrite, Clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{socket, static_cast<short>(forWrite ? POLLOUT | POLLIN : POLLIN), 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
}

// Connects without blocking past `timeoutMs`: a host that accepts and then says nothing (frozen,
// or cut off) must not hold the caller for ever. nullptr with `error`.
PGconn* Connect(const std::string& url, int timeoutMs, std::string& error) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    PGconn* connection = PQconnectStart(url.c_str());
    if (connection == nullptr) {
        error = "out of memory";
        return nullptr;
    }
    PostgresPollingStatusType state = PGRES_POLLING_WRITING;
    while (PQstatus(connection) != CONNECTION_BAD && state != PGRES_POLLING_OK && state != PGRES_POLLING_FAILED) {
        if (!WaitFor(PQsocket(connection), state == PGRES_POLLING_WRITING, deadline)) {
            error = "no answer within " + Seconds(timeoutMs);
            PQfinish(connection);
            return nullptr;
        }
        state = PQconnectPoll(connection);
    }
    if (PQstatus(connection) != CONNECTION_OK) {
        error = Trimmed(PQerrorMessage(connection));
        PQfinish(connection);
        return nullptr;
    }
    PQsetnonblocking(connection, 1);
    PQsetNoticeReceiver(connection, Quiet, nullptr);
    return connection;
}

class PostgresqlConnection : public SqlConnection {
public:
    PostgresqlConnection(PGconn* connection, std::string url, int timeoutMs)
        : m_connection(connection), m_url(std::move(url)), m_timeoutMs(timeoutMs) {}
    ~PostgresqlConnection() override { PQfinish(m_connection); }

    bool Exec(const std::string& sql, const std::vector<Param>& params, Rows* rows, std::string& error) override {
        if (m_connection == nullptr) {
            error = "not connected to the database";
            return false;
        }
        std::vector<std::string> texts(params.size());
        std::vector<const char*> values(params.size(), nullptr);
        for (size_t i = 0; i < params.size(); ++i) {
            if (params[i].type == Param::Type::Int) {
                texts[i] = std::to_string(params[i].number);
                values[i] = texts[i].c_str();
            } else if (params[i].type == Param::Type::Text) {
                values[i] = params[i].text.c_str();
            }
        }
        if (PQsendQueryParams(m_connection, sql.c_str(), static_cast<int>(params.size()), nullptr, values.data(),
                              nullptr, nullptr, 0) != 1) {
            error = Trimmed(PQerrorMessage(m_connection));
            return false;
        }
        // Every wait has the same bound: a database that does not answer (a frozen host, a
        // partition) costs the connection, never the thread.
        const auto deadline = Clock::now() + std::chrono::milliseconds(m_timeoutMs);
        if (!Flush(deadline)) return Abandon(error);
        return Results(rows, deadline, error);
    }

    // COPY in text form: one statement for the whole batch, no parameters to plan.
    bool AppendRows(const std::string& table, const std::vector<std::string>& columns,
                    const std::vector<std::vector<Param>>& rows, std::string& error) override {
        if (m_connection == nullptr) {
            error = "not connected to the database";
            return false;
        }
        if (rows.empty()) return true;
        std::string sql = "COPY " + table + " (";
        for (size_t i = 0; i < columns.size(); ++i) sql += (i ? ", " : "") + columns[i];
        sql += ") FROM STDIN";
        if (PQsendQuery(m_connection, sql.c_str()) != 1) {
            error = Trimmed(PQerrorMessage(m_connection));
            return false;
        }
        const auto deadline = Clock::now() + std::chrono::milliseconds(m_timeoutMs);
        if (!Flush(deadline)) return Abandon(error);
        while (PQisBusy(m_connection) && PQstatus(m_connection) == CONNECTION_OK) {
            if (!WaitFor(PQsocket(m_connection), false, deadline)) return Abandon(error);
            if (PQconsumeInput(m_connection) != 1) break;
        }
        PGresult* started = PQgetResult(m_connection);
        const bool copying = started != nullptr && PQresultStatus(started) == PGRES_COPY_IN;
        if (!copying) {
            error = Trimmed(started != nullptr ? PQresultErrorMessage(started) : PQerrorMessage(m_connection));
            if (error.empty()) error = "the database refused COPY";
            if (started != nullptr) PQclear(started);
            std::string ignored;
            if (PQstatus(m_connection) == CONNECTION_OK) Results(nullptr, deadline, ignored);
            return false;
        }
        PQclear(started);
        std::string data;
        for (const auto& row : rows) {
            for (size_t k = 0; k < row.size(); ++k) {
                if (k) data += '\t';
                AppendCopyField(data, row[k]);
            }
            data += '\n';
        }
        constexpr size_t kChunk = 64 * 1024;
        for (size_t at = 0; at < data.size();) {
            const size_t size = std::min(kChunk, data.size() - at);
            const int put = PQputCopyData(m_connection, data.data() + at, static_cast<int>(size));
            if (put < 0) {
                error = Trimmed(PQerrorMessage(m_connection));
                return false;
            }
            if (put == 1) {
                at += size;
                continue;
            }
            // The send buffer is full: wait until the database takes some.
            if (!WaitFor(PQsocket(m_connection), true, deadline)) return Abandon(error);
            if (PQflush(m_connection) < 0 || PQconsumeInput(m_connection) != 1) {
                error = Trimmed(PQerrorMessage(m_connection));
                return false;
            }
        }
        int ended;
        while ((ended = PQputCopyEnd(m_connection, nullptr)) == 0)
            if (!WaitFor(PQsocket(m_connection), true, deadline)) return Abandon(error);
        if (ended < 0) {
            error = Trimmed(PQerrorMessage(m_connection));
            return false;
        }
        if (!Flush(deadline)) return Abandon(error);
        return Results(nullptr, deadline, error);
    }

private:
    // COPY's text form: \N for NULL; backslash, tab, newline and carriage return escaped. A text
    // ends at a NUL byte, as a parameter's does.
    static void AppendCopyField(std::string& data, const Param& p) {
        if (p.type == Param::Type::Null) {
            data += "\\N";
            return;
        }
        if (p.type == Param::Type::Int) {
            data += std::to_string(p.number);
            return;
        }
        for (const char ch : p.text) {
            switch (ch) {
                case '\0': return;
                case '\\': data += "\\\\"; break;
                case '\t': data += "\\t"; break;
                case '\n': data += "\\n"; break;
                case '\r': data += "\\r"; break;
                default: data += ch;
            }
        }
    }

    // Sends what libpq holds; false when the database does not take it in time.
    bool Flush(Clock::time_point deadline) {
        while (PQflush(m_connection) == 1) {
            if (!WaitFor(PQsocket(m_connection), true, deadline)) return false;
            if (PQconsumeInput(m_connection) != 1) break;
        }
        return true;
    }

    // Reads the results of the statement sent; the rows of the last into `rows`.
    bool Results(Rows* rows, Clock::time_point deadline, std::string& error) {
        PGresult* kept = nullptr;
        bool failed = false;
        for (;;) {
            while (PQisBusy(m_connection) && PQstatus(m_connection) == CONNECTION_OK) {
                if (!WaitFor(PQsocket(m_connection), false, deadline)) {
                    if (kept != nullptr) PQclear(kept);
                    return Abandon(error);
                }
                if (PQconsumeInput(m_connection) != 1) break;  // broken: PQgetResult says why
            }
            PGresult* result = PQgetResult(m_connection);
            if (result == nullptr) break;
            const ExecStatusType status = PQresultStatus(result);
            if (!failed && status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
                failed = true;
                error = Trimmed(PQresultErrorMessage(result));
            }
            if (kept != nullptr) PQclear(kept);
            kept = result;
            if (PQstatus(m_connection) != CONNECTION_OK) break;
        }
        if (kept == nullptr && !failed) {
            failed = true;
            error = Trimmed(PQerrorMessage(m_connection));
            if (error.empty()) error = "the database closed the connection";
        }
        if (failed) {
            if (error.empty()) error = Trimmed(PQerrorMessage(m_connection));
            if (kept != nullptr) PQclear(kept);
            return false;
        }
        if (rows != nullptr) {
            const int count = PQntuples(kept), columns = PQnfields(kept);
            for (int r = 0; r < count; ++r) {
                std::vector<std::string> line;
                std::vector<bool> nulls;
                for (int c = 0; c < columns; ++c) {
                    const bool null = PQgetisnull(kept, r, c) != 0;
                    line.emplace_back(null ? "" : PQgetvalue(kept, r, c));
                    nulls.push_back(null);
                }
                rows->values.push_back(std::move(line));
                rows->nulls.push_back(std::move(nulls));
            }
        }
        PQclear(kept);
        return true;
    }

public:
    // An advisory lock of the session: processes starting at once set the schema up one by one.
    bool LockSchema(std::string& error) override {
        return Exec("SELECT pg_advisory_lock($1)", {Param::Int(kSchemaLockKey)}, nullptr, error);
    }
    void UnlockSchema() override {
        std::string ignored;
        Exec("SELECT pg_advisory_unlock($1)", {Param::Int(kSchemaLockKey)}, nullptr, ignored);
    }
    const char* IdColumn() const override { return "BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY"; }
    const char* BeginWrite() const override { return "BEGIN"; }
    const char* ForUpdate() const override { return " FOR UPDATE"; }
    // A transaction-scoped advisory lock, apart from the schema's.
    const char* SerializeWrites() const override { return "SELECT pg_advisory_xact_lock(7246001)"; }
    bool Broken() const override { return m_connection == nullptr || PQstatus(m_connection) != CONNECTION_OK; }
    bool Recover() override {
        if (!Broken()) return true;
        PQfinish(m_connection);
        std::string error;
        m_connection = Connect(m_url, m_timeoutMs, error);
        if (m_connection != nullptr && !Exec("SET client_encoding TO 'UTF8'", {}, nullptr, error)) {
            PQfinish(m_connection);
            m_connection = nullptr;
        }
        return m_connection != nullptr;
    }

private:
    // The answer did not come in time: the connection is given up (a late answer must not be
    // read as the next statement's), and Recover makes a new one.
    bool Abandon(std::string& error) {
        PQfinish(m_connection);
        m_connection = nullptr;
        error = "the database did not answer within " + Seconds(m_timeoutMs);
        return false;
    }

    PGconn* m_connection;
    std::string m_url;
    int m_timeoutMs;
};

}  // namespace

std::unique_ptr<SqlConnection> OpenPostgresql(const std::string& url, int timeoutMs, std::string& error) {
    PGconn* connection = Connect(url, timeoutMs, error);
    if (connection == nullptr) {
        error = "cannot connect to " + DescribeStoreUrl(url) + ": " + error;
        return nullptr;
    }
    auto c = std::make_unique<PostgresqlConnection>(connection, url, timeoutMs);
    if (!c->Exec("SET client_encoding TO 'UTF8'", {}, nullptr, error)) return nullptr;
    return c;
}

}  // namespace store
