// The exports of data connections for tables and views (ZQ_GetCreateStruct ... ZQ_HasView): one tQORClient
// operation each, and the table-creation descriptor.
#include "client/include/kvapi.h"

#include <cstring>

#include "client/apiconventions.h"
#include "client/qorclient.h"
#include "lib_common/statuscodes.h"

using namespace vandrel;

namespace {

using tCreateStruct = tQORClient::tCreateStruct;

// A status export: -2 for a null handle, -19 when the body fails inside.
template <class F> int16_t Status(const char *function, void *handle, F &&body) {
    return OnHandle<tQORClient, int16_t>(function, handle, NO_CONNECTION, COMMAND_FAILED, body);
}

} // namespace

extern "C" {

// Works without a connection: no tQORClient handle is involved, so the call goes through ApiGuard
// directly. The result is an untyped pointer that ZQ_SetCreateField and ZQ_CreateFile cast back to
// tCreateStruct, so nothing else may be passed to them in its place.
KVAPI_API void *ZQ_GetCreateStruct(int16_t count, uint8_t option1, uint8_t option2) {
    // A failure inside NewCreateStruct comes back as null, which the two other descriptor
    // functions answer with -19.
    return ApiGuard<void *>("ZQ_GetCreateStruct", nullptr,
                            [&]() -> void * { return tQORClient::NewCreateStruct(count, option1, option2); });
}

KVAPI_API int16_t ZQ_SetCreateField(void *descriptor, int16_t index, const char *name, uint8_t type,
                                    int16_t length, int16_t decimals, int16_t flags) {
    // Fills memory on the client side; nothing is sent until ZQ_CreateFile, so the entries can be
    // set in any order and set again.
    return ApiGuard<int16_t>("ZQ_SetCreateField", COMMAND_FAILED, [&]() -> int16_t {
        auto *d = static_cast<tCreateStruct *>(descriptor);
        // The range check has to come before the reference to Fields[index] is formed. With a
        // Count of 3, indexes 0, 1 and 2 pass; -1 and 3 give -19 and leave the descriptor as it
        // was.
        if (d == nullptr || d->Fields == nullptr || index < 0 || index >= d->Count)
            return COMMAND_FAILED;
        tQORClient::tCreateField &field = d->Fields[index];
        // strncpy writes at most sizeof - 1 bytes and adds no NUL when the name fills them, so the
        // zeroed last byte is what ends a cut name. Clearing also leaves an empty name when name
        // is null, even if the entry was filled before.
        std::memset(field.Name, 0, sizeof field.Name);
        if (name != nullptr)
            std::strncpy(field.Name, name, sizeof field.Name - 1);
        field.Type = static_cast<char>(type);
        field.Length = length;
        field.Decimals = decimals;
        field.Flags = flags;
        // Success echoes flags instead of giving a fixed 0, so a caller compares the result with
        // the value it passed in.
        return flags;
    });
}

KVAPI_API int16_t ZQ_CreateFile(void *handle, const char *table, void *descriptor) {
    return Status("ZQ_CreateFile", handle, [&](tQORClient &c) -> int16_t {
        // Tested inside the body, after the handle: a null handle gives -2 even when the
        // descriptor is null as well.
        if (descriptor == nullptr)
            return COMMAND_FAILED;
        // The descriptor may already be freed when this returns, so no later line may touch it;
        // the trace below uses just the table name and the result.
        int16_t result = c.CreateFile(table, static_cast<tCreateStruct *>(descriptor));
        ApiTrace("[QORAPI] ZQ_CreateFile  File %s RET %i\n", TraceText(table), result);
        return result;
    });
}

KVAPI_API int16_t ZQ_DeleteFile(void *handle, const char *table) {
    return Status("ZQ_DeleteFile", handle, [&](tQORClient &c) -> int16_t {
        int16_t result = c.DeleteFile(table);
        ApiTrace("[QORAPI] ZQ_DeleteFile  File %s RET %i\n", TraceText(table), result);
        return result;
    });
}

KVAPI_API int16_t ZQ_DeleteIndex(void *handle, const char *table, const char *index) {
    return Status("ZQ_DeleteIndex", handle, [&](tQORClient &c) -> int16_t {
        // Both names go on unchanged, and an empty index name widens the request to all indexes of
        // the table. The trace shows which name was received.
        int16_t result = c.DeleteIndex(table, index);
        ApiTrace("[QORAPI] ZQ_DeleteIndex  File %s Index %s RET %i\n", TraceText(table), TraceText(index),
                 result);
        return result;
    });
}

KVAPI_API int16_t ZQ_Refresh(void *handle, const char *table) {
    return Status("ZQ_Refresh", handle, [&](tQORClient &c) -> int16_t {
        int16_t result = c.Refresh(table);
        ApiTrace("[QORAPI] ZQ_Refresh File %s RET %i\n", TraceText(table), result);
        return result;
    });
}

KVAPI_API int16_t ZQ_CanOpen(void *handle, const char *table, const char *index) {
    return Status("ZQ_CanOpen", handle, [&](tQORClient &c) -> int16_t {
        // The index is passed on as it came, null included, because null has its own meaning here:
        // the table alone is asked about.
        int16_t result = c.CanOpen(table, index);
        ApiTrace("[QORAPI] ZQ_CanOpen  File %s Index %s RET %i\n", TraceText(table), TraceText(index),
                 result);
        return result;
    });
}

KVAPI_API int16_t ZQ_SPExist(void *handle, const char *procedure) {
    return Status("ZQ_SPExist", handle, [&](tQORClient &c) -> int16_t {
        int16_t result = c.SPExist(procedure);
        ApiTrace("[QORAPI] ZQ_SPExist Proc [%s] RET %i\n", TraceText(procedure), result);
        return result;
    });
}

KVAPI_API int16_t ZQ_IsView(void *handle, const char *name) {
    return Status("ZQ_IsView", handle, [&](tQORClient &c) -> int16_t { return c.IsView(name); });
}

KVAPI_API int16_t ZQ_ViewOne(void *handle, const char *view, const char *table) {
    return Status("ZQ_ViewOne", handle, [&](tQORClient &c) -> int16_t { return c.ViewOne(view, table); });
}

KVAPI_API int16_t ZQ_ViewMulti(void *handle, const char *view, const char *tables, const char *fields) {
    return Status("ZQ_ViewMulti", handle,
                  [&](tQORClient &c) -> int16_t { return c.ViewMulti(view, tables, fields); });
}

KVAPI_API int16_t ZQ_ViewStruct(void *handle, const char *view, char *master, char *fields) {
    // The view's texts are collected in local strings first and then copied into the caller's two
    // buffers, each with the same fixed capacity.
    return Status("ZQ_ViewStruct", handle, [&](tQORClient &c) -> int16_t {
        tString masterText, fieldText;
        int16_t result = c.ViewStruct(view, masterText, fieldText);
        // Both copies run whatever the result is, so a refused request also replaces what the
        // buffers held. With a null handle the body does not run and the buffers keep their
        // content.
        CopyOut(masterText, master, KVAPI_VIEWTEXT_SIZE);
        CopyOut(fieldText, fields, KVAPI_VIEWTEXT_SIZE);
        // Traces the local strings, not the buffers, so the log shows the texts before any cut to
        // KVAPI_VIEWTEXT_SIZE.
        ApiTrace("[QORAPI] ZQ_ViewStruct View %s MFile %s Flds %s RET %i\n", TraceText(view),
                 masterText.c_str(), fieldText.c_str(), result);
        return result;
    });
}

KVAPI_API int16_t ZQ_View2DB(void *handle, const char *view, const char *table) {
    return Status("ZQ_View2DB", handle, [&](tQORClient &c) -> int16_t { return c.View2DB(view, table); });
}

KVAPI_API int16_t ZQ_ViewRename(void *handle, const char *view, const char *newName) {
    return Status("ZQ_ViewRename", handle,
                  [&](tQORClient &c) -> int16_t { return c.ViewRename(view, newName); });
}

KVAPI_API int16_t ZQ_HasView(void *handle, const char *table, char *buffer) {
    return Status("ZQ_HasView", handle, [&](tQORClient &c) -> int16_t {
        tString views;
        int16_t result = c.HasView(table, views);
        // Copied for every result, so after a "no" the buffer holds whatever HasView left in views
        // instead of an earlier call's text.
        CopyOut(views, buffer, KVAPI_VIEWTEXT_SIZE);
        return result;
    });
}

} // extern "C"
