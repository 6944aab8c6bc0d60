// The table and view requests of the data client against a scripted server: the bytes they send, the reply
// orders they read, and the table-creation descriptor's life through the exports.
#include <gtest/gtest.h>

#include <string>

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
using test::tWire;
using test::tWireReader;

TEST(QorTables, CreateFileSendsTheEntriesAndConsumesTheDescriptor) {
    test::tKvapiDir dir;
    std::string seen; // the last creation request, field by field
    bool breakNext = false;
    tFakeVandrel server({}, [&](int16_t code, tWireReader &in, tFakePeer &peer) {
        if (code != OP_CREATEFILE)
            return false;
        if (breakNext)
            return peer.Send(std::string("\xff\xff\xff\x7f", 4));
        seen = in.Str();
        const int16_t count = in.I16();
        seen += "|" + std::to_string(count);
        for (int i = 0; i < count; ++i) {
            const std::string name = in.Str();
            const char type = static_cast<char>(in.U8());
            const int16_t length = in.I16();
            const int16_t numeric = in.I16();
            const int16_t decimals = in.I16();
            seen += "|" + name + ":" + type + std::to_string(length) + "," + std::to_string(numeric) + "," +
                    std::to_string(decimals);
        }
        seen += in.Left() == 0 && !in.Failed() ? "" : "|<extra>";
        return peer.SendFrame(tFakeVandrel::Status(0));
    });
    void *conn = ZQ_GetQorConn(0, static_cast<int16_t>(server.Port()));

    void *d = ZQ_GetCreateStruct(2, 1, 2);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(ZQ_SetCreateField(d, 0, "A1_COD", 'C', 6, 0, 7), 7);
    EXPECT_EQ(ZQ_SetCreateField(d, 1, std::string(40, 'N').c_str(), 'N', 12, 2, 0), 0);
    EXPECT_EQ(ZQ_SetCreateField(d, 2, "OUTSIDE", 'C', 1, 0, 0), COMMAND_FAILED);
    EXPECT_EQ(ZQ_SetCreateField(d, -1, "OUTSIDE", 'C', 1, 0, 0), COMMAND_FAILED);
    EXPECT_EQ(ZQ_SetCreateField(nullptr, 0, "X", 'C', 1, 0, 0), COMMAND_FAILED);

    // Not connected: nothing sent, the descriptor stays for the next try.
    EXPECT_EQ(ZQ_CreateFile(conn, "T1", d), NO_CONNECTION);
    EXPECT_EQ(ZQ_CreateFile(nullptr, "T1", d), NO_CONNECTION);
    ASSERT_EQ(ZQ_Connect(conn, "127.0.0.1", "POSTGRES/X", "u"), 0);
    EXPECT_EQ(ZQ_CreateFile(conn, "T1", nullptr), COMMAND_FAILED);
    EXPECT_EQ(seen, "");
    // The entries go in order, the length in both length slots, the long name cut to 33 characters.
    EXPECT_EQ(ZQ_CreateFile(conn, "T1", d), 0);
    EXPECT_EQ(seen, "T1|2|A1_COD:C6,6,0|" + std::string(33, 'N') + ":N12,12,2");

    // A descriptor without entries sends the name and the count 0 only.
    EXPECT_EQ(ZQ_CreateFile(conn, "T0", ZQ_GetCreateStruct(0, 0, 0)), 0);
    EXPECT_EQ(seen, "T0|0");

    // A transfer failure keeps the descriptor too: the caller still owns it, and a later exchange frees it.
    void *kept = ZQ_GetCreateStruct(1, 0, 0);
    ZQ_SetCreateField(kept, 0, "X", 'C', 1, 0, 0);
    breakNext = true;
    EXPECT_EQ(ZQ_CreateFile(conn, "T2", kept), COMM_PROGRAM_ERROR);
    EXPECT_EQ(ZQ_IsConnected(conn), 0);
    breakNext = false;
    ASSERT_EQ(ZQ_Connect(conn, "127.0.0.1", "POSTGRES/X", "u"), 0);
    EXPECT_EQ(ZQ_CreateFile(conn, "T2", kept), 0);
    EXPECT_EQ(seen, "T2|1|X:C1,1,0");
    ZQ_DisConnect(conn);
    ZQ_Release(conn);
}

TEST(QorTables, TextRequestsAndTheirReplies) {
    test::tKvapiDir dir;
    std::string sent;
    int16_t status = 0;
    std::string replyText;
    bool cutHasView = false;
    tFakeVandrel server({}, [&](int16_t code, tWireReader &in, tFakePeer &peer) {
        switch (code) {
        case OP_CANOPEN:
        case OP_DELETEINDEX:
        case OP_VIEWMULTI:
        case OP_REFRESHFILE:
        case OP_SPEXIST:
        case OP_ISVIEW:
        case OP_VIEWRENAME:
        case OP_DELETEFILE:
        case OP_HASVIEW:
        case OP_VIEWSTRUCT:
            break;
        default:
            return false; // the connect sequence
        }
        sent = std::to_string(code);
        while (in.Left() > 0)
            sent += "|" + in.Str();
        if (code == OP_HASVIEW)
            return peer.SendFrame(cutHasView ? tWire().Str(replyText).Bytes()
                                             : tWire().Str(replyText).I16(status).Bytes());
        if (code == OP_VIEWSTRUCT)
            return peer.SendFrame(replyText.empty() ? tWire().I16(status).Bytes()
                                                    : tWire().I16(status).Str("M1").Str(replyText).Bytes());
        return peer.SendFrame(tFakeVandrel::Status(status));
    });
    tQORClient client(server.Port());
    EXPECT_EQ(client.CanOpen("T1", nullptr), NO_CONNECTION);
    ASSERT_EQ(client.RealConnect("127.0.0.1", "POSTGRES/X", "u", 0, 0), 0);

    // What each request carries; a null index goes as an empty text.
    EXPECT_EQ(client.CanOpen("T1", nullptr), 1);
    EXPECT_EQ(sent, std::to_string(OP_CANOPEN) + "|T1|");
    EXPECT_EQ(client.DeleteIndex("T1", "I1"), 0);
    EXPECT_EQ(sent, std::to_string(OP_DELETEINDEX) + "|T1|I1");
    EXPECT_EQ(client.ViewMulti("V1", "M1", "M1,*"), 1);
    EXPECT_EQ(sent, std::to_string(OP_VIEWMULTI) + "|V1|M1|M1,*");
    EXPECT_EQ(client.Refresh("T1"), 0);
    EXPECT_EQ(sent, std::to_string(OP_REFRESHFILE) + "|T1");

    // Yes/no requests turn every server status but 0 into 0; the plain ones pass it on.
    for (int16_t s : {int16_t(-11), int16_t(-19), int16_t(-25)}) {
        SCOPED_TRACE(s);
        status = s;
        EXPECT_EQ(client.SPExist("P1"), 0);
        EXPECT_EQ(client.IsView("V1"), 0);
        EXPECT_EQ(client.ViewRename("V1", "V2"), 0);
        EXPECT_EQ(client.DeleteFile("T1"), s);
    }

    // The view list comes before its word, and is handed over whatever the word says.
    tString views;
    replyText = "V1,V2";
    status = 1;
    EXPECT_EQ(client.HasView("T1", views), 1);
    EXPECT_STREQ(views.c_str(), "V1,V2");
    status = 0;
    EXPECT_EQ(client.HasView("T1", views), 0);
    EXPECT_STREQ(views.c_str(), "V1,V2");
    cutHasView = true;
    EXPECT_EQ(client.HasView("T1", views), COMM_PARAM_ERROR);
    EXPECT_TRUE(client.GetConnectedFlag());

    // The view's texts are read whatever the status; a reply that ends after it leaves them empty.
    tString master, fields;
    replyText = "M1,A";
    status = -25;
    EXPECT_EQ(client.ViewStruct("V1", master, fields), 0);
    EXPECT_STREQ(master.c_str(), "M1");
    EXPECT_STREQ(fields.c_str(), "M1,A");
    replyText.clear();
    status = 0;
    EXPECT_EQ(client.ViewStruct("V1", master, fields), 1);
    EXPECT_TRUE(master.IsEmpty() && fields.IsEmpty());
}

// Every export of the family gives -2 for a null handle.
TEST(QorTables, NullHandles) {
    char buffer[KVAPI_VIEWTEXT_SIZE] = "x";
    char other[KVAPI_VIEWTEXT_SIZE] = "x";
    EXPECT_EQ(ZQ_DeleteFile(nullptr, "T"), NO_CONNECTION);
    EXPECT_EQ(ZQ_DeleteIndex(nullptr, "T", "I"), NO_CONNECTION);
    EXPECT_EQ(ZQ_Refresh(nullptr, "T"), NO_CONNECTION);
    EXPECT_EQ(ZQ_CanOpen(nullptr, "T", nullptr), NO_CONNECTION);
    EXPECT_EQ(ZQ_SPExist(nullptr, "P"), NO_CONNECTION);
    EXPECT_EQ(ZQ_IsView(nullptr, "V"), NO_CONNECTION);
    EXPECT_EQ(ZQ_ViewOne(nullptr, "V", "T"), NO_CONNECTION);
    EXPECT_EQ(ZQ_ViewMulti(nullptr, "V", "T", "T,*"), NO_CONNECTION);
    EXPECT_EQ(ZQ_ViewStruct(nullptr, "V", buffer, other), NO_CONNECTION);
    EXPECT_EQ(ZQ_View2DB(nullptr, "V", "T"), NO_CONNECTION);
    EXPECT_EQ(ZQ_ViewRename(nullptr, "V", "W"), NO_CONNECTION);
    EXPECT_EQ(ZQ_HasView(nullptr, "T", buffer), NO_CONNECTION);
    EXPECT_STREQ(buffer, "x");
}

} // namespace
} // namespace vandrel
