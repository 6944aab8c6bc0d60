/*
 * Puts the client library's manager client behind the tMasterManager interface, handing its status
 * codes to the caller unchanged.
 */
#include "lib_vandrel/qorglobals/mastermanager.h"

#include "client/managerclient.h"

namespace vandrel {

namespace {

constexpr int kMasterManagerSeconds = 5;

class tMasterManagerClient : public tMasterManager {
public:
    explicit tMasterManagerClient(int32_t port) : client_(static_cast<uint16_t>(port)) {
        // Both limits are set at construction, so they already hold for the first Connect.
        client_.SetConnectTimeout(kMasterManagerSeconds);
        client_.SetReplyTimeout(kMasterManagerSeconds);
    }
    int16_t Connect(const char *host) override { return client_.RealConnect(host); }
    int16_t Authenticate(const char *user, const char *password) override {
        return client_.SetAuthentication(user, password);
    }
    int16_t ReadIniString(const char *section, const char *key, const char *def, tString &out) override {
        char value[256] = {};
        int16_t status = client_.ReadIniString(section, key, def, value, sizeof value);
        // On a non-zero status the result is empty, not def, so a caller that wants its default
        // then must apply it itself.
        out = status == 0 ? value : "";
        return status;
    }
    void Disconnect() override { client_.Disconnect(); }

private:
    tManagerClient client_;
};

} // namespace

std::unique_ptr<tMasterManager> MakeMasterManager(int32_t port) {
    return std::make_unique<tMasterManagerClient>(port);
}

} // namespace vandrel
