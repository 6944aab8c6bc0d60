// labels: pg
// The ODBC 1.0 level (ODBC30 off for the whole process) against the real PostgreSQL server: what the server
// answers reaches the error report whole.

#include <gtest/gtest.h>

#include <string>

#include "tests/lib_vandrel/odbc/odbctestconn.h"

namespace vandrel::test {
namespace {

class PGODBC10Test : public tODBCTestBase {
protected:
    void SetUp() override {
        odbc30_ = false;
        tODBCTestBase::SetUp();
    }
    void TearDown() override {
        if (!table_.empty()) {
            auto admin = ServerConnection("POSTGRES", std::getenv("VANDREL_TEST_PG"));
            if (admin->Connect())
                Exec(*admin, "DROP TABLE IF EXISTS " + table_);
        }
        tODBCTestBase::TearDown();
    }
    std::string table_;
};

// A failed run on a handle given again with its plan is reported with the server's own state and text: a
// duplicate key reads as one.
TEST_F(PGODBC10Test, AFailureOnAHandleGivenAgainWithItsPlanKeepsItsDiagnostics) {
    VANDREL_REQUIRE_ENV(pg, "VANDREL_TEST_PG");
    auto conn = ServerConnection("POSTGRES", pg, "PreparedStmt=1\n");
    ASSERT_TRUE(conn->Connect()) << conn->GetLastErrorText();
    ASSERT_FALSE(tODBCConnection::IsODBC30());
    conn->reusePrepared = true;
    table_ = "vandrel." + Unique("dup");
    ASSERT_TRUE(Exec(*conn, "CREATE TABLE " + table_ + " (id int primary key, name varchar(10))"));
    ASSERT_TRUE(Exec(*conn, "CREATE UNIQUE INDEX ON " + table_ + " (name)"));
    const std::string insert = "INSERT INTO " + table_ + " (id, name) VALUES (?, 'A')";
    void *handle = nullptr;
    {
        tODBCStatement st(conn.get());
        ASSERT_TRUE(st.Prepare(insert.c_str(), "Test::Prepare")) << conn->GetLastErrorText();
        ASSERT_TRUE(st.ExecRecnoStmt(insert.c_str(), 1, "Test::Insert")) << conn->GetLastErrorText();
        handle = st.GetHandle();
    }
    tODBCStatement st(conn.get());
    ASSERT_TRUE(st.Prepare(insert.c_str(), "Test::Prepare")) << conn->GetLastErrorText();
    EXPECT_EQ(st.GetHandle(), handle);
    EXPECT_FALSE(st.ExecRecnoStmt(insert.c_str(), 2, "Test::Insert"));
    EXPECT_STREQ(conn->GetLastSQLState(), "23505");
    const std::string text = conn->GetLastErrorText();
    EXPECT_EQ(text.rfind("Error : ", 0), 0u) << text;
    EXPECT_NE(text.find("(23505)"), std::string::npos) << text;
    EXPECT_NE(text.find("duplicate key"), std::string::npos) << text;
    EXPECT_NE(st.GetLastError(), 0);
}

} // namespace
} // namespace vandrel::test
