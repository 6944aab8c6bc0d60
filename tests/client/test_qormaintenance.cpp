// Memo read-ahead and the maintenance requests of the data client against a scripted server: which requests
// go out (and which do not), what they carry, and replies that do not fit, answered with a status.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/qorclient.h"
#include "lib_common/opcodes.h"
#include "lib_common/statuscodes.h"
#include "tests/client/kvapidir.h"
#include "tests/support/fakevandrel.h"

namespace vandrel {
namespace {

using test::tFakePeer;
using test::tFakeVandrel;
using test::tFakeVandrelOptions;
using test::tWire;
using test::tWireReader;

// The open reply of a table with the fields A C(4) and OBS M; record numbers as doubles or int32.
tWire OpenReply(bool doubles) {
    tWire w;
    w.I16(0).I16(1).I32(4).I16(2);
    w.Str("A").U8('C').I16(4).I16(0);
    w.Str("OBS").U8('M').I16(10).I16(0);
    w.U8(0).U8(0).U8(1);
    doubles ? w.F64(3) : w.I32(3);
    w.Str("IDX1").Str("1");
    return w;
}

tWire RecordReply(double recno, bool doubles) {
    tWire w;
    w.I16(0).F64(recno).Raw("AAAA").U8(0).U8(0).U8(1);
    doubles ? w.F64(3) : w.I32(3);
    return w;
}

// One memo request as the server received it.
struct tMemoAsk {
    int16_t code;
    int16_t field;
    double recno;
    int32_t wanted; // OP_BLOBREAD only
};

// The memo of record r is "memo-" and r repeated to 40000 bytes (longer than an int16 counts).
std::string Memo(double recno) {
    std::string text;
    while (text.size() < 40000)
        text += "memo-" + std::to_string(static_cast<int>(recno));
    return text.substr(0, 40000);
}

// A server whose table memo requests are recorded and answered from Memo().
class MemoServer {
public:
    explicit MemoServer(const std::string &build)
        : doubles_(build > "20180221"),
          server_(Options(build),
                  [this](int16_t code, tWireReader &in, tFakePeer &peer) { return Answer(code, in, peer); }) {
    }

    uint16_t Port() const { return server_.Port(); }
    std::vector<tMemoAsk> Asks() {
        std::lock_guard<std::mutex> guard(lock_);
        return asks_;
    }
    std::vector<std::string> Writes() {
        std::lock_guard<std::mutex> guard(lock_);
        return writes_;
    }
    std::vector<int16_t> Requests() const { return server_.Requests(); }

private:
    static tFakeVandrelOptions Options(const std::string &build) {
        tFakeVandrelOptions options;
        options.build = build;
        return options;
    }
    double Recno(tWireReader &in) const { return doubles_ ? in.F64() : in.I32(); }

    bool Answer(int16_t code, tWireReader &in, tFakePeer &peer) {
        if (code == OP_OPEN)
            return peer.SendFrame(OpenReply(doubles_).Bytes());
        if (code == OP_GO) {
            in.I16();
            return peer.SendFrame(RecordReply(Recno(in), doubles_).Bytes());
        }
        if (code == OP_BLOBREAD2 || code == OP_BLOBREAD) {
            tMemoAsk ask{code, 0, 0, 0};
            in.I16();
            ask.field = in.I16();
            ask.recno = Recno(in);
            if (code == OP_BLOBREAD)
                ask.wanted = in.I32();
            {
                std::lock_guard<std::mutex> guard(lock_);
                asks_.push_back(ask);
            }
            const std::string memo = ask.recno == 9 ? std::string() : Memo(ask.recno);
            tWire w;
            if (ask.recno == 9) // a memo the server cannot read
                w.I32(COMMAND_FAILED);
            else if (code == OP_BLOBREAD2 || ask.wanted == 0)
                w.I32(static_cast<int32_t>(memo.size()));
            else
                w.I32(0);
            if (code == OP_BLOBREAD2 && ask.recno != 9)
                w.Raw(memo);
            else if (code == OP_BLOBREAD && ask.wanted > 0)
                w.Raw((memo + std::string(static_cast<size_t>(ask.wanted), '\0')).substr(0, ask.wanted));
            return peer.SendFrame(w.Bytes());
        }
        if (code == OP_BLOBWRITE) {
            std::lock_guard<std::mutex> guard(lock_);
            writes_.push_back(in.Raw(in.Left()));
            return peer.SendFrame(tFakeVandrel::Status(0));
        }
        return false;
    }

    bool doubles_;
    std::mutex lock_;
    std::vector<tMemoAsk> asks_;
    std::vector<std::string> writes_;
    tFakeVandrel server_;
};

std::string Read(tQORClient &client, int16_t wa, int16_t field, int64_t recno, int32_t length,
                 int16_t *status = nullptr) {
    std::string out(static_cast<size_t>(length), 'X');
    int16_t result = client.BlobRead(wa, field, recno, out.data(), length);
    if (status)
        *status = result;
    return out;
}

TEST(QorMaintenance, MemoLengthBringsTheBytesOnCurrentServers) {
    test::tKvapiDir dir;
    MemoServer server("20220303");
    tQORClient client(server.Port());
    ASSERT_EQ(client.RealConnect("127.0.0.1", "POSTGRES/X", "u", 0, 0), 0);
    const int16_t wa = client.OpenFile("T1", false, false);
    ASSERT_EQ(wa, 1);
    ASSERT_EQ(client.GoTo(wa, 2, true), 0);

    // Length, then the read of the same memo: one request, bytes whole past 32767.
    EXPECT_EQ(client.BlobLength(wa, 2, 0), 40000);
    int16_t status = -1;
    EXPECT_EQ(Read(client, wa, 2, 2, 40000, &status), Memo(2));
    EXPECT_EQ(status, 0);
    // A shorter read takes the start; a longer one is zero-filled after the memo.
    EXPECT_EQ(Read(client, wa, 2, 0, 5), "memo-");
    EXPECT_EQ(Read(client, wa, 2, 0, 40002), Memo(2) + std::string(2, '\0'));
    ASSERT_EQ(server.Asks().size(), 1u);
    EXPECT_EQ(server.Asks()[0].code, OP_BLOBREAD2);
    EXPECT_EQ(server.Asks()[0].recno, 2);

    // Another record is asked for with OP_BLOBREAD and the length wanted.
    EXPECT_EQ(Read(client, wa, 2, 3, 10, &status), Memo(3).substr(0, 10));
    EXPECT_EQ(status, 0);
    ASSERT_EQ(server.Asks().size(), 2u);
    EXPECT_EQ(server.Asks()[1].code, OP_BLOBREAD);
    EXPECT_EQ(server.Asks()[1].wanted, 10);

    // Writing the memo drops what was read ahead: the next read asks the server again.
    EXPECT_EQ(client.BlobLength(wa, 2, 0), 40000);
    ASSERT_EQ(server.Asks().size(), 3u);
    EXPECT_EQ(client.BlobWrite(wa, 2, "new", 3), 0);
    Read(client, wa, 2, 0, 3);
    ASSERT_EQ(server.Asks().size(), 4u);
    EXPECT_EQ(server.Asks()[3].code, OP_BLOBREAD);

    // Without data the length goes as given, with one zero byte.
    EXPECT_EQ(client.BlobWrite(wa, 2, nullptr, 7), 0);
    ASSERT_EQ(server.Writes().size(), 2u);
    EXPECT_EQ(server.Writes()[0], tWire().I16(1).I16(2).I32(3).Raw("new").Bytes());
    EXPECT_EQ(server.Writes()[1], tWire().I16(1).I16(2).I32(7).U8(0).Bytes());

    // A memo the server could not read stays a failure when it is read.
    EXPECT_EQ(client.BlobLength(wa, 2, 9), COMMAND_FAILED);
    Read(client, wa, 2, 9, 4, &status);
    EXPECT_EQ(status, COMMAND_FAILED);
    EXPECT_EQ(server.Asks().size(), 5u);

    // A reopened id is another table: nothing read ahead for the old one is served.
    EXPECT_EQ(client.BlobLength(wa, 2, 0), 40000);
    const size_t asked = server.Asks().size();
    client.Close(wa);
    ASSERT_EQ(client.OpenFile("T2", false, false), wa);
    ASSERT_EQ(client.GoTo(wa, 2, true), 0);
    Read(client, wa, 2, 0, 3);
    EXPECT_EQ(server.Asks().size(), asked + 1);

    EXPECT_EQ(client.BlobRead(wa, 2, 0, nullptr, 4), INVALID_PARAMETERS);
    EXPECT_EQ(client.BlobLength(77, 2, 0), NOT_OPENED);
}

TEST(QorMaintenance, OlderServersAreAskedForTheLengthOnly) {
    test::tKvapiDir dir;
    MemoServer server("20171001");
    tQORClient client(server.Port());
    ASSERT_EQ(client.RealConnect("127.0.0.1", "POSTGRES/X", "u", 0, 0), 0);
    const int16_t wa = client.OpenFile("T1", false, false);
    ASSERT_EQ(client.GoTo(wa, 2, true), 0);
    EXPECT_EQ(client.BlobLength(wa, 2, 0), 40000);
    EXPECT_EQ(Read(client, wa, 2, 0, 6), "memo-2");
    const std::vector<tMemoAsk> asks = server.Asks();
    ASSERT_EQ(asks.size(), 2u);
    EXPECT_EQ(asks[0].code, OP_BLOBREAD);
    EXPECT_EQ(asks[0].wanted, 0);
    EXPECT_EQ(asks[0].recno, 2); // an int32 on the wire for these builds
    EXPECT_EQ(asks[1].code, OP_BLOBREAD);
    EXPECT_EQ(asks[1].wanted, 6);
}

// The requests of one client against a server that answers each with the reply its case gives.
TEST(QorMaintenance, RepliesThatDoNotFitAreErrors) {
    test::tKvapiDir dir;
    std::string reply;
    tFakeVandrel server({}, [&](int16_t code, tWireReader &, tFakePeer &peer) {
        if (code == OP_OPEN)
            return peer.SendFrame(OpenReply(true).Bytes());
        if (code == OP_GO)
            return peer.SendFrame(RecordReply(2, true).Bytes());
        const int16_t scripted[] = {OP_STRUCT,       OP_BLOBREAD2, OP_CREATEINDEX,
                                    OP_CREATEVINDEX, OP_GETOBJECT, OP_GETDRIVERS};
        if (std::find(std::begin(scripted), std::end(scripted), code) == std::end(scripted))
            return false;
        return peer.SendFrame(reply);
    });
    tQORClient client(server.Port());
    ASSERT_EQ(client.RealConnect("127.0.0.1", "POSTGRES/X", "u", 0, 0), 0);
    const int16_t wa = client.OpenFile("T1", false, false);
    ASSERT_EQ(wa, 1);
    ASSERT_EQ(client.GoTo(wa, 2, true), 0);

    tAutoArray<DBColumn> columns;
    int32_t count = -1;
    reply = tWire().I32(3).Str("A").Str("char").U8(0).I32(4).I32(0).U8('C').Bytes();
    EXPECT_EQ(client.GetStruct("T1", count, columns), COMM_PARAM_ERROR);
    reply = tWire().I32(-1).Bytes();
    EXPECT_EQ(client.GetStruct("T1", count, columns), COMM_PARAM_ERROR);
    reply = tWire()
                .I32(2)
                .Str("A")
                .Str("char")
                .U8(0)
                .I32(4)
                .I32(0)
                .U8('C')
                .Raw(std::string(12, '\x01'))
                .Str("")
                .Bytes();
    EXPECT_EQ(client.GetStruct("T1", count, columns), COMM_PARAM_ERROR);
    EXPECT_EQ(columns.Count(), 0);
    EXPECT_EQ(count, 0);
    reply = tWire().I32(1).Str("A").Str("bpchar").U8(1).I32(4).I32(0).U8('C').Bytes();
    ASSERT_EQ(client.GetStruct("T1", count, columns), 0);
    ASSERT_EQ(columns.Count(), 1);
    EXPECT_EQ(std::string(columns.Get(0)->type.c_str()), "bpchar");
    EXPECT_EQ(columns.Get(0)->first, 4);
    EXPECT_EQ(columns.Get(0)->letter, 'C');

    reply = tWire().I32(50).Raw("short").Bytes();
    EXPECT_EQ(client.BlobLength(wa, 2, 0), COMM_PARAM_ERROR);
    reply = tWire().I16(0).Raw("IDX1").Bytes(); // the names' text has no end
    EXPECT_EQ(client.CreateIndex(wa, "IDX2", "A"), COMM_PARAM_ERROR);
    reply = tWire().I16(0).Str("IDX1,IDX2").Str("1;1").Bytes();
    EXPECT_EQ(client.CreateVIndex(wa, "IDX2", "A"), 0);
    char names[64];
    EXPECT_EQ(client.FindWorkArea(wa)->GetKeyNames(names, sizeof names), 2);
    EXPECT_STREQ(names, "IDX1,IDX2");
    reply = tWire().I16(COMMAND_FAILED).Bytes();
    EXPECT_EQ(client.CreateIndex(wa, "IDX3", "A"), COMMAND_FAILED);
    EXPECT_EQ(client.FindWorkArea(wa)->GetKeyNames(names, sizeof names), 2);
    reply = tWire().U8(1).Str("TABLE").Bytes();
    char kind = 0;
    tString text;
    EXPECT_EQ(client.GetObject("T1", &kind, text), 0);
    EXPECT_EQ(kind, 1);
    EXPECT_EQ(std::string(text.c_str()), "TABLE");

    // Local refusals send nothing; the session still answers afterwards.
    server.ClearRequests();
    EXPECT_EQ(client.GetStruct("", count, columns), INVALID_PARAMETERS);
    EXPECT_EQ(client.GetObject("", &kind, text), INVALID_PARAMETERS);
    EXPECT_EQ(client.GetObject("T1", nullptr, text), INVALID_PARAMETERS);
    EXPECT_EQ(client.Pack(16384), NOT_OPENED);
    EXPECT_TRUE(server.Requests().empty());
    reply = tWire().Str("PostgreSQL").Bytes();
    EXPECT_EQ(client.GetDrivers(text), 0);
    EXPECT_EQ(std::string(text.c_str()), "PostgreSQL");
    EXPECT_TRUE(client.GetConnectedFlag());
}

// A pack the server refuses is reported, and the current record is read again either way.
TEST(QorMaintenance, PackReportsTheServersStatusAndReadsTheRecordAgain) {
    test::tKvapiDir dir;
    int16_t packStatus = 0;
    tFakeVandrel server({}, [&](int16_t code, tWireReader &, tFakePeer &peer) {
        if (code == OP_OPEN)
            return peer.SendFrame(OpenReply(true).Bytes());
        if (code == OP_GO)
            return peer.SendFrame(RecordReply(2, true).Bytes());
        if (code == OP_PACK)
            return peer.SendFrame(tFakeVandrel::Status(packStatus));
        return false;
    });
    tQORClient client(server.Port());
    ASSERT_EQ(client.RealConnect("127.0.0.1", "POSTGRES/X", "u", 0, 0), 0);
    const int16_t wa = client.OpenFile("T1", false, false);
    ASSERT_EQ(client.GoTo(wa, 2, true), 0);
    for (int16_t status : {int16_t(0), COMMAND_FAILED}) {
        packStatus = status;
        server.ClearRequests();
        EXPECT_EQ(client.Pack(wa), status);
        EXPECT_EQ(server.Requests(), (std::vector<int16_t>{OP_PACK, OP_GO}));
    }
}

// Requests that wait on the DBMS are bound by the reply time-out like every other, frame by frame: a pack
// whose keep-alive frames each come within it outlasts it; a restructuring that sends nothing for longer ends
// with -88 and a closed connection.
TEST(QorMaintenance, LongRequestsLiveOnKeepAliveFramesAndSilenceEndsThem) {
    test::tKvapiDir dir("[GENERAL]\nReplyTimeout=2\n");
    tFakeVandrel server({}, [&](int16_t code, tWireReader &, tFakePeer &peer) {
        if (code == OP_OPEN)
            return peer.SendFrame(OpenReply(true).Bytes());
        if (code == OP_GO)
            return peer.SendFrame(RecordReply(2, true).Bytes());
        if (code == OP_PACK) {
            for (int i = 0; i < 4; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(600));
                if (!peer.SendFrame(tWire().I16(OP_STILL_RUNNING).Bytes()))
                    return false;
            }
            return peer.SendFrame(tFakeVandrel::Status(0));
        }
        if (code == OP_ALTERFILE) {
            std::this_thread::sleep_for(std::chrono::milliseconds(3500));
            return peer.SendFrame(tFakeVandrel::Status(COMMAND_FAILED));
        }
        return false;
    });
    tQORClient client(server.Port());
    ASSERT_EQ(client.RealConnect("127.0.0.1", "POSTGRES/X", "u", 0, 0), 0);
    const int16_t wa = client.OpenFile("T1", false, false);
    ASSERT_EQ(client.GoTo(wa, 2, true), 0);
    EXPECT_EQ(client.Pack(wa), 0);
    EXPECT_TRUE(client.GetConnectedFlag());
    EXPECT_EQ(client.GoTo(wa, 2, true), 0);
    EXPECT_EQ(client.AlterFile("T1", "A", "B"), COMM_PROGRAM_ERROR);
    EXPECT_FALSE(client.GetConnectedFlag());
    char text[512] = "";
    client.GetError(text, static_cast<int16_t>(sizeof text));
    EXPECT_NE(std::string(text).find("ReplyTimeout (2 s): the outcome of the request is not known"),
              std::string::npos)
        << text;
}

} // namespace
} // namespace vandrel
