// Filters, the server-side field map, memo transfer, and emptying and packing a table.

#include <cstdint>
#include <vector>

#include "lib_base/translate.h"
#include "lib_common/commbuffer.h"
#include "lib_common/opcodes.h"
#include "lib_common/statuscodes.h"
#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/dbserver/dbserver.h"
#include "lib_vandrel/dbserver/fieldreader.h"
#include "lib_vandrel/dbserver/replyblocks.h"
#include "lib_vandrel/dbserver/requests.h"
#include "lib_vandrel/isam/isamfile.h"
#include "lib_vandrel/lockserver/lockengine.h"

namespace vandrel {

namespace {

const char *Tr(const char *text) {
    return Translate("tDBServer", text);
}

// Filter texts, field lists and memo contents beyond these sizes are not what a client sends; the ISAM layer
// has its own, smaller limits on filters.
constexpr int32_t kMaxFilterText = 1048576;
constexpr int32_t kMaxFieldMapText = 1048576;

} // namespace

// Ties each opcode to its handler; a new request needs a line here to be reachable through the
// table.
void RegisterFilterBlobRequests(tRequestTable &table) {
    table.Add(OP_PACK, &tDBServer::ROP_PACK);
    table.Add(OP_CLEAR, &tDBServer::ROP_CLEAR);
    table.Add(OP_FILTER, &tDBServer::ROP_FILTER);
    table.Add(OP_SETFIELDMAP, &tDBServer::ROP_SETFIELDMAP);
    table.Add(OP_BLOBREAD, &tDBServer::ROP_BLOBREAD);
    table.Add(OP_BLOBWRITE, &tDBServer::ROP_BLOBWRITE);
    table.Add(OP_FILTEREX, &tDBServer::ROP_FILTEREX);
    table.Add(OP_BLOBREAD2, &tDBServer::ROP_BLOBREAD2);
}

// Sets or, with an empty expression, clears the work area's filter. Both cases take the same
// SetFilter path; only the trace differs.
void tDBServer::ROP_FILTER() {
    tFieldReader fields = Fields();
    const int16_t area = fields.Short();
    tString expression = fields.Text();
    // Refuse() only marks the request. The mark travels with fields into RequestFile, and a null
    // file ends the handler before the filter is touched.
    if (expression.Length() > kMaxFilterText)
        fields.Refuse();
    tGenericFile *file = RequestFile(fields, area);
    if (file == nullptr)
        return;
    if (expression.IsEmpty())
        TraceLine("-- Clear Filter on Table %s", file->GetTableName());
    else
        TraceLine("-- Set Filter to [%s] on Table %s", expression.c_str(), file->GetTableName());
    bool translated = true;
    // Must precede SetFilter: MoveStatus looks at the connection and the file afterwards, and
    // clearing later would drop an error that SetFilter had just raised.
    ClearConnectionError(*file);
    const int16_t status = MoveStatus(GetConnection(), *file, file->SetFilter(expression, translated));
    // A client gets the record block only on success, since only then is there a position worth
    // sending. The translated flag follows as one more byte in both cases, so its place depends on
    // the blocks before it.
    PutFileReply(Buffer(), *file, status, status == ZQ_NO_ERROR ? kRecordBlock | kStatusBlock : kStatusBlock);
    Buffer().PutChar(translated ? 1 : 0);
}

void tDBServer::ROP_FILTEREX() {
    tFieldReader fields = Fields();
    const int16_t area = fields.Short();
    const int16_t level = fields.Short();
    const tString expression = fields.Text();
    if (expression.Length() > kMaxFilterText)
        fields.Refuse();
    tGenericFile *file = RequestFile(fields, area);
    if (file == nullptr)
        return;
    TraceLine("-- Set Filter Extended to %s Expression [%s] Level %d", file->GetTableName(),
              expression.c_str(), static_cast<int>(level));
    // This member outlives the request, so it is emptied first; otherwise text from an earlier
    // call could mix with this result. The reply itself carries just the return code.
    extendedFilter_.Clear();
    Buffer().SetRetCode(file->SetFilterEx(level, expression.c_str(), extendedFilter_));
}

void tDBServer::ROP_SETFIELDMAP() {
    tFieldReader fields = Fields();
    const int16_t area = fields.Short();
    const tString names = fields.Text();
    if (names.Length() > kMaxFieldMapText)
        fields.Refuse();
    tGenericFile *file = RequestFile(fields, area);
    if (file == nullptr)
        return;
    if (names.IsEmpty())
        TraceLine("-- Set Field Map OFF on Table %s", file->GetTableName());
    else
        TraceLine("-- Set Field Map to [%s] on Table %s", names.c_str(), file->GetTableName());
    // An empty list goes through the same call and switches the map off.
    Buffer().SetRetCode(file->SrvMap(names.c_str()));
}

void tDBServer::ROP_BLOBREAD() {
    tFieldReader fields = Fields();
    const int16_t area = fields.Short();
    const int16_t ordinal = fields.Short();
    const int64_t recno = fields.Recno();
    // Read with Int() and not Length(), because this is the number of bytes wanted back, not bytes
    // that follow in the request. Length() would refuse a wish for 5000 bytes when nothing is left
    // unread. Only a negative value is refused here.
    const int32_t length = fields.Int();
    if (length < 0)
        fields.Refuse();
    tGenericFile *file = RequestFile(fields, area);
    if (file == nullptr)
        return;
    TraceLine("-- BLOB Read on %s Id  %d Recno %s Length %d", file->GetTableName(), static_cast<int>(ordinal),
              RecnoText(recno).c_str(), static_cast<int>(length));
    // BlobRead receives the comm buffer and fills in the reply, so no return code is set here.
    file->BlobRead(Buffer(), ordinal, recno, length);
}

// Works like ROP_BLOBREAD, but the request names no length, so BlobRead2 gets no limit from the
// client.
void tDBServer::ROP_BLOBREAD2() {
    tFieldReader fields = Fields();
    const int16_t area = fields.Short();
    const int16_t ordinal = fields.Short();
    const int64_t recno = fields.Recno();
    tGenericFile *file = RequestFile(fields, area);
    if (file == nullptr)
        return;
    TraceLine("-- BLOB Read2 on %s Id %d Recno %s", file->GetTableName(), static_cast<int>(ordinal),
              RecnoText(recno).c_str());
    file->BlobRead2(Buffer(), ordinal, recno);
}

// The request carries no record number, unlike the two reads: BlobWrite gets only the ordinal and
// the bytes, so the record must already have been settled by the work area's state.
void tDBServer::ROP_BLOBWRITE() {
    tFieldReader fields = Fields();
    const int16_t area = fields.Short();
    const int16_t ordinal = fields.Short();
    // A length of 0 writes nothing; a negative one, or one beyond the bytes sent, is a malformed request.
    const int32_t announced = fields.Length(INT32_MAX);
    std::vector<char> data;
    // Copies the contents out of the comm buffer, which also takes the reply. A malformed length
    // reads as 0 too, but it has marked the reader, so RequestFile has to stop it before the zero
    // test below.
    fields.Bytes(data, announced);
    tGenericFile *file = RequestFile(fields, area);
    if (file == nullptr || RefuseAfterRollback())
        return;
    // A true zero length is answered as success with a warning in the log, and the memo stays
    // unchanged.
    if (announced == 0) {
        if (tDBConnection *connection = GetConnection()) {
            tString text;
            text.sprintf(Tr("Table [%s] Invalid Blob Length -- Ignored.\n"), file->GetTableName());
            connection->LogWarning("tDBServer::ROP_BLOBWRITE", text.c_str());
        }
        Buffer().SetRetCode(ZQ_NO_ERROR);
        return;
    }
    TraceLine("-- BLOB Write on %s Id  %d Length %d", file->GetTableName(), static_cast<int>(ordinal),
              static_cast<int>(announced));
    Buffer().SetRetCode(file->BlobWrite(ordinal, data.data(), announced));
}

// ZAP and PACK change the table: refused on a ReadOnly connection and in a DataReadOnly environment before
// the work-area lookup, and on a work area opened read-only once it is found; either before the DBMS is
// reached.
bool tDBServer::RefuseOnReadOnly(const char *source, const char *text, tGenericFile *file) {
    // Called twice per handler: without a file it judges the connection and its settings, with a
    // file only that file's WritesRefused(). With no connection nothing is refused. A true answer
    // means the reply is already written and the handler must just return.
    tDBConnection *connection = GetConnection();
    if (connection == nullptr)
        return false;
    const bool refused = file != nullptr ? file->WritesRefused()
                                         : connection->IsReadOnly() || connection->GetSettings().DataReadOnly;
    if (!refused)
        return false;
    connection->SetError(COMMAND_FAILED, source, text, true);
    // Drops whatever the buffer held, so the reply consists of the return code alone.
    Buffer().Reset();
    Buffer().SetRetCode(COMMAND_FAILED);
    return true;
}

// Empties a table. The checks run from cheap to specific: request form, connection, work area,
// table, then rollback state; each one that fails has ended the handler before Zap() is reached.
void tDBServer::ROP_CLEAR() {
    tFieldReader fields = Fields();
    const int16_t area = fields.Short();
    // Asked explicitly because the read-only check comes before the work-area lookup, and a
    // malformed request should be answered as such first.
    if (!fields.Complete())
        return;
    tDBConnection *connection = GetConnection();
    if (RefuseOnReadOnly("tDBServer::ROP_CLEAR", Tr("ZAP not supported on READONLY Connection.\n")))
        return;
    tGenericFile *file = RequestFile(area);
    if (file == nullptr)
        return;
    if (RefuseOnReadOnly("tDBServer::ROP_CLEAR", Tr("ZAP not supported on READONLY Table.\n"), file) ||
        RefuseAfterRollback())
        return;
    if (IsTraceActive()) {
        TraceText() += "-- Zap Table ";
        TraceText() += file->GetTableName();
    }
    // The emptying runs outside any implicit transaction.
    if (connection)
        connection->EndImplicitTran();
    const bool cleared = file->Zap();
    // Runs whether or not Zap() succeeded, so a failure also leaves the session with its implicit
    // transaction started again. Returning before this line would break that pairing.
    if (connection)
        connection->BeginImplicitTran();
    if (!cleared) {
        Buffer().SetRetCode(COMMAND_FAILED);
        return;
    }
    // The old position belongs to a record that is gone, so the file is repositioned before its
    // status goes into the reply.
    file->GoTop();
    tTableDefinition *definition = file->GetTableDef();
    tRecordLockEngine *engine = GetLockEngine();
    // The lock engine keeps a record count per table, which must drop to 0 along with the
    // contents. Temporary tables are left out, and without a definition there is no key to file
    // the count under.
    if (definition && engine && !file->IsTempTable())
        engine->SetRecCount(definition->GetHashId(), definition->GetFullName(), 0);
    PutFileReply(Buffer(), *file, ZQ_NO_ERROR, kStatusBlock);
}

// Follows the same order of checks as ROP_CLEAR, but Pack() runs without ending the implicit
// transaction first; a step is taken afterwards instead.
void tDBServer::ROP_PACK() {
    tFieldReader fields = Fields();
    const int16_t area = fields.Short();
    if (!fields.Complete())
        return;
    tDBConnection *connection = GetConnection();
    if (RefuseOnReadOnly("tDBServer::ROP_PACK", Tr("PACK not supported on READONLY Connection.\n")))
        return;
    tGenericFile *file = RequestFile(area);
    if (file == nullptr)
        return;
    if (RefuseOnReadOnly("tDBServer::ROP_PACK", Tr("PACK not supported on READONLY Table.\n"), file) ||
        RefuseAfterRollback())
        return;
    if (IsTraceActive()) {
        TraceText() += "-- Pack Table ";
        TraceText() += file->GetTableName();
    }
    tTableDefinition *definition = file->GetTableDef();
    // A negative position means there is nothing for PACK to work on: the client gets success, the
    // log a warning. Position 0 is valid and goes on to Pack(), as does a file without a
    // definition.
    if (definition && definition->GetDeletedPos() < 0) {
        if (connection) {
            tString text;
            text.sprintf(Tr("Table [%s] does not need PACK."), file->GetTableName());
            connection->LogWarning("tDBServer::ROP_PACK", text.c_str());
            // This early exit takes the implicit transaction step as well, so both ways out treat
            // the transaction alike.
            connection->ImplicitTranStep();
        }
        Buffer().SetRetCode(ZQ_NO_ERROR);
        return;
    }
    const bool packed = file->Pack();
    // Taken before the result is looked at, hence also after a failed Pack().
    if (connection)
        connection->ImplicitTranStep();
    Buffer().SetRetCode(packed ? ZQ_NO_ERROR : COMMAND_FAILED);
}

} // namespace vandrel
