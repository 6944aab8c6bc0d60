/*
 * Sends requests to an audit server and reads its replies, both through the one message buffer
 * behind Buf(). A method begins a request, puts its fields in the order of the wire layout and
 * sends; the reply is then read from the same buffer, so it has to be taken out before the next
 * request begins. RealConnect comes first, and its hello carries the type character that the two
 * client constructors set.
 */
#include "client/auditclient.h"

#include <cstring>
#include <string_view>

#include "client/apiconventions.h"
#include "lib_common/format.h"
#include "lib_common/opcodes.h"
#include "lib_common/statuscodes.h"

namespace vandrel {

namespace {

constexpr char kSignature[6] = {'\xAE', 'A', 'D', 'T', '\xAE', '\0'};
// The names of the hello are read into 100 bytes; one that does not fit is sent empty.
constexpr int kNameSize = 100;

} // namespace

int16_t tAuditConnection::RealConnect(const char *host, const char *helloText) {
    if (!BeginHello(host, kSignature, type_))
        return NO_CONNECTION;
    char user[kNameSize], computer[kNameSize];
    GetProcessUserName(user, sizeof user);
    GetHostComputerName(computer, sizeof computer);
    Buf().PutPChar(user);
    Buf().PutPChar(computer);
    Buf().PutPChar(helloText);
    return HelloStatus();
}

tAuditClient::tAuditClient(uint16_t port) : tAuditConnection(port, '0') {}

tAuditClient::~tAuditClient() = default;

int16_t tAuditClient::WriteAudit(const char *operation, const char *table, double recno, const char *text1,
                                 const char *text2, const char *text3, const char *extra) {
    // Tested before the table name, so an unconnected client answers NO_CONNECTION even for a
    // table that would be skipped.
    if (!connected_)
        return NO_CONNECTION;
    // The match is case-sensitive and takes the name anywhere: "X.AUDIT_TRAIL_2" is skipped,
    // "audit_trail" is sent. A null table is sent too.
    if (table != nullptr && std::strstr(table, "AUDIT_TRAIL") != nullptr)
        return 0;
    BeginRequest(OP_WRITEAUDIT);
    Buf().PutPChar(operation);
    Buf().PutPChar(table);
    Buf().PutDouble(recno);
    Buf().PutPChar(text1);
    Buf().PutPChar(text2);
    Buf().PutPChar(text3);
    // The optional field comes last, so leaving it out moves no other field. An empty string still
    // counts as given and is sent.
    if (extra != nullptr)
        Buf().PutPChar(extra);
    return SendForStatus("OP_WRITEAUDIT");
}

int16_t tAuditClient::AuditUser(const char *user) {
    if (!BeginRequest(OP_AUDITUSER))
        return NO_CONNECTION;
    Buf().PutPChar(user);
    return SendForStatus("OP_AUDITUSER");
}

int16_t tAuditClient::WriteAppLog(const char *text1, const char *text2, int32_t number, const char *text3,
                                  const char *text4) {
    if (!IsConnected() || !BeginRequest(OP_WRITEAPPLOG))
        return NO_CONNECTION;
    Buf().PutPChar(text1);
    Buf().PutPChar(text2);
    Buf().PutInt(number);
    Buf().PutPChar(text3);
    Buf().PutPChar(text4);
    return SendForStatus("OP_WRITEAPPLOG");
}

int16_t tAuditClient::WriteAuditCustom(const char *name, const char *value) {
    if (!BeginRequest(OP_WRITEAUDITCUSTOM))
        return NO_CONNECTION;
    Buf().PutPChar(name);
    Buf().PutPChar(value);
    return SendForStatus("OP_WRITEAUDITCUSTOM");
}

tAuditMonitorClient::tAuditMonitorClient(uint16_t port) : tAuditConnection(port, '1') {}

tAuditMonitorClient::~tAuditMonitorClient() = default;

int16_t tAuditMonitorClient::Stats(int32_t &counter1, int32_t &counter2, int32_t &counter3) {
    if (!BeginRequest(OP_AUDITSTATS))
        return NO_CONNECTION;
    int16_t status = SendForStatus("OP_AUDITSTATS");
    if (status != 0)
        return status;
    // Declarators are evaluated from left to right, so the counters are read in wire order. They
    // stay in locals until Overrun has been checked, and a short reply leaves the caller's values
    // unchanged.
    int32_t a = Buf().GetInt(), b = Buf().GetInt(), c = Buf().GetInt();
    if (Buf().Overrun())
        return Broken("OP_AUDITSTATS");
    counter1 = a;
    counter2 = b;
    counter3 = c;
    return 0;
}

int16_t tAuditMonitorClient::GetConfig(char *text1, int size1, int32_t &number, char *text2, int size2,
                                       char *text3, int size3) {
    if (!BeginRequest(OP_AUDITGETCFG))
        return NO_CONNECTION;
    // Send is used instead of SendForStatus because the reply begins directly with the first text;
    // taking a status off it would shift every field.
    if (!Send())
        return COMM_PROGRAM_ERROR;
    std::string_view first, second, third;
    Buf().GetTextView(first);
    int32_t n = Buf().GetInt();
    Buf().GetTextView(second);
    Buf().GetTextView(third);
    if (Buf().Overrun())
        return Broken("OP_AUDITGETCFG");
    // A string_view owns no text, so the texts are copied out here. CopyOut ignores a null buffer
    // or a size below 1, which lets a caller skip a text; a size of 8 receives at most 7 bytes and
    // the NUL.
    CopyOut(first.data(), static_cast<int>(first.size()), text1, size1);
    number = n;
    CopyOut(second.data(), static_cast<int>(second.size()), text2, size2);
    CopyOut(third.data(), static_cast<int>(third.size()), text3, size3);
    return 0;
}

int16_t tAuditMonitorClient::SetConfig(const char *text1, int32_t number, const char *text2,
                                       const char *text3) {
    if (!BeginRequest(OP_AUDITSETCFG))
        return NO_CONNECTION;
    Buf().PutPChar(text1);
    Buf().PutInt(number);
    Buf().PutPChar(text2);
    Buf().PutPChar(text3);
    return SendForStatus("OP_AUDITSETCFG");
}

int16_t tAuditMonitorClient::ErrorLog(char *log, int logSize) {
    if (!BeginRequest(OP_READLOG))
        return NO_CONNECTION;
    return SendForText("OP_READLOG", log, logSize, tCopy::OnSuccess);
}

int16_t tAuditMonitorClient::ClearLog() {
    if (!BeginRequest(OP_CLEARLOG))
        return NO_CONNECTION;
    return SendForStatus("OP_CLEARLOG");
}

} // namespace vandrel
