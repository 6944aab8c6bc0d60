/*
 * Checks how tFieldReader takes typed fields out of a request, and what it leaves in the buffer
 * when a field is bad. Request writes the fields and then marks the same buffer as received, so no
 * connection is needed. A bad field puts its status into that buffer as the reply, and Complete
 * then answers false; ReplyStatus picks the status out.
 */
#include "lib_vandrel/dbserver/fieldreader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "lib_common/commbuffer.h"
#include "lib_common/statuscodes.h"

namespace vandrel {
namespace {

// The length prefix has to be written before the total is taken, and the received length turns
// what was written into something to read.
void Request(tCommBuffer &b, const std::function<void(tCommBuffer &)> &fill) {
    fill(b);
    b.SetLengthPrefix();
    b.SetReceived(b.GetTotalLength());
}

// The status stands behind the four bytes of the length prefix; memcpy avoids reading a short
// through a cast pointer.
int16_t ReplyStatus(tCommBuffer &b) {
    int16_t status;
    std::memcpy(&status, b.GetMessage() + 4, 2);
    return status;
}

TEST(FieldReader, ReadsRecordNumbersInTheSessionsForm) {
    tCommBuffer b;
    Request(b, [](tCommBuffer &r) {
        r.PutShort(3);
        r.PutDouble(4711);
        r.PutInt(12);
        r.PutDouble(-1);
        r.PutDouble(2.75);
        r.PutDouble(-2.5);
    });
    tFieldReader doubles(b, true);
    EXPECT_EQ(doubles.Short(), 3);
    EXPECT_EQ(doubles.Recno(), 4711);
    // The second reader goes on where the first one stopped, because the position belongs to the
    // buffer; only the form of Recno changes, from double to int.
    tFieldReader ints(b, false);
    EXPECT_EQ(ints.Recno(), 12);
    EXPECT_EQ(ints.DoubleRecno(), -1);
    // A fraction is cut off towards zero.
    EXPECT_EQ(ints.DoubleRecno(), 2);
    EXPECT_EQ(ints.DoubleRecno(), -2);
    EXPECT_TRUE(ints.Complete());
}

// A request that is cut short answers -86; a value that cannot be what it stands for answers -19.
TEST(FieldReader, MalformedFieldsWriteTheirReply) {
    struct Case {
        const char *name;
        std::function<void(tCommBuffer &)> fill;
        std::function<void(tFieldReader &)> read;
        int16_t status;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Announced lengths are values, not missing bytes: 4 announced with 3 sent answers
    // COMMAND_FAILED, as does 3 with a cap of 2, though all three bytes are there.
    const Case cases[] = {
        {"short cut short", [](tCommBuffer &r) { r.PutChar(1); }, [](tFieldReader &f) { f.Short(); },
         COMM_PARAM_ERROR},
        {"record number cut short", [](tCommBuffer &r) { r.PutInt(1); }, [](tFieldReader &f) { f.Recno(); },
         COMM_PARAM_ERROR},
        {"text without NUL", [](tCommBuffer &r) { r.PutBytes("abc", 3); }, [](tFieldReader &f) { f.Text(); },
         COMM_PARAM_ERROR},
        {"infinite record number", [&](tCommBuffer &r) { r.PutDouble(inf); },
         [](tFieldReader &f) { f.Recno(); }, COMMAND_FAILED},
        {"NaN record number", [](tCommBuffer &r) { r.PutDouble(std::nan("")); },
         [](tFieldReader &f) { f.Recno(); }, COMMAND_FAILED},
        {"huge record number", [](tCommBuffer &r) { r.PutDouble(1e300); }, [](tFieldReader &f) { f.Recno(); },
         COMMAND_FAILED},
        {"negative length", [](tCommBuffer &r) { r.PutInt(-1); }, [](tFieldReader &f) { f.Length(100); },
         COMMAND_FAILED},
        {"length past the bytes left", [](tCommBuffer &r) { r.PutInt(4), r.PutBytes("abc", 3); },
         [](tFieldReader &f) { f.Length(100); }, COMMAND_FAILED},
        {"length past the cap", [](tCommBuffer &r) { r.PutInt(3), r.PutBytes("abc", 3); },
         [](tFieldReader &f) { f.Length(2); }, COMMAND_FAILED},
    };
    for (const Case &c : cases) {
        tCommBuffer b;
        Request(b, c.fill);
        // Record numbers are read as doubles here, so the four bytes of the cut one are too few
        // for the eight it needs.
        tFieldReader reader(b, true);
        c.read(reader);
        EXPECT_FALSE(reader.Complete()) << c.name;
        // Two bytes mean that the reply is the status alone.
        EXPECT_EQ(b.GetWriteLength(), 2) << c.name;
        EXPECT_EQ(ReplyStatus(b), c.status) << c.name;
    }
}

TEST(FieldReader, CopiesAnnouncedBytes) {
    tCommBuffer b;
    Request(b, [](tCommBuffer &r) {
        r.PutInt(3);
        r.PutBytes("a\0b", 3);
    });
    tFieldReader reader(b, true);
    std::vector<char> data;
    // Length takes the announced 3 and checks it against the cap of 10 before Bytes copies; the
    // NUL in the middle must not end the copy.
    reader.Bytes(data, reader.Length(10));
    ASSERT_TRUE(reader.Complete());
    EXPECT_EQ(std::string(data.begin(), data.end()), std::string("a\0b", 3));
}

} // namespace
} // namespace vandrel
