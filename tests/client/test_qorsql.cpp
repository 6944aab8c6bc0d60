// The data client's SQL requests against a scripted server: the bytes each request writes, the replies it
// reads (keep-alive frames, results read whole, read-ahead blocks, procedure outputs, broken replies), and
// that each frame of a reply comes within the reply time-out.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <tuple>

#include "client/include/kvapi.h"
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

void Pause(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The frame holds the code alone, with no status and no data. A handler can pass the result on, so
// that it ends when the send fails.
bool SendPulse(tFakePeer &peer) {
    return peer.SendFrame(tWire().I16(OP_STILL_RUNNING).Bytes());
}

// The open reply of a result with the fields A C(4) and V N: id, record size, fields, status block.
tWire OpenReply(int16_t id, bool withMemo = false) {
    tWire w;
    // The record size 12 is the 4 bytes of A and the 8 bytes of V. It stays 12 with the memo
    // field, which adds to the field count only; its content travels after a record, not inside
    // it.
    w.I16(0).I16(id).I32(12).I16(withMemo ? 3 : 2);
    w.Str("A").U8('C').I16(4).I16(0);
    w.Str("V").U8('N').I16(8).I16(2);
    if (withMemo)
        w.Str("M").U8('M').I16(10).I16(0);
    // The status block is three flag bytes and a double. RecCount on a table of this reply gives
    // that double, here 0, without asking the server.
    w.U8(1).U8(0).U8(0).F64(0);
    return w;
}

// A record reply of that result: status, record block, status block.
tWire RecordReply(double recno, const std::string &a) {
    tWire w;
    double v = recno * 10;
    // V goes as the eight bytes of the double in the host's own order, ten times the record
    // number, so record 2 holds 20. The text is cut at four characters but not padded: a shorter
    // one would shift V, so callers pass exactly four.
    w.I16(0).F64(recno).Raw(a.substr(0, 4)).Raw(std::string(reinterpret_cast<const char *>(&v), 8));
    w.U8(0).U8(0).U8(1).F64(0);
    return w;
}

tWire EndReply() {
    // The status block follows the status directly; no record block stands between them.
    return tWire().I16(NO_RECORD_FOUND).U8(0).U8(1).U8(0).F64(0);
}

// An OP_SKIPEX reply holding the given complete replies.
tWire SkipAhead(const std::vector<tWire> &blocks) {
    // Each reply is preceded by its own length, and the size in the header counts those lengths
    // too. A record reply without memo takes 33 bytes (22 up to V, 11 of status block), so two of
    // them give a block count of 2 and a size of 74.
    std::string data;
    for (const tWire &b : blocks) {
        int32_t n = static_cast<int32_t>(b.Bytes().size());
        data.append(reinterpret_cast<const char *>(&n), 4);
        data += b.Bytes();
    }
    return tWire()
        .I32(static_cast<int32_t>(blocks.size()))
        .I32(static_cast<int32_t>(data.size()))
        .I32(0)
        .Raw(data);
}

std::string FieldA(tQORClient &client, int16_t id) {
    // The length 4 bounds the copy, so the text needs no NUL after it. The id must belong to an
    // open work area, since the pointer is used unchecked.
    return std::string(client.FindWorkArea(id)->GetField("A"), 4);
}

// Every frame of a reply, keep-alive frames included, comes within the reply time-out: a statement whose
// frames do outlasts it; one that sends nothing for longer ends with -88 and a closed connection, as does a
// procedure whose connection closes after a frame.
TEST(QorSql, KeepAliveFramesAreReadPastAndEachFrameComesWithinTheReplyTimeOut) {
    // A limit of two seconds keeps the test short while leaving a clear margin around the pauses
    // of 700 and 3000 ms below.
    test::tKvapiDir dir("[GENERAL]\nReplyTimeout=2\n");
    tFakeVandrel server({}, [](int16_t code, tWireReader &, tFakePeer &peer) {
        if (code == OP_SQLEXEC) {
            // Longer than the reply time-out in all, a frame within it each time.
            for (int i = 0; i < 3; ++i) {
                // Three pauses make 2100 ms, past the limit of 2 seconds, while each gap between
                // frames is only 700 ms. A client that timed the whole reply would fail here.
                Pause(700);
                if (!SendPulse(peer))
                    return false;
            }
            return peer.SendFrame(tWire().I16(0).I32(7).Bytes());
        }
        if (code == OP_QUERY)
            return SendPulse(peer) && SendPulse(peer) && peer.SendFrame(OpenReply(2).Bytes());
        if (code == OP_SQLEXEC2) {
            // One silence of 3000 ms with no frame in it. The reply that follows comes after the
            // client has given up.
            Pause(3000);
            return peer.SendFrame(tWire().I16(0).Bytes());
        }
        if (code == OP_SPEXEC) {
            // The client gets one sign of life and then the end of the connection, so the
            // keep-alive frame must not be taken for the reply itself.
            SendPulse(peer);
            peer.Close();
            return true;
        }
        return false;
    });
    tQORClient client(server.Port());
    ASSERT_EQ(client.RealConnect("127.0.0.1", "POSTGRES/X", "u", 0, 0), 0);
    EXPECT_EQ(client.Execute("update t set a = 1", 0), 0);
    EXPECT_EQ(client.GetRowCount(), 7);
    ASSERT_EQ(client.QueryEx("select a, v from t", nullptr), 2);
    EXPECT_TRUE(client.FindWorkArea(2)->prefetchOn);
    EXPECT_EQ(client.Execute2("update t set a = ?", 0, "1"), COMM_PROGRAM_ERROR);
    EXPECT_FALSE(client.GetConnectedFlag());

    // The time-out has closed the first client's connection, so the procedure case needs a client
    // of its own.
    tQORClient second(server.Port());
    ASSERT_EQ(second.RealConnect("127.0.0.1", "POSTGRES/X", "u", 0, 0), 0);
    // Both arrays have the full KVAPI_PROCEDURE_SIZE because ProcExec also writes its outputs into
    // them. The single entry says that the first four data bytes, proc, are a text.
    char descriptor[KVAPI_PROCEDURE_SIZE] = "C/004/0/*";
    char data[KVAPI_PROCEDURE_SIZE] = "proc";
    EXPECT_EQ(second.ProcExec(descriptor, data), COMM_PROGRAM_ERROR);
    EXPECT_FALSE(second.GetConnectedFlag());
}

// The handler answers from execStatus and execTail, captured by reference. Each step sets them
// before its call and then compares the last recorded payload byte for byte.
TEST(QorSql, StatementsWriteTheirFieldsAndKeepTheRowCount) {
    test::tKvapiDir dir;
    std::vector<std::string> payloads;
    int16_t execStatus = 0;
    std::string execTail;
    tFakeVandrel server({}, [&](int16_t code, tWireReader &in, tFakePeer &peer) {
        if (code == OP_OPEN) {
            std::string table = in.Str();
            // The two tables need different ids, since the record count of #TMP is asked again
            // while that of the other is not.
            tWire w = OpenReply(table == "#TMP" ? 1 : 2);
            w.Str("").Str("");
            return peer.SendFrame(w.Bytes());
        }
        if (code == OP_GETLASTREC)
            return peer.SendFrame(tWire().I16(0).F64(42).Bytes());
        if (code == OP_SQLEXEC || code == OP_SQLEXEC2 || code == OP_DBINSERT) {
            // Everything left of the request is taken unparsed, so a missing, extra or reordered
            // field shows in the comparison.
            payloads.push_back(in.Raw(in.Left()));
            return peer.SendFrame(tWire().I16(execStatus).Raw(execTail).Bytes());
        }
        return false;
    });
    tQORClient client(server.Port());
    ASSERT_EQ(client.RealConnect("127.0.0.1", "POSTGRES/X", "u", 0, 0), 0);
    ASSERT_EQ(client.OpenFile("#TMP", false, false), 1);
    ASSERT_EQ(client.OpenFile("T", false, false), 2);

    execTail = tWire().I32(3).Bytes();
    // The length 18 ends the statement just before the semicolon. The payload is then 20 bytes:
    // the flag byte, 18 characters and the closing NUL. A length of 0, as in the later calls,
    // sends the whole text.
    EXPECT_EQ(client.Execute("update t set a = 1; garbage", 18), 0);
    // The flag byte of a plain text, then the prefix of the statement.
    EXPECT_EQ(payloads.back(), std::string("\0update t set a = 1\0", 20));
    EXPECT_EQ(client.GetRowCount(), 3);
    // The never-cached table asks for its record count again; the other answers from its last status.
    server.ClearRequests();
    EXPECT_EQ(client.RecCount(1), 42);
    EXPECT_EQ(client.RecCount(2), 0);
    EXPECT_EQ(server.Requests(), std::vector<int16_t>{OP_GETLASTREC});

    // A count of -1 must reach the caller unchanged, not be turned into 0 or an error.
    execTail = tWire().I32(-1).Bytes();
    EXPECT_EQ(client.Execute("create table x (a int)", 0), 0);
    EXPECT_EQ(client.GetRowCount(), -1);
    // A refused statement is answered by its status alone. The row count must then become 0 and
    // not keep the -1 of the statement before.
    execTail.clear();
    execStatus = COMMAND_FAILED;
    EXPECT_EQ(client.Execute("bad", 0), COMMAND_FAILED);
    EXPECT_EQ(client.GetRowCount(), 0);

    execStatus = 0;
    // A value that no reply carries: finding 5 again after Execute2 shows that this call leaves
    // the row count alone.
    client.SetRowCount(5);
    // The literal is split after the escape because b is a hexadecimal digit: written in one
    // piece, the compiler would read it as part of the escape.
    EXPECT_EQ(client.Execute2("insert into t values (?, ?)", 9,
                              "a\x02"
                              "b"),
              0);
    EXPECT_EQ(payloads.back(), tWire()
                                   .Str("insert into t values (?, ?)")
                                   .I32(9)
                                   .Str("a\x02"
                                        "b")
                                   .Bytes());
    EXPECT_EQ(client.GetRowCount(), 5);

    // Three 32-bit numbers and two characters make 14 bytes. The length is given to the
    // constructor because the text holds zero bytes and would otherwise end at the first one.
    const std::string data("\x01\0\0\0\x01\0\0\0\x02\0\0\0XY", 14);
    EXPECT_EQ(client.DBInsert("T", "A1_COD", data.data(), static_cast<int32_t>(data.size())), 0);
    EXPECT_EQ(payloads.back(), tWire().Str("T").Str("A1_COD").I32(14).Raw(data).Bytes());

    // The export refuses an empty insert before anything is sent, and tells why.
    const size_t sent = payloads.size();
    EXPECT_EQ(ZQ_DBInsert(&client, "T", "A1_COD", data.data(), 0), KVAPI_COMMAND_FAILED);
    EXPECT_EQ(payloads.size(), sent);
    char error[256] = "";
    EXPECT_EQ(ZQ_GetError(&client, error, sizeof error), 19);
    EXPECT_NE(std::string(error).find("Data length greater than the MaxStringSize"), std::string::npos)
        << error;
}

// The statement lives through prepare, bind, read, second bind and free under the server's id 3,
// next to an open table with id 1 that must outlast it.
TEST(QorSql, PreparedStatementBindRewindBindFree) {
    test::tKvapiDir dir;
    std::vector<std::string> binds;
    // The server refuses the first free, so the test can see that the work area stays until a free
    // succeeds.
    int16_t freeStatus = FILE_IN_USE;
    int first = 0;
    tFakeVandrel server({}, [&](int16_t code, tWireReader &in, tFakePeer &peer) {
        if (code == OP_OPEN) {
            tWire w = OpenReply(1);
            w.Str("").Str("");
            return peer.SendFrame(w.Bytes());
        }
        if (code == OP_SQLPREPARE) {
            EXPECT_EQ(in.Str(), "select a, v from t where a = ?");
            // No fields until the first bind.
            return peer.SendFrame(tWire().I16(0).I16(3).I32(0).I16(0).U8(1).U8(1).U8(0).F64(0).Bytes());
        }
        if (code == OP_SQLBIND) {
            EXPECT_EQ(in.I16(), 3);
            binds.push_back(in.Raw(in.Left()));
            tWire w;
            w.I16(0);
            // Only the reply to the first bind describes the result: record size, fields and
            // status block. Later ones are a bare status, and the client has to go on with the
            // fields it knows.
            if (binds.size() == 1) {
                w.I32(12).I16(2).Str("A").U8('C').I16(4).I16(0).Str("V").U8('N').I16(8).I16(2);
                w.U8(1).U8(0).U8(0).F64(0);
            }
            return peer.SendFrame(w.Bytes());
        }
        if (code == OP_FIRST) {
            // The row changes with each request for the first record. After the second bind, ONE
            // would mean that the client still showed the row of the first.
            ++first;
            return peer.SendFrame(RecordReply(first, first == 1 ? "ONE " : "TWO ").Bytes());
        }
        if (code == OP_SQLFREE) {
            EXPECT_EQ(in.I16(), 3);
            return peer.SendFrame(tWire().I16(freeStatus).Bytes());
        }
        return false;
    });
    tQORClient client(server.Port());
    ASSERT_EQ(client.RealConnect("127.0.0.1", "POSTGRES/X", "u", 0, 0), 0);
    ASSERT_EQ(client.OpenFile("T", false, false), 1);
    ASSERT_EQ(client.SqlPrepare("select a, v from t where a = ?"), 3);
    EXPECT_TRUE(client.FindWorkArea(3)->closeByJustClose);
    EXPECT_EQ(client.FindWorkArea(3)->FieldCount(), 0);

    // One value of every type; the text's length runs to four digits and its data stops at its NUL.
    std::string data;
    data += std::string("ABCD");                          // A 4
    const int32_t e = 77;                                 // E
    data.append(reinterpret_cast<const char *>(&e), 4);   //
    const double f = 2.5;                                 // F
    data.append(reinterpret_cast<const char *>(&f), 8);   //
    data += std::string("\x01\x02\x03", 3);               // I 3
    data += "T";                                          // L
    data += "20240101";                                   // T 8, then two int32
    const int32_t t[2] = {5, 6};                          //
    data.append(reinterpret_cast<const char *>(t), 8);    //
    data += "xx";                                         // X: its two data bytes are skipped
    data += std::string("LONG") + std::string(996, '\0'); // B 1000
    data += "Z";                                          // L
    // Each entry is a type, a length and a third part, and the star ends the list. The length is
    // not always what the entry takes from the data: T says 8 but takes 16 bytes, its date and two
    // numbers, and X says 1 but takes two. In all the entries take 1039 bytes, and the last L
    // finds its Z only if every step before it was right.
    const char *descriptor = "A/004/0/E/004/0/F/008/0/I/003/0/L/001/0/T/008/0/X/001/Q/B/1000/0/L/001/0/*";
    ASSERT_EQ(client.SqlBind(3, descriptor, data.data()), 0);
    const std::string expected = tWire()
                                     .I16(9)
                                     .U8('A')
                                     .Str("ABCD")
                                     .U8('E')
                                     .I32(77)
                                     .U8('F')
                                     .F64(2.5)
                                     .U8('I')
                                     .I32(3)
                                     .Raw(std::string("\x01\x02\x03", 3))
                                     .U8('L')
                                     .U8('T')
                                     .U8('T')
                                     .Str("20240101")
                                     .I32(5)
                                     .I32(6)
                                     .U8('X')
                                     .U8('Q')
                                     .U8('B')
                                     .Str("LONG")
                                     .U8('L')
                                     .U8('Z')
                                     .Bytes();
    EXPECT_EQ(binds.back(), expected);
    EXPECT_EQ(client.FindWorkArea(3)->FieldCount(), 2);
    ASSERT_EQ(client.GoTop(3), 0);
    EXPECT_EQ(FieldA(client, 3), "ONE ");

    // Bound again: the structure is not sent twice; the result starts over.
    ASSERT_EQ(client.SqlBind(3, "A/004/0/*", "WXYZ"), 0);
    EXPECT_EQ(binds.back(), tWire().I16(1).U8('A').Str("WXYZ").Bytes());
    ASSERT_EQ(client.GoTop(3), 0);
    EXPECT_EQ(FieldA(client, 3), "TWO ");

    server.ClearRequests();
    EXPECT_EQ(client.SqlBind(3, "A/4/0/", "WXYZ"), 0)
        << "one digit is a length too, and the text may end the list";
    // These two are malformed: one lacks the slash after the type, the other the slash that closes
    // the entry. They fail in the client, so only the bind above shows in the list of requests.
    EXPECT_EQ(client.SqlBind(3, "A004/0/*", "WXYZ"), COMMAND_FAILED);
    EXPECT_EQ(client.SqlBind(3, "A/004/0", "WXYZ"), COMMAND_FAILED);
    EXPECT_EQ(server.Requests(), std::vector<int16_t>{OP_SQLBIND});

    // A refusal by the server must not drop the work area, or the caller could not try the free
    // again.
    EXPECT_EQ(client.SqlFree(3), FILE_IN_USE);
    EXPECT_NE(client.FindWorkArea(3), nullptr);
    freeStatus = 0;
    EXPECT_EQ(client.SqlFree(3), 0);
    EXPECT_EQ(client.FindWorkArea(3), nullptr);
    EXPECT_NE(client.FindWorkArea(1), nullptr);
    server.ClearRequests();
    // Neither id has a work area now: 3 has just been freed, and no result has been read whole,
    // which is where ids from 16384 come from. Both calls are answered without a request.
    EXPECT_EQ(client.SqlFree(3), UNKNOWN_FILE);
    EXPECT_EQ(client.SqlFree(16384), UNKNOWN_FILE);
    EXPECT_TRUE(server.Requests().empty());
}

// One text of n characters of c.
tWire &Text(tWire &w, size_t n, char c = 'x') {
    // Returns the wire it was given, so a reply can be completed and returned in one statement.
    return w.U8('C').Str(std::string(n, c));
}

TEST(QorSql, ProcedureInputsAndOutputs) {
    test::tKvapiDir dir;
    std::string request;
    // The handler calls this for each request, so a case changes the server's answer by assigning
    // another function.
    std::function<tWire()> reply;
    tFakeVandrel server({}, [&](int16_t code, tWireReader &in, tFakePeer &peer) {
        if (code != OP_SPEXEC)
            return false;
        request = in.Raw(in.Left());
        return peer.SendFrame(reply().Bytes());
    });
    tQORClient client(server.Port());
    ASSERT_EQ(client.RealConnect("127.0.0.1", "POSTGRES/X", "u", 0, 0), 0);

    char descriptor[KVAPI_PROCEDURE_SIZE];
    char data[KVAPI_PROCEDURE_SIZE];
    auto call = [&](const char *entries, const std::string &values) {
        // The filler 0x55 marks the bytes that a call leaves untouched. The values are copied over
        // it without a NUL, so ProcExec must go by the lengths in the descriptor.
        std::memset(data, 0x55, sizeof data);
        std::memcpy(data, values.data(), values.size());
        std::snprintf(descriptor, sizeof descriptor, "%s", entries);
        return client.ProcExec(descriptor, data);
    };
    const double two = 2.5;
    std::string in = "vt_proc" + std::string("abc");
    in.append(reinterpret_cast<const char *>(&two), 8);
    in += "T";

    reply = [] {
        tWire w;
        w.I16(2);
        Text(w, 10, 'q');
        return w.U8('N').F64(-4.25);
    };
    // The first entry is the procedure's name, sent ahead of the count 4 of real inputs. Q has
    // length 0, takes nothing from the data and sends only its letter. The result 2 is the number
    // of outputs.
    ASSERT_EQ(call("C/007/0/A/003/0/F/008/0/L/001/0/Q/000/0/*", in), 2);
    EXPECT_EQ(
        request,
        tWire().Str("vt_proc").I16(4).U8('A').Str("abc").U8('F').F64(2.5).U8('L').U8('T').U8('Q').Bytes());
    // The outputs replace the inputs in both arrays. The text takes bytes 0 to 9 and the number
    // bytes 10 to 17; a number that arrives as N is described as F with length 8.
    EXPECT_STREQ(descriptor, "C/010/0/F/008/0/*");
    double out = 0;
    std::memcpy(&out, data + 10, 8);
    EXPECT_EQ(std::string(data, 10), std::string(10, 'q'));
    EXPECT_EQ(out, -4.25);
    // The inputs filled 7 + 3 + 8 + 1 = 19 bytes, so byte 19 is the first that neither inputs nor
    // outputs have a reason to touch.
    EXPECT_EQ(static_cast<unsigned char>(data[19]), 0x55) << "nothing written past the inputs and outputs";

    struct tCase {
        const char *name;
        std::function<tWire()> reply;
        int16_t expected;
        // The descriptor expected after the call; null where its text is not compared.
        const char *descriptor;
    };
    // With no outputs, or a refusal, the caller's descriptor stays as it was. When an output fails
    // midway, the descriptor lists the outputs before it and is still closed by its star.
    const tCase cases[] = {
        {"no outputs", [] { return tWire().I16(0); }, 0, "C/007/0/*"},
        {"refused", [] { return tWire().I16(COMMAND_FAILED); }, COMMAND_FAILED, "C/007/0/*"},
        {"text of 1000 characters",
         [] {
             tWire w;
             // The number in front shows what remains of the outputs already taken. The text after
             // it is one character longer than the 999 that the next cases pass.
             w.I16(2).U8('N').F64(1);
             return Text(w, 1000);
         },
         -47, "F/008/0/*"},
        {"texts past the data block",
         [] {
             tWire w;
             w.I16(5);
             for (int i = 0; i < 5; ++i)
                 Text(w, 999);
             return w;
         },
         BUFFER_OVERFLOW, "C/999/0/C/999/0/C/999/0/C/999/0/*"},
        {"more entries than the descriptor holds",
         [] {
             tWire w;
             // Every number adds the eight characters F/008/0/ to the descriptor and eight bytes
             // to the data, 4800 of each for 600 numbers.
             w.I16(600);
             for (int i = 0; i < 600; ++i)
                 w.U8('N').F64(i);
             return w;
         },
         BUFFER_OVERFLOW, nullptr},
        {"outputs cut short", [] { return tWire().I16(2).U8('N').F64(1).U8('C').Raw("abc"); },
         COMM_PARAM_ERROR, "F/008/0/*"},
    };
    for (const tCase &c : cases) {
        SCOPED_TRACE(c.name);
        reply = c.reply;
        EXPECT_EQ(call("C/007/0/*", "vt_proc"), c.expected);
        if (c.descriptor != nullptr) {
            EXPECT_STREQ(descriptor, c.descriptor);
        }
        // Whatever the outcome, the descriptor must end with a NUL inside its array, the
        // overflowing case included.
        EXPECT_LT(std::strlen(descriptor), sizeof descriptor);
    }
    // Four texts of 999 fit (3996 bytes and the last NUL); a fifth would not.
    reply = [] {
        tWire w;
        w.I16(4);
        for (int i = 0; i < 4; ++i)
            Text(w, 999, static_cast<char>('a' + i));
        return w;
    };
    EXPECT_EQ(call("C/007/0/*", "vt_proc"), 4);
    // The texts lie one after another with no separator, so the fourth starts at 2997. The only
    // NUL comes after the last, at 3996, where the filler would otherwise show.
    EXPECT_EQ(data[3 * 999], 'd');
    EXPECT_EQ(data[4 * 999], '\0');

    // Inputs that would read past the data block, and a descriptor without entries, send nothing.
    server.ClearRequests();
    // The name takes 7 bytes and the input 4090 more, so the values would end at byte 4097.
    EXPECT_EQ(call("C/007/0/A/4090/0/*", "vt_proc"), BUFFER_OVERFLOW);
    EXPECT_EQ(call("*", ""), COMMAND_FAILED);
    EXPECT_TRUE(server.Requests().empty());
}

// QueryEx fetches the first record and then blocks until an end reply arrives, closes the server's
// result and keeps the rows under an id of its own. The switches below choose which replies the
// server gives.
TEST(QorSql, QueryReadWholeIsNavigatedWithoutRequests) {
    test::tKvapiDir dir;
    int skips = 0;
    bool empty = false;
    bool noBlocks = false;
    bool noStatus = false;
    tFakeVandrel server({}, [&](int16_t code, tWireReader &in, tFakePeer &peer) {
        if (code == OP_QUERY2) {
            EXPECT_EQ(in.Str(), "select a, v from t where a = ?");
            EXPECT_EQ(in.Str(), "AAAA");
            return peer.SendFrame(OpenReply(4).Bytes());
        }
        if (code == OP_FIRST) {
            EXPECT_EQ(in.I16(), 4);
            if (noStatus)
                return peer.SendFrame("");
            return peer.SendFrame((empty ? EndReply() : RecordReply(1, "AAAA")).Bytes());
        }
        if (code == OP_SKIPEX) {
            EXPECT_EQ(in.I16(), 4);
            EXPECT_EQ(in.I32(), 100);
            if (noBlocks)
                return peer.SendFrame(SkipAhead({}).Bytes());
            // Record 1 comes from the first request, records 2 and 3 from this block, and the next
            // block holds only the end reply: three rows in all.
            if (++skips == 1)
                return peer.SendFrame(SkipAhead({RecordReply(2, "BBBB"), RecordReply(3, "CCCC")}).Bytes());
            return peer.SendFrame(SkipAhead({EndReply()}).Bytes());
        }
        if (code == OP_CLOSE) {
            EXPECT_EQ(in.I16(), 4);
            return peer.SendFrame(tWire().I16(0).Bytes());
        }
        return false;
    });
    tQORClient client(server.Port());
    ASSERT_EQ(client.RealConnect("127.0.0.1", "DB2/X", "u", 0, 0), 0);
    const char *sql = "select a, v from t where a = ?";
    const int16_t id = client.QueryEx(sql, "AAAA");
    // The server knows the result as 4, the caller as 16384, the first id for results read whole.
    // That keeps these ids apart from the ones the server gives.
    ASSERT_EQ(id, 16384);
    // The server's result is closed before QueryEx returns, so all navigation below has to work
    // from the client's copy.
    EXPECT_EQ(server.Requests().back(), OP_CLOSE);
    server.ClearRequests();
    EXPECT_EQ(client.RecCount(id), 3);
    ASSERT_EQ(client.GoTop(id), 0);
    EXPECT_EQ(FieldA(client, id), "AAAA");
    ASSERT_EQ(client.Skip(id, 1), 0);
    EXPECT_EQ(FieldA(client, id), "BBBB");
    EXPECT_EQ(client.RecNo(id), 2);
    ASSERT_EQ(client.Skip(id, 1), 0);
    EXPECT_EQ(FieldA(client, id), "CCCC");
    EXPECT_EQ(client.Skip(id, 1), NO_RECORD_FOUND);
    EXPECT_EQ(client.Eof(id), 1);
    // Skipping again at the end gives the same answer, and GoTop can still start the result over.
    EXPECT_EQ(client.Skip(id, 1), NO_RECORD_FOUND);
    ASSERT_EQ(client.GoTop(id), 0);
    EXPECT_EQ(client.Skip(id, 2), 0);
    EXPECT_EQ(FieldA(client, id), "CCCC");
    // A result read whole only moves forward or back to its top. The other moves, and the free
    // meant for prepared statements, are refused without a request.
    EXPECT_EQ(client.Skip(id, -1), INVALID_OPERATION);
    EXPECT_EQ(client.GoBottom(id), INVALID_OPERATION);
    EXPECT_EQ(client.GoTo(id, 1, false), INVALID_OPERATION);
    EXPECT_EQ(client.SqlFree(id), INVALID_OPERATION);
    EXPECT_TRUE(server.Requests().empty());

    // A second read of the same query reads it again, into the next free id.
    skips = 0;
    const int16_t second = client.QueryEx(sql, "AAAA");
    EXPECT_EQ(second, 16385);
    EXPECT_EQ(client.Close(id), 0);
    EXPECT_EQ(client.FindWorkArea(id), nullptr);
    EXPECT_NE(client.FindWorkArea(second), nullptr);

    empty = true;
    // Closing the first result released 16384, so the next query gets it again although 16385 is
    // still in use.
    const int16_t none = client.QueryEx(sql, "AAAA");
    EXPECT_EQ(none, 16384);
    EXPECT_EQ(client.RecCount(none), 0);
    EXPECT_EQ(client.GoTop(none), NO_RECORD_FOUND);

    // A read-ahead reply without blocks would never end the result.
    empty = false;
    noBlocks = true;
    // Both broken replies end the query with an error, yet the connection stays open, as each
    // frame itself arrived whole.
    EXPECT_EQ(client.QueryEx(sql, "AAAA"), COMM_PARAM_ERROR);
    // Nor is a first reply without its status the start of one.
    noBlocks = false;
    noStatus = true;
    skips = 0;
    EXPECT_EQ(client.QueryEx(sql, "AAAA"), COMM_PARAM_ERROR);
    EXPECT_TRUE(client.GetConnectedFlag());
}

// The query stays on the server under its id 2, and single skips are served from blocks of three
// records. It runs once without a memo field and once with one, whose content follows each record.
TEST(QorSql, ServerSideQueryReadsAheadInBlocks) {
    test::tKvapiDir dir;
    tFakeVandrelOptions old;
    old.build = "20200101";
    for (const auto &[environment, options, withMemo] :
         {std::tuple{"POSTGRES/X", tFakeVandrelOptions{}, false}, std::tuple{"DB2/X", old, true}}) {
        SCOPED_TRACE(environment);
        // A plain copy, because in C++17 a lambda cannot capture a name that comes from a
        // structured binding.
        const bool memo = withMemo;
        int skips = 0;
        tFakeVandrel server(options, [&](int16_t code, tWireReader &, tFakePeer &peer) {
            if (code == OP_QUERY)
                return peer.SendFrame(OpenReply(2, memo).Bytes());
            if (code == OP_FIRST)
                return peer.SendFrame(RecordReply(1, "AAAA").Raw(memo ? std::string(4, '\0') : "").Bytes());
            if (code == OP_SKIPEX) {
                ++skips;
                std::vector<tWire> rows;
                for (int r = 0; r < 3; ++r) {
                    tWire row =
                        RecordReply(2 + 3 * (skips - 1) + r, std::string(4, static_cast<char>('B' + r)));
                    if (memo)
                        row.I32(2).Raw("mm");
                    rows.push_back(row);
                }
                return peer.SendFrame(SkipAhead(rows).Bytes());
            }
            return false;
        });
        tQORClient client(server.Port());
        ASSERT_EQ(client.RealConnect("127.0.0.1", environment, "u", 0, 0), 0);
        const int16_t id = client.QueryEx("select a, v from t", nullptr);
        ASSERT_EQ(id, 2);
        ASSERT_EQ(client.GoTop(id), 0);
        server.ClearRequests();
        for (const char *expected : {"BBBB", "CCCC", "DDDD"}) {
            ASSERT_EQ(client.Skip(id, 1), 0);
            EXPECT_EQ(FieldA(client, id), expected);
        }
        // Three skips cost one request, because the second and third are served from the block
        // that the first one fetched.
        EXPECT_EQ(server.Requests(), std::vector<int16_t>{OP_SKIPEX});
        if (memo) {
            int32_t length = 0;
            tString content;
            // Fields are counted from 1, so 3 is the memo M. The content read belongs to the
            // current record, the third of the block.
            ASSERT_TRUE(client.FindWorkArea(id)->GetBlob(3, length, content));
            EXPECT_EQ(std::string(content.c_str(), static_cast<size_t>(content.Length())), "mm");
        }
        // The block is used up, so this skip fetches the second one, whose first record is 2 + 3 *
        // 1 + 0 = 5.
        ASSERT_EQ(client.Skip(id, 1), 0);
        EXPECT_EQ(client.RecNo(id), 5);
        EXPECT_EQ(server.Requests(), (std::vector<int16_t>{OP_SKIPEX, OP_SKIPEX}));
    }
}

// A server that gives a table, a query or a prepared statement an id already in use is answered -86, and
// the work area that holds the id stays as it was.
TEST(QorSql, AnIdAlreadyInUseIsARefusedReply) {
    test::tKvapiDir dir;
    tFakeVandrel server({}, [](int16_t code, tWireReader &, tFakePeer &peer) {
        if (code == OP_OPEN) {
            tWire w = OpenReply(1);
            w.Str("").Str("");
            return peer.SendFrame(w.Bytes());
        }
        if (code == OP_QUERY || code == OP_SQLPREPARE)
            return peer.SendFrame(OpenReply(1).Bytes());
        return false;
    });
    tQORClient client(server.Port());
    ASSERT_EQ(client.RealConnect("127.0.0.1", "POSTGRES/X", "u", 0, 0), 0);
    ASSERT_EQ(client.OpenFile("T", false, false), 1);
    // Kept to compare the address afterwards, which shows that the refused replies did not replace
    // the work area with a new one.
    tClientWorkArea *first = client.FindWorkArea(1);
    EXPECT_EQ(client.OpenFile("T", false, false), COMM_PARAM_ERROR);
    EXPECT_EQ(client.QueryEx("select a, v from t", nullptr), COMM_PARAM_ERROR);
    EXPECT_EQ(client.SqlPrepare("select a, v from t"), COMM_PARAM_ERROR);
    EXPECT_EQ(client.FindWorkArea(1), first);
    EXPECT_TRUE(client.FindWorkArea(1)->isamTable);
    EXPECT_TRUE(client.GetConnectedFlag());
}

// SqlToArr gets the whole result in one reply, and the client turns it into two texts, one for the
// structure and one for the rows. The session ids are asked on the same connection.
TEST(QorSql, QueryIntoTextArraysAndSessionIds) {
    test::tKvapiDir dir;
    std::function<tWire()> reply;
    tFakeVandrel server({}, [&](int16_t code, tWireReader &in, tFakePeer &peer) {
        if (code == OP_SQLTOARR) {
            EXPECT_EQ(in.Str(), "select * from t where k = ?");
            EXPECT_EQ(in.Str(), "K1");
            return peer.SendFrame(reply().Bytes());
        }
        if (code == OP_GETSID)
            return peer.SendFrame(tWire().I32(777).Bytes());
        if (code == OP_GETDBSID)
            return peer.SendFrame(tWire().Str("PID12345").Bytes());
        return false;
    });
    tQORClient client(server.Port());
    ASSERT_EQ(client.RealConnect("127.0.0.1", "POSTGRES/X", "u", 0, 0), 0);

    // Fields A C(4), V N, W D, L L: record image of 4 + 8 + 8 + 1 bytes.
    auto result = [](int rows, int16_t end) {
        tWire w;
        w.I16(0).I16(1).I32(21).I16(4);
        // V is declared with length 15 but fills only 8 bytes of the record, so the record size is
        // not the sum of the declared lengths.
        w.Str("A").U8('C').I16(4).I16(0).Str("V").U8('N').I16(15).I16(2);
        w.Str("W").U8('D').I16(8).I16(0).Str("L").U8('L').I16(1).I16(0);
        w.U8(1).U8(0).U8(0).F64(0);
        for (int r = 0; r < rows; ++r) {
            const double v = r + 0.5;
            w.I16(0)
                .F64(r + 1)
                .Raw(std::string("AB\0\0", 4))
                .Raw(std::string(reinterpret_cast<const char *>(&v), 8));
            w.Raw("20240131").Raw("T");
        }
        // The last status takes the place where another record would start. A status of 0
        // announces a record that never comes, which is the case of rows without their end.
        return w.I16(end);
    };
    const double v0 = 0.5, v1 = 1.5;
    // The server sends A padded with zero bytes and the client hands it out padded with blanks;
    // the other fields keep their bytes.
    const std::string row0 = "AB  " + std::string(reinterpret_cast<const char *>(&v0), 8) + "20240131T";
    const std::string row1 = "AB  " + std::string(reinterpret_cast<const char *>(&v1), 8) + "20240131T";
    struct tCase {
        const char *name;
        std::function<tWire()> reply;
        int16_t expected;
        std::string structure;
        std::string rows;
    };
    const std::string shape = "A,C,4,0;V,N,15,2;W,D,8,0;L,L,1,0;";
    // A result cut at the limit still hands out the rows it has along with its status. A refusal
    // or a reply without its end leaves both texts empty, even if a row had already been read.
    const tCase cases[] = {
        {"two rows", [&] { return result(2, NO_RECORD_FOUND); }, 0, shape, row0 + row1},
        {"no rows", [&] { return result(0, NO_RECORD_FOUND); }, 0, shape, ""},
        {"cut at the reply limit", [&] { return result(1, TOO_MANY_ROWS); }, TOO_MANY_ROWS, shape, row0},
        {"refused", [] { return tWire().I16(COMMAND_FAILED); }, COMMAND_FAILED, "", ""},
        {"rows without their end", [&] { return result(1, 0); }, COMM_PARAM_ERROR, "", ""},
    };
    for (const tCase &c : cases) {
        SCOPED_TRACE(c.name);
        reply = c.reply;
        tString structure, rows;
        EXPECT_EQ(client.SqlToArr("select * from t where k = ?", "K1", structure, rows), c.expected);
        EXPECT_EQ(std::string(structure.c_str(), static_cast<size_t>(structure.Length())), c.structure);
        EXPECT_EQ(std::string(rows.c_str(), static_cast<size_t>(rows.Length())), c.rows);
    }
    // The export hands out the texts in blocks of the caller's to free.
    reply = [&] { return result(1, NO_RECORD_FOUND); };
    char *structure = nullptr;
    char *rows = nullptr;
    // Starts at a value that no result can have, so a call that failed to set the length would be
    // noticed.
    int32_t length = -1;
    EXPECT_EQ(ZQ_SqlToArr(&client, "select * from t where k = ?", "K1", &structure, &rows, &length), 0);
    ASSERT_NE(structure, nullptr);
    EXPECT_EQ(std::string(structure), shape);
    ASSERT_EQ(length, static_cast<int32_t>(row0.size()));
    // The rows hold the raw bytes of a double, zeros among them, so only the returned length tells
    // where they end.
    EXPECT_EQ(std::string(rows, static_cast<size_t>(length)), row0);
    ZQ_FreeMem(structure);
    ZQ_FreeMem(rows);

    EXPECT_EQ(client.GetSID(), 777);
    char id[4] = {'#', '#', '#', '#'};
    // The result is the size that the whole id needs, eight characters and a NUL, while the buffer
    // of four gets PID and its NUL. A caller can compare the two to see that the id was cut.
    EXPECT_EQ(client.GetDBSID(id, sizeof id), 9);
    EXPECT_STREQ(id, "PID");
    EXPECT_EQ(ZQ_GetSID(nullptr), KVAPI_NO_CONNECTION);
    EXPECT_EQ(ZQ_GetDBSID(nullptr, id, sizeof id), KVAPI_NO_CONNECTION);
}

} // namespace
} // namespace vandrel
