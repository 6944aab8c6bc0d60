#pragma once

#include <cstring>
#include <string>

#include "lib_common/commbuffer.h"
#include "lib_vandrel/dbserver/dbserver.h"
#include "tests/support/rawclient.h"

namespace vandrel::test {

// Runs one message through a session's dispatcher as the session thread does: the payload (the code, then
// the fields) in the given byte order, which sets the buffer's swap flag. Returns the reply's payload.
inline std::string RunPayload(tDBServer &session, const char *payload, size_t size, bool bigEndian) {
    tCommBuffer &buffer = session.Buffer();
    buffer.Reset();
    buffer.SetSwap(bigEndian);
    buffer.Prepare(static_cast<uint32_t>(size + 4));
    uint32_t length = static_cast<uint32_t>(size + 4);
    if (bigEndian)
        length = __builtin_bswap32(length);
    std::memcpy(buffer.GetMessage(), &length, 4);
    std::memcpy(buffer.GetMessage() + 4, payload, size);
    buffer.SetReceived(static_cast<int32_t>(size + 4));
    const int16_t code = buffer.GetShort();
    session.SetCurrentCode(code);
    session.OperationTimer().Start();
    session.ExecuteOP(code);
    return std::string(buffer.SetLengthPrefix() + 4, static_cast<size_t>(buffer.GetWriteLength()));
}

// The same for a frame of the raw client.
inline std::string RunRequest(tDBServer &session, const tFrame &request) {
    const std::string &payload = request.Payload();
    return RunPayload(session, payload.data(), payload.size(), request.BigEndian());
}

} // namespace vandrel::test
