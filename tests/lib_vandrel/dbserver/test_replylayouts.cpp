/*
 * Runs requests through a server session whose open file is scripted in memory, and checks what
 * comes back. The first test goes through a table of cases: each sets up the file, sends one
 * request, and compares the reply byte for byte with one built by hand. The scripted file's moves
 * set a position and flags, which its Send methods then write; Record, Status and Memo write the
 * same blocks again for the expected side, so a layout change has to be made in both places. The
 * second test looks at the error state a stuck skip leaves on the session's connection.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib_common/commbuffer.h"
#include "lib_common/errorlog.h"
#include "lib_common/opcodes.h"
#include "lib_common/statuscodes.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/dbserver/dbserver.h"
#include "lib_vandrel/isam/genericfile.h"
#include "lib_vandrel/odbc/genericodbc.h"
#include "tests/lib_vandrel/dbserver/sessionrun.h"
#include "tests/support/rawclient.h"

namespace vandrel {
namespace {

using test::tFrame;

// A file of scripted records: record n has the image "R" + n as one character and the number n * 1.5, so
// that a swapped number shows. Skips walk records 1..last; a scripted "stuck" skip keeps the record.
class tScriptedFile : public tGenericFile {
public:
    tScriptedFile(bool query, bool memo) : tGenericFile(nullptr, nullptr, 0), query_(query), memo_(memo) {}

    bool GoTop() override { return Move(last_ > 0 ? 1 : 0); }
    bool GoBottom() override { return Move(last_); }
    // A number outside 1..last_ becomes position 0: with three records, going to 9 fails with the
    // end flag set and the begin flag clear. The second argument plays no part.
    bool Goto(double recno, bool) override {
        return Move(recno >= 1 && recno <= last_ ? static_cast<int64_t>(recno) : 0);
    }
    // The count doubles as the direction, so that a skip off either end sets the right flag: from
    // record 3, +1 gives 4, which is out of range, and sets end; from record 1, -1 gives 0 and
    // sets begin. A stuck skip leaves the flags as the last move set them and succeeds if there is
    // a current record.
    bool Skip(int32_t count) override {
        if (stuck_)
            return recno_ > 0;
        return Move(recno_ + count >= 1 && recno_ + count <= last_ ? recno_ + count : 0, count);
    }
    bool Restart() override { return true; }
    // Writes 17 bytes: the record number as a double, one image character and the 8 raw bytes of
    // the number. For record 2 these are 2.0, the digit '2' and 3.0. The digit holds for records 0
    // to 9, so scripts should stay that short.
    void SendRecord(tCommBuffer &reply) override {
        reply.PutDouble(static_cast<double>(recno_));
        char image = static_cast<char>('0' + recno_);
        reply.PutBytes(&image, 1);
        // PutBytes takes the bytes as they are, so the swap has to be done by hand here.
        double number = recno_ * 1.5;
        // The image carries its number in the server's order; the file turns it for a swapped peer.
        if (reply.GetSwap())
            std::reverse(reinterpret_cast<char *>(&number), reinterpret_cast<char *>(&number) + 8);
        reply.PutBytes(&number, 8);
    }
    // Writes 11 bytes: three flags of one byte each, then last_ as a double. The flags are those
    // of the latest move, so the order of calls on the file shows in this block.
    void SendStatus(tCommBuffer &reply) override {
        reply.PutChar(m_bof ? 1 : 0);
        reply.PutChar(m_eof ? 1 : 0);
        reply.PutChar(m_found ? 1 : 0);
        reply.PutDouble(static_cast<double>(last_));
    }
    // Writes nothing at all unless the file is a query with a memo, not even a zero length. Record
    // 2 gives the length 5 and then "memo2".
    void SendBlobs(tCommBuffer &reply) override {
        if (!query_ || !memo_)
            return;
        std::string memo = "memo" + std::to_string(recno_);
        reply.PutInt(static_cast<int32_t>(memo.size()));
        reply.PutBytes(memo.data(), static_cast<uint32_t>(memo.size()));
    }
    int64_t GetRecno() override { return recno_; }
    int16_t SetFilterEx(int16_t, const char *, tString &) override { return 0; }
    bool IsQuery() override { return query_; }
    const char *GetTableName() override { return "T1"; }
    // A held lock is reported before any move, so a refused request leaves the current record and
    // its flags as they were; the refused cases rely on this for their status block. Otherwise the
    // lock also positions the file, and a missing record gives -25.
    int16_t Lock(bool, int64_t recno) override {
        return lockHeld_ ? -31 : (Goto(static_cast<double>(recno), true) ? 0 : -25);
    }
    void GetLockInfo(int64_t, tString &text) override { text = "ANNE|billing (10.0.0.7:4711)"; }
    // The key arguments are ignored and the scripted status decides the outcome: 0 and -28 both
    // land on record 2, any other status leaves no record and sets the end flag.
    int16_t Seek(int16_t, int16_t, bool) override {
        Move(seekStatus_ == 0 || seekStatus_ == -28 ? 2 : 0);
        return seekStatus_;
    }

    // The cases set these four directly, before the request runs. last_ is both the number of the
    // last record and the count sent in the status block.
    int64_t last_ = 3;
    bool stuck_ = false;
    bool lockHeld_ = false;
    int16_t seekStatus_ = 0;

private:
    // Position 0 stands for no record, and then exactly one of begin and end is set, by the sign
    // of the direction. The default of 1 makes a failed GoTop, GoBottom, Goto or Seek report the
    // end, as an empty table does.
    bool Move(int64_t recno, int32_t direction = 1) {
        recno_ = recno;
        m_found = recno > 0;
        m_bof = recno == 0 && direction < 0;
        m_eof = recno == 0 && direction >= 0;
        return recno > 0;
    }

    bool query_;
    bool memo_;
    int64_t recno_ = 0;
};

// Expected record, status and memo blocks of record n, in the frame's byte order.
void Record(tFrame &f, int64_t n) {
    f.Double(static_cast<double>(n)).Char(static_cast<char>('0' + n)).Double(n * 1.5);
}
// The default matches the scripted file's initial last_; a case that changes last_ has to pass its
// own value, as the empty table does with 0.
void Status(tFrame &f, bool bof, bool eof, bool found, int64_t last = 3) {
    f.Char(bof).Char(eof).Char(found).Double(static_cast<double>(last));
}
void Memo(tFrame &f, int64_t n) {
    std::string memo = "memo" + std::to_string(n);
    f.Int(static_cast<int32_t>(memo.size())).Bytes(memo.data(), memo.size());
}

// Makes a mismatch readable in the test output: a little-endian -25 shows as "e7 ff ". The loop
// variable is unsigned because a negative char would give a negative index into the digits.
std::string Hex(const std::string &bytes) {
    static const char *digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
        out += ' ';
    }
    return out;
}

struct tLayoutCase {
    const char *name;
    bool bigEndian;
    bool query;
    bool memo;
    // May be left null when the case needs no setup; the file then starts at position 0 with three
    // records.
    std::function<void(tScriptedFile &)> arrange;
    std::function<void(tFrame &)> request; // after the code: the fields
    int16_t code;
    // The cases chain their blocks with the comma operator, which runs them from left to right, so
    // the written order is the order in the payload.
    std::function<void(tFrame &)> expected; // the whole reply payload
};

TEST(ReplyLayouts, EachOutcomeSendsItsBlocks) {
    const std::vector<tLayoutCase> cases = {
        {"skip moved", false, false, false, [](tScriptedFile &f) { f.GoTop(); },
         [](tFrame &r) { r.Short(1).Int(1); }, OP_SKIP,
         [](tFrame &e) { e.Short(0), Record(e, 2), Status(e, false, false, true); }},
        {"skip past the end: -25 and the status block", false, false, false,
         [](tScriptedFile &f) { f.GoBottom(); }, [](tFrame &r) { r.Short(1).Int(1); }, OP_SKIP,
         [](tFrame &e) { e.Short(-25), Status(e, false, true, false); }},
        {"table skip that does not move: -19 and the status block", false, false, false,
         [](tScriptedFile &f) { f.GoTop(), f.stuck_ = true; }, [](tFrame &r) { r.Short(1).Int(1); }, OP_SKIP,
         [](tFrame &e) { e.Short(-19), Status(e, false, false, true); }},
        {"skip by 0 on the same record is a success", false, false, false,
         [](tScriptedFile &f) { f.GoTop(), f.stuck_ = true; }, [](tFrame &r) { r.Short(1).Int(0); }, OP_SKIP,
         [](tFrame &e) { e.Short(0), Record(e, 1), Status(e, false, false, true); }},
        {"query skip on the same row number is a success", false, true, false,
         [](tScriptedFile &f) { f.GoTop(), f.stuck_ = true; }, [](tFrame &r) { r.Short(1).Int(1); }, OP_SKIP,
         [](tFrame &e) { e.Short(0), Record(e, 1), Status(e, false, false, true); }},
        {"query skip sends the memo block", false, true, true, [](tScriptedFile &f) { f.GoTop(); },
         [](tFrame &r) { r.Short(1).Int(1); }, OP_SKIP,
         [](tFrame &e) { e.Short(0), Record(e, 2), Status(e, false, false, true), Memo(e, 2); }},
        {"first with memo block, big-endian", true, true, true, nullptr, [](tFrame &r) { r.Short(1); },
         OP_FIRST, [](tFrame &e) { e.Short(0), Record(e, 1), Status(e, false, false, true), Memo(e, 1); }},
        {"last on an empty table", false, false, false, [](tScriptedFile &f) { f.last_ = 0; },
         [](tFrame &r) { r.Short(1); }, OP_LAST,
         [](tFrame &e) { e.Short(-25), Status(e, false, true, false, 0); }},
        {"go to a missing record", false, false, false, nullptr, [](tFrame &r) { r.Short(1).Double(9); },
         OP_GO, [](tFrame &e) { e.Short(-25), Status(e, false, true, false); }},
        {"seek not found: -25 and the status block", false, false, false,
         [](tScriptedFile &f) { f.seekStatus_ = -25; },
         [](tFrame &r) { r.Short(1).Short(1).Short(0).Char(0).Char(0); }, OP_SEEK,
         [](tFrame &e) { e.Short(-25), Status(e, false, true, false); }},
        {"soft seek on another key: record and status", false, false, false,
         [](tScriptedFile &f) { f.seekStatus_ = -28; },
         [](tFrame &r) { r.Short(1).Short(1).Short(0).Char(0).Char(1); }, OP_SEEK,
         [](tFrame &e) { e.Short(-28), Record(e, 2), Status(e, false, false, true); }},
        {"seek with a refused lock keeps its shape", false, false, false,
         [](tScriptedFile &f) { f.lockHeld_ = true; },
         [](tFrame &r) { r.Short(1).Short(1).Short(0).Char(1).Char(0); }, OP_SEEK,
         [](tFrame &e) { e.Short(0), Record(e, 2), Status(e, false, false, true); }},
        {"seek by text not found", false, false, false, nullptr,
         [](tFrame &r) { r.Short(1).Text("K").Char(0); }, OP_SEEK2,
         [](tFrame &e) { e.Short(-19), Status(e, true, true, false); }},
        {"record lock granted", false, false, false, nullptr, [](tFrame &r) { r.Short(1).Char(0).Double(3); },
         OP_LOCK, [](tFrame &e) { e.Short(0), Record(e, 3), Status(e, false, false, true); }},
        {"record lock refused: status block and lock message", false, false, false,
         [](tScriptedFile &f) { f.GoTop(), f.lockHeld_ = true; },
         [](tFrame &r) { r.Short(1).Char(0).Double(3); }, OP_LOCK,
         [](tFrame &e) {
             e.Short(-31), Status(e, false, false, true), e.Text("ANNE|billing (10.0.0.7:4711)");
         }},
        {"file lock refused: status block and lock message", true, false, false,
         [](tScriptedFile &f) { f.GoTop(), f.lockHeld_ = true; },
         [](tFrame &r) { r.Short(1).Char(1).Double(0); }, OP_LOCK,
         [](tFrame &e) {
             e.Short(-31), Status(e, false, false, true), e.Text("ANNE|billing (10.0.0.7:4711)");
         }},
        {"skip-ahead entries are little-endian for a big-endian session", true, false, false,
         [](tScriptedFile &f) { f.GoTop(); }, [](tFrame &r) { r.Short(1).Int(100); }, OP_SKIPEX,
         [](tFrame &e) {
             // Each entry is a length and a small reply of its own. From record 1, records 2 and 3
             // give 30 bytes each (status 2, record 17, status block 11) and the end gives 13, so
             // with three 4-byte lengths the entries take 85 bytes. The walk ends at the -25
             // entry, well before the 100 asked for.
             tFrame entries(false);
             for (int64_t n : {2, 3}) {
                 tFrame entry(false);
                 entry.Short(0), Record(entry, n), Status(entry, false, false, true);
                 entries.Int(static_cast<int32_t>(entry.Payload().size()))
                     .Bytes(entry.Payload().data(), entry.Payload().size());
             }
             tFrame last(false);
             last.Short(-25), Status(last, false, true, false);
             entries.Int(static_cast<int32_t>(last.Payload().size()))
                 .Bytes(last.Payload().data(), last.Payload().size());
             // The three leading numbers follow the session's byte order, unlike the entries
             // behind them.
             e.Int(3).Int(static_cast<int32_t>(entries.Payload().size())).Int(0);
             e.Bytes(entries.Payload().data(), entries.Payload().size());
         }},
        {"soft lock: record block, no status block", false, false, false, nullptr,
         [](tFrame &r) { r.Short(1).Double(2); }, OP_SOFTLOCK, [](tFrame &e) { e.Short(0), Record(e, 2); }},
        {"soft lock of a missing record: -25 alone", false, false, false, nullptr,
         [](tFrame &r) { r.Short(1).Double(7); }, OP_SOFTLOCK, [](tFrame &e) { e.Short(-25); }},
    };
    for (const tLayoutCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh session and file for each case keep flags and position from leaking into the
        // next one.
        tDBServer session(nullptr);
        session.SetClientBuild(20220303);
        auto file = std::make_unique<tScriptedFile>(c.query, c.memo);
        // Taken before release() empties the pointer, so that the case can still script the file
        // once the session holds it. The requests name the file as 1, so it has to land in that
        // slot.
        tScriptedFile &scripted = *file;
        session.StoreFile(session.GetFreeFileIndex(), file.release());
        // Calling an empty std::function would throw.
        if (c.arrange)
            c.arrange(scripted);
        tFrame request(c.bigEndian);
        request.Short(c.code);
        c.request(request);
        tFrame expected(c.bigEndian);
        c.expected(expected);
        EXPECT_EQ(Hex(test::RunRequest(session, request)), Hex(expected.Payload()));
    }
}

// A table skip forward that claims success on the same record ends the session after its reply: the
// connection is marked critically failed and its last error says where the skip stuck. Query rows are not
// numbered by position, so a query skip never counts as stuck.
TEST(ReplyLayouts, StuckTableSkipEndsTheSession) {
    // The process id keeps test processes running at the same time out of each other's log
    // directory.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("replylayouts-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    SetErrorLogPath((dir / "vandrel.log").c_str());
    for (bool query : {false, true}) {
        SCOPED_TRACE(query ? "query" : "table");
        tDBServer session(nullptr);
        session.SetClientBuild(20220303);
        // The failure mark and its text are read from the connection, so this test gives the
        // session one.
        session.SetConnection(std::make_unique<tGenericODBCConnection>("ODBC", "LAYOUTS", "", ""));
        auto file = std::make_unique<tScriptedFile>(query, false);
        tScriptedFile &scripted = *file;
        session.StoreFile(session.GetFreeFileIndex(), file.release());
        // The file must stand on a record before it is stuck: at position 0 a stuck skip returns
        // false, which is a failed skip and not a false success.
        scripted.GoTop();
        scripted.stuck_ = true;
        tFrame request;
        request.Short(OP_SKIP).Short(1).Int(1);
        tFrame reply;
        reply.SetPayload(test::RunRequest(session, request));
        EXPECT_EQ(reply.GetShort(), query ? 0 : -19);
        EXPECT_EQ(session.GetConnection()->HasCriticalError(), !query);
        const std::string error = session.GetConnection()->GetLastErrorText();
        // Table name and record number come from the scripted file. For the query the text must be
        // absent, as the skip counts as an ordinary success there.
        EXPECT_EQ(error.find("!!! SKIP INTERNAL FAILURE - TABLE T1 RECORD 1 Order 0 !!!") !=
                      std::string::npos,
                  !query)
            << error;
    }
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace vandrel
