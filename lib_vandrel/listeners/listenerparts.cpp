#include "lib_vandrel/listeners/listenerparts.h"

#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/listeners/pulse.h"
#include "lib_vandrel/listeners/qorsockserver.h"
#include "lib_vandrel/qorglobals/qorglobals.h"
#include "lib_vandrel/qorglobals/serverparts.h"

namespace vandrel {

namespace {

// Hands the server the process's session makers, loads the thread settings and listens; the server deletes
// itself once started, and is deleted here when it could not listen.
tSockServer *StartListener(tQORSockServer *server, int32_t port) {
    server->SetSessionMakers(ServerParts().sessionMakers);
    server->LoadThreadConfig();
    if (port < 0 || port > 65535 || !server->Start(static_cast<uint16_t>(port))) {
        delete server;
        return nullptr;
    }
    return server;
}

} // namespace

void InstallListenerParts(tServerParts &parts) {
    parts.startPulse = StartPulseThread;
    parts.startDataListener = [](tQORGlobals &globals, int32_t port, bool tls) -> tSockServer * {
        // The sessions' connections read their settings from the server's configuration.
        if (tDBConnection::GetConfigCache() == nullptr)
            tDBConnection::SetConfigCache(&globals.Config());
        int32_t mode = globals.GetServerMode();
        return StartListener(tls ? new tSSLSockServer(globals.GetRegistry(), mode)
                                 : new tQORSockServer(globals.GetRegistry(), mode),
                             port);
    };
    parts.startMonitorListener = [](tQORGlobals &globals, int32_t port) -> tSockServer * {
        return StartListener(new tMonitorSockServer(globals.GetRegistry(), globals.GetServerMode()), port);
    };
    parts.reloadListenerConfig = [](tSockServer *server) {
        if (auto *listener = dynamic_cast<tQORSockServer *>(server))
            listener->LoadThreadConfig();
    };
}

} // namespace vandrel
