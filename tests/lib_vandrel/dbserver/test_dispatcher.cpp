/*
 * Feeds single requests to a tDBServer through its own message buffer, without sockets or a
 * session thread, and compares the reply bytes. The fixture's Run stands in for the thread: it
 * loads the wire bytes, takes off the operation code, executes it and returns the payload behind
 * the length prefix. State set by one request stays in session_ for the next one of the same test.
 * The error log goes to a directory of the test's own, where ErrorLog reads it back. The last test
 * looks at the table of handlers without a session.
 */
#include "lib_vandrel/dbserver/dbserver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include "lib_base/assertexp.h"
#include "lib_common/errorlog.h"
#include "lib_common/format.h"
#include "lib_common/opcodes.h"
#include "lib_vandrel/dbserver/dbproperties.h"
#include "lib_vandrel/dbserver/requests.h"
#include "tests/lib_vandrel/dbconn/sql_recorder.h"
#include "tests/support/rawclient.h"

namespace vandrel {
namespace {

using test::tFrame;

// A session without a connection, fed one request at a time as the session thread does.
class Dispatcher : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id in the name keeps test processes that run side by side from sharing, and
        // deleting, one log directory.
        dir_ = std::filesystem::temp_directory_path() / ("dispatcher-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        SetErrorLogPath((dir_ / "vandrel.log").c_str());
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Runs one request and returns the reply's payload.
    tFrame Run(const tFrame &request, bool swap = false) {
        std::string wire = request.Wire();
        tCommBuffer &buffer = session_.Buffer();
        // The buffer is reused by each request of a test, so it is reset and given its byte order
        // before the new bytes go in.
        buffer.Reset();
        buffer.SetSwap(swap);
        buffer.Prepare(static_cast<uint32_t>(wire.size()));
        std::memcpy(buffer.GetMessage(), wire.data(), wire.size());
        buffer.SetReceived(static_cast<int32_t>(wire.size()));
        // Reading the code here moves the buffer on to the parameters, which is where the handlers
        // start to read.
        int16_t code = buffer.GetShort();
        session_.SetCurrentCode(code);
        session_.OperationTimer().Start();
        session_.ExecuteOP(code);
        // The reply is decoded in the byte order of the request, so a big-endian caller can read
        // its numbers directly.
        tFrame reply(request.BigEndian());
        // The first four bytes are the length prefix; the payload starts behind them.
        reply.SetPayload(
            std::string(buffer.SetLengthPrefix() + 4, static_cast<size_t>(buffer.GetWriteLength())));
        return reply;
    }
    tFrame Run(int16_t code) { return Run(tFrame().Short(code)); }

    std::string ErrorLog() {
        std::ifstream in(dir_ / "vandrel.log");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::filesystem::path dir_;
    tDBServer session_{nullptr};
};

TEST_F(Dispatcher, RepliesWithoutStatusWord) {
    // The length of 9 counts the closing NUL after the eight digits; the version below has 12
    // characters and is compared with 13 bytes for the same reason.
    EXPECT_EQ(Run(OP_BUILD).Payload(), std::string("20220303", 9));
    EXPECT_EQ(Run(OP_VERSION).Payload(), std::string("22.1.1.0_rc4", 13));
    EXPECT_EQ(Run(OP_BUILD2).Payload(), std::string(GetBuildString().c_str()) + '\0');

    tFrame sid = Run(OP_GETSID);
    EXPECT_EQ(sid.GetInt(), session_.GetThreadId());
    EXPECT_EQ(sid.Remaining(), 0u);

    tFrame level = Run(OP_SECLEVEL);
    EXPECT_EQ(level.GetInt(), 0);
    EXPECT_EQ(level.GetChar(), 0);
    EXPECT_EQ(level.Remaining(), 0u);

    // Without a connection there is no round trip to time.
    tFrame ping = Run(tFrame().Short(OP_PING).Int(5));
    EXPECT_EQ(ping.GetInt(), 0);
    EXPECT_EQ(ping.Remaining(), 0u);
    EXPECT_EQ(Run(OP_GETDRIVERS).Payload(), std::string(1, '\0'));
}

// The count is the client's: one request makes at most 65535 round trips, the most a client library sends.
TEST_F(Dispatcher, PingCountsAreCappedAtWhatAClientSends) {
    auto connection = std::make_unique<test::tSQLRecorderConnection>("ODBC", "PING");
    // The reference is taken before the pointer is moved into the session, and stays good as long
    // as the session keeps the connection.
    test::tSQLRecorderConnection &db = *connection;
    session_.SetConnection(std::move(connection));
    // A count of 3 gives 3 round trips, -7 gives none, and INT32_MAX is cut to 65535.
    for (auto [count, expected] : {std::pair{3, 3}, {-7, 0}, {65535, 65535}, {INT32_MAX, 65535}}) {
        db.pingCalls = 0;
        tFrame reply = Run(tFrame().Short(OP_PING).Int(count));
        EXPECT_EQ(reply.Payload().size(), 4u) << count;
        EXPECT_EQ(db.pingCalls, expected) << count;
    }
}

TEST_F(Dispatcher, SettingsAnswerZeroAndAByteSwappedPeerIsRead) {
    tFrame location = Run(tFrame().Short(OP_SETLOCATION).Int(77));
    EXPECT_EQ(location.GetShort(), 0);
    EXPECT_EQ(session_.GetLocation(), 77);

    tDBProperties properties;
    session_.SetProperties(&properties);
    // The frame is big-endian and the buffer is told to swap; with only one of the two the number
    // would arrive with its bytes reversed.
    tFrame big(true);
    tFrame reply = Run(big.Short(OP_SETTHREADIDORI).Int(0x01020304), true);
    // The properties are a local of this test, so the session must let go of them before they are
    // destroyed.
    session_.SetProperties(nullptr);
    EXPECT_EQ(reply.Payload(), std::string("\0\0", 2));
    EXPECT_EQ(properties.OriginThreadId, 0x01020304);

    tFrame sid = Run(tFrame(true).Short(OP_GETSID), true);
    EXPECT_EQ(sid.GetInt(), session_.GetThreadId());
}

TEST_F(Dispatcher, ShortRequestsAnswerTheParameterError) {
    for (int16_t code : {OP_PING, OP_SETLOCATION, OP_SETTHREADIDORI}) {
        // Each of these operations reads a four-byte number, and the request carries only two
        // bytes after its code.
        tFrame reply = Run(tFrame().Short(code).Short(1));
        EXPECT_EQ(reply.GetShort(), -86) << code;
        EXPECT_EQ(reply.Remaining(), 0u) << code;
    }
    EXPECT_EQ(session_.GetLocation(), 0);
}

TEST_F(Dispatcher, UnknownCodesAnswerMinus52AndAreLogged) {
    struct Case {
        int16_t code;
        const char *hex;
    };
    // The code is widened to 32 bits before it is printed in hex, so -5 appears as FFFFFFFB and
    // not as FFFB.
    for (const Case &c :
         {Case{253, "FD"}, Case{0, "0"}, Case{300, "12C"}, Case{-5, "FFFFFFFB"}, Case{OP_CONNSETUP, "93"},
          Case{OP_INFO, "40"}, Case{OP_STARTTRACE, "42"}, Case{OP_DISCONNECT, "FE"}}) {
        tFrame reply = Run(c.code);
        EXPECT_EQ(reply.GetShort(), -52) << c.code;
        EXPECT_EQ(reply.Remaining(), 0u) << c.code;
        std::string line = std::string("[tDBServer::ExecuteOP] Unknow Operation 0x(") + c.hex +
                           ") - Thread (" + std::to_string(session_.GetThreadId()) + ")";
        EXPECT_NE(ErrorLog().find(line), std::string::npos) << line;
    }
    // The session goes on.
    EXPECT_EQ(Run(OP_BUILD).Payload(), std::string("20220303", 9));
}

TEST(RequestTable, EveryFamilyRegistersOnlyDataPortCodesOnce) {
    const tRequestTable &table = DataPortRequests();
    EXPECT_EQ(table.Find(OP_PING), &tDBServer::ROP_PING);
    for (int16_t code : {int16_t(0), int16_t(253), int16_t(254), int16_t(255), int16_t(-1), OP_CONNSETUP})
        EXPECT_EQ(table.Find(code), nullptr) << code;

    tRequestTable t;
    t.Add(OP_PING, &tDBServer::ROP_PING);
    // The assertion is thrown as a pointer, so whoever catches it has to delete it.
    auto asserts = [](auto fn) {
        try {
            fn();
        } catch (tAssertException *e) {
            delete e;
            return true;
        }
        return false;
    };
    // The code is refused although the handler differs: a second entry may not replace the first.
    EXPECT_TRUE(asserts([&] { t.Add(OP_PING, &tDBServer::ROP_BUILD); }));
    EXPECT_TRUE(asserts([&] { t.Add(253, &tDBServer::ROP_BUILD); }));
}

} // namespace
} // namespace vandrel
