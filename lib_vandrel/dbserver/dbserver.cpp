#include "lib_vandrel/dbserver/dbserver.h"

#include "lib_base/consolelog.h"
#include "lib_base/os/osthread.h"
#include "lib_base/translate.h"
#include "lib_common/errorlog.h"
#include "lib_common/statuscodes.h"
#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/dbserver/requests.h"

namespace vandrel {

namespace {

const char *Tr(const char *text) {
    return Translate("tDBServer", text);
}

} // namespace

tDBServer::tDBServer(std::unique_ptr<tCommBuffer> buffer)
    : buffer_(std::move(buffer)), requests_(&DataPortRequests()),
      threadId_(static_cast<int32_t>(os::GetThreadId())) {
    if (!buffer_)
        buffer_ = std::make_unique<tCommBuffer>();
}

tDBServer::~tDBServer() = default;

bool tDBServer::RequestIsShort() {
    if (!buffer_->Overrun())
        return false;
    buffer_->Reset();
    buffer_->SetRetCode(COMM_PARAM_ERROR);
    return true;
}

void tDBServer::ReplyUnknown(int16_t code) {
    tString text;
    // The code prints as its sign-extended 16-bit value.
    text.sprintf(Tr("[tDBServer::ExecuteOP] Unknow Operation 0x(%X) - Thread (%ld)\n"),
                 static_cast<unsigned>(static_cast<int>(code)), static_cast<long>(threadId_));
    LogError(text.c_str(), false, 0, 1);
    buffer_->Reset();
    buffer_->SetRetCode(UNKNOW_OPERATION);
}

void tDBServer::ExecuteOP(int16_t code) {
    tRequestHandler handler = requests_->Find(code);
    if (handler == nullptr)
        ReplyUnknown(code);
    else
        (this->*handler)();
    opTimer_.Elapsed();
}

void tDBServer::Terminate() {
    if (terminated_.exchange(true)) {
        tString text;
        text.sprintf(Tr("WARNING : Thread (%ld) HAS ALREADY TERMINATED - \n"), static_cast<long>(threadId_));
        ConsoleLogTagged("tDBServer::Terminate][WARN", text.c_str());
        return;
    }
    tWaiting guard(this);
    if (connection_)
        connection_->CancelRunningStmt();
}

bool tDBServer::Done() {
    if (done_.exchange(true))
        return true;
    std::unique_ptr<tDBConnection> connection;
    {
        tWaiting guard(this);
        connection = std::move(connection_);
    }
    if (connection && connection->IsConnected() && connection->IsInTransaction()) {
        connection->Rollback();
        connection->EndCmtCtl();
    }
    return true;
}

bool tDBServer::IsTraceActive() {
    return false;
}

void tDBServer::TraceLog(const char *, double, const char *, bool) {}

void tDBServer::AppendThreadStatus(tString &) {}

} // namespace vandrel
