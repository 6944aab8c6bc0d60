// labels: mariadb
#include "tests/support/rawodbc.h"
#include "tests/support/testenv.h"

TEST(SmokeMariaDB, AnswersThroughUnixOdbcAndTheMariaDBConnector) {
    VANDREL_REQUIRE_ENV(conn, "VANDREL_TEST_MYSQL");
    std::string value, error;
    ASSERT_TRUE(vandrel::test::RawOdbcQueryFirstValue(conn, "SELECT CONCAT(DATABASE(), ':', VERSION())",
                                                      value, error))
        << error;
    // rfind from position 0 can match at the start alone, so this is a prefix test: database
    // "vandrel", then a version beginning 10.11.
    EXPECT_EQ(value.rfind("vandrel:10.11", 0), 0u) << value;
    EXPECT_NE(value.find("MariaDB"), std::string::npos) << value;
}
