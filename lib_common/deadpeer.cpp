/*
 * Builds the dead-peer limits from the configuration, starting from the defaults of
 * tDeadPeerSettings.
 */
#include "lib_common/deadpeer.h"

#include <algorithm>

#include "lib_common/configcache.h"

namespace vandrel {

tDeadPeerSettings ReadDeadPeerSettings(tConfigCache *config) {
    tDeadPeerSettings s;
    if (config == nullptr)
        return s;
    // The field's present value is passed as the default; a configured -5 becomes 0.
    auto read = [config](const char *key, int def) {
        return std::max(0, static_cast<int>(config->GetInteger("GENERAL", key, def)));
    };
    s.Idle = read("TCPKeepAliveIdle", s.Idle);
    s.Interval = read("TCPKeepAliveInterval", s.Interval);
    s.Count = read("TCPKeepAliveCount", s.Count);
    s.UserTimeout = read("TCPUserTimeout", s.UserTimeout);
    return s;
}

} // namespace vandrel
