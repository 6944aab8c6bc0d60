// The exports that belong to the library as a whole: memory, versions, and the obsolete calls.
#include "client/include/kvapi.h"

#include <cstring>

#include "client/apiconventions.h"
#include "lib_base/consolelog.h"
#include "lib_base/memalloc.h"
#include "lib_base/translate.h"
#include "lib_common/format.h"

using namespace vandrel;

namespace {

void *gExitFlag = nullptr;

int16_t Obsolete(const char *text) {
    // The message is first looked up by Translate and then printed through "%s", so a percent sign
    // in a translation is not taken for a format. The guard keeps a logging failure away from the
    // caller, who gets 0 in any case.
    ApiGuardVoid("ZQ_Obsolete", [&] { ConsoleLogPrintf("%s", Translate("tQORClient", text)); });
    return 0;
}

} // namespace

extern "C" {

KVAPI_API void ZQ_SetMemoryMgmtFn2(ZQ_ALLOCFN allocFn, ZQ_REALLOCFN reallocFn, ZQ_FREEFN freeFn,
                                   ZQ_SIZEFN sizeFn) {
    // Has to come before the library's first allocation: a block obtained from one set of
    // functions must not be resized or freed by another. The four hooks therefore belong together
    // and should serve the same heap.
    SetMemoryHooksBeforeUse(allocFn, reallocFn, freeFn, sizeFn);
}

KVAPI_API int16_t ZQ_FreeMem(void *block) {
    return ApiGuard<int16_t>("ZQ_FreeMem", 0, [&]() -> int16_t {
        ApiTrace("[QORAPI] ZQ_FreeMem [%p]\n", block);
        // Meant for blocks that the library gave to the caller; memory from the caller's own
        // allocator does not belong here, as the library may be working with other hooks.
        ClientFree(block);
        return 0;
    });
}

KVAPI_API int16_t ZQ_GetApiBuild(int32_t, char *buffer) {
    return ApiGuard<int16_t>("ZQ_GetApiBuild", 0, [&]() -> int16_t {
        // The number parameter is ignored and no handle is needed, so this works before any
        // connection object exists. The buffer must hold KVAPI_BUILD_SIZE bytes.
        CopyOut(GetBuildString(), buffer, KVAPI_BUILD_SIZE);
        ApiTrace("[QORAPI] ZQ_GetApiBuild [%s]\n", TraceText(buffer));
        return 0;
    });
}

KVAPI_API int16_t ZQ_GetApiVersion(int32_t, char *buffer) {
    return ApiGuard<int16_t>("ZQ_GetApiVersion", 0, [&]() -> int16_t {
        // The version is a plain C string, so its length is measured and passed along with it.
        CopyOut(kProductVersion, static_cast<int>(std::strlen(kProductVersion)), buffer, KVAPI_VERSION_SIZE);
        ApiTrace("[QORAPI] ZQ_GetApiVersion [%s]\n", TraceText(buffer));
        return 0;
    });
}

KVAPI_API int32_t ZQ_GetApiDebug(void) {
    ApiGuardVoid("ZQ_GetApiDebug", [] { ApiTrace("[QORAPI] ZQ_GetApiDebug [FALSE]\n"); });
    return 0;
}

KVAPI_API void ZQ_SetExitFlag(void *flag) {
    gExitFlag = flag;
}

KVAPI_API void ZQ_InitCache(void) {}

KVAPI_API int16_t ZQ_FieldCount(void) {
    return -2;
}

KVAPI_API int16_t ZQ_SyncFiles(void) {
    return Obsolete("[QORAPI] ZQ_SyncFiles is OBSOLETE.\n");
}

KVAPI_API int16_t ZQ_SetAutoScan(void) {
    return Obsolete("[QORAPI] ZQ_SetAutoScan is OBSOLETE.\n");
}

KVAPI_API int16_t ZQ_SetFields(void) {
    return Obsolete("[QORAPI] ZQ_SetFields is OBSOLETE.\n");
}

KVAPI_API int16_t ZQ_ErrorCountManager(void) {
    return Obsolete("[QORAPI] ZQ_ErrorCountManager is OBSOLETE.\n");
}

} // extern "C"
