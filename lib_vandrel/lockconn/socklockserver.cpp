#include "lib_vandrel/lockconn/socklockserver.h"

#include "lib_base/consolelog.h"
#include "lib_base/translate.h"

namespace vandrel {

tSockLockServer::tSockLockServer(std::unique_ptr<tCommBuffer> buffer) : buffer_(std::move(buffer)) {}

tSockLockServer::~tSockLockServer() = default;

void tSockLockServer::Execute() {
    tString peer;
    GetPeerName(peer);
    tString text;
    text.sprintf(Translate("tSockLockServer",
                           "[tSockLockServer] Lock-server connection from [%s] closed: no lock "
                           "service on this server.\n"),
                 peer.c_str());
    ConsoleLogPrintf("[WARN] %s", text.c_str());
    EndOrderly();
}

} // namespace vandrel
