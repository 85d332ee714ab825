// A database of its own on the test run's PostgreSQL (scripts/test-postgresql.sh), for one test.
#pragma once

#include <fstream>
#include <memory>
#include <string>

#include "store/sql.h"

namespace test_support {

// The URL of the test run's PostgreSQL as its administrator; empty when none was started.
inline std::string PostgresqlAdminUrl() {
    std::ifstream in(std::string(STUB_TEST_POSTGRESQL_STATE) + "/url");
    std::string url;
    std::getline(in, url);
    return url;
}

// Creates the database `name`: the administrator's connection, to drop it with, and in `url` the
// database's own URL; null (with `error`) when there is no PostgreSQL or the database cannot be made.
inline std::unique_ptr<store::SqlConnection> CreateTestDatabase(const std::string& name, std::string& url,
                                                                std::string& error) {
    const std::string admin = PostgresqlAdminUrl();
    if (admin.empty()) {
        error = "no PostgreSQL for the tests: " + std::string(STUB_TEST_POSTGRESQL_STATE) + "/url";
        return nullptr;
    }
    std::unique_ptr<store::SqlConnection> connection = store::OpenPostgresql(admin, error);
    if (!connection || !connection->Exec("CREATE DATABASE " + name, {}, nullptr, error)) return nullptr;
    url = admin;
    url.replace(url.find("/postgres?"), 10, "/" + name + "?");
    return connection;
}

// Drops what CreateTestDatabase made, whoever is still connected to it.
inline void DropTestDatabase(store::SqlConnection* admin, const std::string& name) {
    if (admin == nullptr || name.empty()) return;
    std::string error;
    admin->Exec("DROP DATABASE " + name + " WITH (FORCE)", {}, nullptr, error);
}

}  // namespace test_support
