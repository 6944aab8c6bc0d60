// The exports of audit and audit-monitor connections (ZQ_GetAudit ... ZQ_AuditMonitorClearLog).
#include "client/include/kvapi.h"

#include "client/apiconventions.h"
#include "client/auditclient.h"
#include "lib_common/statuscodes.h"

using namespace vandrel;

namespace {

// A status export: -2 for a null handle, -19 when the body fails inside.
template <class T, class F> int16_t Status(const char *function, void *handle, F &&body) {
    // T has to be named by each caller, since a void pointer carries no type that could be
    // checked: a handle must go only to exports that use the type it was created with.
    return OnHandle<T, int16_t>(function, handle, NO_CONNECTION, COMMAND_FAILED, body);
}

// The port comes in signed, and the cast gives ports above 32767 back their value: -25536 becomes
// 40000. A creation that fails inside ApiGuard yields the fallback null instead of a handle.
template <class T> void *Create(const char *function, int16_t port) {
    return ApiGuard<void *>(function, nullptr,
                            [&]() -> void * { return new T(static_cast<uint16_t>(port)); });
}

// Disconnects when connected, then deletes; refused while another thread is inside an exchange.
template <class T> int16_t Release(const char *function, void *handle) {
    return Status<T>(function, handle, [](T &c) -> int16_t {
        // Tested before anything is touched, because the other thread still uses the object and
        // its connection. After this refusal the handle is still valid, so the caller can release
        // it again later.
        if (c.GetRunning() > 0)
            return COMMAND_FAILED;
        if (c.IsConnected())
            c.Disconnect();
        // c is the object behind the handle, so this frees what Create allocated. From here on
        // neither c nor the handle may be used, which is why the result is a constant.
        delete &c;
        return 0;
    });
}

// Answers 0 whether or not there was a connection to close, and leaves the object alive, so the
// handle still has to be released afterwards.
template <class T> int16_t Disconnect(const char *function, void *handle) {
    return Status<T>(function, handle, [](T &c) -> int16_t {
        c.Disconnect();
        return 0;
    });
}

} // namespace

extern "C" {

KVAPI_API void *ZQ_GetAudit(int16_t port) {
    return Create<tAuditClient>("ZQ_GetAudit", port);
}

KVAPI_API int16_t ZQ_ReleaseAudit(void *handle) {
    return Release<tAuditClient>("ZQ_ReleaseAudit", handle);
}

KVAPI_API int16_t ZQ_ConnectAudit(void *handle, const char *server, const char *helloText) {
    return Status<tAuditClient>("ZQ_ConnectAudit", handle,
                                [&](tAuditClient &c) { return c.RealConnect(server, helloText); });
}

KVAPI_API int16_t ZQ_DisconnectAudit(void *handle) {
    return Disconnect<tAuditClient>("ZQ_DisconnectAudit", handle);
}

KVAPI_API int16_t ZQ_AuditIsConnected(void *handle) {
    // Calls OnHandle directly with 0 for both special cases: the codes -2 and -19 of Status are
    // nonzero, and a C caller testing the result as a truth value would read them as connected.
    return OnHandle<tAuditClient, int16_t>("ZQ_AuditIsConnected", handle, 0, 0,
                                           [](tAuditClient &c) -> int16_t { return c.IsConnected(); });
}

KVAPI_API int16_t ZQ_WriteAudit(void *handle, const char *operation, const char *table, double recno,
                                const char *text1, const char *text2, const char *text3) {
    return Status<tAuditClient>("ZQ_WriteAudit", handle, [&](tAuditClient &c) {
        // The null stands for the extra text that only ZQ_WriteAudit2 takes; otherwise both
        // exports run the same operation.
        return c.WriteAudit(operation, table, recno, text1, text2, text3, nullptr);
    });
}

KVAPI_API int16_t ZQ_WriteAudit2(void *handle, const char *operation, const char *table, double recno,
                                 const char *text1, const char *text2, const char *text3, const char *extra) {
    return Status<tAuditClient>("ZQ_WriteAudit2", handle, [&](tAuditClient &c) {
        return c.WriteAudit(operation, table, recno, text1, text2, text3, extra);
    });
}

KVAPI_API int16_t ZQ_WriteAppLog(void *handle, const char *text1, const char *text2, int32_t number,
                                 const char *text3, const char *text4) {
    return Status<tAuditClient>("ZQ_WriteAppLog", handle, [&](tAuditClient &c) {
        return c.WriteAppLog(text1, text2, number, text3, text4);
    });
}

KVAPI_API int16_t ZQ_WriteAuditCustom(void *handle, const char *name, const char *value) {
    return Status<tAuditClient>("ZQ_WriteAuditCustom", handle,
                                [&](tAuditClient &c) { return c.WriteAuditCustom(name, value); });
}

KVAPI_API int16_t ZQ_AuditUser(void *handle, const char *user) {
    return Status<tAuditClient>("ZQ_AuditUser", handle, [&](tAuditClient &c) { return c.AuditUser(user); });
}

// Monitor handles and audit handles are different types behind the same void pointer. Passing one
// to the other's exports, release included, would run methods on the wrong class.
KVAPI_API void *ZQ_GetAuditMonitor(int16_t port) {
    return Create<tAuditMonitorClient>("ZQ_GetAuditMonitor", port);
}

KVAPI_API int16_t ZQ_ReleaseAuditMonitor(void *handle) {
    return Release<tAuditMonitorClient>("ZQ_ReleaseAuditMonitor", handle);
}

KVAPI_API int16_t ZQ_ConnectAuditMonitor(void *handle, const char *server, const char *helloText) {
    return Status<tAuditMonitorClient>("ZQ_ConnectAuditMonitor", handle, [&](tAuditMonitorClient &c) {
        return c.RealConnect(server, helloText);
    });
}

KVAPI_API int16_t ZQ_DisconnectAuditMonitor(void *handle) {
    return Disconnect<tAuditMonitorClient>("ZQ_DisconnectAuditMonitor", handle);
}

KVAPI_API int16_t ZQ_AuditMonitorStats(void *handle, int32_t *counter1, int32_t *counter2,
                                       int32_t *counter3) {
    return Status<tAuditMonitorClient>(
        "ZQ_AuditMonitorStats", handle, [&](tAuditMonitorClient &c) -> int16_t {
            // All three counters are turned into references below, so each pointer must be valid
            // even if the caller wants just one value. The refusal comes before any command is run
            // and looks like a failed command (-19).
            if (counter1 == nullptr || counter2 == nullptr || counter3 == nullptr)
                return COMMAND_FAILED;
            return c.Stats(*counter1, *counter2, *counter3);
        });
}

KVAPI_API int16_t ZQ_AuditMonitorGetConfig(void *handle, char *text1, int32_t *number, char *text2,
                                           char *text3) {
    return Status<tAuditMonitorClient>(
        "ZQ_AuditMonitorGetConfig", handle, [&](tAuditMonitorClient &c) -> int16_t {
            if (text1 == nullptr || number == nullptr || text2 == nullptr || text3 == nullptr)
                return COMMAND_FAILED;
            // The export has no size parameters, so the caller must provide KVAPI_TEXT_SIZE bytes
            // for each of the three texts. A smaller buffer could be overrun without the library
            // being able to notice.
            return c.GetConfig(text1, KVAPI_TEXT_SIZE, *number, text2, KVAPI_TEXT_SIZE, text3,
                               KVAPI_TEXT_SIZE);
        });
}

KVAPI_API int16_t ZQ_AuditMonitorSetConfig(void *handle, const char *text1, int32_t number, const char *text2,
                                           const char *text3) {
    return Status<tAuditMonitorClient>("ZQ_AuditMonitorSetConfig", handle, [&](tAuditMonitorClient &c) {
        // Nothing is written back to the caller here, so number goes by value, and the texts are
        // passed on without the null test that ZQ_AuditMonitorGetConfig makes for its output
        // buffers.
        return c.SetConfig(text1, number, text2, text3);
    });
}

KVAPI_API int16_t ZQ_AuditMonitorErrorLog(void *handle, char *buffer) {
    return Status<tAuditMonitorClient>("ZQ_AuditMonitorErrorLog", handle,
                                       [&](tAuditMonitorClient &c) -> int16_t {
                                           if (buffer == nullptr)
                                               return COMMAND_FAILED;
                                           // This buffer is sized by KVAPI_LOG_SIZE, not by the
                                           // KVAPI_TEXT_SIZE of the configuration texts; the
                                           // caller must allocate accordingly.
                                           return c.ErrorLog(buffer, KVAPI_LOG_SIZE);
                                       });
}

KVAPI_API int16_t ZQ_AuditMonitorClearLog(void *handle) {
    return Status<tAuditMonitorClient>("ZQ_AuditMonitorClearLog", handle,
                                       [](tAuditMonitorClient &c) { return c.ClearLog(); });
}

} // extern "C"
