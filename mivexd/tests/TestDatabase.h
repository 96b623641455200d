#pragma once

#include "Database.h"
#include "PasswordHasher.h"

#include <zel/testing/TempDir.h>

#include <memory>
#include <string>

namespace zel::mivexd::test {

/// Few iterations keep the tests fast; the code path is the same.
constexpr int kTestIterations = 1000;

/// A fresh database file in a temporary directory.
class TestDatabase
{
public:
    TestDatabase() { reopen(); }

    Database& db() { return *db_; }
    const std::string& file() const { return file_; }
    /// Closes the file and opens it again, as a restart does.
    Database& reopen()
    {
        db_.reset();
        db_ = std::make_unique<Database>(file_);
        return *db_;
    }

private:
    zel::testing::TempDir dir_{"mivexd-test"};
    std::string file_ = dir_.file("repository.db");
    std::unique_ptr<Database> db_;
};

} // namespace zel::mivexd::test
