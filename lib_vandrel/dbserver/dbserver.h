#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "lib_base/critsec.h"
#include "lib_base/stringz.h"
#include "lib_base/threads.h"
#include "lib_common/commbuffer.h"
#include "lib_vandrel/dbconn/sessionservices.h"

namespace vandrel {

class tDBConnection;
class tRecordLockEngine;
class tRequestTable;

// The request executor of one data session: it logs the session in to its database environment
// (ConnectToDB), serves each request the session thread received (ExecuteOP) and ends the session (Done). It
// owns the session's comm buffer and DBMS connection and everything the session's handlers open.
//
// Threads: everything runs on the session thread, except Terminate, which the kill and the shutdown call from
// their own threads; Terminate only marks the session and cancels the statement it is running, under the
// session lock (the tCriticalSection base), which Done also takes while it releases the connection.
//
// Requests: ExecuteOP finds the handler of a code in the data-port table (requests.h). A handler reads all
// its fields first (a request too short for them is answered by RequestIsShort), then writes its reply into
// the same buffer: most replies start with the int16 status of tCommBuffer::SetRetCode. Codes without a
// handler answer -52 and the session goes on. Handlers are declared below by family; each family defines its
// handlers and its registration function in a source file of its own (see requests.h).
class tDBServer : public tDBSessionServices, public tCriticalSection {
public:
    // Takes ownership of the buffer that carried the connection's hello.
    explicit tDBServer(std::unique_ptr<tCommBuffer> buffer);
    ~tDBServer() override;
    tDBServer(const tDBServer &) = delete;
    tDBServer &operator=(const tDBServer &) = delete;

    // ---- the session's life (dbserver.cpp)
    // Serves one request whose fields are in the comm buffer and leaves the whole reply there. The caller has
    // stored the code with SetCurrentCode and started the operation timer.
    void ExecuteOP(int16_t code);
    // Marks the session killed and cancels its running statement; any thread, any time after construction.
    // A second call only logs.
    virtual void Terminate();
    // The session's end, once, on the session thread: rolls back, releases the session's locks and its
    // connection. Always true.
    bool Done();
    // False for a data session; an embedded executor takes SQL texts without their cipher flag byte.
    virtual bool IsEmbedded() { return false; }

    // ---- tDBSessionServices, for the session's connection
    bool IsTraceActive() override;
    void TraceLog(const char *source, double elapsed, const char *text, bool flag) override;
    void AppendThreadStatus(tString &text) override;
    tRecordLockEngine *GetLockEngine() override { return lockEngine_; }
    bool IsTerminated() override { return terminated_.load(); }

    // ---- for handlers
    tCommBuffer &Buffer() { return *buffer_; }
    tCommBuffer *GetCommBuffer() { return buffer_.get(); }
    // The session's DBMS connection; null before the login and after Done.
    tDBConnection *GetConnection() { return connection_.get(); }
    // True, with -86 written as the reply, when the request was too short for the fields the handler read.
    bool RequestIsShort();
    int32_t GetThreadId() const { return threadId_; }
    int16_t GetCurrentCode() const { return currentCode_; }
    void SetCurrentCode(int16_t code) { currentCode_ = code; }
    // Set by a handler: the session thread answers the next request with this status and ends the session.
    void SetCriticalError(int16_t status) { criticalError_ = status; }
    int16_t GetCriticalError() const { return criticalError_; }
    // The operation timer of the current request, started by the session thread.
    tMSTimer &OperationTimer() { return opTimer_; }
    // Record numbers in replies are doubles for client builds after 20180221, else int32.
    bool RecnoAsDouble() const { return recnoAsDouble_; }
    int32_t GetClientBuild() const { return clientBuild_; }
    int32_t GetLocation() const { return location_; }
    int32_t GetOriginThreadId() const { return originThreadId_; }

    // ---- set by the session thread before the login
    void SetClientBuild(int32_t build) {
        clientBuild_ = build;
        recnoAsDouble_ = build > 20180221;
    }
    void SetEnvironment(const char *environment) { environment_ = environment; }
    const tString &GetEnvironment() const { return environment_; }
    void SetLockEngine(tRecordLockEngine *engine) { lockEngine_ = engine; }
    void SetRefused(bool refused) { refused_ = refused; }
    bool IsRefused() const { return refused_; }
    bool IsDone() const { return done_.load(); }

    // ---- request handlers by family. A family's handlers are defined in its own source file.

    // Inline requests (inlinerequests.cpp: RegisterInlineRequests).
    void ROP_GETSID();
    void ROP_SQLPREPARE();
    void ROP_PING();
    void ROP_GETDRIVERS();
    void ROP_SETLOCATION();
    void ROP_SETTHREADIDORI();
    void ROP_BUILD();
    void ROP_BUILD2();
    void ROP_VERSION();
    void ROP_SECLEVEL();

    // Open and close.
    void ROP_OPEN();
    void ROP_CLOSE();
    void ROP_JUSTCLOSE();
    // Navigation and seek.
    void ROP_SETKEY();
    void ROP_SEEK();
    void ROP_GO();
    void ROP_SKIP();
    void ROP_FIRST();
    void ROP_LAST();
    void ROP_GETLASTREC();
    void ROP_SKIPEX();
    void ROP_SEEK2();
    // Record writes.
    void ROP_WRITE();
    void ROP_UPDATE();
    void ROP_DELETE();
    void ROP_RECALL();
    void ROP_GETERROR();
    void ROP_SETDELEON();
    void ROP_SOFTFLUSH();
    void ROP_WRITE2();
    void ROP_SETDELETED();
    // Record and file locks.
    void ROP_LOCK();
    void ROP_UNLOCK();
    void ROP_SOFTLOCK();
    void ROP_MULTLOCK();
    // Filters, field maps, blobs, clear and pack.
    void ROP_PACK();
    void ROP_CLEAR();
    void ROP_FILTER();
    void ROP_SETFIELDMAP();
    void ROP_BLOBREAD();
    void ROP_BLOBWRITE();
    void ROP_FILTEREX();
    void ROP_BLOBREAD2();
    // Transactions.
    void ROP_STRCMTCTL();
    void ROP_ENDCMTCTL();
    void ROP_COMMIT();
    void ROP_ROLLBACK();
    // SQL execution, queries and prepared statements, stored procedures, bulk insert.
    void ROP_SQLEXEC();
    void ROP_SQLEXEC2();
    void ROP_QUERY();
    void ROP_REFRESHFILE();
    void ROP_SQLBIND();
    void ROP_SQLFREE();
    void ROP_QUERY2();
    void ROP_SPEXEC();
    void ROP_DBINSERT();
    // Information requests.
    void ROP_GETDBSID();
    void ROP_GETINFO();
    void ROP_GETIO();
    void ROP_GETOBJECT();
    void ROP_CHECKUP();
    void ROP_SQLTOARR();
    void ROP_SQLREPLAY();
    void ROP_STRUCT();
    void ROP_SETCACHE();
    // Administrative and configuration requests, internal commands.
    void ROP_SETPARAM();
    void ROP_UNIQUE();
    void ROP_SETCONFIG();
    void ROP_CHECKADMIN();
    void ROP_CONFIG();
    void ROP_INTERNALF();
    // Table and index DDL, views and catalogue, restructuring.
    void ROP_CREATEFILE();
    void ROP_DELETEFILE();
    void ROP_CANOPEN();
    void ROP_CREATEINDEX();
    void ROP_CREATEVINDEX();
    void ROP_DELETEINDEX();
    void ROP_SPEXIST();
    void ROP_SETDUMMY();
    void ROP_ISVIEW();
    void ROP_VIEWONE();
    void ROP_VIEWMULTI();
    void ROP_VIEWSTRUCT();
    void ROP_VIEW2DB();
    void ROP_VIEWRENAME();
    void ROP_HASVIEW();
    void ROP_ALTERFILE();

protected:
    // The table ExecuteOP dispatches through; tests give their own.
    void SetRequestTable(const tRequestTable *table) { requests_ = table; }

private:
    // The unknown-code answer: the error-log line and -52.
    void ReplyUnknown(int16_t code);

    std::unique_ptr<tCommBuffer> buffer_;
    const tRequestTable *requests_;
    const int32_t threadId_;

    // The environment text as the client sent it ("DBMS/ALIAS[/OPTIONS]"), replaced by the alias at login.
    tString environment_;
    std::unique_ptr<tDBConnection> connection_;

    std::atomic<bool> terminated_{false};
    std::atomic<bool> done_{false};
    bool refused_ = false;

    int16_t currentCode_ = 255;
    int16_t criticalError_ = 0;
    tMSTimer opTimer_;
    int32_t clientBuild_ = 0;
    bool recnoAsDouble_ = false;
    int32_t location_ = 0;
    int32_t originThreadId_ = 0;
    tRecordLockEngine *lockEngine_ = nullptr;
};

} // namespace vandrel
