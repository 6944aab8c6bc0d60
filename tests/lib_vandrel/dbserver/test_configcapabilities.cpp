/*
 * Checks how a tDBServer session answers configuration requests and internal commands when its
 * connection has none of the optional capabilities. A recorder connection takes the place of a
 * DBMS driver, and request frames are run on the session in process. A test calls Connect first to
 * give the session a connection of the chosen kind, then sends texts through Config or codes
 * through Internal and compares the reply with a table. The session keeps its switches between
 * requests, so the order of the rows matters: a getter reads what the setters before it left.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "lib_common/opcodes.h"
#include "lib_vandrel/dbserver/dbserver.h"
#include "tests/lib_vandrel/dbconn/sql_recorder.h"
#include "tests/lib_vandrel/dbserver/sessionrun.h"

namespace vandrel::test {
namespace {

// A session whose connection has none of the optional capabilities and whose DBMS kind the case chooses.
class ConfigCapabilities : public ::testing::Test {
protected:
    void Connect(const char *dbms) {
        UseTempErrorLog();
        session_.SetConnection(std::make_unique<tSQLRecorderConnection>(dbms, "CAPS"));
    }
    // Even a refusal such as NOT_SUPPORTED comes with status 0: the status only says that the
    // command was handled, and the outcome is in the text.
    std::string Config(const std::string &command) {
        tFrame reply;
        reply.SetPayload(RunRequest(session_, tFrame().Short(OP_CONFIG).Text(command)));
        EXPECT_EQ(reply.GetShort(), 0);
        return reply.GetText();
    }
    std::string Internal(uint8_t code, const std::string &argument) {
        tFrame request;
        // The argument travels as a 16-bit length and then its bytes, so "CLOB" is sent as 4 and
        // four characters, and an empty argument as 0.
        request.Short(OP_INTERNALF)
            .Char(static_cast<char>(code))
            .Short(static_cast<int16_t>(argument.size()));
        request.Bytes(argument.data(), argument.size());
        tFrame reply;
        reply.SetPayload(RunRequest(session_, request));
        // Unlike in Config, no status is read first: the text is taken from the start of the
        // reply.
        return reply.GetText();
    }

    tDBServer session_{nullptr};
};

// Without the capability a switch answers its refusal and keeps its value.
TEST_F(ConfigCapabilities, SwitchesOfAConnectionWithoutCapabilities) {
    Connect("ODBC");
    // SETUSEROWSTAMP checks its value before the capability, so YES is INVALID_OPTION even here.
    // SETALTERSTRUCTONLINE checks the capability first, so a lower-case "on" gets NOT_SUPPORTED.
    const std::pair<const char *, const char *> config[] = {{"SETUSEROWSTAMP=ON", "NOT_SUPPORTED"},
                                                            {"SETUSEROWSTAMP=YES", "INVALID_OPTION"},
                                                            {"GETUSEROWSTAMP", "OFF"},
                                                            {"SETAUTOSTAMP=ON", "NOT_SUPPORTED"},
                                                            {"SETUSEROWINSDT=ON", "NOT_SUPPORTED"},
                                                            {"SETAUTOINSDT=OFF", "NOT_SUPPORTED"},
                                                            {"SETAUTORECNO=ON", "NOT_SUPPORTED"},
                                                            {"GETAUTORECNO", "OFF"},
                                                            {"SETALTERSTRUCTONLINE=ON", "NOT_SUPPORTED"},
                                                            {"GETALTERSTRUCTONLINE", "NOT_SUPPORTED"},
                                                            {"SETALTERSTRUCTONLINE=on", "NOT_SUPPORTED"},
                                                            {"SETUUIDFIELDS=A,B", "NOT_SUPPORTED"},
                                                            {"GETTEMPNAME=#T1", "ERROR_UNSUPPORTED"},
                                                            {"SETMEMOINQUERY=ON", "OK"},
                                                            {"GETMEMOINQUERY", "ON"}};
    for (const auto &[command, answer] : config)
        EXPECT_EQ(Config(command), answer) << command;
    // The getter of this switch answers NOT_SUPPORTED instead of a value, so the setting itself is
    // read to see that the refused SET left it off.
    EXPECT_FALSE(session_.Config().AlterStructOnline);

    struct Case {
        uint8_t code;
        const char *argument, *reply;
    } cases[] = {{25, "CLOB", "CLOB NOT SUPPORTED"},
                 {30, "AUTORECNO", "AUTORECNO NOT SUPPORTED"},
                 {31, "NATIVEDATE", "NATIVEDATE NOT SUPPORTED"},
                 {40, "SET_USELOCKINDB_ON", "USELOCKINDB NOT SUPPORTED"},
                 {40, "GET_USELOCKINDB", "OFF"},
                 {40, "SET_USEROWSTAMP_ON", "ROWSTAMP NOT SUPPORTED"},
                 {40, "SET_AUTOSTAMP_ON", "AUTOSTAMP NOT SUPPORTED"},
                 {40, "GET_AUTOSTAMP", "OFF"},
                 {89, "", ""},
                 {32, "#T1", ""},
                 {18, "", ""}};
    for (const Case &c : cases)
        EXPECT_EQ(Internal(c.code, c.argument), c.reply) << int(c.code) << " " << c.argument;
}

// The memo column type of sub-code 18 by DBMS kind and the MemoAsBlob defaults (on for MYSQL as in its
// driver, whose memo columns are longblob unless MemoAsBlob is off).
TEST_F(ConfigCapabilities, MemoColumnTypeByDbmsKind) {
    const std::pair<const char *, const char *> kinds[] = {
        {"ORACLE", "BLOB"}, {"TIBERO", "BLOB"}, {"MYSQL", "BLOB"}, {"POSTGRES", ""}, {"MSSQL", ""}};
    for (const auto &[dbms, type] : kinds) {
        // The same session gets a new connection on each pass, so the answer has to follow the
        // current DBMS kind and not one kept from the pass before.
        Connect(dbms);
        EXPECT_EQ(Internal(18, ""), type) << dbms;
    }
}

} // namespace
} // namespace vandrel::test
