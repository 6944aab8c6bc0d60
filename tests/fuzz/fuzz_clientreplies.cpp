// The client library's reply readers against a scripted server that answers one request with the input's
// bytes. The library's exports are called as an application calls them, with output buffers of exactly the
// size they are given (ASan stops a write past them); a broken reply must come back as a status, never as a
// crash, an assertion, undefined behaviour or a leak. A connection the library dropped is made again for the
// next input.
//
// Input: one byte choosing the export (and the size of its buffer from the next byte), then the reply's
// payload (what follows the length prefix).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "client/include/kvapi.h"
#include "lib_common/opcodes.h"
#include "tests/support/fakevandrel.h"

using namespace vandrel;
using namespace vandrel::test;

namespace {

// The reply the server gives to the next request of the fuzzed call; the connect sequence and the setup of
// a work area get the fake's own answers.
struct tScript {
    std::mutex lock;
    bool armed = false;
    std::string reply;
    bool openArmed = false;
};

tScript &Script() {
    static tScript *script = new tScript;
    return *script;
}

// The open reply of a table with the fields A C(4) and V N, positioned on record 1 of 3.
std::string OpenReply() {
    tWire w;
    w.I16(0).I16(1).I32(12).I16(2);
    w.Str("A").U8('C').I16(4).I16(0);
    w.Str("V").U8('N').I16(8).I16(2);
    w.U8(1).U8(0).U8(0).F64(3);
    w.Str("IDX1").Str("A");
    return w.Bytes();
}

tFakeVandrel &Server() {
    static tFakeVandrel *server = new tFakeVandrel({}, [](int16_t code, tWireReader &, tFakePeer &peer) {
        tScript &s = Script();
        std::string reply;
        {
            std::lock_guard<std::mutex> guard(s.lock);
            if (s.openArmed && code == OP_OPEN) {
                s.openArmed = false;
                reply = OpenReply();
            } else if (s.armed) {
                s.armed = false;
                reply = s.reply;
            } else {
                return false;
            }
        }
        return peer.SendFrame(reply);
    });
    return *server;
}

struct tSession {
    void *handle = nullptr;
    int16_t area = 0;
};

// A connected handle with the table T1 open in a work area.
tSession &Session() {
    static tSession session;
    if (session.handle == nullptr)
        session.handle = ZQ_GetQorConn(0, static_cast<int16_t>(Server().Port()));
    if (ZQ_IsConnected(session.handle) != 1) {
        session.area = 0;
        if (ZQ_Connect(session.handle, "127.0.0.1", "POSTGRES/FUZZ", "fuzz") != 0)
            std::abort();
    }
    if (session.area <= 0) {
        {
            std::lock_guard<std::mutex> guard(Script().lock);
            Script().openArmed = true;
        }
        session.area = ZQ_Open(session.handle, "T1", 0, 0);
        std::lock_guard<std::mutex> guard(Script().lock);
        Script().openArmed = false;
    }
    return session;
}

// An output buffer of exactly size bytes on the heap.
struct tExact {
    explicit tExact(size_t n) : size(n), bytes(new char[n > 0 ? n : 1]) { std::memset(bytes.get(), 0, n); }
    size_t size;
    std::unique_ptr<char[]> bytes;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2)
        return 0;
    tSession &s = Session();
    {
        std::lock_guard<std::mutex> guard(Script().lock);
        Script().armed = true;
        Script().reply.assign(reinterpret_cast<const char *>(data + 2), size - 2);
    }
    const int16_t n = static_cast<int16_t>(data[1]);
    tExact out(static_cast<size_t>(n));
    void *h = s.handle;
    const int16_t wa = s.area > 0 ? s.area : 1;
    switch (data[0] % 16) {
    case 0:
        ZQ_Checkup(h, out.bytes.get(), n);
        break;
    case 1:
        ZQ_Config(h, "SHOW", out.bytes.get(), n);
        break;
    case 2:
        ZQ_GetError(h, out.bytes.get(), n);
        break;
    case 3:
        ZQ_InternalF(h, 'x', out.bytes.get(), 0, n);
        break;
    case 4:
        ZQ_GetInfo(h, 'x', out.bytes.get(), 0, n);
        break;
    case 5:
        ZQ_SqlReplay(h, 'x', out.bytes.get(), 0, n);
        break;
    case 6: {
        // An open with a fuzzed reply, closed again when it gave a work area.
        const int16_t other = ZQ_Open(h, "T2", 0, 0);
        if (other > 0 && other != wa)
            ZQ_Close(h, other);
        break;
    }
    case 7:
        ZQ_First(h, wa);
        break;
    case 8:
        ZQ_Skip(h, wa, 0, 1);
        break;
    case 9:
        ZQ_ChainRDbl(h, wa, 0, 2);
        break;
    case 10:
        ZQ_Write(h, wa);
        break;
    case 11:
        ZQ_Write2(h, wa, 0, 0);
        break;
    case 12:
        ZQ_GetTotalRecs(h, wa);
        break;
    case 13:
        ZQ_Last(h, wa);
        break;
    case 14: {
        const int16_t query = ZQ_Query(h, "SELECT A FROM T1");
        if (query > 0)
            ZQ_Close(h, query);
        break;
    }
    default:
        ZQ_RecNoDbl(h, wa);
        break;
    }
    std::lock_guard<std::mutex> guard(Script().lock);
    Script().armed = false;
    return 0;
}
