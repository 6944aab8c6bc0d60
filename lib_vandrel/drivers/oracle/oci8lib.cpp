/*
 * Finds the database client library, loads it once for the process and fills the table of entry
 * points that the driver calls through. Load works out a path from the configuration or the home
 * directory, opens the module, resolves each name and accepts the library only when the required
 * names are there; a failed attempt leaves the object empty, so a later call can try again. One
 * lock guards that state. The memory hooks are separate: they pass allocations on to the program's
 * allocator and keep byte and block totals under a lock of their own, which the usage report
 * reads.
 */
#include "lib_vandrel/drivers/oracle/oci8lib.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "lib_base/consolelog.h"
#include "lib_base/memalloc.h"
#include "lib_base/translate.h"
#include "lib_common/configcache.h"
#include "lib_common/errorlog.h"
#include "lib_common/format.h"
#include "lib_vandrel/dbconn/dbconnection.h"

namespace vandrel {

namespace {

const char *const kContext = "tOCIClientLibrary";
// The path buffer of the loader: 255 characters and the terminator.
const int kMaxPath = 255;

// Takes the pointer type from the table's field, so the cast always matches it. A name the module
// lacks leaves null in the field, which MissingEntryPoint looks for afterwards.
template <typename F> void Resolve(void *module, F &fn, const char *name) {
    fn = reinterpret_cast<F>(dlsym(module, name));
}

// The memory OCI holds through the hooks, for the whole process.
tCriticalSection &MemoryLock() {
    // Made on first use and never deleted, so a hook that runs while the process is shutting down
    // still finds a valid lock.
    static tCriticalSection *lock = new tCriticalSection;
    return *lock;
}
// Counts the sizes MemSize reports, not the sizes asked for, so that what FreeHook subtracts
// matches what was added. Both totals change only under MemoryLock.
int64_t g_ociBytes = 0;
int32_t g_ociBlocks = 0;

// A setting of one section only, or the process environment's variable of the same name.
tString SettingOrVariable(tConfigCache *config, const char *section, const char *key) {
    // The configuration wins. An empty setting counts as unset and lets the variable decide; with
    // neither, the result is empty.
    tString value;
    if (config != nullptr)
        config->GetString(section, key, "", value);
    if (value.Length() == 0) {
        const char *env = std::getenv(key);
        if (env != nullptr)
            value = env;
    }
    return value;
}

// Joins with exactly one slash: "/opt/db" and "/opt/db/" both give "/opt/db/lib/libclntsh.so". An
// empty home must return early, as there is no last character to look at and the result would be a
// path from the root.
tString UnderHome(const tString &home, const char *file) {
    tString path;
    if (home.Length() == 0)
        return path;
    path = home;
    if (path.c_str()[path.Length() - 1] != '/')
        path += '/';
    path += file;
    return path;
}

void LogLoadError(const tString &text) {
    LogError(text.c_str(), false, 0, 1);
}

} // namespace

tOCIClientLibrary &OCIClientLibrary() {
    static tOCIClientLibrary *library = new tOCIClientLibrary;
    return *library;
}

// The names matter only until a load succeeds: later calls return true with the library already in
// place, whatever they name.
bool LoadOCIClientLibrary(const char *dbmsName, const char *alias) {
    return OCIClientLibrary().Load(dbmsName, alias, tDBConnection::GetConfigCache());
}

void ReleaseOCIClientLibrary() {}

bool tOCIClientLibrary::IsLoaded() const {
    tWaiting guard(m_lock);
    return m_loaded;
}

// Returns a copy made under the lock. The path is stored only by a successful load, so a failed
// one does not show here.
tString tOCIClientLibrary::GetLibraryPath() const {
    tWaiting guard(m_lock);
    return m_path;
}

// Looks from the narrowest setting to the widest: for ORACLE with alias SALES, ClientLibrary in
// section "ORACLE/SALES", then in "ORACLE", then the file under ORACLE_HOME. It also sets
// m_debugMemory, so it must run under the lock Load holds.
tString tOCIClientLibrary::BuildLibraryPath(const char *dbmsName, const char *alias, tConfigCache *config) {
    const char *dbms = dbmsName ? dbmsName : "";
    m_debugMemory = config != nullptr && config->GetBoolean("Oracle", "DebugOCIMemory", false);
    if (m_debugMemory)
        ConsoleLogPrintf("[INFO] %s",
                         Translate(kContext, "[ORACLE] Oracle OCI Connection Debug Memory ENABLED\n"));

    tString path;
    if (config != nullptr) {
        tString section(dbms);
        if (alias != nullptr && *alias != '\0') {
            section += '/';
            section += alias;
            config->GetString(section.c_str(), "ClientLibrary", "", path);
        }
        if (path.Length() == 0)
            config->GetString(dbms, "ClientLibrary", "", path);
    }
    if (path.Length() > 0)
        return path;
    // The comparison is exact and case-sensitive: any other name, an empty one included, takes the
    // TB_HOME path.
    if (std::strcmp(dbms, "ORACLE") == 0)
        return UnderHome(SettingOrVariable(config, "ORACLE", "ORACLE_HOME"), "lib/libclntsh.so");
    return UnderHome(SettingOrVariable(config, "TIBERO", "TB_HOME"), "lib/libtboci.so");
}

// Needs an open module: with a null handle dlsym may search the whole process instead of this
// library.
void tOCIClientLibrary::ResolveEntryPoints() {
    tOCIApi &a = m_api;
    void *m = m_module;
    Resolve(m, a.OCIEnvCreate, "OCIEnvCreate");
    Resolve(m, a.OCIEnvNlsCreate, "OCIEnvNlsCreate");
    Resolve(m, a.OCINlsCharSetNameToId, "OCINlsCharSetNameToId");
    Resolve(m, a.OCILogon, "OCILogon");
    Resolve(m, a.OCILogon2, "OCILogon2");
    Resolve(m, a.OCILogoff, "OCILogoff");
    Resolve(m, a.OCIConnectionPoolCreate, "OCIConnectionPoolCreate");
    Resolve(m, a.OCIConnectionPoolDestroy, "OCIConnectionPoolDestroy");
    Resolve(m, a.OCIHandleAlloc, "OCIHandleAlloc");
    Resolve(m, a.OCIHandleFree, "OCIHandleFree");
    Resolve(m, a.OCIStmtPrepare, "OCIStmtPrepare");
    Resolve(m, a.OCIDefineByPos, "OCIDefineByPos");
    Resolve(m, a.OCIBindByPos, "OCIBindByPos");
    Resolve(m, a.OCIStmtExecute, "OCIStmtExecute");
    Resolve(m, a.OCIStmtFetch, "OCIStmtFetch");
    Resolve(m, a.OCITransCommit, "OCITransCommit");
    Resolve(m, a.OCITransRollback, "OCITransRollback");
    Resolve(m, a.OCIErrorGet, "OCIErrorGet");
    Resolve(m, a.OCIParamGet, "OCIParamGet");
    Resolve(m, a.OCIAttrGet, "OCIAttrGet");
    Resolve(m, a.OCIAttrSet, "OCIAttrSet");
    Resolve(m, a.OCIDescribeAny, "OCIDescribeAny");
    Resolve(m, a.OCIDescriptorFree, "OCIDescriptorFree");
    Resolve(m, a.OCIDescriptorAlloc, "OCIDescriptorAlloc");
    Resolve(m, a.OCILobGetLength, "OCILobGetLength");
    Resolve(m, a.OCILobRead, "OCILobRead");
    // Not in the list MissingEntryPoint checks, so it can be null after a successful load; test it
    // before calling. The same holds for OCIUserCallbackRegister.
    Resolve(m, a.OCIClientVersion, "OCIClientVersion");
    Resolve(m, a.OCILobCreateTemporary, "OCILobCreateTemporary");
    Resolve(m, a.OCILobWrite, "OCILobWrite");
    Resolve(m, a.OCIUserCallbackRegister, "OCIUserCallbackRegister");
    Resolve(m, a.OCILobFreeTemporary, "OCILobFreeTemporary");
}

// The first required entry point the library lacks, or null.
const char *tOCIClientLibrary::MissingEntryPoint() const {
    const tOCIApi &a = m_api;
    // A new entry point needs a row here as well as a Resolve line, if the driver cannot work
    // without it.
    const struct {
        const void *fn;
        const char *name;
    } required[] = {
        {reinterpret_cast<const void *>(a.OCIEnvCreate), "OCIEnvCreate"},
        {reinterpret_cast<const void *>(a.OCIEnvNlsCreate), "OCIEnvNlsCreate"},
        {reinterpret_cast<const void *>(a.OCINlsCharSetNameToId), "OCINlsCharSetNameToId"},
        {reinterpret_cast<const void *>(a.OCILogon), "OCILogon"},
        {reinterpret_cast<const void *>(a.OCILogon2), "OCILogon2"},
        {reinterpret_cast<const void *>(a.OCILogoff), "OCILogoff"},
        {reinterpret_cast<const void *>(a.OCIConnectionPoolCreate), "OCIConnectionPoolCreate"},
        {reinterpret_cast<const void *>(a.OCIConnectionPoolDestroy), "OCIConnectionPoolDestroy"},
        {reinterpret_cast<const void *>(a.OCIHandleAlloc), "OCIHandleAlloc"},
        {reinterpret_cast<const void *>(a.OCIHandleFree), "OCIHandleFree"},
        {reinterpret_cast<const void *>(a.OCIStmtPrepare), "OCIStmtPrepare"},
        {reinterpret_cast<const void *>(a.OCIDefineByPos), "OCIDefineByPos"},
        {reinterpret_cast<const void *>(a.OCIBindByPos), "OCIBindByPos"},
        {reinterpret_cast<const void *>(a.OCIStmtExecute), "OCIStmtExecute"},
        {reinterpret_cast<const void *>(a.OCIStmtFetch), "OCIStmtFetch"},
        {reinterpret_cast<const void *>(a.OCITransCommit), "OCITransCommit"},
        {reinterpret_cast<const void *>(a.OCITransRollback), "OCITransRollback"},
        {reinterpret_cast<const void *>(a.OCIErrorGet), "OCIErrorGet"},
        {reinterpret_cast<const void *>(a.OCIParamGet), "OCIParamGet"},
        {reinterpret_cast<const void *>(a.OCIAttrGet), "OCIAttrGet"},
        {reinterpret_cast<const void *>(a.OCIAttrSet), "OCIAttrSet"},
        {reinterpret_cast<const void *>(a.OCIDescribeAny), "OCIDescribeAny"},
        {reinterpret_cast<const void *>(a.OCIDescriptorFree), "OCIDescriptorFree"},
        {reinterpret_cast<const void *>(a.OCIDescriptorAlloc), "OCIDescriptorAlloc"},
        {reinterpret_cast<const void *>(a.OCILobGetLength), "OCILobGetLength"},
        {reinterpret_cast<const void *>(a.OCILobRead), "OCILobRead"},
        {reinterpret_cast<const void *>(a.OCILobCreateTemporary), "OCILobCreateTemporary"},
        {reinterpret_cast<const void *>(a.OCILobWrite), "OCILobWrite"},
        {reinterpret_cast<const void *>(a.OCILobFreeTemporary), "OCILobFreeTemporary"},
    };
    for (const auto &r : required)
        if (r.fn == nullptr)
            return r.name;
    return nullptr;
}

// Holds the lock from start to end, so a second thread waits and then finds the library loaded
// instead of opening it again.
bool tOCIClientLibrary::Load(const char *dbmsName, const char *alias, tConfigCache *config) {
    tWaiting guard(m_lock);
    if (m_loaded)
        return true;
    const char *dbms = dbmsName ? dbmsName : "";
    tString path = BuildLibraryPath(dbmsName, alias, config);

    // An empty path or one longer than the loader's buffer is a library that cannot be loaded.
    if (path.Length() > 0 && path.Length() <= kMaxPath)
        m_module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    // Null covers both a refused dlopen and a path that was never tried, for example one of 256
    // characters.
    if (m_module == nullptr) {
        tString text;
        text.sprintf(
            Translate(kContext, "Connection [%s] could not load database (OCI8) client library [%s]"), dbms,
            path.c_str());
        LogLoadError(text);
        return false;
    }
    ResolveEntryPoints();
    if (const char *missing = MissingEntryPoint()) {
        tString text;
        text.sprintf(
            Translate(kContext, "[ERROR] Invalid client library [%s] (OCI8) used in [%s] connection."),
            path.c_str(), dbms);
        LogLoadError(text);
        ConsoleLogPrintf(Translate(kContext, "[ERROR] Entry point [%s] not found in [%s].\n"), missing,
                         path.c_str());
        dlclose(m_module);
        m_module = nullptr;
        // The pointers resolved so far lead into the module just closed, so the whole table is
        // cleared with it.
        m_api = tOCIApi();
        return false;
    }
    m_loaded = true;
    m_path = path;
    ConsoleLogPrintf(Translate(kContext, "[INFO] Connection [%s\\%s] using (OCI8) client library [%s]\n"),
                     dbms, alias ? alias : "", path.c_str());
    return true;
}

void *tOCIClientLibrary::MallocHook(void *, size_t size) {
    void *block = MemAlloc(size, MC_Oracle_OCI_Memory, __FILE__, __LINE__);
    int64_t tracked = static_cast<int64_t>(MemSize(block));
    tWaiting guard(MemoryLock());
    g_ociBytes += tracked;
    ++g_ociBlocks;
    return block;
}

void *tOCIClientLibrary::ReallocHook(void *, void *block, size_t size) {
    // Read before MemRealloc, which may release the old block. A block going from 100 to 260 adds
    // 160 to the total; a shrinking one lowers it.
    int64_t before = static_cast<int64_t>(MemSize(block));
    // A null block makes this an allocation, so the block count rises too; otherwise only the
    // bytes change.
    bool fresh = block == nullptr;
    void *moved = MemRealloc(block, size, MC_Oracle_OCI_Memory, __FILE__, __LINE__);
    int64_t after = static_cast<int64_t>(MemSize(moved));
    tWaiting guard(MemoryLock());
    g_ociBytes += after - before;
    if (fresh)
        ++g_ociBlocks;
    return moved;
}

void tOCIClientLibrary::FreeHook(void *, void *block) {
    if (block == nullptr)
        return;
    // The size has to be taken while the block still exists. The lock is then held for the totals
    // alone and released before MemFree.
    int64_t tracked = static_cast<int64_t>(MemSize(block));
    {
        tWaiting guard(MemoryLock());
        g_ociBytes -= tracked;
        --g_ociBlocks;
    }
    MemFree(block, MC_Oracle_OCI_Memory, __FILE__, __LINE__);
}

int64_t tOCIClientLibrary::UsedBytes() {
    tWaiting guard(MemoryLock());
    return g_ociBytes;
}

int32_t tOCIClientLibrary::UsedBlocks() {
    tWaiting guard(MemoryLock());
    return g_ociBlocks;
}

// Prints nothing when no bytes are held. Both figures are read under one lock and so belong
// together, unlike separate calls of UsedBytes and UsedBlocks.
void OCIUsedMemoryReport() {
    tWaiting guard(MemoryLock());
    if (g_ociBytes == 0)
        return;
    char size[64];
    ConsoleLogPrintf(Translate(kContext, "[ORACLE] OCI Used Memory .... %s in %d block(s)\n\n"),
                     FormatBytes(g_ociBytes, size), static_cast<int>(g_ociBlocks));
}

} // namespace vandrel
