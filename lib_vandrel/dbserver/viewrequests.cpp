// View and catalogue requests of a data session: is a name a view, which views use a table, create a view
// over one table or from a column list, read a view's composition, materialise and rename a view, does a
// stored procedure exist. The work is the connection's; these fix the layouts, the read-only and
// transaction rules and the trace texts.

#include "lib_base/translate.h"
#include "lib_common/commbuffer.h"
#include "lib_common/opcodes.h"
#include "lib_common/statuscodes.h"
#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/dbserver/dbserver.h"
#include "lib_vandrel/dbserver/fieldreader.h"
#include "lib_vandrel/dbserver/requests.h"

namespace vandrel {

namespace {

const char *Tr(const char *text) {
    return Translate("tDBServer", text);
}

void AppendStatus(tString &trace, int16_t status) {
    trace += " return ";
    trace += std::to_string(status).c_str();
}

// No connection, or a read-only one: -19 replied.
bool Refused(tDBServer &session, const char *source, const char *text) {
    // True means the reply is already written and the handler must simply return. False also
    // guarantees that a connection exists, which is why the handlers use it afterwards without a
    // null test. With no connection there is nowhere to keep an error text, so only the status
    // goes out.
    if (session.GetConnection() == nullptr) {
        session.Buffer().Reset();
        session.Buffer().SetRetCode(COMMAND_FAILED);
        return true;
    }
    if (!session.GetConnection()->IsReadOnly())
        return false;
    // The translated reason stays with the connection as its last error, while the reply itself
    // has just the status.
    session.GetConnection()->SetError(COMMAND_FAILED, source, Tr(text), true);
    session.Buffer().Reset();
    session.Buffer().SetRetCode(COMMAND_FAILED);
    return true;
}

} // namespace

// Ties each opcode to the session method that answers it. The handlers share one pattern: read the
// fields, reset the buffer, ask the connection, add a trace line if tracing is on, then write the
// reply.
void RegisterViewRequests(tRequestTable &table) {
    table.Add(OP_SPEXIST, &tDBServer::ROP_SPEXIST);
    table.Add(OP_SETDUMMY, &tDBServer::ROP_SETDUMMY);
    table.Add(OP_ISVIEW, &tDBServer::ROP_ISVIEW);
    table.Add(OP_VIEWONE, &tDBServer::ROP_VIEWONE);
    table.Add(OP_VIEWMULTI, &tDBServer::ROP_VIEWMULTI);
    table.Add(OP_VIEWSTRUCT, &tDBServer::ROP_VIEWSTRUCT);
    table.Add(OP_VIEW2DB, &tDBServer::ROP_VIEW2DB);
    table.Add(OP_VIEWRENAME, &tDBServer::ROP_VIEWRENAME);
    table.Add(OP_HASVIEW, &tDBServer::ROP_HASVIEW);
}

// Answers ZQ_NO_ERROR for a view and UNKNOWN_FILE otherwise. The fields are read before the buffer
// is reset because request and reply use the same buffer; this order holds for the other handlers
// that read fields too.
void tDBServer::ROP_ISVIEW() {
    tFieldReader fields = Fields();
    tString name = fields.Text();
    if (!fields.Complete())
        return;
    Buffer().Reset();
    tDBConnection *connection = GetConnection();
    // The name check comes first in the chain, so a name that fails it never reaches isView. A
    // missing connection, a refused name and an object that is no view all give the same answer.
    const bool view = connection && connection->IsSafeName(name.c_str()) && connection->isView(name.c_str());
    if (IsTraceActive()) {
        TraceText() += "-- ROP_ISVIEW ";
        if (!name.IsEmpty()) {
            TraceText() += Tr("Object ");
            TraceText() += name;
        }
        TraceText() += " return ";
        TraceText() += view ? "TRUE" : "FALSE";
    }
    Buffer().SetRetCode(view ? ZQ_NO_ERROR : UNKNOWN_FILE);
}

// Replies with the names of the views that use a table, joined by commas, and a flag. A name that
// is itself a view is answered as having none.
void tDBServer::ROP_HASVIEW() {
    tFieldReader fields = Fields();
    tString name = fields.Text();
    if (!fields.Complete())
        return;
    Buffer().Reset();
    tDBConnection *connection = GetConnection();
    if (IsTraceActive()) {
        TraceText() += "-- ROP_HASVIEW ";
        TraceText() += Tr("Table ");
        TraceText() += name;
    }
    tString list;
    tStringList views;
    // Each test guards the next one: TableHasView runs only with a connection, for a name that
    // passed the check and is not a view. If one fails, the list stays empty.
    if (connection && connection->IsSafeName(name.c_str()) && !connection->isView(name.c_str()) &&
        connection->TableHasView(name.c_str(), views)) {
        for (int32_t i = 0; i < views.Count(); ++i) {
            if (i)
                list += ",";
            list += views.Get(i);
        }
    }
    // The string goes first, then the flag, and no return code is set. Two views V1 and V2 give
    // "V1,V2" and 1; no views, or no connection, give an empty string and 0.
    Buffer().PutString(list.c_str());
    Buffer().PutShort(list.IsEmpty() ? 0 : 1);
}

void tDBServer::ROP_VIEWONE() {
    tFieldReader fields = Fields();
    tString view = fields.Text();
    tString table = fields.Text();
    if (!fields.Complete())
        return;
    Buffer().Reset();
    if (Refused(*this, "tDBServer::ROP_VIEWONE", "Create View not supported on READONLY Connection.\n"))
        return;
    tDBConnection *connection = GetConnection();
    // The view is created outside the implicit transaction, which is started again right after the
    // call whatever the status. A return added between the two calls would leave the session
    // without it.
    connection->EndImplicitTran();
    // Drops the error left by an earlier request, so that it is not taken for the outcome of this
    // one.
    connection->ClearLastError();
    // Both names are upper-cased before the call, so the trace below shows them as the connection
    // got them and not as the client sent them.
    view.Upper();
    table.Upper();
    const int16_t status = connection->ViewOne(view.c_str(), table.c_str());
    connection->BeginImplicitTran();
    if (IsTraceActive()) {
        TraceText() += "-- ROP_VIEWONE ";
        TraceText() += Tr("View ");
        TraceText() += view;
        TraceText() += Tr("Table ");
        TraceText() += table;
        AppendStatus(TraceText(), status);
    }
    Buffer().SetRetCode(status);
}

void tDBServer::ROP_VIEWMULTI() {
    tFieldReader fields = Fields();
    tString view = fields.Text();
    tString master = fields.Text();
    tString columns = fields.Text();
    if (!fields.Complete())
        return;
    Buffer().Reset();
    if (Refused(*this, "tDBServer::ROP_VIEWMULTI", "Create View not supported on READONLY Connection.\n"))
        return;
    tDBConnection *connection = GetConnection();
    // The same bracket as in ROP_VIEWONE: EndImplicitTran here must be matched by
    // BeginImplicitTran after the call, on success and on failure.
    connection->EndImplicitTran();
    connection->ClearLastError();
    // Only the new view's name is upper-cased; the master table and the column list are passed on
    // as received.
    view.Upper();
    const int16_t status = connection->ViewMulti(view.c_str(), master.c_str(), columns.c_str());
    connection->BeginImplicitTran();
    if (IsTraceActive()) {
        TraceText() += "-- ROP_VIEWMULTI ";
        TraceText() += Tr("View ");
        TraceText() += view;
        TraceText() += Tr("Table ");
        TraceText() += master;
        TraceText() += Tr("Fields ");
        TraceText() += columns;
        AppendStatus(TraceText(), status);
    }
    Buffer().SetRetCode(status);
}

// Returns the master table and columns a view is made of. It changes nothing, so a read-only
// connection is not refused here, and the missing connection has to be handled in the call itself.
void tDBServer::ROP_VIEWSTRUCT() {
    tFieldReader fields = Fields();
    tString view = fields.Text();
    if (!fields.Complete())
        return;
    Buffer().Reset();
    tDBConnection *connection = GetConnection();
    tString master;
    tString columns;
    view.Upper();
    const int16_t status =
        connection ? connection->ViewStruct(view.c_str(), master, columns) : COMMAND_FAILED;
    // A failed call may have filled one of the two texts, so both are emptied and the client gets
    // no half-read composition.
    if (status != 0) {
        master.Clear();
        columns.Clear();
    }
    if (IsTraceActive()) {
        TraceText() += "-- ROP_VIEWSTRUCT ";
        TraceText() += Tr("View ");
        TraceText() += view;
        AppendStatus(TraceText(), status);
    }
    // The reply layout is the same on success and failure: the status, then the master, then the
    // columns. A client can therefore read both strings without looking at the status first.
    Buffer().SetRetCode(status);
    Buffer().PutString(master.c_str());
    Buffer().PutString(columns.c_str());
}

void tDBServer::ROP_VIEW2DB() {
    tFieldReader fields = Fields();
    tString view = fields.Text();
    tString target = fields.Text();
    if (!fields.Complete())
        return;
    Buffer().Reset();
    if (Refused(*this, "tDBServer::ROP_VIEW2DB", "Materialize View not supported on READONLY Connection.\n"))
        return;
    view.Upper();
    target.Upper();
    // Refused has returned false by now, so the connection is known to exist.
    const int16_t status = GetConnection()->View2DB(view.c_str(), target.c_str());
    if (IsTraceActive()) {
        TraceText() += "-- ROP_VIEW2DB ";
        TraceText() += Tr("View ");
        TraceText() += view;
        TraceText() += Tr("Table ");
        TraceText() += target;
        AppendStatus(TraceText(), status);
    }
    Buffer().SetRetCode(status);
}

void tDBServer::ROP_VIEWRENAME() {
    // The refusal comes before the fields are read, so a read-only session gets its -19 even when
    // the request is incomplete.
    if (Refused(*this, "tDBServer::ROP_VIEWRENAME", "Rename View not supported on READONLY Connection.\n"))
        return;
    tFieldReader fields = Fields();
    tString view = fields.Text();
    tString target = fields.Text();
    if (!fields.Complete())
        return;
    Buffer().Reset();
    view.Upper();
    target.Upper();
    int16_t status = COMMAND_FAILED;
    // When CheckNoTransaction answers false the rename is not tried, and the status stays at the
    // COMMAND_FAILED set above.
    if (CheckNoTransaction("tDBServer::ROP_VIEWRENAME", view.c_str()))
        status = GetConnection()->ViewRename(view.c_str(), target.c_str());
    if (IsTraceActive()) {
        TraceText() += "-- ROP_VIEWRENAME ";
        TraceText() += Tr("View ");
        TraceText() += view;
        TraceText() += Tr(" Rename To ");
        TraceText() += target;
        AppendStatus(TraceText(), status);
    }
    Buffer().SetRetCode(status);
}

void tDBServer::ROP_SPEXIST() {
    tFieldReader fields = Fields();
    tString name = fields.Text();
    if (!fields.Complete())
        return;
    Buffer().Reset();
    tDBConnection *connection = GetConnection();
    // As in ROP_ISVIEW, a missing connection or a refused name is answered like a procedure that
    // does not exist. The name is passed on without upper-casing.
    const bool exists =
        connection && connection->IsSafeName(name.c_str()) && connection->SPExist(name.c_str());
    if (IsTraceActive()) {
        TraceText() += Tr("-- Stored Procedure ");
        TraceText() += name;
        TraceText() += exists ? " [EXISTS]" : "[NOT EXISTS]";
    }
    Buffer().SetRetCode(exists ? ZQ_NO_ERROR : UNKNOWN_FILE);
}

// Accepts the request and changes nothing in the session. A complete request is answered with
// ZQ_NO_ERROR, with or without a connection.
void tDBServer::ROP_SETDUMMY() {
    tFieldReader fields = Fields();
    // The text is read only to be dropped, so that Complete can still judge the request's layout.
    fields.Text();
    if (!fields.Complete())
        return;
    Buffer().Reset();
    if (IsTraceActive())
        TraceText() += Tr("-- Set Dummy Mode OBSOLETE and IGNORED");
    Buffer().SetRetCode(ZQ_NO_ERROR);
}

} // namespace vandrel
