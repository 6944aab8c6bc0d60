#pragma once

#include <cstring>
#include <string>

#include "lib_common/commbuffer.h"
#include "lib_vandrel/dbserver/dbserver.h"
#include "tests/support/rawclient.h"

namespace vandrel::test {

// Runs one request through a session's dispatcher as the session thread does (the frame's byte order sets
// the buffer's swap flag) and returns the reply's payload.
inline std::string RunRequest(tDBServer &session, const tFrame &request) {
    const std::string wire = request.Wire();
    tCommBuffer &buffer = session.Buffer();
    buffer.Reset();
    buffer.SetSwap(request.BigEndian());
    buffer.Prepare(static_cast<uint32_t>(wire.size()));
    std::memcpy(buffer.GetMessage(), wire.data(), wire.size());
    buffer.SetReceived(static_cast<int32_t>(wire.size()));
    const int16_t code = buffer.GetShort();
    session.SetCurrentCode(code);
    session.OperationTimer().Start();
    session.ExecuteOP(code);
    return std::string(buffer.SetLengthPrefix() + 4, static_cast<size_t>(buffer.GetWriteLength()));
}

} // namespace vandrel::test
