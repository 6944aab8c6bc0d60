// The small requests answered by the dispatcher itself: session id, ping, drivers, location, the client's
// thread id, build, version and security level.

#include <algorithm>

#include "lib_base/os/osthread.h"
#include "lib_common/format.h"
#include "lib_common/opcodes.h"
#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/dbserver/dbserver.h"
#include "lib_vandrel/dbserver/requests.h"
#include "lib_vandrel/qorglobals/qorglobals.h"

namespace vandrel {

void RegisterInlineRequests(tRequestTable &table) {
    table.Add(OP_GETSID, &tDBServer::ROP_GETSID);
    table.Add(OP_PING, &tDBServer::ROP_PING);
    table.Add(OP_GETDRIVERS, &tDBServer::ROP_GETDRIVERS);
    table.Add(OP_SETLOCATION, &tDBServer::ROP_SETLOCATION);
    table.Add(OP_SETTHREADIDORI, &tDBServer::ROP_SETTHREADIDORI);
    table.Add(OP_BUILD, &tDBServer::ROP_BUILD);
    table.Add(OP_BUILD2, &tDBServer::ROP_BUILD2);
    table.Add(OP_VERSION, &tDBServer::ROP_VERSION);
    table.Add(OP_SECLEVEL, &tDBServer::ROP_SECLEVEL);
}

void tDBServer::ROP_GETSID() {
    Buffer().Reset();
    Buffer().PutInt(GetThreadId());
}

// The mean time of one round trip to the DBMS in whole milliseconds; 0 for a count of 0 or below, and when a
// kill ends the loop early the mean of the round trips done. Clients send the count as an unsigned 16-bit
// value: a larger one is taken as 65535, so that one request cannot hold the session and the DBMS for
// billions of round trips.
void tDBServer::ROP_PING() {
    constexpr int32_t kMaxPingCount = 65535;
    int32_t count = std::min(Buffer().GetInt(), kMaxPingCount);
    if (RequestIsShort())
        return;
    int32_t mean = 0;
    tDBConnection *connection = GetConnection();
    if (count > 0 && connection != nullptr) {
        tMSTimer timer;
        timer.Start();
        int32_t done = 0;
        while (done < count && !IsTerminated()) {
            connection->Ping();
            ++done;
        }
        if (done > 0)
            mean = static_cast<int32_t>(timer.Elapsed() * 1000 / done);
    }
    Buffer().Reset();
    Buffer().PutInt(mean);
}

void tDBServer::ROP_GETDRIVERS() {
    tString drivers;
    if (tDBConnection *connection = GetConnection())
        connection->GetDrivers(drivers);
    Buffer().Reset();
    Buffer().PutString(drivers);
}

void tDBServer::ROP_SETLOCATION() {
    int32_t location = Buffer().GetInt();
    if (RequestIsShort())
        return;
    location_ = location;
    Buffer().Reset();
    Buffer().SetRetCode(0);
}

void tDBServer::ROP_SETTHREADIDORI() {
    int32_t id = Buffer().GetInt();
    if (RequestIsShort())
        return;
    if (tDBProperties *properties = GetProperties()) {
        tWaiting record(properties);
        properties->OriginThreadId = id;
    }
    Buffer().Reset();
    Buffer().SetRetCode(0);
}

void tDBServer::ROP_BUILD() {
    Buffer().Reset();
    Buffer().PutPChar(kProductBuildDate);
}

void tDBServer::ROP_BUILD2() {
    Buffer().Reset();
    Buffer().PutString(GetBuildString());
}

void tDBServer::ROP_VERSION() {
    Buffer().Reset();
    Buffer().PutPChar(kProductVersion);
}

void tDBServer::ROP_SECLEVEL() {
    int32_t level = 0;
    uint8_t securePassword = 0;
    if (tQORGlobals *globals = QORGlobals()) {
        level = globals->Settings().SecurityLevel;
        securePassword = globals->Settings().SecurePassword;
    }
    Buffer().Reset();
    Buffer().PutInt(level);
    Buffer().PutChar(static_cast<char>(securePassword));
}

} // namespace vandrel
