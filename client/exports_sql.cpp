// The exports of data connections that run SQL: statements, bulk inserts, queries, queries into text
// arrays, prepared statements, stored procedures and the session ids. One tQORClient operation each.
#include "client/include/kvapi.h"

#include "client/apiconventions.h"
#include "client/qorclient.h"
#include "lib_base/consolelog.h"
#include "lib_base/stringz.h"
#include "lib_base/translate.h"
#include "lib_common/statuscodes.h"

using namespace vandrel;

namespace {

// Common path of the SQL exports with a 16-bit status. The body holds references to the export's
// parameters, so it must be run before the return.
template <class F> int16_t Status(const char *function, void *handle, F &&body) {
    return OnHandle<tQORClient, int16_t>(function, handle, NO_CONNECTION, COMMAND_FAILED, body);
}

// The 32-bit twin of Status, for the session ids, which need not fit into 16 bits. The error codes
// are the same, so they share the range of the return value with the ids.
template <class F> int32_t Status32(const char *function, void *handle, F &&body) {
    return OnHandle<tQORClient, int32_t>(function, handle, NO_CONNECTION, COMMAND_FAILED, body);
}

} // namespace

extern "C" {

KVAPI_API int16_t ZQ_Execute(void *handle, const char *sql, int32_t length) {
    return Status("ZQ_Execute", handle, [&](tQORClient &c) -> int16_t {
        int16_t result = c.Execute(sql, length);
        ApiTrace("[QORAPI] ZQ_Execute [%s] RET %i\n", TraceText(sql), result);
        return result;
    });
}

KVAPI_API int16_t ZQ_Execute2(void *handle, const char *sql, int32_t option, const char *optionText) {
    return Status("ZQ_Execute2", handle, [&](tQORClient &c) -> int16_t {
        int16_t result = c.Execute2(sql, option, optionText);
        ApiTrace("[QORAPI] ZQ_Execute2 [%s] RET %i\n", TraceText(sql), result);
        return result;
    });
}

KVAPI_API int16_t ZQ_DBInsert(void *handle, const char *table, const char *fields, const char *data,
                              int32_t length) {
    return Status("ZQ_DBInsert", handle, [&](tQORClient &c) -> int16_t {
        // Checked before anything is sent. The limit itself is still accepted: with a limit of
        // 1000, a length of 1000 passes and 1001 is refused, as are 0 and negative lengths.
        if (length < 1 || length > GetStringSizeLimit()) {
            const char *text = Translate(
                "QORAPI",
                "[QORAPI] ZQ_DBInsert - Data length greater than the MaxStringSize configuration.\n");
            // The translated text goes in as an argument to "%s" and not as the format, so a
            // percent sign in a translation is printed and not interpreted.
            if (ApiTraceOn())
                ConsoleLogPrintf("%s", text);
            // Stored in the client so that the refusal leaves a last error behind, although no
            // operation of the client has run.
            c.SetLastError(COMMAND_FAILED, text);
            return COMMAND_FAILED;
        }
        int16_t result = c.DBInsert(table, fields, data, length);
        // Here the translation is itself the format, so every translated version must keep the
        // conversions %s, %s and %i in this order to match the arguments.
        ApiTrace(Translate("QORAPI", "[QORAPI] ZQ_DBInsert Table %s FieldList %s RET %i\n"), TraceText(table),
                 TraceText(fields), result);
        return result;
    });
}

KVAPI_API int16_t ZQ_ProcExec(void *handle, char *descriptor, void *data) {
    return Status("ZQ_ProcExec", handle, [&](tQORClient &c) -> int16_t {
        // Both pointers are writable, unlike those of ZQ_SqlBind, so the call can put values back
        // into the caller's memory, which must stay valid until it returns.
        int16_t result = c.ProcExec(descriptor, data);
        ApiTrace("[QORAPI] ZQ_ProcExec  RET %i\n", result);
        return result;
    });
}

KVAPI_API int16_t ZQ_Query(void *handle, const char *sql) {
    return Status("ZQ_Query", handle, [&](tQORClient &c) -> int16_t {
        // Traced before the call as well as after it, so a query that hangs or fails inside still
        // leaves its text in the trace, with no OUT line after it.
        ApiTrace("[QORAPI][IN] ZQ_Query - %s\n", TraceText(sql));
        // The null option marks the plain form. ZQ_Query2 replaces a null option with an empty
        // string, so QueryEx can tell which of the two exports was called.
        int16_t result = c.QueryEx(sql, nullptr);
        ApiTrace("[QORAPI][OUT] ZQ_Query - RET %i\n", result);
        return result;
    });
}

KVAPI_API int16_t ZQ_Query2(void *handle, const char *sql, const char *option) {
    return Status("ZQ_Query2", handle, [&](tQORClient &c) -> int16_t {
        ApiTrace("[QORAPI][IN] ZQ_Query2 - %s\n", TraceText(sql));
        int16_t result = c.QueryEx(sql, option != nullptr ? option : "");
        ApiTrace("[QORAPI][OUT] ZQ_Query2 - RET %i\n", result);
        return result;
    });
}

KVAPI_API int16_t ZQ_SqlToArr(void *handle, const char *sql, const char *option, char **structure,
                              char **rows, int32_t *rowsLength) {
    return Status("ZQ_SqlToArr", handle, [&](tQORClient &c) -> int16_t {
        tString shape;
        tString text;
        int16_t result = c.SqlToArr(sql, option, shape, text);
        // Both texts are handed out whatever the result, so the caller has to look at the status
        // before relying on them.
        HandOut(shape, structure);
        HandOut(text, rows);
        // Optional: a caller who passes null gets no length. The count leaves out the terminator,
        // as Length() does.
        if (rowsLength != nullptr)
            *rowsLength = text.Length();
        return result;
    });
}

KVAPI_API int16_t ZQ_SqlPrepare(void *handle, const char *sql) {
    return Status("ZQ_SqlPrepare", handle, [&](tQORClient &c) -> int16_t {
        int16_t result = c.SqlPrepare(sql);
        ApiTrace("[QORAPI] ZQ_SqlPrepare %s RET %i\n", TraceText(sql), result);
        return result;
    });
}

KVAPI_API int16_t ZQ_SqlBind(void *handle, int16_t wa, const char *descriptor, const void *data) {
    return Status("ZQ_SqlBind", handle, [&](tQORClient &c) -> int16_t {
        int16_t result = c.SqlBind(wa, descriptor, data);
        ApiTrace("[QORAPI] ZQ_SqlBind RET %i\n", result);
        return result;
    });
}

KVAPI_API int16_t ZQ_SqlFree(void *handle, int16_t wa) {
    return Status("ZQ_SqlFree", handle, [&](tQORClient &c) -> int16_t {
        int16_t result = c.SqlFree(wa);
        ApiTrace("[QORAPI] ZQ_SqlFree File %i RET %i\n", wa, result);
        return result;
    });
}

KVAPI_API int32_t ZQ_GetSID(void *handle) {
    return Status32("ZQ_GetSID", handle, [&](tQORClient &c) -> int32_t {
        int32_t result = c.GetSID();
        ApiTrace("[QORAPI] ZQ_GetSID  RET %i\n", result);
        return result;
    });
}

KVAPI_API int32_t ZQ_GetDBSID(void *handle, char *buffer, int16_t size) {
    return Status32("ZQ_GetDBSID", handle, [&](tQORClient &c) -> int32_t {
        int32_t result = c.GetDBSID(buffer, size);
        // The buffer is printed only when it exists and has room for at least one byte. With size
        // 0 nothing can have been written to it, and printing it would read whatever was there
        // before.
        ApiTrace("[QORAPI] ZQ_GetDBSID [%s] RET %i\n", buffer != nullptr && size > 0 ? buffer : "", result);
        return result;
    });
}

} // extern "C"
