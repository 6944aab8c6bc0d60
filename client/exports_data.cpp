// The exports of data connections that concern the session, the server and transactions (ZQ_GetQorConn ...
// ZQ_RowCount): one tQORClient operation each.
#include "client/include/kvapi.h"

#include <cstring>

#include "client/apiconventions.h"
#include "client/qorclient.h"
#include "lib_base/translate.h"
#include "lib_common/statuscodes.h"

using namespace vandrel;

namespace {

// A status export: -2 for a null handle, -19 when the body fails inside.
template <class F> int16_t Status(const char *function, void *handle, F &&body) {
    return OnHandle<tQORClient, int16_t>(function, handle, NO_CONNECTION, COMMAND_FAILED, body);
}

// The same for the exports marked "connected": -2 also when the connection is down.
template <class F> int16_t Connected(const char *function, void *handle, F &&body) {
    // Built on Status so that the null handle is dealt with before IsConnected is called on the
    // object, and so that a failure in the test or in the body ends in the same -19. A connection
    // lost after the test shows up only in the body's own result.
    return Status(function, handle, [&](tQORClient &c) -> int16_t {
        if (!c.IsConnected())
            return NO_CONNECTION;
        return body(c);
    });
}

// A text reply copied into a caller buffer of KVAPI_BUILD_SIZE bytes.
int16_t BuildText(tQORClient &c, int16_t (tQORClient::*get)(tString &), char *buffer) {
    // get is a member pointer, which lets the three build and version exports share this copy step
    // and differ only in the method they name.
    tString text;
    int16_t result = (c.*get)(text);
    // Copied whatever the result is, so after a failure the buffer holds what get left in text,
    // not the caller's earlier content. Callers should look at the result before using the buffer.
    CopyOut(text, buffer, KVAPI_BUILD_SIZE);
    return result;
}

} // namespace

extern "C" {

KVAPI_API void ZQ_SetAppPort(int32_t port) {
    // The export has no result, so a failure caught by the guard is not reported to the caller.
    ApiGuardVoid("ZQ_SetAppPort", [&] { tQORClient::SetAppPortText(port); });
}

KVAPI_API void ZQ_Shutdown(void) {
    ApiGuardVoid("ZQ_Shutdown", [] { tQORClient::ClientShutdown(); });
}

KVAPI_API void *ZQ_GetQorConn(int16_t type, int16_t preferredPort) {
    return ApiGuard<void *>("ZQ_GetQorConn", nullptr, [&]() -> void * {
        ApiTrace("[QORAPI][IN] ZQ_GetQorConn Type %d PrefPort %d\n", type, preferredPort);
        // The cast restores ports above 32767 that arrive as negative numbers. The trace line
        // above prints the signed form, so port 40000 is seen there as -25536. The type plays no
        // part in the construction: each value gives the same kind of object.
        auto *client = new tQORClient(static_cast<uint16_t>(preferredPort));
        ApiTrace("[QORAPI][OUT] ZQ_GetQorConn %p\n", static_cast<void *>(client));
        return client;
    });
}

KVAPI_API int16_t ZQ_Release(void *handle) {
    // Uses ApiGuard directly instead of Status, because releasing a null handle counts as success
    // here and not as a missing connection. The fallback is 0 as well, so the only refusal a
    // caller sees is the one for a running exchange.
    return ApiGuard<int16_t>("ZQ_Release", 0, [&]() -> int16_t {
        ApiTrace("[QORAPI][INOUT] ZQ_Release %p\n", handle);
        if (handle == nullptr)
            return 0;
        auto *client = static_cast<tQORClient *>(handle);
        // Another thread is inside an exchange: the object must outlive it.
        if (client->GetRunning() > 0)
            return COMMAND_FAILED;
        // There is no Disconnect call before this, unlike in the release exports of the audit and
        // lock clients; ending an open connection is left to the destructor.
        delete client;
        return 0;
    });
}

KVAPI_API int16_t ZQ_Connect(void *handle, const char *server, const char *environment, const char *user) {
    return Status("ZQ_Connect", handle, [&](tQORClient &c) -> int16_t {
        // The result is kept in a variable so that the trace shows exactly what the caller
        // receives. The last two arguments of RealConnect cannot be chosen through this export and
        // are fixed at 0.
        int16_t result = c.RealConnect(server, environment, user, 0, 0);
        ApiTrace("[QORAPI] ZQ_Connect  RET %i\n", result);
        return result;
    });
}

KVAPI_API int16_t ZQ_DisConnect(void *handle) {
    // Both special results are 0: with a null handle there is nothing to close, so the call counts
    // as done, where Status would answer -2.
    return OnHandle<tQORClient, int16_t>("ZQ_DisConnect", handle, 0, 0, [&](tQORClient &c) -> int16_t {
        c.Disconnect();
        ApiTrace("[QORAPI] ZQ_DisConnect \n");
        return 0;
    });
}

KVAPI_API int16_t ZQ_IsConnected(void *handle) {
    // A null handle or a failure inside reads as not connected, so the result is 0 or 1 and can be
    // used directly as a truth value.
    return OnHandle<tQORClient, int16_t>("ZQ_IsConnected", handle, 0, 0,
                                         [&](tQORClient &c) -> int16_t { return c.IsConnected() ? 1 : 0; });
}

KVAPI_API int16_t ZQ_GetServerType(void *handle, char *buffer) {
    return Status("ZQ_GetServerType", handle, [&](tQORClient &c) -> int16_t {
        // A null buffer gives the same -2 as a missing connection, so the caller cannot tell the
        // two apart by the result.
        if (buffer == nullptr)
            return NO_CONNECTION;
        // Emptied before the connection is tested, so that a caller who ignores -2 finds an empty
        // text and not old content. This is why the export uses Status and makes the test itself:
        // Connected would return before the buffer could be cleared.
        buffer[0] = '\0';
        if (!c.IsConnected())
            return NO_CONNECTION;
        CopyOut(c.GetServerText1(), buffer, KVAPI_SERVERTEXT_SIZE);
        return 0;
    });
}

KVAPI_API int16_t ZQ_GetServerInfo(void *handle, char *buffer) {
    return Status("ZQ_GetServerInfo", handle, [&](tQORClient &c) -> int16_t {
        if (buffer == nullptr)
            return NO_CONNECTION;
        // Same order as in ZQ_GetServerType: clear first, then test the connection, so the buffer
        // is a valid text on each path past the null test.
        buffer[0] = '\0';
        if (!c.IsConnected())
            return NO_CONNECTION;
        CopyOut(c.GetServerText2(), buffer, KVAPI_SERVERTEXT_SIZE);
        return 0;
    });
}

KVAPI_API int16_t ZQ_AddConfig(void *handle, uint8_t option, const char *value) {
    // No connection is demanded here; whether an option is accepted while the connection is down
    // is for AddConfig to decide and shows in the result.
    return Status("ZQ_AddConfig", handle, [&](tQORClient &c) -> int16_t {
        ApiTrace("[QORAPI][IN] ZQ_AddConfig - OP  %i (%s)\n", option, TraceText(value));
        int16_t result = c.AddConfig(option, value);
        ApiTrace("[QORAPI][OUT] ZQ_AddConfig - RET %i\n", result);
        return result;
    });
}

KVAPI_API int16_t ZQ_InternalF(void *handle, int16_t operation, char *data, int16_t length, int16_t size) {
    return Connected("ZQ_InternalF", handle, [&](tQORClient &c) -> int16_t {
        // data is both input and output: length tells how much of it is traced on the way in, size
        // how much on the way out. The two-argument TraceText gives a string object, and c_str()
        // stays valid because that temporary lives until the trace call has ended.
        ApiTrace("[QORAPI][IN] ZQ_InternalF - OP  %i (%s)\n", operation, TraceText(data, length).c_str());
        // The operation travels as a single character, so only the low eight bits of the number
        // count: 65 and 321 (256 + 65) select the same operation.
        int16_t result = c.InternalF(static_cast<char>(operation), data, length, size);
        ApiTrace("[QORAPI][OUT] ZQ_InternalF - RET %i (%s)\n", result, TraceText(data, size).c_str());
        return result;
    });
}

KVAPI_API int16_t ZQ_Config(void *handle, const char *parameter, char *buffer, int16_t size) {
    return Connected("ZQ_Config", handle, [&](tQORClient &c) -> int16_t {
        ApiTrace("[QORAPI][IN] ZQ_Config - PARM %s\n", TraceText(parameter));
        // The reply goes straight into the caller's buffer, and size is the only bound that Config
        // gets, so it must not exceed the real room.
        int16_t result = c.Config(parameter, buffer, size);
        ApiTrace("[QORAPI][OUT] ZQ_Config - RET %i (%s)\n", result, TraceText(buffer, size).c_str());
        return result;
    });
}

KVAPI_API int16_t ZQ_APICache(void *handle, const char *command, char **out) {
    return Connected("ZQ_APICache", handle, [&](tQORClient &c) -> int16_t {
        ApiTrace("[QORAPI][IN] ZQ_APICache - PARM %s\n", TraceText(command));
        int16_t result = c.APICache(command, out);
        // out is itself a pointer the caller may leave null, so it is tested before *out is read
        // for the trace. APICache receives it untested.
        ApiTrace("[QORAPI][OUT] ZQ_APICache - RET %i (%s)\n", result,
                 out != nullptr ? TraceText(*out) : "NULL");
        return result;
    });
}

KVAPI_API int16_t ZQ_GetInfo(void *handle, int16_t item, char *buffer, int16_t length, int16_t size) {
    return Connected("ZQ_GetInfo", handle, [&](tQORClient &c) -> int16_t {
        ApiTrace("[QORAPI][IN] ZQ_GetInfo - OP %i\n", item);
        // Only the low eight bits of item select the information, as with the operation of
        // ZQ_InternalF. The buffer is passed with two numbers, length and size; the trace of the
        // reply goes by size.
        int16_t result = c.GetInfo(static_cast<char>(item), buffer, length, size);
        ApiTrace("[QORAPI][OUT] ZQ_GetInfo - OP %i RET %s (%i)\n", item, TraceText(buffer, size).c_str(),
                 result);
        return result;
    });
}

KVAPI_API int16_t ZQ_Ping(void *handle, int32_t count, uint32_t *milliseconds) {
    return Connected("ZQ_Ping", handle, [&](tQORClient &c) -> int16_t {
        // Starts at 0 so that the trace below has a defined value to print even when Ping fails
        // without setting it.
        uint32_t ms = 0;
        int16_t result = c.Ping(ms, count);
        // Success is 1 for this call, not 0 as for most status exports. On any other result the
        // caller's variable keeps its old value, so it must not be read without checking the
        // result; a null pointer just means that the time is not wanted.
        if (milliseconds != nullptr && result == 1)
            *milliseconds = ms;
        ApiTrace("[QORAPI] ZQ_Ping PTR %p CNT %i MS %i RET %i\n", static_cast<void *>(milliseconds), count,
                 static_cast<int>(ms), result);
        return result;
    });
}

KVAPI_API int16_t ZQ_GetIO(void *handle, char *buffer, int16_t threshold) {
    return Connected("ZQ_GetIO", handle, [&](tQORClient &c) -> int16_t {
        // The buffer has no size parameter in the export: the caller must supply KVAPI_TEXT_SIZE
        // bytes.
        int16_t result = c.GetIO(buffer, KVAPI_TEXT_SIZE, threshold);
        ApiTrace("[QORAPI] ZQ_GetIO  IO %s threshold %i RET %i\n", TraceText(buffer), threshold, result);
        return result;
    });
}

KVAPI_API int16_t ZQ_Checkup(void *handle, char *buffer, int16_t size) {
    return Connected("ZQ_Checkup", handle, [&](tQORClient &c) -> int16_t {
        // size is the caller's statement of the room in buffer and bounds both the reply and the
        // traced text.
        int16_t result = c.Checkup(buffer, size);
        ApiTrace("[QORAPI] ZQ_Checkup  Msg %s LenOut %i RET %i\n", TraceText(buffer, size).c_str(), size,
                 result);
        return result;
    });
}

KVAPI_API int16_t ZQ_SqlReplay(void *handle, int16_t operation, char *data, int32_t length, int32_t size) {
    return Connected("ZQ_SqlReplay", handle, [&](tQORClient &c) -> int16_t {
        int16_t result = c.SqlReplay(static_cast<char>(operation), data, static_cast<int16_t>(length), size);
        ApiTrace("[QORAPI] ZQ_SqlReplay  OP %i RET %i\n", operation, result);
        return result;
    });
}

KVAPI_API int16_t ZQ_GetBuild(void *handle, char *buffer) {
    return Status("ZQ_GetBuild", handle, [&](tQORClient &c) -> int16_t {
        // GetBuild is named through tBasicClient, yet BuildText expects a member of tQORClient;
        // the pointer converts by itself because the one is a base of the other. With Status
        // instead of Connected, the call reaches GetBuild even while the connection is down.
        int16_t result = BuildText(c, &tBasicClient::GetBuild, buffer);
        ApiTrace("[QORAPI] ZQ_GetBuild [%s] RET %i\n", TraceText(buffer), result);
        return result;
    });
}

KVAPI_API int16_t ZQ_GetBuild2(void *handle, char *buffer) {
    return Status("ZQ_GetBuild2", handle, [&](tQORClient &c) -> int16_t {
        // The caller's buffer must have KVAPI_BUILD_SIZE bytes, the bound BuildText copies with,
        // as for ZQ_GetBuild and ZQ_Version.
        int16_t result = BuildText(c, &tQORClient::GetBuild2, buffer);
        ApiTrace("[QORAPI] ZQ_GetBuild2 [%s] RET %i\n", TraceText(buffer), result);
        return result;
    });
}

KVAPI_API int16_t ZQ_Version(void *handle, char *buffer) {
    return Status("ZQ_Version", handle, [&](tQORClient &c) -> int16_t {
        int16_t result = BuildText(c, &tQORClient::GetVersion, buffer);
        ApiTrace("[QORAPI] ZQ_Version [%s] RET %i\n", TraceText(buffer), result);
        return result;
    });
}

KVAPI_API int16_t ZQ_GetSecurityLevel(void *handle, uint32_t *level) {
    return Connected("ZQ_GetSecurityLevel", handle, [&](tQORClient &c) -> int16_t {
        uint32_t value = 0;
        int16_t result = c.GetSecurityLevel(value);
        // Here 0 means success, in contrast to ZQ_Ping. The level is handed over only then; after
        // a failure the caller's variable is unchanged, while the trace shows the local value.
        if (level != nullptr && result == 0)
            *level = value;
        ApiTrace("[QORAPI] ZQ_GetSecurityLevel [%d] RET %i\n", static_cast<int>(value), result);
        return result;
    });
}

KVAPI_API int16_t ZQ_SetAuthentication(void *handle, const char *user, const char *password) {
    return Connected("ZQ_SetAuthentication", handle, [&](tQORClient &c) -> int16_t {
        int16_t result = c.SetAuthentication(user, password);
        // The password is replaced by a fixed run of asterisks, so the trace shows neither its
        // text nor its length. Keep it out of any new trace line as well.
        ApiTrace("[QORAPI] ZQ_SetAuthentication [%s:%s] RET %i\n", TraceText(user), "********", result);
        return result;
    });
}

KVAPI_API int16_t ZQ_GetError(void *handle, char *buffer, int16_t size) {
    // Needs no connection, so the error text can still be asked for after a connection attempt
    // failed or the connection was lost.
    return Status("ZQ_GetError", handle, [&](tQORClient &c) -> int16_t {
        int16_t result = c.GetError(buffer, size);
        ApiTrace("[QORAPI] ZQ_GetError [%s] Len %i RET %i\n", TraceText(buffer, size).c_str(), size, result);
        return result;
    });
}

KVAPI_API int16_t ZQ_SetThreadID(void *handle, int32_t threadId) {
    return Status("ZQ_SetThreadID", handle, [&](tQORClient &c) -> int16_t { return c.SetThreadId(threadId); });
}

KVAPI_API int16_t ZQ_DrvSetDeleted(void *handle, int16_t deleted) {
    return Status("ZQ_DrvSetDeleted", handle, [&](tQORClient &c) -> int16_t {
        // Any nonzero value is reduced to 1, so DrvSetDeleted sees only 0 or 1: both 5 and -1
        // arrive as 1.
        int16_t result = c.DrvSetDeleted(deleted != 0 ? 1 : 0);
        ApiTrace("[QORAPI] ZQ_DrvSetDeleted  RET %i\n", result);
        return result;
    });
}

KVAPI_API int16_t ZQ_StrCmtCtl(void *handle) {
    return Status("ZQ_StrCmtCtl", handle, [&](tQORClient &c) -> int16_t {
        int16_t result = c.StrCmtCtl();
        ApiTrace("[QORAPI] ZQ_StrCmtCtl  RET %i\n", result);
        return result;
    });
}

KVAPI_API int16_t ZQ_EndCmtCtl(void *handle) {
    return Status("ZQ_EndCmtCtl", handle, [&](tQORClient &c) -> int16_t {
        int16_t result = c.EndCmtCtl();
        ApiTrace("[QORAPI] ZQ_EndCmtCtl  RET %i\n", result);
        return result;
    });
}

KVAPI_API int16_t ZQ_Commit(void *handle, const char *description) {
    return Status("ZQ_Commit", handle, [&](tQORClient &c) -> int16_t {
        // Soft locks are flushed before the commit, so that whatever the flush does still belongs
        // to the transaction being committed.
        int16_t result = c.FlushAllSoftLocks();
        // Commit runs only after a clean flush. If the flush returns, say, -19, that code goes
        // back to the caller and the transaction has not been committed by this call. The
        // description is used for the trace alone.
        if (result == 0)
            result = c.Commit();
        ApiTrace("[QORAPI] ZQ_Commit  Desc %s RET %i\n", TraceText(description), result);
        return result;
    });
}

KVAPI_API int16_t ZQ_Rollbk(void *handle) {
    return Status("ZQ_Rollbk", handle, [&](tQORClient &c) -> int16_t {
        // Dropped, not flushed as in ZQ_Commit, since the work they belong to is being undone. No
        // result is looked at, so the rollback follows in any case and alone decides what the
        // caller gets.
        c.DropAllSoftLocks();
        int16_t result = c.Rollback();
        ApiTrace("[QORAPI] ZQ_Rollbk  RET %i\n", result);
        return result;
    });
}

KVAPI_API int16_t ZQ_RowCount(void *handle, uint32_t *count) {
    return Status("ZQ_RowCount", handle, [&](tQORClient &c) -> int16_t {
        // The count comes from the client object, and a null pointer is allowed and simply gets
        // nothing. The result is 0 either way, so it does not tell whether a count was stored.
        if (count != nullptr)
            *count = static_cast<uint32_t>(c.GetRowCount());
        ApiTrace("[QORAPI] ZQ_RowCount (%i)\n", c.GetRowCount());
        return 0;
    });
}

} // extern "C"
