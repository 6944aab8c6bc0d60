/*
 * Checks the SQL with which a connection registers and unregisters a table's fields, by comparing
 * the log of a recording connection that can be told to fail a statement containing a given text.
 * Each operation runs in a transaction of its own, so its log entries open with BEGIN and close
 * with COMMIT or ROLLBACK, then END.
 */
#include <gtest/gtest.h>

#include "tests/lib_vandrel/dbconn/sql_recorder.h"

namespace vandrel {
namespace {

using test::tSQLRecorderConnection;

// A_C gets no row because character fields are not registered, and A_X none because its first flag
// is false. The numeric type N is stored as P.
TEST(FieldRegistration, RowsForNumericDateLogicalAndMemoFieldsInOneTransaction) {
    tSQLRecorderConnection connection("POSTGRES", "FREG");
    tTableDefinition definition("SA1010", "FREG");
    definition.AddField("A_C", 'C', 10, 0, true, true);
    definition.AddField("A_D", 'D', 8, 0, true, true);
    definition.AddField("A_L", 'L', 1, 0, true, true);
    definition.AddField("A_M", 'M', 10, 0, true, true);
    definition.AddField("A_N", 'N', 12, 2, true, true);
    definition.AddField("A_X", 'N', 5, 0, false, true);
    EXPECT_TRUE(connection.RegisterFields(definition));
    const char *insert =
        "INSERT INTO QOR_FIELD(FIELD_TABLE,FIELD_NAME,FIELD_TYPE,FIELD_PREC,FIELD_DEC) VALUES(";
    EXPECT_EQ(connection.log, (std::vector<std::string>{
                                  "BEGIN",
                                  std::string(insert) + "'SA1010','A_D','D','8','0')",
                                  std::string(insert) + "'SA1010','A_L','L','1','0')",
                                  std::string(insert) + "'SA1010','A_M','M','10','0')",
                                  std::string(insert) + "'SA1010','A_N','P','12','2')",
                                  "COMMIT",
                                  "END",
                              }));

    connection.log.clear();
    // Fails the second insert, which leaves BEGIN, two inserts, ROLLBACK and END; A_M and A_N are
    // not tried.
    connection.On("'A_L'").fail = true;
    EXPECT_FALSE(connection.RegisterFields(definition));
    EXPECT_EQ(connection.log.size(), 5u) << "stops at the first failure";
    EXPECT_EQ(connection.log[3], "ROLLBACK");

    // With character fields alone the transaction still opens and commits, without an insert.
    tTableDefinition chars("SB1010", "FREG");
    chars.AddField("B_C", 'C', 10, 0, true, true);
    connection.log.clear();
    EXPECT_TRUE(connection.RegisterFields(chars));
    EXPECT_EQ(connection.log, (std::vector<std::string>{"BEGIN", "COMMIT", "END"}));
}

TEST(FieldRegistration, UnregisterUpperCasesAndQuotes) {
    tSQLRecorderConnection connection("POSTGRES", "FREG");
    EXPECT_TRUE(connection.Unregister("sa1010", false));
    EXPECT_EQ(connection.log[1], "DELETE FROM QOR_FIELD WHERE FIELD_TABLE ='SA1010'");
    // The earlier call logged four entries, BEGIN, DELETE, COMMIT and END, so this call's DELETE
    // stands at index 5.
    EXPECT_TRUE(connection.Unregister("a'b", true));
    EXPECT_EQ(connection.log[5], "DELETE FROM QOR_FIELD WHERE FIELD_TABLE ='A''B'");
    connection.On("DELETE").fail = true;
    EXPECT_FALSE(connection.Unregister("sa1010", false));
    EXPECT_EQ(connection.log[connection.log.size() - 2], "ROLLBACK");
}

} // namespace
} // namespace vandrel
