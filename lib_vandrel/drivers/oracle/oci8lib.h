#pragma once

// The OCI client library, loaded at run time once per process: its path from the settings, its entry points
// resolved by name into one table that every OCI call of the driver goes through, and the accounting of the
// memory OCI takes through our allocator while DebugOCIMemory is on.

#include <cstdint>

#include "lib_base/critsec.h"
#include "lib_base/stringz.h"
#include "lib_vandrel/drivers/oracle/ociapi.h"

namespace vandrel {

class tConfigCache;

// The entry points in lookup order. All but OCIClientVersion and OCIUserCallbackRegister are required: a
// library that lacks one of them is refused, so that no caller meets a null pointer.
struct tOCIApi {
    tOCIEnvCreateFn OCIEnvCreate = nullptr;
    tOCIEnvNlsCreateFn OCIEnvNlsCreate = nullptr;
    tOCINlsCharSetNameToIdFn OCINlsCharSetNameToId = nullptr;
    tOCILogonFn OCILogon = nullptr;
    tOCILogon2Fn OCILogon2 = nullptr;
    tOCILogoffFn OCILogoff = nullptr;
    tOCIConnectionPoolCreateFn OCIConnectionPoolCreate = nullptr;
    tOCIConnectionPoolDestroyFn OCIConnectionPoolDestroy = nullptr;
    tOCIHandleAllocFn OCIHandleAlloc = nullptr;
    tOCIHandleFreeFn OCIHandleFree = nullptr;
    tOCIStmtPrepareFn OCIStmtPrepare = nullptr;
    tOCIDefineByPosFn OCIDefineByPos = nullptr;
    tOCIBindByPosFn OCIBindByPos = nullptr;
    tOCIStmtExecuteFn OCIStmtExecute = nullptr;
    tOCIStmtFetchFn OCIStmtFetch = nullptr;
    tOCITransCommitFn OCITransCommit = nullptr;
    tOCITransRollbackFn OCITransRollback = nullptr;
    tOCIErrorGetFn OCIErrorGet = nullptr;
    tOCIParamGetFn OCIParamGet = nullptr;
    tOCIAttrGetFn OCIAttrGet = nullptr;
    tOCIAttrSetFn OCIAttrSet = nullptr;
    tOCIDescribeAnyFn OCIDescribeAny = nullptr;
    tOCIDescriptorFreeFn OCIDescriptorFree = nullptr;
    tOCIDescriptorAllocFn OCIDescriptorAlloc = nullptr;
    tOCILobGetLengthFn OCILobGetLength = nullptr;
    tOCILobReadFn OCILobRead = nullptr;
    tOCIClientVersionFn OCIClientVersion = nullptr; // optional
    tOCILobCreateTemporaryFn OCILobCreateTemporary = nullptr;
    tOCILobWriteFn OCILobWrite = nullptr;
    tOCIUserCallbackRegisterFn OCIUserCallbackRegister = nullptr; // optional
    tOCILobFreeTemporaryFn OCILobFreeTemporary = nullptr;
};

class tOCIClientLibrary {
public:
    tOCIClientLibrary() = default;
    tOCIClientLibrary(const tOCIClientLibrary &) = delete;
    tOCIClientLibrary &operator=(const tOCIClientLibrary &) = delete;
    // The library stays loaded for the life of the object (the process's one is never destroyed).
    ~tOCIClientLibrary() = default;

    // True when a library is loaded, now or earlier. Once one is loaded every later caller uses it, whatever
    // its DBMS name or settings.
    bool Load(const char *dbmsName, const char *alias, tConfigCache *config);
    bool IsLoaded() const;
    const tOCIApi &Api() const { return m_api; }
    tString GetLibraryPath() const;

    // The path to load: ClientLibrary of section "<DBMS>/<alias>", then "<DBMS>" (General's names the ODBC
    // driver manager, so it is not read here); else for "ORACLE" ORACLE_HOME (setting of section ORACLE,
    // then the variable) + "/lib/libclntsh.so", for any other DBMS TB_HOME (setting of section TIBERO, then
    // the variable) + "/lib/libtboci.so"; empty when none is set. Reads the DebugOCIMemory flag too.
    tString BuildLibraryPath(const char *dbmsName, const char *alias, tConfigCache *config);

    bool DebugMemory() const { return m_debugMemory; }

    // The memory hooks handed to the environment creation while DebugMemory is on (context not used).
    static void *MallocHook(void *ctx, size_t size);
    static void *ReallocHook(void *ctx, void *block, size_t size);
    static void FreeHook(void *ctx, void *block);
    // Bytes and blocks OCI holds through the hooks, process-wide.
    static int64_t UsedBytes();
    static int32_t UsedBlocks();

private:
    void ResolveEntryPoints();
    const char *MissingEntryPoint() const;

    mutable tCriticalSection m_lock;
    void *m_module = nullptr;
    bool m_loaded = false;
    bool m_debugMemory = false;
    tString m_path;
    tOCIApi m_api;
};

// The process's library, never destroyed.
tOCIClientLibrary &OCIClientLibrary();
// The process's entry points (valid once a load succeeded).
inline const tOCIApi &OCIApi() {
    return OCIClientLibrary().Api();
}
// Loads the process's library with the server's configuration cache.
bool LoadOCIClientLibrary(const char *dbmsName, const char *alias);
// The library and the shared environment stay until the process ends: nothing to do.
void ReleaseOCIClientLibrary();
// "[ORACLE] OCI Used Memory .... <size> in <n> block(s)" on the console log while OCI holds tracked memory.
void OCIUsedMemoryReport();

} // namespace vandrel
