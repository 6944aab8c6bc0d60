// The exports of lock-client connections (ZQ_GetLockClient ... ZQ_LockCommand): one tLockClient operation
// each.
#include "client/include/kvapi.h"

#include "client/apiconventions.h"
#include "client/lockclient.h"
#include "lib_common/statuscodes.h"

using namespace vandrel;

namespace {

// A status export: -2 for a null handle, -19 when the body fails inside.
template <class F> int16_t Status(const char *function, void *handle, F &&body) {
    // The type is fixed to tLockClient, so every handle given to these exports must come from
    // ZQ_GetLockClient; nothing can check this at run time.
    return OnHandle<tLockClient, int16_t>(function, handle, NO_CONNECTION, COMMAND_FAILED, body);
}

// The same for the two exports with a double result.
template <class F> double Number(const char *function, void *handle, F &&body) {
    // The two codes become the doubles -2.0 and -19.0 in the same result that otherwise carries a
    // record number or count, so callers have to test for a negative value before using it.
    return OnHandle<tLockClient, double>(function, handle, NO_CONNECTION, COMMAND_FAILED, body);
}

// The is-connected export: false for a null handle and on any failure inside.
int16_t Connected(const char *function, void *handle) {
    // Unlike the codes of Status, both special results are 0, so a caller testing for nonzero does
    // not take a failure for a live connection. This function answers the question; it does not
    // guard other calls.
    return OnHandle<tLockClient, int16_t>(function, handle, 0, 0,
                                          [](tLockClient &c) -> int16_t { return c.IsConnected(); });
}

} // namespace

extern "C" {

KVAPI_API void *ZQ_GetLockClient(int16_t port) {
    return ApiGuard<void *>("ZQ_GetLockClient", nullptr, [&]() -> void * {
        // The port is signed in the C interface and regains its range through the cast: -1 stands
        // for 65535.
        auto *client = new tLockClient(static_cast<uint16_t>(port));
        ApiTrace("[LOCKAPI] ZQ_GetLockClient %p\n", static_cast<void *>(client));
        return client;
    });
}

KVAPI_API int16_t ZQ_ReleaseLockClient(void *handle) {
    return Status("ZQ_ReleaseLockClient", handle, [&](tLockClient &c) -> int16_t {
        // Another thread is inside an exchange: the object must outlive it.
        if (c.GetRunning() > 0)
            return COMMAND_FAILED;
        // Closed only when connected, and before the delete, while the object is still whole.
        if (c.IsConnected())
            c.Disconnect();
        // Traced before the delete, while the handle still names a live object. c and handle refer
        // to the same object, so after the next statement both are dead and only a constant may be
        // returned.
        ApiTrace("[LOCKAPI] ZQ_ReleaseLockClient %p\n", handle);
        delete &c;
        return 0;
    });
}

KVAPI_API int16_t ZQ_ConnectLockClient(void *handle, const char *server, int16_t announcedPort,
                                       int32_t peerKind) {
    // The announced port stays signed here, without the cast that ZQ_GetLockClient applies to its
    // own port.
    return Status("ZQ_ConnectLockClient", handle,
                  [&](tLockClient &c) { return c.RealConnect(server, announcedPort, peerKind); });
}

KVAPI_API int16_t ZQ_DisconnectLockClient(void *handle) {
    return Status("ZQ_DisconnectLockClient", handle, [&](tLockClient &c) -> int16_t {
        // Disconnect is called without asking IsConnected first, and the result is 0 in both
        // cases. The object stays alive for a later release.
        c.Disconnect();
        return 0;
    });
}

KVAPI_API int16_t ZQ_LockClientIsConnected(void *handle) {
    return Connected("ZQ_LockClientIsConnected", handle);
}

KVAPI_API int16_t ZQ_LockClientRLock(void *handle, int32_t owner, int32_t bucket, const char *table,
                                     int64_t recno, int32_t location) {
    // Owner, bucket and location are neighbouring integers of the same type in many of these
    // calls, so the compiler does not notice when two are swapped; keep the order of the export
    // and the method alike.
    return Status("ZQ_LockClientRLock", handle,
                  [&](tLockClient &c) { return c.RLock(owner, bucket, table, recno, location); });
}

KVAPI_API int16_t ZQ_LockClientRMultLock(void *handle, int32_t owner, int32_t bucket, const char *table,
                                         const char *recnos, char *ownerText, int32_t location) {
    return Status("ZQ_LockClientRMultLock", handle, [&](tLockClient &c) -> int16_t {
        // Only the output buffer is tested here, because RMultLock gets its size as a fixed
        // KVAPI_TEXT_SIZE and has to be able to write to it. The list of record numbers is passed
        // on as the text it came as.
        if (ownerText == nullptr)
            return COMMAND_FAILED;
        return c.RMultLock(owner, bucket, table, recnos, ownerText, KVAPI_TEXT_SIZE, location);
    });
}

KVAPI_API int16_t ZQ_LockClientRUnLock(void *handle, int32_t owner, int32_t bucket, const char *table,
                                       int64_t recno, int32_t location) {
    // Takes the same five values in the same order as ZQ_LockClientRLock, so a caller can repeat
    // the arguments of the lock it wants to give up.
    return Status("ZQ_LockClientRUnLock", handle,
                  [&](tLockClient &c) { return c.RUnLock(owner, bucket, table, recno, location); });
}

KVAPI_API int16_t ZQ_LockClientFLock(void *handle, int32_t owner, int32_t bucket, const char *table,
                                     int32_t location) {
    // There is no record number: this lock is named by bucket and table alone.
    return Status("ZQ_LockClientFLock", handle,
                  [&](tLockClient &c) { return c.FLock(owner, bucket, table, location); });
}

KVAPI_API int16_t ZQ_LockClientFUnLock(void *handle, int32_t owner, int32_t bucket, const char *table,
                                       int32_t location) {
    return Status("ZQ_LockClientFUnLock", handle,
                  [&](tLockClient &c) { return c.FUnLock(owner, bucket, table, location); });
}

KVAPI_API int16_t ZQ_LockClientVLock(void *handle, int32_t owner, const char *environment, const char *name,
                                     int32_t location) {
    // These locks are named by an environment and a free name in place of bucket, table and record
    // number.
    return Status("ZQ_LockClientVLock", handle,
                  [&](tLockClient &c) { return c.VLock(owner, environment, name, location); });
}

KVAPI_API int16_t ZQ_LockClientISVLock(void *handle, const char *environment, const char *name,
                                       int32_t location) {
    // No owner is passed, so the question is about the name as such and not about one owner's
    // lock. The answer shares its result with the codes -2 and -19, so nonzero alone does not
    // prove that the lock exists.
    return Status("ZQ_LockClientISVLock", handle,
                  [&](tLockClient &c) { return c.ISVLock(environment, name, location); });
}

KVAPI_API int16_t ZQ_LockClientVUnLock(void *handle, int32_t owner, const char *environment, const char *name,
                                       int32_t location) {
    return Status("ZQ_LockClientVUnLock", handle,
                  [&](tLockClient &c) { return c.VUnLock(owner, environment, name, location); });
}

KVAPI_API int16_t ZQ_LockClientSetStruct(void *handle, int32_t bucket, const char *key, const char *value) {
    return Status("ZQ_LockClientSetStruct", handle,
                  [&](tLockClient &c) { return c.SetStruct(bucket, key, value); });
}

KVAPI_API int16_t ZQ_LockClientGetStruct(void *handle, int32_t bucket, const char *key, char *buffer) {
    return Status("ZQ_LockClientGetStruct", handle, [&](tLockClient &c) -> int16_t {
        // Refused before any request is made. The definition needs a buffer of
        // KVAPI_DEFINITION_SIZE bytes, a different bound from the KVAPI_TEXT_SIZE used by the
        // other text replies here.
        if (buffer == nullptr)
            return COMMAND_FAILED;
        return c.GetStruct(bucket, key, buffer, KVAPI_DEFINITION_SIZE);
    });
}

KVAPI_API int16_t ZQ_LockClientFreeCacheStruct(void *handle) {
    return Status("ZQ_LockClientFreeCacheStruct", handle,
                  [&](tLockClient &c) { return c.FreeCacheStruct(); });
}

KVAPI_API double ZQ_LockClientNextRecno(void *handle, int32_t owner, int32_t bucket, const char *table,
                                        int32_t count, int32_t location) {
    // The number comes back as a double, which holds whole numbers exactly up to 9007199254740992
    // (2 to the power 53); the lock calls take the record number as a 64-bit integer, so the
    // caller converts between the two.
    return Number("ZQ_LockClientNextRecno", handle,
                  [&](tLockClient &c) { return c.NextRecno(owner, bucket, table, count, location); });
}

KVAPI_API int16_t ZQ_LockClientSetRecCount(void *handle, int32_t bucket, const char *table, int64_t count) {
    // The count is set as a 64-bit integer, while ZQ_LockClientRecCount returns it as a double.
    return Status("ZQ_LockClientSetRecCount", handle,
                  [&](tLockClient &c) { return c.SetRecCount(bucket, table, count); });
}

KVAPI_API int16_t ZQ_LockClientLockOwnerInfo(void *handle, int32_t bucket, const char *table, int64_t recno,
                                             char *buffer) {
    return Status("ZQ_LockClientLockOwnerInfo", handle, [&](tLockClient &c) -> int16_t {
        if (buffer == nullptr)
            return COMMAND_FAILED;
        // The owner text is bounded by KVAPI_TEXT_SIZE, which the caller's buffer must provide
        // since the export takes no size.
        return c.LockOwnerInfo(bucket, table, recno, buffer, KVAPI_TEXT_SIZE);
    });
}

KVAPI_API double ZQ_LockClientRecCount(void *handle, int32_t bucket, const char *table) {
    // An empty table and a failure can be told apart by the sign: errors are -2 or -19, so a plain
    // test against 0 is not enough.
    return Number("ZQ_LockClientRecCount", handle, [&](tLockClient &c) { return c.RecCount(bucket, table); });
}

KVAPI_API int16_t ZQ_LockClientSetOpen(void *handle, int32_t owner, int32_t bucket, const char *table,
                                       uint8_t exclusive, int32_t location) {
    // The exclusive flag is passed on as it came, without being reduced to 0 or 1.
    return Status("ZQ_LockClientSetOpen", handle,
                  [&](tLockClient &c) { return c.SetOpen(owner, bucket, table, exclusive, location); });
}

KVAPI_API int16_t ZQ_LockClientGetOpen(void *handle, int32_t bucket, const char *table, char **text) {
    return Status("ZQ_LockClientGetOpen", handle, [&](tLockClient &c) -> int16_t {
        if (text == nullptr)
            return COMMAND_FAILED;
        tString list;
        int16_t status = c.GetOpen(bucket, table, list);
        // Runs before the status is returned and whatever it is, so the caller's pointer is dealt
        // with after a failed GetOpen too. The local list ends with this call, so what goes out
        // must not point into it.
        HandOut(list, text);
        return status;
    });
}

KVAPI_API int16_t ZQ_LockClientSetCache(void *handle, int32_t owner, int32_t bucket, const char *table,
                                        int32_t cacheLocation, int32_t location) {
    // Two locations follow each other here, the one of the cache first and then the general one;
    // both are int32_t, so an exchange would compile without a warning.
    return Status("ZQ_LockClientSetCache", handle,
                  [&](tLockClient &c) { return c.SetCache(owner, bucket, table, cacheLocation, location); });
}

KVAPI_API int16_t ZQ_LockClientGetCache(void *handle, char *buffer, int32_t length) {
    return Status("ZQ_LockClientGetCache", handle, [&](tLockClient &c) -> int16_t {
        // Unlike the fixed-size replies, this one is bounded by the caller's own length. A
        // negative length is refused; 0 is let through to GetCache.
        if (buffer == nullptr || length < 0)
            return COMMAND_FAILED;
        return c.GetCache(buffer, length);
    });
}

KVAPI_API int16_t ZQ_LockClientSetClose(void *handle, int32_t owner, int32_t bucket, const char *table,
                                        int32_t location) {
    return Status("ZQ_LockClientSetClose", handle,
                  [&](tLockClient &c) { return c.SetClose(owner, bucket, table, location); });
}

KVAPI_API int16_t ZQ_LockClientSetOwnerInfo(void *handle, int32_t owner, const char *information,
                                            int32_t location) {
    return Status("ZQ_LockClientSetOwnerInfo", handle,
                  [&](tLockClient &c) { return c.SetOwnerInfo(owner, information, location); });
}

KVAPI_API int16_t ZQ_LockClientSetUsersCnt(void *handle, int32_t count) {
    return Status("ZQ_LockClientSetUsersCnt", handle, [&](tLockClient &c) { return c.SetUsersCnt(count); });
}

KVAPI_API int16_t ZQ_LockClientGetLocation(void *handle, int32_t *location) {
    return Status("ZQ_LockClientGetLocation", handle, [&](tLockClient &c) -> int16_t {
        // The pointer is dereferenced for the call below, so null must be turned away first; it is
        // reported as a failed command.
        if (location == nullptr)
            return COMMAND_FAILED;
        return c.GetLocation(*location);
    });
}

KVAPI_API int16_t ZQ_LockClientSetLocation(void *handle, int32_t *location) {
    return Status("ZQ_LockClientSetLocation", handle, [&](tLockClient &c) -> int16_t {
        // The location is given by pointer here too, whereas ZQ_LockClientClearLocation takes it
        // by value; hence the null test.
        if (location == nullptr)
            return COMMAND_FAILED;
        return c.SetLocation(*location);
    });
}

KVAPI_API int16_t ZQ_LockClientClearLocation(void *handle, int32_t location) {
    return Status("ZQ_LockClientClearLocation", handle,
                  [&](tLockClient &c) { return c.ClearLocation(location); });
}

KVAPI_API int16_t ZQ_LockClientLockStats(void *handle, char *buffer, uint8_t reset) {
    return Status("ZQ_LockClientLockStats", handle, [&](tLockClient &c) -> int16_t {
        if (buffer == nullptr)
            return COMMAND_FAILED;
        // The statistics need KVAPI_TEXT_SIZE bytes. The reset flag goes along in the same call,
        // so reading and resetting are one operation for the caller.
        return c.LockStats(buffer, KVAPI_TEXT_SIZE, reset);
    });
}

KVAPI_API int16_t ZQ_LockClientLoadLocks(void *handle, int32_t length, const void *data) {
    return Status("ZQ_LockClientLoadLocks", handle, [&](tLockClient &c) -> int16_t {
        // Null data is allowed only for an empty block: length 0 with null passes, length 16 with
        // null and any negative length are refused, so LoadLocks never gets a positive length
        // without data.
        if (length < 0 || (data == nullptr && length > 0))
            return COMMAND_FAILED;
        return c.LoadLocks(length, data);
    });
}

KVAPI_API int16_t ZQ_LockClientSaveLocks(void *handle, int32_t *size, char *buffer) {
    return Status("ZQ_LockClientSaveLocks", handle, [&](tLockClient &c) -> int16_t {
        // The pointer is tested first because the next two conditions read *size, which must hold
        // the room in the buffer on entry. A null buffer passes only with a size of 0.
        if (size == nullptr || *size < 0 || (buffer == nullptr && *size > 0))
            return COMMAND_FAILED;
        return c.SaveLocks(*size, buffer);
    });
}

KVAPI_API int16_t ZQ_LockCommand(void *handle, int16_t command, const char *argument, char *result) {
    return Status("ZQ_LockCommand", handle, [&](tLockClient &c) -> int16_t {
        if (result == nullptr)
            return COMMAND_FAILED;
        // The command number is not checked here, and the argument may be null as far as this
        // export is concerned; both are judged by tLockClient. The reply is bounded by
        // KVAPI_TEXT_SIZE.
        return c.LockCommand(command, argument, result, KVAPI_TEXT_SIZE);
    });
}

} // extern "C"
