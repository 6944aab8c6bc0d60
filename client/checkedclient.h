#pragma once

#include <cstdint>

#include "client/basicclient.h"
#include "lib_common/statuscodes.h"

namespace vandrel {

// The base of the manager, audit and lock-client connections, whose peers are administration and lock
// services. A reply is read field by field against the bytes received; one that ends early, or whose count
// or length runs past its end, breaks the conversation and costs the connection: -88 (COMM_PROGRAM_ERROR)
// with the socket dropped, -2 (NO_CONNECTION) when it happens in a hello. Request operations read a whole
// reply before they write anything for their caller, so a broken reply leaves the caller's outputs as they
// were. Used by one thread at a time, like every connection.
class tCheckedClient : public tBasicClient {
public:
    explicit tCheckedClient(uint16_t port) : tBasicClient(port) {}

protected:
    // Sends the request in the buffer and receives its reply; false, with the connection dropped, when the
    // transfer fails (the caller returns -88).
    bool Send() { return Exchange(); }
    // Send, then the reply's int16 status: the status, or -88 (the transfer failed or the status is cut).
    // The rest of the reply remains to be read.
    int16_t SendForStatus(const char *what);
    // Ends a conversation whose reply broke its layout: logged, connection dropped, -88.
    int16_t Broken(const char *what);

    // When the text of a status-and-text reply reaches the caller's buffer.
    enum class tCopy { Always, OnSuccess, IfNotEmpty };
    // Send, then the status and the text behind it (empty when the reply ends after the status), which is
    // copied into out, cut to outSize, as copy says. The status, or -88.
    int16_t SendForText(const char *what, char *out, int outSize, tCopy copy);
    // Send, then the status and, on 0, one value read with get into out (left as it was otherwise).
    template <class T> int16_t SendForValue(const char *what, T (tCommBuffer::*get)(), T &out) {
        if (!Send())
            return COMM_PROGRAM_ERROR;
        int16_t status = Msg().GetShort();
        T value = status == 0 ? (Msg().*get)() : T();
        if (Msg().Overrun())
            return Broken(what);
        if (status == 0)
            out = value;
        return status;
    }

    // Opens the socket to host and writes a hello's start: the signature, the byte-order byte and the
    // connection type. False, with the socket released, when the connection cannot be made.
    bool BeginHello(const char *host, const char (&signature)[6], char type);
    // Sends the hello, receives its reply and reads the int16 status; NO_CONNECTION, with the socket
    // released, when the transfer fails or the reply has no whole status. The connected flag is set for a
    // status of 0 and cleared otherwise; the reply's further fields remain to be read.
    int16_t HelloStatus();

    tCommBuffer &Buf() { return Msg(); }
};

} // namespace vandrel
