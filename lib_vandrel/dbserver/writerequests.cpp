// Record writes: insert, update, soft-lock flush, delete and recall of records of a work area, the SET
// DELETED switches, and the connection's last error.

#include <algorithm>
#include <cstdlib>

#include "lib_base/translate.h"
#include "lib_common/commbuffer.h"
#include "lib_common/opcodes.h"
#include "lib_common/statuscodes.h"
#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/dbserver/dbserver.h"
#include "lib_vandrel/dbserver/fieldreader.h"
#include "lib_vandrel/dbserver/replyblocks.h"
#include "lib_vandrel/dbserver/requests.h"
#include "lib_vandrel/isam/isamfile.h"

namespace vandrel {

namespace {

// Answers the client requests that change records of an open work area, switch its deleted filter
// or ask for the last error. A handler reads its operands through Fields(), finds the work area's
// file and leaves a return code, sometimes followed by data, in Buffer(). Insert, update and
// delete each have one worker shared by two opcodes, told apart by a bool. In these workers a
// successful write first steps the connection's implicit transaction and only then goes to the
// audit trail, whose failure can replace the return code of a write already made.
const char *Tr(const char *text) {
    return Translate("tDBServer", text);
}

} // namespace

void RegisterWriteRequests(tRequestTable &table) {
    table.Add(OP_WRITE, &tDBServer::ROP_WRITE);
    table.Add(OP_UPDATE, &tDBServer::ROP_UPDATE);
    table.Add(OP_DELETE, &tDBServer::ROP_DELETE);
    table.Add(OP_RECALL, &tDBServer::ROP_RECALL);
    table.Add(OP_GETERROR, &tDBServer::ROP_GETERROR);
    table.Add(OP_SETDELEON, &tDBServer::ROP_SETDELEON);
    table.Add(OP_SOFTFLUSH, &tDBServer::ROP_SOFTFLUSH);
    table.Add(OP_WRITE2, &tDBServer::ROP_WRITE2);
    table.Add(OP_SETDELETED, &tDBServer::ROP_SETDELETED);
}

// Gives 0 when the audit row was written, and also when it failed with DisconnectOnError off: then
// only the verbose log tells of it and the request still counts as done. With the switch on, the
// audit status goes back and the callers send it as their return code.
int16_t tDBServer::AuditRecord(const char *kind, const char *table, int64_t recno, const char *source) {
    const int32_t status = WriteAudit(kind, table, recno, "", "", "");
    if (status == 0)
        return 0;
    const char *text = Tr(
        "Audit Trail connection failed. Audit Trail Database is down and/or Audit Trail Vandrel is down\n");
    tDBConnection *connection = GetConnection();
    if (Audit().DisconnectOnError) {
        if (connection)
            connection->SetError(status, source, text, true);
        return static_cast<int16_t>(status);
    }
    if (connection)
        connection->VerboseLog(source, text, true);
    return 0;
}

void tDBServer::InsertRecord(bool withExtra, const char *source) {
    tFieldReader fields = Fields();
    const int16_t area = fields.Short();
    // The flag is read only for the opcode that carries it. Reading it for the other would consume
    // bytes that belong to the operands after it.
    const bool extra = withExtra ? fields.Flag() : false;
    tGenericFile *file = RequestFile(fields, area, true);
    // The order matters: the record image is received into the file, so the file must be found and
    // the rollback refusal passed first.
    if (file == nullptr || RefuseAfterRollback() || !ReceiveImage(*file))
        return;
    tDBConnection *connection = GetConnection();
    int32_t dbmsError = 0;
    const bool written = file->WriteRecord(dbmsError, extra);
    if (!written) {
        // A failed insert is NO_WRITE_POSIBLE unless the connection recognises the database error
        // as one raised by user code or as a duplicate key, which becomes INTEGRITY_FAILURE.
        // LossStatus has the last word on the code sent.
        int16_t status = NO_WRITE_POSIBLE;
        if (dbmsError != NO_WRITE_POSIBLE && connection &&
            (connection->IsUserRaisedError(dbmsError) ||
             connection->IsDuplicateKey(dbmsError, file->GetWriteSQLState())))
            status = INTEGRITY_FAILURE;
        Buffer().SetRetCode(LossStatus(status));
        return;
    }
    if (connection)
        connection->ImplicitTranStep();
    if (IsAuditDue(*file, false)) {
        // On an audit failure the reply is the code alone: no record number or status follows,
        // though the row has been inserted.
        if (int16_t audit = AuditRecord("I", file->GetTableName(), file->GetRecno(), source); audit != 0) {
            Buffer().SetRetCode(audit);
            return;
        }
    }
    Buffer().SetRetCode(ZQ_NO_ERROR);
    // The record number travels as a double, which is exact for whole numbers up to 2^53.
    Buffer().PutDouble(static_cast<double>(file->GetRecno()));
    file->SendStatus(Buffer());
}

void tDBServer::ROP_WRITE() {
    InsertRecord(false, "tDBServer:ROP_WRITE");
}

void tDBServer::ROP_WRITE2() {
    InsertRecord(true, "tDBServer:ROP_WRITE2");
}

// The level restrains updates only: with Level 2 an insert, delete or recall is audited and an
// update is not, while with Level 1 all four are.
bool tDBServer::IsAuditDue(tGenericFile &file, bool update) {
    return Audit().AuditLog && file.IsAuditable() && (!update || Audit().Level <= 1);
}

// OP_UPDATE and OP_SOFTFLUSH: the record number, then the client's image of the record.
void tDBServer::UpdateRequest(bool soft) {
    tFieldReader fields = Fields();
    const int16_t area = fields.Short();
    // The two opcodes encode the record number differently, so the reader must match the opcode or
    // the image after it would be read from the wrong place.
    const int64_t recno = soft ? fields.DoubleRecno() : fields.Recno();
    tGenericFile *file = RequestFile(fields, area, true);
    if (file == nullptr)
        return;
    tDBConnection *connection = GetConnection();
    // Tested before the image is received, so a query file is never touched. The reset drops what
    // the buffer holds before the refusal is set.
    if (file->IsQuery()) {
        if (connection)
            connection->SetError(COMMAND_FAILED, "tDBServer::Update",
                                 Tr("Invalid Operation - Update NOT ALLOWED on Query File.\n"), true);
        Buffer().Reset();
        Buffer().SetRetCode(INVALID_FILE);
        return;
    }
    if (RefuseAfterRollback() || !ReceiveImage(*file))
        return;
    int16_t status = LossStatus(soft ? file->SUpdateRecord(recno) : file->UpdateRecord(recno));
    if (status == ZQ_NO_ERROR && connection)
        connection->ImplicitTranStep();
    // A soft flush answers with the record as it stands after the write, so the area is first
    // moved to that record. It returns before the audit step and so leaves no audit row.
    if (soft) {
        Buffer().SetRetCode(status);
        if (status == ZQ_NO_ERROR) {
            file->Goto(static_cast<double>(recno), true);
            file->SendRecord(Buffer());
        }
        return;
    }
    if (status == ZQ_NO_ERROR && IsAuditDue(*file, true))
        status = AuditRecord("U", file->GetTableName(), recno, "tDBServer:ROP_UPDATE");
    Buffer().SetRetCode(status);
}

void tDBServer::ROP_UPDATE() {
    UpdateRequest(false);
}

void tDBServer::ROP_SOFTFLUSH() {
    UpdateRequest(true);
}

// OP_DELETE and OP_RECALL: whether the delete is logical or physical is the ISAM layer's decision.
void tDBServer::DeleteOrRecall(bool recall) {
    tFieldReader fields = Fields();
    const int16_t area = fields.Short();
    const int64_t recno = fields.Recno();
    tGenericFile *file = RequestFile(fields, area);
    if (file == nullptr || RefuseAfterRollback())
        return;
    int16_t status = LossStatus(recall ? file->RecallR(recno) : file->DeleteR(recno));
    if (status == ZQ_NO_ERROR) {
        if (tDBConnection *connection = GetConnection())
            connection->ImplicitTranStep();
        // Passing false keeps the audit level out of the decision: deletes and recalls are audited
        // at any level.
        if (IsAuditDue(*file, false))
            status = AuditRecord(recall ? "L" : "D", file->GetTableName(), recno,
                                 recall ? "tDBServer:ROP_RECALL" : "tDBServer:ROP_DELETE");
    }
    Buffer().SetRetCode(status);
}

void tDBServer::ROP_DELETE() {
    DeleteOrRecall(false);
}

void tDBServer::ROP_RECALL() {
    DeleteOrRecall(true);
}

void tDBServer::ROP_SETDELEON() {
    tFieldReader fields = Fields();
    const int16_t area = fields.Short();
    const bool on = fields.Flag();
    tGenericFile *file = RequestFile(fields, area);
    if (file == nullptr)
        return;
    if (IsTraceActive()) {
        TraceText() += "-- Set Deleted Filter ";
        TraceText() += on ? "ON" : "OFF";
        TraceText() += " on Table ";
        TraceText() += file->GetTableName();
    }
    Buffer().SetRetCode(file->SetDeleted(on));
}

void tDBServer::ROP_SETDELETED() {
    tFieldReader fields = Fields();
    const bool on = fields.Flag();
    // Checked before the loop, so an incomplete request changes no work area.
    if (!fields.Complete())
        return;
    Buffer().Reset();
    // Areas are numbered from 1 up to and including the file count, and slots without a file are
    // passed over.
    for (int16_t area = 1; area <= GetFileCount(); ++area)
        if (tGenericFile *file = GetFile(area))
            file->SetDeleted(on);
    if (IsTraceActive()) {
        TraceText() += "-- Set Driver Deleted Filter ";
        TraceText() += on ? "ON" : "OFF";
    }
    Buffer().SetRetCode(ZQ_NO_ERROR);
}

void tDBServer::ROP_GETERROR() {
    Buffer().Reset();
    tDBConnection *connection = GetConnection();
    const char *text = connection ? connection->GetLastErrorText() : "";
    const int32_t code = connection ? connection->GetLastErrorCode() : 0;
    TraceLine("-- Last Error Code %d Message [%s]", static_cast<int>(code), text);
    // Without a text the answer is COMMAND_FAILED, even where the code is not zero.
    if (text == nullptr || *text == '\0') {
        Buffer().SetRetCode(COMMAND_FAILED);
        return;
    }
    // The return code has 16 bits and is sent without its sign: -911 goes out as 911, and 70000 as
    // 32767. Widening to 64 bits first keeps the absolute value defined for the lowest 32-bit
    // number.
    const int64_t magnitude = std::min<int64_t>(std::llabs(static_cast<int64_t>(code)), 32767);
    Buffer().SetRetCode(static_cast<int16_t>(magnitude));
    Buffer().PutPChar(text);
}

} // namespace vandrel
