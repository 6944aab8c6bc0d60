#pragma once

#include <cstdint>

#include "client/checkedclient.h"
#include "client/trackedobject.h"

namespace vandrel {

// A connection to an audit server, a program outside this system that stores audit-trail records. The hello
// carries the process's user and host names and the caller's text; the two kinds below differ in the
// connection type of the hello and in their requests. A refused hello leaves the object unconnected with its
// socket held until the next connect or the destructor. Results follow tCheckedClient: the server's status,
// -2 when not connected (nothing sent), -88 when the transfer fails or the reply breaks its layout.
class tAuditConnection : public tCheckedClient {
public:
    // The hello; the status of its reply, or -2 when the connection, the hello or the reply fails.
    int16_t RealConnect(const char *host, const char *helloText);

protected:
    tAuditConnection(uint16_t port, char type) : tCheckedClient(port), type_(type) {}

private:
    char type_;
};

// Writes audit-trail records. The server's own audit link announces the audited user (request 100) before
// every record and marks SQL statements and procedure calls with the operation "X".
class tAuditClient : public tAuditConnection, public tTrackedObject<MC_tAuditClient> {
public:
    // Port 0 means 7890.
    explicit tAuditClient(uint16_t port);
    ~tAuditClient() override;

    // One record. extra is sent only when it is given. A table whose name contains "AUDIT_TRAIL" is the audit
    // server's own: nothing is sent and the result is 0.
    int16_t WriteAudit(const char *operation, const char *table, double recno, const char *text1,
                       const char *text2, const char *text3, const char *extra);
    int16_t AuditUser(const char *user);
    // An application log record; -2 unless the connection is still there.
    int16_t WriteAppLog(const char *text1, const char *text2, int32_t number, const char *text3,
                        const char *text4);
    int16_t WriteAuditCustom(const char *name, const char *value);
};

// Administers an audit server: its counters, configuration and error log.
class tAuditMonitorClient : public tAuditConnection, public tTrackedObject<MC_tAuditMonitorClient> {
public:
    // Port 0 means 7890.
    explicit tAuditMonitorClient(uint16_t port);
    ~tAuditMonitorClient() override;

    // On 0 the server's three counters.
    int16_t Stats(int32_t &counter1, int32_t &counter2, int32_t &counter3);
    // The configuration: a reply without a status word; 0 once it has been read whole. Each text is cut to
    // the size of its buffer.
    int16_t GetConfig(char *text1, int size1, int32_t &number, char *text2, int size2, char *text3,
                      int size3);
    int16_t SetConfig(const char *text1, int32_t number, const char *text2, const char *text3);
    // On 0 the server's error log, cut to the buffer's size.
    int16_t ErrorLog(char *log, int logSize);
    int16_t ClearLog();
};

} // namespace vandrel
