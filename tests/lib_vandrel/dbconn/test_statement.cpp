/*
 * Tests a statement's typed column reads, its SQL state and lock-timeout answers and the holder
 * that deletes it, without a database. The fixture lays out column records by hand, and the tests
 * change Value, LengthInd and NullFlag before reading back through the FieldAs methods. Text is
 * read through a pointer into the row buffer, while numbers and timestamps sit in the record
 * itself.
 */
#include "lib_vandrel/dbconn/statement.h"

#include <gtest/gtest.h>

#include <cstring>

#include "lib_base/dates.h"
#include "tests/lib_vandrel/dbconn/dbconn_test_util.h"
#include "tests/lib_vandrel/dbconn/standin_connection.h"

namespace vandrel {
namespace {

using test::AssertTextOf;
using test::tStandInConnection;
using test::tStandInStatement;

// A statement with one character column (size 6), one numeric and one timestamp column.
struct DBStatementColumns : ::testing::Test {
    // Declared before stmt, which takes its address, so it is constructed first and destroyed
    // last.
    tStandInConnection conn{"POSTGRES", "ENV"};
    tStandInStatement stmt{&conn};

    void SetUp() override {
        stmt.AllocColumns(3);
        stmt.SetRowBufferSize(6);
        tColumnRecord &text = stmt.GetColumn(0);
        std::strcpy(text.Name, "NAME");
        text.Kind = 'C';
        text.Size = 6;
        text.Value.Text = stmt.GetRowBuffer();
        stmt.GetColumn(1).Kind = 'N';
        stmt.GetColumn(2).Kind = 'J';
    }
};

TEST_F(DBStatementColumns, NullValuesReadAsEmpty) {
    tColumnRecord &text = stmt.GetColumn(0);
    std::memcpy(stmt.GetRowBuffer(), "HELLO", 6);
    text.LengthInd = 5;
    EXPECT_STREQ(stmt.FieldAsString(0).c_str(), "HELLO");
    text.LengthInd = -1; // the previous row's text stays in the buffer
    EXPECT_STREQ(stmt.FieldAsString(0).c_str(), "");
    std::memcpy(stmt.GetRowBuffer(), "WORLD", 6);
    // A zero length reads as empty even with WORLD in the buffer: the length decides, not the
    // bytes.
    text.LengthInd = 0;
    EXPECT_STREQ(stmt.FieldAsPChar(0), "");

    tColumnRecord &number = stmt.GetColumn(1);
    number.Value.Number = 12.5;
    number.LengthInd = -1;
    EXPECT_EQ(stmt.FieldAsDouble(1), 0.0);
    number.Value.Number = 7.25;
    number.LengthInd = 8;
    EXPECT_EQ(stmt.FieldAsDouble(1), 7.25);
    // Either mark alone makes the value null; a length of 8 does not outweigh a NullFlag of -1.
    number.NullFlag = -1;
    EXPECT_EQ(stmt.FieldAsDouble(1), 0.0);
}

TEST_F(DBStatementColumns, DateTimeReadsTheFractionAsNanoseconds) {
    tColumnRecord &stamp = stmt.GetColumn(2);
    // Reading a null timestamp also rewrites its marks: NullFlag becomes -1 and LengthInd becomes
    // 0. The later read with a positive length sets NullFlag back to 0, so one null row does not
    // spoil the next.
    stamp.LengthInd = -1;
    EXPECT_EQ(stmt.FieldAsDateTime(2), 0.0);
    EXPECT_EQ(stamp.NullFlag, -1);
    EXPECT_EQ(stamp.LengthInd, 0);

    stamp.Value.Stamp = {2024, 2, 29, 12, 0, 0, 0};
    stamp.LengthInd = 16;
    double noon = EncodeDateTime(2024, 2, 29, 0, 0, 0, 0) + 0.5;
    EXPECT_DOUBLE_EQ(stmt.FieldAsDateTime(2), noon);
    EXPECT_EQ(stamp.NullFlag, 0);
    // 0.5 s is 0.5 / 86400 of a day, about 5.8e-6. The tolerance of 1e-9 day is under 0.1 ms, so a
    // wrongly scaled fraction would show.
    stamp.Value.Stamp.fraction = 500000000; // half a second
    EXPECT_NEAR(stmt.FieldAsDateTime(2), noon + 0.5 / 86400, 1e-9);
}

TEST_F(DBStatementColumns, BadColumnsAssert) {
    // Three columns make 0 to 2 valid; 3 and -1 try both sides of that range.
    EXPECT_EQ(AssertTextOf([&] { stmt.FieldAsString(3); }), "Invalid FieldNo on tStatement::FieldAsString");
    EXPECT_EQ(AssertTextOf([&] { stmt.FieldAsPChar(-1); }), "Invalid FieldNo on tStatement::FieldAsPChar");
    EXPECT_EQ(AssertTextOf([&] { stmt.FieldAsDouble(3); }), "Invalid FieldNo on tStatement::FieldAsDouble");
    EXPECT_EQ(AssertTextOf([&] { stmt.FieldAsDateTime(-1); }),
              "Invalid FieldNo on tStatement::FieldAsDateTime");
    // A number's bytes are not a text address: reading it as text asserts instead of following them.
    EXPECT_EQ(AssertTextOf([&] { stmt.FieldAsString(1); }), "Invalid Null ContentPrt on FieldAsString(1)");
    stmt.GetColumn(0).Value.Text = nullptr;
    EXPECT_EQ(AssertTextOf([&] { stmt.FieldAsString(0); }), "Invalid Null ContentPrt on FieldAsString(0)");
    stmt.FreeColumns();
    EXPECT_EQ(stmt.GetColumnCount(), 0);
    EXPECT_EQ(AssertTextOf([&] { stmt.FieldAsDouble(0); }), "Invalid FieldNo on tStatement::FieldAsDouble");
}

TEST(DBStatement, DefaultsAndSQLState) {
    tStandInConnection conn("POSTGRES", "ENV");
    tStandInStatement stmt(&conn);
    EXPECT_EQ(stmt.GetFetchRows(), 50);
    EXPECT_EQ(stmt.GetSQLSize(), 0);
    EXPECT_FALSE(stmt.HasSQLState());
    EXPECT_EQ(stmt.SPExec("P", "", nullptr, nullptr), -1);
    EXPECT_FALSE(stmt.Prepare("SELECT 1", "here"));
    stmt.SetSQLState("42P01");
    EXPECT_TRUE(stmt.HasSQLState());
    stmt.SetSQLState("");
    EXPECT_FALSE(stmt.HasSQLState());
    stmt.SetSQLState(nullptr);
    EXPECT_FALSE(stmt.HasSQLState());
    EXPECT_EQ(stmt.GetConnection(), &conn);
}

// Which value decides depends on the DBMS: 1205 is a timeout on MYSQL but not on MSSQL, POSTGRES
// goes by the state 55P03 in exact case, and DB2 answers false even for values that count
// elsewhere.
TEST(DBStatement, LockTimeoutByDBMSKind) {
    struct {
        const char *dbms;
        int32_t code;
        const char *state;
        bool timeout;
    } cases[] = {{"MSSQL", 1222, "", true},       {"MSSQL", 1205, "", false},
                 {"ORACLE", 30006, "", true},     {"POSTGRES", 0, "55P03", true},
                 {"POSTGRES", 0, "55p03", false}, {"DB2", 1222, "55P03", false},
                 {"MYSQL", 1205, "HY000", true},  {"MYSQL", 1213, "40001", false}};
    for (const auto &c : cases) {
        tStandInConnection conn(c.dbms, "ENV");
        tStandInStatement stmt(&conn);
        stmt.SetError(c.code, c.state);
        EXPECT_EQ(stmt.IsLockTimeout(), c.timeout) << c.dbms << " " << c.code << " " << c.state;
    }
}

TEST(DBStatement, AutoStatementDeletesOnTheWayOut) {
    tStandInConnection conn("POSTGRES", "ENV");
    // Static because a local class cannot use the automatic variables of the function around it.
    static int deleted = 0;
    struct Counted : tStandInStatement {
        using tStandInStatement::tStandInStatement;
        ~Counted() override { ++deleted; }
    };
    try {
        // The throw leaves the block while holder is alive, so the count rises only if its
        // destructor deletes the statement during unwinding.
        tAutoStatement holder(new Counted(&conn));
        throw 1;
    } catch (int) {
    }
    EXPECT_EQ(deleted, 1);
    tAutoStatement empty(nullptr);
}

} // namespace
} // namespace vandrel
