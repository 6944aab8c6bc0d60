/*
 * Checks how a session hands out, frees and validates the numbers of its work areas, which start
 * at 1. The tests store files that hold no records directly in the session, then send it requests
 * made of an operation code and a work area number and read the status from the reply. A counter
 * raised by each file's destructor tells whether the session has really deleted a file or only
 * answered that it closed it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "lib_common/opcodes.h"
#include "lib_common/statuscodes.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/dbserver/dbserver.h"
#include "lib_vandrel/isam/genericfile.h"
#include "tests/lib_vandrel/dbserver/sessionrun.h"

namespace vandrel {
namespace {

using test::tFrame;

// A file with no records that counts its deletions.
class tEmptyFile : public tGenericFile {
public:
    explicit tEmptyFile(int *deleted) : tGenericFile(nullptr, nullptr, 0), deleted_(deleted) {}
    // The session deletes the files stored in it, so this count is how a test sees that happen.
    // The counter is the test's own and must live longer than the session.
    ~tEmptyFile() override { ++*deleted_; }
    bool GoTop() override { return false; }
    bool GoBottom() override { return false; }
    bool Goto(double, bool) override { return false; }
    bool Skip(int32_t) override { return false; }
    bool Restart() override { return true; }
    void SendRecord(tCommBuffer &) override {}
    void SendStatus(tCommBuffer &) override {}
    int64_t GetRecno() override { return 0; }
    int16_t SetFilterEx(int16_t, const char *, tString &) override { return 0; }
    bool IsQuery() override { return false; }

private:
    int *deleted_;
};

// Takes the status from the first two bytes of a reply; anything after them is ignored, so a test
// that wants the status alone must check the size too.
int16_t Status(const std::string &reply) {
    tFrame f;
    f.SetPayload(reply);
    return f.GetShort();
}

TEST(WorkAreas, NumbersAreReusedLowestFirst) {
    int deleted = 0;  // outlives the session, whose end deletes the files left in it
    tDBServer session(nullptr);
    for (int i = 0; i < 3; ++i) {
        int16_t area = session.GetFreeFileIndex();
        EXPECT_EQ(area, i + 1);
        session.StoreFile(area, new tEmptyFile(&deleted));
    }
    EXPECT_EQ(Status(test::RunRequest(session, tFrame().Short(OP_CLOSE).Short(2))), 0);
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(session.GetFile(2), nullptr);
    EXPECT_EQ(session.GetFreeFileIndex(), 2) << "the closed number is taken first";
    session.StoreFile(2, new tEmptyFile(&deleted));
    EXPECT_EQ(session.GetFreeFileIndex(), 4) << "none empty: the table grows by one";
    session.CloseAllWorkAreas();
    // One file went with the OP_CLOSE above and three with this call: those in 1 and 3 and the
    // second one stored in 2.
    EXPECT_EQ(deleted, 4);
    EXPECT_EQ(session.GetFileCount(), 0);
}

// Every request that names a work area answers -10 alone for a number that holds no file.
TEST(WorkAreas, EmptyOrUnknownNumbersAnswerInvalidFile) {
    int deleted = 0;  // outlives the session, whose end deletes the files left in it
    tDBServer session(nullptr);
    session.StoreFile(session.GetFreeFileIndex(), new tEmptyFile(&deleted));
    session.StoreFile(session.GetFreeFileIndex(), new tEmptyFile(&deleted));
    // Leaves number 2 as an emptied place, while number 1 stays open to show that the refused
    // requests do not reach it.
    ASSERT_EQ(Status(test::RunRequest(session, tFrame().Short(OP_CLOSE).Short(2))), 0);

    const int16_t codes[] = {OP_CLOSE,    OP_JUSTCLOSE, OP_FIRST,     OP_LAST,       OP_SKIP,
                             OP_SKIPEX,   OP_GO,        OP_SETKEY,    OP_GETLASTREC, OP_SEEK,
                             OP_SEEK2,    OP_WRITE,     OP_WRITE2,    OP_UPDATE,     OP_SOFTFLUSH,
                             OP_DELETE,   OP_RECALL,    OP_SETDELEON, OP_LOCK,       OP_UNLOCK,
                             OP_SOFTLOCK, OP_MULTLOCK,  OP_FILTER,    OP_FILTEREX,   OP_SETFIELDMAP,
                             OP_BLOBREAD, OP_BLOBREAD2, OP_BLOBWRITE, OP_CLEAR,      OP_PACK};
    for (int16_t code : codes) {
        // The ways a number can be without a file: zero, negative, closed earlier, and far beyond
        // the table.
        for (int16_t area : {0, -1, 2, 999}) {
            // Enough zero bytes for every field of any of these requests.
            tFrame request;
            request.Short(code).Short(area).Bytes(std::string(64, '\0').data(), 64);
            std::string reply = test::RunRequest(session, request);
            // Two bytes are the status and nothing else, even for requests that would otherwise
            // answer with a record.
            EXPECT_EQ(reply.size(), 2u) << code << " " << area;
            EXPECT_EQ(Status(reply), INVALID_FILE) << code << " " << area;
        }
    }
    EXPECT_NE(session.GetFile(1), nullptr) << "nothing touched the open work area";
}

TEST(WorkAreas, JustCloseLeavesATableOpenAndSetDeletedNeedsNone) {
    int deleted = 0;  // outlives the session, whose end deletes the files left in it
    tDBServer session(nullptr);
    // Sent before any file is stored, so it can only succeed if it needs no work area; the byte
    // after the code is its value.
    EXPECT_EQ(Status(test::RunRequest(session, tFrame().Short(OP_SETDELETED).Char(1))), 0);
    session.StoreFile(session.GetFreeFileIndex(), new tEmptyFile(&deleted));
    // The request succeeds, yet the file keeps its number and is not deleted, unlike with
    // OP_CLOSE.
    EXPECT_EQ(Status(test::RunRequest(session, tFrame().Short(OP_JUSTCLOSE).Short(1))), 0);
    EXPECT_NE(session.GetFile(1), nullptr);
    EXPECT_EQ(deleted, 0);
}

} // namespace
} // namespace vandrel
