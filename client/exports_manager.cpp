// The exports of manager connections (ZQ_GetManager ... ZQ_DiagMiscInfo): one tManagerClient operation each.
#include "client/include/kvapi.h"

#include "client/apiconventions.h"
#include "client/managerclient.h"
#include "lib_common/statuscodes.h"

using namespace vandrel;

namespace {

// A status export: -2 for a null handle, -19 when the body fails inside.
template <class F> int16_t Status(const char *function, void *handle, F &&body) {
    // The body captures the export's parameters by reference and so must finish before this
    // returns. Most exports below test their output pointers inside the body, before turning them
    // into references; a null one gives COMMAND_FAILED and the client isn't called.
    return OnHandle<tManagerClient, int16_t>(function, handle, NO_CONNECTION, COMMAND_FAILED, body);
}

// The is-connected export: false for a null handle and on any failure inside.
int16_t Connected(const char *function, void *handle) {
    // Both fallback codes are 0, unlike in Status: a caller who tests the answer for non-zero
    // would take -2 or -19 as "connected". The price is that a bad handle looks the same as a
    // closed connection.
    return OnHandle<tManagerClient, int16_t>(function, handle, 0, 0,
                                             [](tManagerClient &c) -> int16_t { return c.IsConnected(); });
}

} // namespace

extern "C" {

// The handle is the address of a new client object, owned by the caller until ZQ_ReleaseManager
// deletes it. Nothing here connects: ZQ_ConnectManager does that on the handle. The nullptr given
// to ApiGuard is the answer when creation fails.
KVAPI_API void *ZQ_GetManager(int16_t port) {
    return ApiGuard<void *>("ZQ_GetManager", nullptr, [&]() -> void * {
        // The signed parameter carries ports above 32767 as negative numbers, and the cast
        // restores them: 40000 arrives as -25536 and becomes 40000 again.
        auto *client = new tManagerClient(static_cast<uint16_t>(port));
        ApiTrace("[QORAPI] ZQ_GetManager [%p]\n", static_cast<void *>(client));
        return client;
    });
}

KVAPI_API int16_t ZQ_ReleaseManager(void *handle) {
    return Status("ZQ_ReleaseManager", handle, [&](tManagerClient &c) -> int16_t {
        // Another thread is inside an exchange: the object must outlive it.
        if (c.GetRunning() > 0)
            return COMMAND_FAILED;
        // Traced before the delete, while the pointer still refers to a live object. After a
        // refusal above, the handle remains valid and the caller can try again; after a return of
        // 0 it must not be used any more.
        ApiTrace("[QORAPI] ZQ_ReleaseManager [%p]\n", handle);
        delete &c;
        return 0;
    });
}

KVAPI_API int16_t ZQ_ConnectManager(void *handle, const char *server) {
    return Status("ZQ_ConnectManager", handle, [&](tManagerClient &c) -> int16_t {
        int16_t result = c.RealConnect(server);
        ApiTrace("[QORAPI] ZQ_ConnectManager [%s] RET %i\n", TraceText(server), result);
        return result;
    });
}

KVAPI_API int16_t ZQ_DisconnectManager(void *handle) {
    // Only closes the connection. The client object stays, so the handle still has to go to
    // ZQ_ReleaseManager. Disconnect gives no status, which is why the body returns a plain 0.
    return Status("ZQ_DisconnectManager", handle, [&](tManagerClient &c) -> int16_t {
        c.Disconnect();
        ApiTrace("[QORAPI] ZQ_DisconnectManager\n");
        return 0;
    });
}

KVAPI_API int16_t ZQ_ManagerIsConnected(void *handle) {
    return Connected("ZQ_ManagerIsConnected", handle);
}

KVAPI_API int16_t ZQ_InfoManager(void *handle, char *buffer, uint32_t *count) {
    return Status("ZQ_InfoManager", handle, [&](tManagerClient &c) -> int16_t {
        // Must come before *count is used, since Info takes the dereferenced count. The buffer has
        // no size parameter: the caller has to provide KVAPI_USERLIST_SIZE bytes.
        if (buffer == nullptr || count == nullptr)
            return COMMAND_FAILED;
        int16_t result = c.Info(*count, buffer, KVAPI_USERLIST_SIZE);
        ApiTrace("[QORAPI] ZQ_InfoManager Cnt %i RET %i\n", static_cast<int>(*count), result);
        return result;
    });
}

KVAPI_API int16_t ZQ_InfoManager2(void *handle, char **text, uint32_t *count) {
    return Status("ZQ_InfoManager2", handle, [&](tManagerClient &c) -> int16_t {
        if (text == nullptr || count == nullptr)
            return COMMAND_FAILED;
        // The list is collected in a string first, so its length isn't bound to
        // KVAPI_USERLIST_SIZE as in ZQ_InfoManager.
        tString list;
        int16_t result = c.Info(*count, list);
        // On an error *text is left alone, so a caller should set it to null beforehand or free it
        // only after a 0.
        if (result == 0) {
            // Handed back also when empty: the caller always gets a block to free.
            auto *block = static_cast<char *>(ClientAlloc(static_cast<std::size_t>(list.Length()) + 1));
            // The limit counts the terminator: a list of 40 characters gets a block of 41 bytes
            // and is copied whole.
            CopyOut(list, block, list.Length() + 1);
            *text = block;
        }
        ApiTrace("[QORAPI] ZQ_InfoManager2 Cnt %i RET %i\n", static_cast<int>(*count), result);
        return result;
    });
}

// The forms without a 2 in the name pass nullptr for forward, and the forms with a 2 pass the
// caller's pointer. Start, stop, count and read of a trace all come in such pairs, so a change to
// one belongs in its twin.
KVAPI_API int16_t ZQ_StartTraceManager(void *handle, const char *threadId) {
    return Status("ZQ_StartTraceManager", handle,
                  [&](tManagerClient &c) { return c.StartTrace(threadId, nullptr); });
}

KVAPI_API int16_t ZQ_StartTraceManager2(void *handle, const char *threadId, const char *forward) {
    return Status("ZQ_StartTraceManager2", handle,
                  [&](tManagerClient &c) { return c.StartTrace(threadId, forward); });
}

KVAPI_API int16_t ZQ_StopTraceManager(void *handle, const char *threadId, char *statistics) {
    return Status("ZQ_StopTraceManager", handle, [&](tManagerClient &c) {
        // The buffer for statistics has no size parameter, so the caller must supply
        // KVAPI_TEXT_SIZE bytes.
        return c.StopTrace(threadId, nullptr, statistics, KVAPI_TEXT_SIZE);
    });
}

KVAPI_API int16_t ZQ_StopTraceManager2(void *handle, const char *threadId, const char *forward,
                                       char *statistics) {
    return Status("ZQ_StopTraceManager2", handle, [&](tManagerClient &c) {
        return c.StopTrace(threadId, forward, statistics, KVAPI_TEXT_SIZE);
    });
}

KVAPI_API int16_t ZQ_GetTraceCount(void *handle, const char *threadId) {
    return Status("ZQ_GetTraceCount", handle,
                  [&](tManagerClient &c) { return c.TraceCount(threadId, nullptr); });
}

KVAPI_API int16_t ZQ_GetTraceCount2(void *handle, const char *threadId, const char *forward) {
    return Status("ZQ_GetTraceCount2", handle,
                  [&](tManagerClient &c) { return c.TraceCount(threadId, forward); });
}

KVAPI_API int16_t ZQ_GetTrace(void *handle, const char *threadId, char *buffer, int32_t size, double *time) {
    return Status("ZQ_GetTrace", handle, [&](tManagerClient &c) -> int16_t {
        // A size below 1 leaves no room even for a terminator. The time is needed too, because
        // GetTrace receives *time; a caller who has no use for it must still pass a variable.
        if (buffer == nullptr || size < 1 || time == nullptr)
            return COMMAND_FAILED;
        return c.GetTrace(threadId, nullptr, buffer, size, *time);
    });
}

KVAPI_API int16_t ZQ_GetTrace2(void *handle, const char *threadId, const char *forward, char *buffer,
                               int32_t size, double *time) {
    return Status("ZQ_GetTrace2", handle, [&](tManagerClient &c) -> int16_t {
        // Same conditions as in ZQ_GetTrace; only the forward argument differs.
        if (buffer == nullptr || size < 1 || time == nullptr)
            return COMMAND_FAILED;
        return c.GetTrace(threadId, forward, buffer, size, *time);
    });
}

KVAPI_API int16_t ZQ_KillUser(void *handle, const char *threadId) {
    return Status("ZQ_KillUser", handle, [&](tManagerClient &c) { return c.KillUser(threadId); });
}

KVAPI_API int16_t ZQ_KillUser2(void *handle, const char *threadId, const char *slaveHost, int32_t slavePort) {
    return Status("ZQ_KillUser2", handle,
                  [&](tManagerClient &c) { return c.KillUser2(threadId, slaveHost, slavePort); });
}

KVAPI_API int16_t ZQ_SetMonitorAll(void *handle, int32_t on) {
    // Any non-zero value switches it on, so callers whose "true" is -1 get the same as those who
    // pass 1.
    return Status("ZQ_SetMonitorAll", handle, [&](tManagerClient &c) { return c.SetMonitorAll(on != 0); });
}

KVAPI_API int16_t ZQ_ErrorLog(void *handle, char *buffer) {
    return Status("ZQ_ErrorLog", handle, [&](tManagerClient &c) -> int16_t {
        // The caller's buffer must hold KVAPI_LOG_SIZE bytes, as no size is passed in. The same
        // contract holds for ZQ_DiagLog and ZQ_DiagFile.
        if (buffer == nullptr)
            return COMMAND_FAILED;
        return c.ErrorLog(buffer, KVAPI_LOG_SIZE);
    });
}

KVAPI_API int16_t ZQ_ClearLog(void *handle) {
    return Status("ZQ_ClearLog", handle, [&](tManagerClient &c) { return c.ClearLog(); });
}

KVAPI_API int16_t ZQ_ReadIniString(void *handle, const char *section, const char *key, const char *def,
                                   char *buffer, int32_t size) {
    return Status("ZQ_ReadIniString", handle, [&](tManagerClient &c) -> int16_t {
        // Tests only the output side; section, key and def go to the client as given.
        if (buffer == nullptr || size < 1)
            return COMMAND_FAILED;
        return c.ReadIniString(section, key, def, buffer, size);
    });
}

KVAPI_API int16_t ZQ_WriteIniString(void *handle, const char *section, const char *key, const char *value) {
    return Status("ZQ_WriteIniString", handle,
                  [&](tManagerClient &c) { return c.WriteIniString(section, key, value); });
}

KVAPI_API int16_t ZQ_DelSection(void *handle, const char *section, const char *key) {
    return Status("ZQ_DelSection", handle, [&](tManagerClient &c) { return c.DelSection(section, key); });
}

KVAPI_API int16_t ZQ_ReadIniInteger(void *handle, const char *section, const char *key, int32_t def,
                                    int32_t *value) {
    return Status("ZQ_ReadIniInteger", handle, [&](tManagerClient &c) -> int16_t {
        // The number read comes back through *value and the return value is only the status, so a
        // stored -2 or -19 can't be mistaken for an error.
        if (value == nullptr)
            return COMMAND_FAILED;
        return c.ReadIniInteger(section, key, def, *value);
    });
}

KVAPI_API int16_t ZQ_WriteIniInteger(void *handle, const char *section, const char *key, int32_t value) {
    return Status("ZQ_WriteIniInteger", handle,
                  [&](tManagerClient &c) { return c.WriteIniInteger(section, key, value); });
}

KVAPI_API int16_t ZQ_GetLockInfo(void *handle, void *buffer, int32_t size) {
    return Status("ZQ_GetLockInfo", handle, [&](tManagerClient &c) -> int16_t {
        if (buffer == nullptr || size < 1)
            return COMMAND_FAILED;
        // The caller's memory is untyped in the interface, and the client fills it as bytes up to
        // size.
        return c.GetLockInfo(static_cast<char *>(buffer), size);
    });
}

KVAPI_API int16_t ZQ_SetConnectionEnable(void *handle, int32_t enable) {
    return Status("ZQ_SetConnectionEnable", handle,
                  [&](tManagerClient &c) { return c.SetConnectionEnable(enable != 0); });
}

KVAPI_API int16_t ZQ_IsConnectionEnabled(void *handle, char *flag) {
    return Status("ZQ_IsConnectionEnabled", handle, [&](tManagerClient &c) -> int16_t {
        // The answer goes into *flag. The return value says only whether the question could be
        // asked, so it must not be read as "enabled".
        if (flag == nullptr)
            return COMMAND_FAILED;
        return c.IsConnectionEnabled(*flag);
    });
}

KVAPI_API int16_t ZQ_GetQorMode(void *handle, int16_t *mode) {
    return Status("ZQ_GetQorMode", handle, [&](tManagerClient &c) -> int16_t {
        // The mode is delivered through the pointer for the same reason: a return of 0 means
        // success and says nothing about the mode.
        if (mode == nullptr)
            return COMMAND_FAILED;
        return c.GetQorMode(*mode);
    });
}

KVAPI_API int16_t ZQ_DiagLog(void *handle, char *buffer) {
    return Status("ZQ_DiagLog", handle, [&](tManagerClient &c) -> int16_t {
        if (buffer == nullptr)
            return COMMAND_FAILED;
        return c.DiagLog(buffer, KVAPI_LOG_SIZE);
    });
}

KVAPI_API int16_t ZQ_DiagFile(void *handle, const char *name, char *buffer) {
    return Status("ZQ_DiagFile", handle, [&](tManagerClient &c) -> int16_t {
        if (buffer == nullptr)
            return COMMAND_FAILED;
        return c.DiagFile(name, buffer, KVAPI_LOG_SIZE);
    });
}

KVAPI_API int16_t ZQ_SetAuthenticationManager(void *handle, const char *user, const char *password) {
    return Status("ZQ_SetAuthenticationManager", handle, [&](tManagerClient &c) -> int16_t {
        int16_t result = c.SetAuthentication(user, password);
        // The password never reaches the trace. The mask is always eight asterisks, so it doesn't
        // show the length either, while a null or empty password prints as nothing, which lets a
        // reader of the trace see whether one was given.
        ApiTrace("[QORAPI] ZQ_SetAuthenticationManager [%s] [%s] RET %i\n", TraceText(user),
                 password != nullptr && *password != '\0' ? "********" : "", result);
        return result;
    });
}

KVAPI_API int16_t ZQ_DiagMiscInfo(void *handle, double *memory, double *processor, int32_t *value) {
    return Status("ZQ_DiagMiscInfo", handle, [&](tManagerClient &c) -> int16_t {
        // All three are tested together before the first is dereferenced, so one null pointer
        // refuses the call and none of the values is written.
        if (memory == nullptr || processor == nullptr || value == nullptr)
            return COMMAND_FAILED;
        return c.DiagMiscInfo(*memory, *processor, *value);
    });
}

} // extern "C"
