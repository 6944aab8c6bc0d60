// The exports of data connections for memos and table maintenance: memo transfer, field map, pack, clear,
// indexes, restructuring, server parameters, the unique index and the column, object and driver lists. One
// tQORClient operation each.
#include "client/include/kvapi.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/apiconventions.h"
#include "client/qorclient.h"
#include "lib_base/sockets.h"
#include "lib_common/statuscodes.h"

using namespace vandrel;

namespace {

// Every int16_t export of data connections here runs through this wrapper: OnHandle gets the
// handle, the function name for messages, the code for a handle it can't use, the code for a
// failure inside, and the body. The lambdas capture the export's parameters by reference, so the
// body has to run before the wrapper returns and must not be stored for later.
template <class F> int16_t Status(const char *function, void *handle, F &&body) {
    return OnHandle<tQORClient, int16_t>(function, handle, NO_CONNECTION, COMMAND_FAILED, body);
}

// The exports marked "connected": -2 also when the connection is down.
template <class F> int16_t Connected(const char *function, void *handle, F &&body) {
    // The test sits inside the Status callback because it needs the client object, not the raw
    // handle. When the connection is down the body never runs, so the caller's output buffers and
    // pointers stay as they were. The caller can't tell a null handle from a dropped connection,
    // as both give the same code.
    return Status(function, handle, [&](tQORClient &c) -> int16_t {
        if (!c.IsConnected())
            return NO_CONNECTION;
        return body(c);
    });
}

// A name with the blanks at both ends removed.
tString Trimmed(const char *text) {
    // A null pointer becomes an empty name, so the callers can use c_str() on the result without a
    // test of their own.
    tString name(text != nullptr ? text : "");
    name.Trim();
    return name;
}

// The driver list and its hex dump for the API trace.
void TraceDrivers(const char *function, int16_t result, const tString &text) {
    // Leaves before the hex dump too, so with tracing off neither the line nor the dump is
    // produced.
    if (!ApiTraceOn())
        return;
    ApiTrace("[QORAPI] %s RET %i\n", function, result);
    DumpHex(text.c_str(), text.Length());
}

// Appends the six lines of each column to the text already in buffer, all of it cut to size - 1 bytes.
void AppendColumns(const tAutoArray<DBColumn> &columns, char *buffer, std::size_t size) {
    // The buffer must hold readable text on entry, since new text goes after what is already
    // there: a caller who wants only the columns passes an empty string. The size must be at least
    // 1, or size - 1 would wrap around. If no terminator is found in the first size - 1 bytes, at
    // starts at the limit and nothing is added.
    std::size_t at = strnlen(buffer, size - 1);
    auto append = [&](const char *text) {
        // Keeps at <= size - 1, which leaves the last byte for the terminator. With size 10 and
        // "abc" in the buffer, at is 3 and 6 bytes are free: the name "CODE" takes 4, its newline
        // 1, and of the type "NUMBER" only "N" fits. From then on n is 0 and the remaining calls
        // do nothing.
        const std::size_t n = std::min(std::strlen(text), size - 1 - at);
        std::memcpy(buffer + at, text, n);
        at += n;
    };
    for (int32_t i = 0; i < columns.Count(); ++i) {
        const DBColumn &column = *columns.Get(i);
        // Big enough for the largest 32-bit value: 4294967295 has 10 digits, and with the newline
        // and the terminator that makes 12 bytes.
        char number[16];
        append(column.name.c_str());
        append("\n");
        append(column.type.c_str());
        append("\n");
        // The order of these values is the order of lines the caller parses, after name and type.
        // The letter goes out as its character code, so 'C' gives 67. It passes through uint8_t
        // first, so that a code above 127 in a signed char prints as, say, 200 and not as a huge
        // number from sign extension.
        for (unsigned value : {static_cast<unsigned>(column.attribute), static_cast<unsigned>(column.first),
                               static_cast<unsigned>(column.second),
                               static_cast<unsigned>(static_cast<uint8_t>(column.letter))}) {
            std::snprintf(number, sizeof number, "%u\n", value);
            append(number);
        }
    }
    // Also reached with no columns, where it rewrites the terminator already at that place or, in
    // a full buffer, sets one in the last byte.
    buffer[at] = '\0';
}

} // namespace

extern "C" {

KVAPI_API int32_t ZQ_Blob_Length(void *handle, int16_t wa, int16_t field, int32_t recno) {
    // Calls OnHandle directly because Status returns int16_t, and a memo length can exceed 32767.
    // Lengths and the negative error codes share the return value, so a caller tests for a
    // negative result before using it as a size.
    return OnHandle<tQORClient, int32_t>(
        "ZQ_Blob_Length", handle, NO_CONNECTION, COMMAND_FAILED, [&](tQORClient &c) -> int32_t {
            int32_t result = c.BlobLength(wa, field, recno);
            ApiTrace("[QORAPI] ZQ_Blob_Length File %i BlobId %i Rrn %i RET %i\n", wa, field, recno, result);
            return result;
        });
}

KVAPI_API int16_t ZQ_Blob_Read(void *handle, int16_t wa, int16_t field, int32_t recno, char *buffer,
                               int32_t length) {
    return Status("ZQ_Blob_Read", handle, [&](tQORClient &c) -> int16_t {
        int16_t result = c.BlobRead(wa, field, recno, buffer, length);
        // Logs the buffer's address and not its contents. The cast is there because %p expects a
        // void pointer in a variable argument list.
        ApiTrace("[QORAPI] ZQ_Blob_Read File %i Rrn %i Data %p Len %i RET %i\n", wa, recno,
                 static_cast<void *>(buffer), length, result);
        return result;
    });
}

KVAPI_API int16_t ZQ_Blob_Write(void *handle, int16_t wa, int16_t field, const void *data, int32_t length) {
    return Status("ZQ_Blob_Write", handle, [&](tQORClient &c) -> int16_t {
        int16_t result = c.BlobWrite(wa, field, data, length);
        ApiTrace("[QORAPI] ZQ_Blob_Write File %i BlobId %i Data %p Len %i RET %i\n", wa, field, data, length,
                 result);
        return result;
    });
}

KVAPI_API int16_t ZQ_SrvMap(void *handle, int16_t wa, const char *map) {
    return Status("ZQ_SrvMap", handle, [&](tQORClient &c) -> int16_t {
        int16_t result = c.SrvMap(wa, map);
        ApiTrace("[QORAPI] ZQ_SrvMap File %i MAP %s RET %i\n", wa, TraceText(map), result);
        return result;
    });
}

KVAPI_API int16_t ZQ_Pack(void *handle, int16_t wa) {
    return Status("ZQ_Pack", handle, [&](tQORClient &c) -> int16_t {
        int16_t result = c.Pack(wa);
        ApiTrace("[QORAPI] ZQ_Pack File %i RET %i\n", wa, result);
        return result;
    });
}

KVAPI_API int16_t ZQ_Clear(void *handle, int16_t wa) {
    return Status("ZQ_Clear", handle, [&](tQORClient &c) -> int16_t {
        int16_t result = c.Clear(wa);
        ApiTrace("[QORAPI] ZQ_Clear File %i RET %i\n", wa, result);
        return result;
    });
}

KVAPI_API int16_t ZQ_CreateIndex(void *handle, int16_t wa, const char *index, const char *expression) {
    return Status("ZQ_CreateIndex", handle, [&](tQORClient &c) -> int16_t {
        int16_t result = c.CreateIndex(wa, index, expression);
        ApiTrace("[QORAPI] ZQ_CreateIndex File %i Index %s Expr %s RET %i\n", wa, TraceText(index),
                 TraceText(expression), result);
        return result;
    });
}

KVAPI_API int16_t ZQ_CreateVIndex(void *handle, int16_t wa, const char *index, const char *expression) {
    return Status("ZQ_CreateVIndex", handle, [&](tQORClient &c) -> int16_t {
        // Takes the same arguments as ZQ_CreateIndex; the difference between the two lies wholly
        // in the client operation called.
        int16_t result = c.CreateVIndex(wa, index, expression);
        ApiTrace("[QORAPI] ZQ_CreateVIndex File %i Index %s Expr %s RET %i\n", wa, TraceText(index),
                 TraceText(expression), result);
        return result;
    });
}

KVAPI_API int16_t ZQ_AlterFile(void *handle, const char *table, const char *oldFields,
                               const char *newFields) {
    return Status("ZQ_AlterFile", handle, [&](tQORClient &c) -> int16_t {
        int16_t result = c.AlterFile(table, oldFields, newFields);
        // Logs the result alone, without the table or the two field lists.
        ApiTrace("[QORAPI] ZQ_AlterFile  RET %i\n", result);
        return result;
    });
}

KVAPI_API int16_t ZQ_SetParam(void *handle, const char *name, const char *value) {
    return Status("ZQ_SetParam", handle, [&](tQORClient &c) -> int16_t {
        int16_t result = c.SetParam(name, value);
        ApiTrace("[QORAPI] ZQ_SetParam (%s,%s) RET %i\n", TraceText(name), TraceText(value), result);
        return result;
    });
}

KVAPI_API int16_t ZQ_Unique(void *handle, const char *table, const char *expression) {
    return Status("ZQ_Unique", handle, [&](tQORClient &c) -> int16_t {
        int16_t result = c.Unique(table, expression);
        ApiTrace("[QORAPI] ZQ_Unique File %s Expr %s RET %i\n", TraceText(table), TraceText(expression),
                 result);
        return result;
    });
}

KVAPI_API int16_t ZQ_Struct(void *handle, const char *table, char *buffer) {
    return Connected("ZQ_Struct", handle, [&](tQORClient &c) -> int16_t {
        // Kept in a local because the name is used twice, for the request and for the trace line,
        // and c_str() must stay valid for both.
        const tString name = Trimmed(table);
        tAutoArray<DBColumn> columns;
        int32_t count = 0;
        int16_t result = c.GetStruct(name.c_str(), count, columns);
        // Doesn't depend on result: after a failed call, whatever columns were filled in are still
        // appended. The buffer has no size parameter, so the caller must provide KVAPI_STRUCT_SIZE
        // bytes. A null buffer is allowed and gives only the status.
        if (buffer != nullptr)
            AppendColumns(columns, buffer, KVAPI_STRUCT_SIZE);
        if (ApiTraceOn()) {
            ApiTrace("[QORAPI] ZQ_Struct - Table %s RET %i\n", name.c_str(), result);
            // strlen can be used here because AppendColumns has just terminated the buffer. The
            // dump shows the whole text, including what the caller had in it before the call.
            if (buffer != nullptr)
                DumpHex(buffer, static_cast<int>(std::strlen(buffer)));
        }
        return result;
    });
}

KVAPI_API int16_t ZQ_Object(void *handle, const char *name, char *kind, char *text) {
    return Connected("ZQ_Object", handle, [&](tQORClient &c) -> int16_t {
        tString reply;
        // The temporary from Trimmed lives until the end of this statement, so its c_str() is
        // valid for the whole call but must not be kept after it. kind goes straight to the
        // client, while the text arrives in reply and is copied out below.
        int16_t result = c.GetObject(Trimmed(name).c_str(), kind, reply);
        // On a failure text keeps its old contents, so the caller checks the status before reading
        // it. CopyOut is given KVAPI_TEXT_SIZE as the limit, and the caller's buffer must be that
        // large.
        if (result == 0 && text != nullptr)
            CopyOut(reply, text, KVAPI_TEXT_SIZE);
        return result;
    });
}

KVAPI_API int16_t ZQ_Drivers(void *handle, char **text) {
    return Connected("ZQ_Drivers", handle, [&](tQORClient &c) -> int16_t {
        tString drivers;
        int16_t result = c.GetDrivers(drivers);
        // Also done when GetDrivers reports an error, so a caller who passes text has a block to
        // free whatever that status is. Only a failed allocation, or an early return from
        // Connected, leaves *text unset.
        if (text != nullptr) {
            // From the process heap: the caller releases it with free().
            char *block = static_cast<char *>(std::malloc(static_cast<std::size_t>(drivers.Length()) + 1));
            if (block == nullptr)
                return COMMAND_FAILED;
            // Length() leaves out the terminator, so the extra byte copies it as well: a list of
            // 12 characters takes a block of 13 bytes.
            std::memcpy(block, drivers.c_str(), static_cast<std::size_t>(drivers.Length()) + 1);
            *text = block;
        }
        TraceDrivers("ZQ_Drivers", result, drivers);
        return result;
    });
}

KVAPI_API int16_t ZQ_Drivers2(void *handle, char *buffer) {
    return Connected("ZQ_Drivers2", handle, [&](tQORClient &c) -> int16_t {
        tString drivers;
        int16_t result = c.GetDrivers(drivers);
        // Fills the caller's own buffer in place of an allocated block, so there is nothing to
        // free. The buffer must hold KVAPI_DRIVERS_SIZE bytes, and it is written whatever the
        // result.
        CopyOut(drivers, buffer, KVAPI_DRIVERS_SIZE);
        TraceDrivers("ZQ_Drivers2", result, drivers);
        return result;
    });
}

} // extern "C"
