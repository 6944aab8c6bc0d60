// labels: pg
#include "tests/support/rawodbc.h"
#include "tests/support/testenv.h"

TEST(SmokePostgres, AnswersThroughUnixOdbcAndPsqlOdbc) {
    VANDREL_REQUIRE_ENV(conn, "VANDREL_TEST_PG");
    std::string value, error;
    ASSERT_TRUE(
        vandrel::test::RawOdbcQueryFirstValue(conn, "SELECT current_user || ':' || version()", value, error))
        << error;
    // A prefix test again: the session's user has to be "vandrel" and the server's version text
    // has to begin with PostgreSQL 15.
    EXPECT_EQ(value.rfind("vandrel:PostgreSQL 15", 0), 0u) << value;
}
