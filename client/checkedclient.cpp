/*
 * Turns a request already written into the message buffer into a status or a text, and opens
 * connections. The Send helpers transfer once, read the reply's fields and then test Overrun;
 * results go out after that test, so a cut reply leaves the caller's buffer untouched. A
 * connection starts with BeginHello and is settled by HelloStatus, which sets the connected flag
 * that later requests depend on.
 */
#include "client/checkedclient.h"

#include <string_view>

#include "client/apiconventions.h"
#include "client/clientconfig.h"
#include "lib_common/statuscodes.h"

namespace vandrel {

int16_t tCheckedClient::SendForStatus(const char *what) {
    if (!Send())
        return COMM_PROGRAM_ERROR;
    int16_t status = Msg().GetShort();
    return Msg().Overrun() ? Broken(what) : status;
}

int16_t tCheckedClient::Broken(const char *what) {
    LogClient("tBasicClient][ERROR", "Malformed reply to %s (%d bytes)\n", what, Msg().GetMsgLength());
    return ConnectionFailure(COMM_PROGRAM_ERROR);
}

int16_t tCheckedClient::SendForText(const char *what, char *out, int outSize, tCopy copy) {
    if (!Send())
        return COMM_PROGRAM_ERROR;
    int16_t status = Msg().GetShort();
    std::string_view text;
    if (!Msg().GetTextView(text) || Msg().Overrun())
        return Broken(what);
    bool wanted = copy == tCopy::Always || (copy == tCopy::OnSuccess && status == 0) ||
                  (copy == tCopy::IfNotEmpty && !text.empty());
    if (wanted)
        CopyOut(text.data(), static_cast<int>(text.size()), out, outSize);
    return status;
}

bool tCheckedClient::BeginHello(const char *host, const char (&signature)[6], char type) {
    connected_ = false;
    if (!OpenSocket(host, false)) {
        ConnectionFailure(NO_CONNECTION);
        return false;
    }
    Msg().Reset();
    Msg().PutBytes(signature, sizeof signature);
    Msg().PutChar(IsLittleEndian() ? '1' : '0');
    Msg().PutChar(type);
    return true;
}

// Calls Transact rather than Send because a failure here must report NO_CONNECTION, not
// COMM_PROGRAM_ERROR. A whole nonzero status does not release the socket, so the caller can still
// read the fields behind it.
int16_t tCheckedClient::HelloStatus() {
    if (!Transact(false))
        return ConnectionFailure(NO_CONNECTION);
    int16_t status = Msg().GetShort();
    if (Msg().Overrun())
        return ConnectionFailure(NO_CONNECTION);
    connected_ = status == 0;
    return status;
}

} // namespace vandrel
