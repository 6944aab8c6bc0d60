#include "client/managerclient.h"

#include "client/clientconfig.h"
#include "lib_base/sockets.h"
#include "lib_common/format.h"
#include "lib_common/statuscodes.h"

namespace vandrel {

namespace {

constexpr int32_t kOldestServerBuild = 20050901;
constexpr int32_t kSecurityLevelBuild = 20190100;

} // namespace

tManagerClient::tManagerClient(uint16_t port) : tBasicClient(port) {}

tManagerClient::~tManagerClient() = default;

int16_t tManagerClient::RealConnect(const char *host) {
    if (!OpenSocket(host, false))
        return ConnectionFailure(NO_CONNECTION);

    static const char kSignature[6] = {'\xAE', 'Q', 'O', 'R', '\xAE', '\0'};
    buffer_->Reset();
    buffer_->PutBytes(kSignature, sizeof kSignature);
    buffer_->PutChar(IsLittleEndian() ? '1' : '0');
    buffer_->PutChar('1');
    buffer_->PutString(GetBuildString());
    if (!Transact(false))
        return ConnectionFailure(NO_CONNECTION);
    if (buffer_->GetMsgLength() == kChallengeMessageLength &&
        !AnswerChallenge(tClientSettings::HandshakeKeys()))
        return ConnectionFailure(NO_CONNECTION);

    int16_t status = buffer_->GetShort();
    if (buffer_->Overrun())
        return ConnectionFailure(NO_CONNECTION);
    connected_ = status == 0;
    if (status != 0)
        return status;
    buffer_->GetString(serverText1_);
    if (buffer_->GetUnread() > 0)
        buffer_->GetString(serverText2_);

    tString build;
    int16_t result = GetBuild(build);
    if (result == COMM_PROGRAM_ERROR)
        return NO_CONNECTION;
    if (build.Length() > 31)
        build = tString(build.c_str(), 31);
    int32_t number = LeadingNumber(build.c_str());
    if (number < kOldestServerBuild) {
        Disconnect();
        result = INVALID_BUILD;
    }
    targetBuild_ = build;
    if (number > kSecurityLevelBuild) {
        uint32_t level = 0;
        GetSecurityLevel(level);
    }
    return result == INVALID_BUILD ? INVALID_BUILD : 0;
}

} // namespace vandrel
