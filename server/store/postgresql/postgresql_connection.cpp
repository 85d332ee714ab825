// The PostgreSQL backend, through libpq: several server processes may share one database.
#include <libpq-fe.h>

#include <cstdio>

#include "store/sql.h"
#include "store/urls.h"

namespace store {

namespace {

// Any fixed number shared by every process of this program.
constexpr long long kSchemaLockKey = 0x73747562737276LL;

class PostgresqlConnection : public SqlConnection {
public:
    explicit PostgresqlConnection(PGconn* connection) : m_connection(connection) {}
    ~PostgresqlConnection() override { PQfinish(m_connection); }

    bool Exec(const std::string& sql, const std::vector<Param>& params, Rows* rows, std::string& error) override {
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
        PGresult* result = PQexecParams(m_connection, sql.c_str(), static_cast<int>(params.size()), nullptr,
                                        values.data(), nullptr, nullptr, 0);
        const ExecStatusType status = PQresultStatus(result);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            error = PQresultErrorMessage(result);
            if (error.empty()) error = PQerrorMessage(m_connection);
            while (!error.empty() && error.back() == '\n') error.pop_back();
            PQclear(result);
            return false;
        }
        if (rows != nullptr) {
            const int count = PQntuples(result), columns = PQnfields(result);
            for (int r = 0; r < count; ++r) {
                std::vector<std::string> line;
                std::vector<bool> nulls;
                for (int c = 0; c < columns; ++c) {
                    const bool null = PQgetisnull(result, r, c) != 0;
                    line.emplace_back(null ? "" : PQgetvalue(result, r, c));
                    nulls.push_back(null);
                }
                rows->values.push_back(std::move(line));
                rows->nulls.push_back(std::move(nulls));
            }
        }
        PQclear(result);
        return true;
    }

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
    bool Recover() override {
        if (PQstatus(m_connection) == CONNECTION_OK) return true;
        PQreset(m_connection);
        return PQstatus(m_connection) == CONNECTION_OK;
    }

private:
    PGconn* m_connection;
};

void Quiet(void*, const PGresult*) {}  // notices (e.g. "relation exists") are not errors

}  // namespace

std::unique_ptr<SqlConnection> OpenPostgresql(const std::string& url, std::string& error) {
    PGconn* connection = PQconnectdb(url.c_str());
    if (connection == nullptr || PQstatus(connection) != CONNECTION_OK) {
        error = std::string("cannot connect to ") + DescribeStoreUrl(url) + ": " +
                (connection ? PQerrorMessage(connection) : "out of memory");
        while (!error.empty() && error.back() == '\n') error.pop_back();
        PQfinish(connection);
        return nullptr;
    }
    PQsetNoticeReceiver(connection, Quiet, nullptr);
    auto c = std::make_unique<PostgresqlConnection>(connection);
    if (!c->Exec("SET client_encoding TO 'UTF8'", {}, nullptr, error)) return nullptr;
    return c;
}

}  // namespace store
