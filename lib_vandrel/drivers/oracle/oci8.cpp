/*
 * Runs Oracle work through the client library's function table: a session object holds the
 * environment, error and service handles, and statement objects borrow them for every call. A
 * query goes through Open, Prepare, any binds, ExecPrepared (or ExecSQL for the first and last in
 * one), then AssignFields, BindCols and repeated Fetch, and ends with Close. AssignFields lays out
 * the records and flags that BindCols hands to OCI as fetch targets, so both must see the same
 * arrays. The client character set, and a shared environment if asked for, belong to the process
 * and are settled under one lock. Statements commit themselves unless the session is in a
 * transaction.
 */
#include "lib_vandrel/drivers/oracle/oci8.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "lib_base/consolelog.h"
#include "lib_base/translate.h"
#include "lib_common/configcache.h"
#include "lib_common/errorlog.h"
#include "lib_vandrel/dbconn/datafields.h"
#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/dbconn/field.h"
#include "lib_vandrel/drivers/oracle/oci8lib.h"

namespace vandrel {

namespace {

const char *const kContext = "tOCI8";

// The client character set of every environment of the process and the environment shared under
// ShareOCIEnv: fixed by the first session that makes one, under this lock.
tCriticalSection &EnvLock() {
    // Allocated once and not deleted, so the lock can still be taken while static objects are
    // destroyed at process exit.
    static tCriticalSection *lock = new tCriticalSection;
    return *lock;
}
// 0xFFFF means that no session has chosen yet; 0 means the choice is made and NLS_LANG decides.
uint16_t g_charsetId = 0xFFFF;
// Set by the first session that shares its environment; session destructors do not free it.
OCIEnv *g_sharedEnv = nullptr;

void LogAndEcho(const tString &text) {
    LogError(text.c_str(), false, 0, 1);
}

// The name of an OCI function code in the call trace: "NULL" for 0, the function's name where this table
// knows it, else "FN_" and the two-digit code.
tString OCIFunctionName(ub4 code) {
    struct tNamed {
        ub4 Code;
        const char *Name;
    };
    static const tNamed names[] = {
        {1, "OCIInitialize"},
        {2, "OCIHandleAlloc"},
        {3, "OCIHandleFree"},
        {4, "OCIDescriptorAlloc"},
        {5, "OCIDescriptorFree"},
        {6, "OCIEnvInit"},
        {7, "OCIServerAttach"},
        {8, "OCIServerDetach"},
        {10, "OCISessionBegin"},
        {11, "OCISessionEnd"},
        {12, "OCIPasswordChange"},
        {13, "OCIStmtPrepare"},
        {17, "OCIBindDynamic"},
        {18, "OCIBindObject"},
        {20, "OCIBindArrayOfStruct"},
        {21, "OCIStmtExecute"},
        {25, "OCIDefineObject"},
        {26, "OCIDefineDynamic"},
        {27, "OCIDefineArrayOfStruct"},
        {28, "OCIStmtFetch"},
        {29, "OCIStmtGetBindInfo"},
        {32, "OCIDescribeAny"},
        {33, "OCITransStart"},
        {34, "OCITransDetach"},
        {35, "OCITransCommit"},
        {37, "OCIErrorGet"},
        {38, "OCILobFileOpen"},
        {39, "OCILobFileClose"},
        {42, "OCILobCopy"},
        {43, "OCILobAppend"},
        {44, "OCILobErase"},
        {45, "OCILobGetLength"},
        {46, "OCILobTrim"},
        {47, "OCILobRead"},
        {48, "OCILobWrite"},
        {50, "OCIBreak"},
        {51, "OCIServerVersion"},
        {54, "OCIAttrGet"},
        {55, "OCIAttrSet"},
        {56, "OCIParamSet"},
        {57, "OCIParamGet"},
        {58, "OCIStmtGetPieceInfo"},
        {59, "OCILdaToSvcCtx"},
        {61, "OCIStmtSetPieceInfo"},
        {62, "OCITransForget"},
        {63, "OCITransPrepare"},
        {64, "OCITransRollback"},
    };
    if (code == 0)
        return tString("NULL");
    for (const tNamed &n : names)
        if (n.Code == code)
            return tString(n.Name);
    tString name;
    // Codes missing from the table keep a readable form: 9 becomes "FN_09".
    name.sprintf("FN_%02u", static_cast<unsigned>(code));
    return name;
}

// The call-trace callback of OCITrace, with the owning connection as context: while the connection traces,
// the time from a call's entry to its exit goes to the trace as "---- OCI Trace Call [<function>]". Every
// call proceeds. A connection is used by one thread at a time, so the entry's time is the thread's.
sword TraceCallback(void *context, void *, ub4, ub4 code, ub4 when, sword, sb4 *, void *) {
    static thread_local double entered = 0;
    auto *connection = static_cast<tDBConnection *>(context);
    // The callback is registered once per session while tracing can be off at any moment, so the
    // connection's switch is asked at each call.
    if (connection == nullptr || !connection->IsTraceOn())
        return OCI_CONTINUE;
    const double now =
        std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    if (when == OCI_UCBTYPE_ENTRY) {
        entered = now;
        return OCI_CONTINUE;
    }
    const double elapsed = now - entered;
    // A call too short for the clock to have moved gives no trace line.
    if (when == OCI_UCBTYPE_EXIT && elapsed > 0) {
        tString text;
        text.sprintf("---- OCI Trace Call [%s]", OCIFunctionName(code).c_str());
        connection->TraceElapsed(text.c_str(), elapsed);
    }
    return OCI_CONTINUE;
}

} // namespace

// Puts a header before values of at least kOCILobHeaderFrom bytes, so that a reader can tell their
// length from the value itself; shorter ones are returned unchanged. The header is two mark bytes
// and the length, lowest byte first: 70000 (0x11170) is written as 70 11 01 00. OCILobHeaderLength
// reads the same layout, so the two must change together.
std::vector<char> WithOCILobHeader(const char *bytes, int32_t size) {
    // A negative size counts as no bytes, which keeps the pointer arithmetic below within the
    // value.
    const size_t n = size > 0 ? static_cast<size_t>(size) : 0;
    std::vector<char> out;
    if (size < kOCILobHeaderFrom) {
        out.assign(bytes, bytes + n);
        return out;
    }
    const uint32_t length = static_cast<uint32_t>(size);
    const unsigned char header[kOCILobHeaderSize] = {0xCF,
                                                     0xFB,
                                                     static_cast<unsigned char>(length & 0xFF),
                                                     static_cast<unsigned char>((length >> 8) & 0xFF),
                                                     static_cast<unsigned char>((length >> 16) & 0xFF),
                                                     static_cast<unsigned char>((length >> 24) & 0xFF)};
    out.reserve(n + kOCILobHeaderSize);
    out.insert(out.end(), header, header + kOCILobHeaderSize);
    out.insert(out.end(), bytes, bytes + n);
    return out;
}

// Gives the length stated by a header, or -1 when there is none to believe: too few bytes, other
// mark bytes, a length below the threshold, or one larger than what follows. `size` may be that of
// a whole buffer, as in GetOraBlob, so a stated length shorter than the rest is accepted here;
// DropOCILobHeader asks for an exact match.
int64_t OCILobHeaderLength(const char *bytes, int64_t size) {
    if (bytes == nullptr || size < kOCILobHeaderSize)
        return -1;
    // Read as unsigned bytes: with a signed char the mark bytes would be negative and never equal
    // 0xCF or 0xFB, and the shifts would spread the sign.
    const unsigned char *b = reinterpret_cast<const unsigned char *>(bytes);
    if (b[0] != 0xCF || b[1] != 0xFB)
        return -1;
    const uint32_t n = static_cast<uint32_t>(b[2]) | static_cast<uint32_t>(b[3]) << 8 |
                       static_cast<uint32_t>(b[4]) << 16 | static_cast<uint32_t>(b[5]) << 24;
    if (n < static_cast<uint32_t>(kOCILobHeaderFrom) || n > static_cast<uint64_t>(size - kOCILobHeaderSize))
        return -1;
    return n;
}

namespace {

// A LOB's length is known: its header comes off only when it states exactly the bytes behind it, so a value
// stored without one keeps whatever its first bytes look like.
void DropOCILobHeader(tString &out) {
    const int64_t length = OCILobHeaderLength(out.c_str(), out.Length());
    if (length >= 0 && length == out.Length() - kOCILobHeaderSize)
        out = tString(out.c_str() + kOCILobHeaderSize, static_cast<int>(length));
}

// The most bytes a text column is read into (a record's value size is 16 bits). A value longer than its
// buffer fails the row's fetch (tOracleStmt::Fetch): a LONG, whose size the describe does not give, is read
// into all of it.
constexpr int32_t kTextBufferBytes = 32766;

} // namespace

// The most bytes one character takes in the client character set, by which AssignFields sizes text
// buffers. The set chosen for the process comes first, then the name behind the last dot of
// NLS_LANG: AMERICAN_AMERICA.AL32UTF8 gives 4.
int32_t ClientBytesPerChar() {
    struct tWide {
        uint16_t Id;
        const char *Name;
        int32_t Bytes;
    };
    // A set that is not listed counts as one byte a character. A multi-byte set missing here would
    // give buffers too short for its longer values.
    static const tWide kWide[] = {
        {871, "UTF8", 3},          {873, "AL32UTF8", 4},     {2000, "AL16UTF16", 2},  {830, "JA16EUC", 3},
        {832, "JA16SJIS", 2},      {840, "KO16KSC5601", 2},  {846, "KO16MSWIN949", 2}, {850, "ZHS16CGB231280", 2},
        {852, "ZHS16GBK", 2},      {854, "ZHS32GB18030", 4}, {865, "ZHT16BIG5", 2},    {867, "ZHT16MSWIN950", 2},
        {868, "ZHT16HKSCS", 2},    {829, "JA16VMS", 2},      {831, "JA16SJISTILDE", 2}, {837, "JA16EUCTILDE", 3},
    };
    const uint16_t id = tOCI8::ProcessCharsetId();
    // Both 0 and 0xFFFF mean that no set was chosen by name, so NLS_LANG is looked at instead.
    if (id != 0 && id != 0xFFFF) {
        for (const tWide &w : kWide)
            if (w.Id == id)
                return w.Bytes;
        return 1;
    }
    const char *lang = std::getenv("NLS_LANG");
    const char *dot = lang != nullptr ? std::strrchr(lang, '.') : nullptr;
    if (dot != nullptr)
        for (const tWide &w : kWide)
            if (strcasecmp(dot + 1, w.Name) == 0)
                return w.Bytes;
    return 1;
}

// ---- tOCI8

uint16_t tOCI8::ProcessCharsetId() {
    // Locked because another session's constructor may be choosing the character set on its own
    // thread.
    tWaiting guard(EnvLock());
    return g_charsetId;
}

void tOCI8::ResetProcessCharsetForTests() {
    tWaiting guard(EnvLock());
    // Back to the unchosen state, so that the next session picks a character set again.
    g_charsetId = 0xFFFF;
    g_sharedEnv = nullptr; // left to the process: a test that shares environments keeps its sessions apart
}

// Prepares the environment and error handle without logging on. A failure throws nothing: the
// constructor writes a console line or simply returns, and Connect and tOCI8Stmt::Open ask
// IsUsable before they use the handles.
tOCI8::tOCI8(const tOCI8Options &options, tDBConnection *owner)
    : m_owner(owner), m_dbmsName(options.DBMSName) {
    m_libraryAvailable = LoadOCIClientLibrary(options.DBMSName.c_str(), options.Alias.c_str());
    if (!m_libraryAvailable)
        return;
    const tOCIApi &oci = OCIApi();
    m_adjustColName = options.AdjustColName;
    tOCIClientLibrary &library = OCIClientLibrary();
    // Either all three memory hooks are given or none, since a block must be freed by the
    // allocator that made it; null pointers leave OCI its own.
    bool hooks = library.DebugMemory();
    OCIMallocFn mallocHook = hooks ? &tOCIClientLibrary::MallocHook : nullptr;
    OCIReallocFn reallocHook = hooks ? &tOCIClientLibrary::ReallocHook : nullptr;
    OCIFreeFn freeHook = hooks ? &tOCIClientLibrary::FreeHook : nullptr;

    {
        // Held from the test to the creation, so that two sessions starting together cannot both
        // make the shared environment or choose different character sets.
        tWaiting guard(EnvLock());
        if (options.ShareEnvironment && g_sharedEnv != nullptr) {
            // A session that joins the shared environment takes its character set too; its own
            // CodePage is not looked at.
            m_env = g_sharedEnv;
            m_sharedEnv = true;
        } else {
            if (g_charsetId == 0xFFFF) {
                if (options.CodePage.Length() > 0) {
                    // The name can only be looked up with an environment at hand, while the real
                    // environment needs the number when it is created. A temporary one breaks the
                    // circle and is freed right after the lookup.
                    OCIEnv *temporary = nullptr;
                    if (oci.OCIEnvCreate(&temporary, OCI_THREADED, nullptr, mallocHook, reallocHook, freeHook,
                                         0, nullptr) != OCI_SUCCESS ||
                        temporary == nullptr) {
                        // The character set stays unchosen on this path, so the next session tries
                        // again.
                        ConsoleLogPrintf("%s", Translate(kContext, "[ORACLE] OCIEnvCreate FAILED.\n"));
                        return;
                    }
                    g_charsetId = oci.OCINlsCharSetNameToId(
                        temporary, reinterpret_cast<const OraText *>(options.CodePage.c_str()));
                    // An unknown name gives 0, and that is kept: later sessions of the process go
                    // by NLS_LANG as well and do not look up their own CodePage.
                    if (g_charsetId == 0)
                        ConsoleLogPrintf(
                            Translate(kContext,
                                      "[ORACLE] CodePage %s NOT RECOGNIZED. Using NLS_LANG instead.\n"),
                            options.CodePage.c_str());
                    oci.OCIHandleFree(temporary, OCI_HTYPE_ENV);
                } else {
                    // No code page is a choice too. A later session that names one still gets the
                    // NLS_LANG set, so the first session decides for the whole process.
                    g_charsetId = 0;
                }
            }
            // The same id serves as the character set and the national character set; with 0 OCI
            // takes them from the process environment.
            if (oci.OCIEnvNlsCreate(&m_env, OCI_THREADED, nullptr, mallocHook, reallocHook, freeHook, 0,
                                    nullptr, g_charsetId, g_charsetId) != OCI_SUCCESS) {
                // Cleared so that the destructor does not try to free an environment that was not
                // made.
                m_env = nullptr;
                ConsoleLogPrintf("%s", Translate(kContext, "[ORACLE] OCIEnvNlsCreate FAILED.\n"));
                return;
            }
            // Published only after a successful creation, so no other session can pick up a null
            // or half-made environment.
            if (options.ShareEnvironment) {
                m_sharedEnv = true;
                g_sharedEnv = m_env;
            }
        }
    }

    void *error = nullptr;
    // If this fails m_error stays as it was, which GetError tests before it asks OCI for a text.
    if (oci.OCIHandleAlloc(m_env, &error, OCI_HTYPE_ERROR, 0, nullptr) == OCI_SUCCESS)
        m_error = static_cast<OCIError *>(error);

    if (options.Trace) {
        // The entry is null when the loaded client library does not export the function; tracing
        // is then reported as unavailable and the session goes on.
        if (oci.OCIUserCallbackRegister != nullptr) {
            // Registers entry and exit for codes 0 to 79, a wider range than the name table
            // covers; the others show up in the trace as "FN_" and their number.
            for (ub4 code = 0; code < 80; ++code) {
                oci.OCIUserCallbackRegister(m_env, OCI_HTYPE_ENV, m_error, &TraceCallback, m_owner, code,
                                            OCI_UCBTYPE_ENTRY, nullptr);
                oci.OCIUserCallbackRegister(m_env, OCI_HTYPE_ENV, m_error, &TraceCallback, m_owner, code,
                                            OCI_UCBTYPE_EXIT, nullptr);
            }
        } else {
            LogAndEcho(Translate(
                kContext,
                "Failed to SET OCITRACE -- API Function OCIUserCallbackRegister NOT FOUND on OCI."));
        }
    }
}

tOCI8::~tOCI8() {
    if (m_libraryAvailable) {
        // A session still logged on ends here: its service context is freed, not left to the library.
        Disconnect();
        const tOCIApi &oci = OCIApi();
        if (m_error != nullptr)
            oci.OCIHandleFree(m_error, OCI_HTYPE_ERROR);
        // A shared environment outlives its sessions: others may be using it, and g_sharedEnv
        // still hands it to new ones.
        if (m_env != nullptr && !m_sharedEnv)
            oci.OCIHandleFree(m_env, OCI_HTYPE_ENV);
    }
    // Comes last because the calls above still need the library's functions. It runs even when
    // loading failed in the constructor.
    ReleaseOCIClientLibrary();
}

// Logs on in one call, which also creates the service handle the statements use. An open session
// answers true at once without comparing target or user; null arguments are passed as empty texts.
bool tOCI8::Connect(const char *target, const char *user, const char *password) {
    if (m_connected)
        return true;
    if (!IsUsable())
        return false;
    const char *t = target ? target : "";
    const char *u = user ? user : "";
    const char *p = password ? password : "";
    sword status = OCIApi().OCILogon(m_env, m_error, &m_service, reinterpret_cast<const OraText *>(u),
                                     static_cast<ub4>(std::strlen(u)), reinterpret_cast<const OraText *>(p),
                                     static_cast<ub4>(std::strlen(p)), reinterpret_cast<const OraText *>(t),
                                     static_cast<ub4>(std::strlen(t)));
    if (status != OCI_SUCCESS && status != OCI_SUCCESS_WITH_INFO) {
        m_connected = false;
        return false;
    }
    m_connected = true;
    // The logon worked but the server has something to say, for example that the password expires
    // soon. It is logged as a warning and the session counts as connected.
    if (status == OCI_SUCCESS_WITH_INFO) {
        char text[kOCIErrorTextSize];
        int32_t code = GetError(nullptr, text, sizeof text);
        tString line;
        line.sprintf(Translate(kContext, "Warning : %i ( From tOCI8::Connect ) - %s"), code, text);
        LogAndEcho(line);
    }
    return true;
}

// Does nothing unless connected, so an explicit call followed by the destructor ends the session
// once.
void tOCI8::Disconnect() {
    if (!m_connected)
        return;
    const tOCIApi &oci = OCIApi();
    oci.OCILogoff(m_service, m_error);
    oci.OCIHandleFree(m_service, OCI_HTYPE_SVCCTX);
    m_service = nullptr;
    m_connected = false;
}

// The caller receives the statement to delete. It keeps a pointer to this session and uses its
// handles when it closes, so it must go before the session does.
tOCI8Stmt *tOCI8::NewStatement(tDBConnection *owner) {
    return new tOCI8Stmt(this, owner);
}

// Collects the texts of the error handle's records, one per line, cut to the buffer, and returns
// the code of the first. The buffer ends with a NUL in any case; 0 means there was nothing to read
// or nowhere to write it. Call it before the next OCI call on this session, which may replace the
// records.
int32_t tOCI8::GetError(void *, char *buffer, int capacity) {
    if (buffer == nullptr || capacity <= 0)
        return 0;
    buffer[0] = '\0';
    if (!m_libraryAvailable || m_error == nullptr)
        return 0;
    int32_t first = 0;
    int used = 0;
    // The records are finite; a library that answers every record number still ends the walk.
    for (ub4 record = 1; record <= 64; ++record) {
        sb4 code = 0;
        OraText text[2048];
        text[0] = '\0';
        if (OCIApi().OCIErrorGet(m_error, record, nullptr, &code, text, sizeof text, OCI_HTYPE_ERROR) !=
            OCI_SUCCESS)
            break;
        if (record == 1)
            first = code;
        const char *piece = reinterpret_cast<const char *>(text);
        // One byte is kept for the NUL: with a capacity of 10 and 6 bytes used, 3 are left, and 2
        // after the line break.
        int room = capacity - 1 - used;
        if (record > 1 && room > 0) {
            buffer[used++] = '\n';
            --room;
        }
        // With a full buffer this is 0: the remaining records are still walked but add nothing.
        int n = std::min(room, static_cast<int>(strnlen(piece, sizeof text)));
        if (n > 0) {
            std::memcpy(buffer + used, piece, static_cast<size_t>(n));
            used += n;
        }
        buffer[used] = '\0';
    }
    // A first code of 100 is answered as 1; other codes pass unchanged.
    return first == 100 ? 1 : first;
}

// Nothing is sent to the server, as Oracle opens a transaction with the first change. The flag
// makes ExecuteNow stop committing after each statement.
bool tOCI8::BeginTrans() {
    m_inTransaction = true;
    return true;
}

bool tOCI8::EndTrans() {
    // Cleared before the commit and whatever its result, so statements that follow commit
    // themselves again.
    m_inTransaction = false;
    return Commit();
}

bool tOCI8::Commit() {
    if (!m_connected)
        return false;
    return OCIApi().OCITransCommit(m_service, m_error, OCI_DEFAULT) == OCI_SUCCESS;
}

// Leaves the flag of BeginTrans as it is, so statements after a rollback still wait for the commit
// of EndTrans.
bool tOCI8::Rollback() {
    if (!m_connected)
        return false;
    return OCIApi().OCITransRollback(m_service, m_error, OCI_DEFAULT) == OCI_SUCCESS;
}

// ---- tOCI8Stmt

tOCI8Stmt::tOCI8Stmt(tOCI8 *session, tDBConnection *connection)
    : m_session(session), m_connection(connection) {
    // Without a configuration the prefetch count keeps its initial value; otherwise it is the
    // alias's OCIPrefetch, 50 by default.
    tConfigCache *config = tDBConnection::GetConfigCache();
    if (config != nullptr)
        m_prefetchRows = config->GetEnvInteger("ORACLE", connection != nullptr ? connection->GetAlias() : "",
                                               "OCIPrefetch", 50);
}

tOCI8Stmt::~tOCI8Stmt() {
    if (m_open)
        Close();
}

// The translated format must take the code as an integer and then the text as a string. The error
// is read from the session's handle, so this has to follow the failed call directly.
void tOCI8Stmt::LogStatus(const char *format, const char *where) {
    char text[kOCIErrorTextSize];
    int32_t code = m_session->GetError(nullptr, text, sizeof text);
    tString line;
    line.sprintf(Translate(kContext, format), code, text);
    (void)where;
    LogAndEcho(line);
}

// Makes a fresh statement handle. An open statement is closed first, which gives back its defines
// and LOB locators; after a failure the statement counts as closed and its handle is null.
bool tOCI8Stmt::Open() {
    if (m_open)
        Close();
    if (!m_session->IsUsable())
        return false;
    void *handle = nullptr;
    m_lastStatus = 0;
    m_open = OCIApi().OCIHandleAlloc(m_session->GetEnvHandle(), &handle, OCI_HTYPE_STMT, 0, nullptr) ==
             OCI_SUCCESS;
    m_stmt = m_open ? static_cast<OCIStmt *>(handle) : nullptr;
    return m_open;
}

// Gives back what the statement holds and answers false when it was not open. Locators that
// BindCols put into the caller's records are not among it; they go through FreeLobLocator.
bool tOCI8Stmt::Close() {
    if (!m_open)
        return false;
    const tOCIApi &oci = OCIApi();
    // Freed before the statement handle they belong to: freeing that one first would take them
    // along and leave these pointers dangling.
    for (OCIDefine *d : m_defines)
        if (d != nullptr)
            oci.OCIHandleFree(d, OCI_HTYPE_DEFINE);
    m_defines.clear();
    oci.OCIHandleFree(m_stmt, OCI_HTYPE_STMT);
    m_stmt = nullptr;
    for (tColumnLobLocator &l : m_lobLocators)
        for (OCILobLocator *locator : l.Locators) {
            // Empty slots are normal: the extra one at the end, and the rows after a failed
            // allocation.
            if (locator == nullptr)
                continue;
            // The temporary LOB goes first, as it can only be reached through its locator, and
            // then the locator itself.
            oci.OCILobFreeTemporary(m_session->GetServiceHandle(), m_session->GetErrorHandle(), locator);
            m_lastStatus = oci.OCIDescriptorFree(locator, OCI_DTYPE_LOB);
        }
    m_lobLocators.clear();
    m_sql = tString();
    m_open = false;
    return true;
}

bool tOCI8Stmt::Prepare(const char *sql) {
    if (!m_open)
        return false;
    // Kept in a member because OCI reads the text again while the statement executes and fetches;
    // a caller's temporary could be gone by then.
    m_sql = sql ? sql : "";
    return OCIApi().OCIStmtPrepare(
               m_stmt, m_session->GetErrorHandle(), reinterpret_cast<const OraText *>(m_sql.c_str()),
               static_cast<ub4>(m_sql.Length()), OCI_NTV_SYNTAX, OCI_DEFAULT) == OCI_SUCCESS;
}

// A prefetch count of 0 leaves OCI's own setting in place. Prefetching only saves round trips, so
// a failure is logged and the statement runs anyway.
void tOCI8Stmt::SetPrefetch(const char *format) {
    if (m_prefetchRows == 0)
        return;
    ub4 rows = static_cast<ub4>(m_prefetchRows);
    if (OCIApi().OCIAttrSet(m_stmt, OCI_HTYPE_STMT, &rows, 4, OCI_ATTR_PREFETCH_ROWS,
                            m_session->GetErrorHandle()) != OCI_SUCCESS)
        LogStatus(format, "tOCI8Stmt::ExecPrepared");
}

// The one place that decides between autocommit and an open transaction. `iterations` is 0 for a
// query, 1 for a single statement and the number of rows for an array bind. Any status other than
// OCI_SUCCESS is reported as false.
bool tOCI8Stmt::ExecuteNow(uint32_t iterations) {
    ub4 mode = m_session->InTransaction() ? OCI_DEFAULT : OCI_COMMIT_ON_SUCCESS;
    return OCIApi().OCIStmtExecute(m_session->GetServiceHandle(), m_stmt, m_session->GetErrorHandle(),
                                   iterations, 0, nullptr, nullptr, mode) == OCI_SUCCESS;
}

// Executes what Prepare and the binds have set up. The statement type is asked of OCI because a
// query must run with 0 iterations, as its output buffers are defined later by BindCols, while
// other statements need at least 1.
bool tOCI8Stmt::ExecPrepared() {
    if (!m_open)
        return false;
    SetPrefetch("Error : %i ( From _OCIAttrSet ) - %s");
    // Reset first, so that a failed read of the attribute leaves 0, which runs as a non-query, and
    // not the type of an earlier statement.
    m_stmtType = 0;
    OCIApi().OCIAttrGet(m_stmt, OCI_HTYPE_STMT, &m_stmtType, nullptr, OCI_ATTR_STMT_TYPE,
                        m_session->GetErrorHandle());
    return ExecuteNow(m_stmtType == OCI_STMT_SELECT ? 0 : 1);
}

// Opens, prepares and executes in one go, with no room for binds: a text with markers takes Open,
// Prepare, the binds and ExecPrepared.
bool tOCI8Stmt::ExecSQL(const char *sql) {
    if (!Open() || !Prepare(sql))
        return false;
    m_stmtType = 0;
    OCIApi().OCIAttrGet(m_stmt, OCI_HTYPE_STMT, &m_stmtType, nullptr, OCI_ATTR_STMT_TYPE,
                        m_session->GetErrorHandle());
    SetPrefetch("Error : %i ( From _OCIAttrSet :: OCI_ATTR_PREFETCH_ROWS ) - %s");
    return ExecuteNow(m_stmtType == OCI_STMT_SELECT ? 0 : 1);
}

// For array binds: the caller gives the number of rows, and neither statement type nor prefetch is
// touched.
bool tOCI8Stmt::Execute(uint32_t rows) {
    if (!m_open)
        return false;
    return ExecuteNow(rows);
}

// Counts by asking for one column after another until OCI refuses, so the statement must have been
// executed. The limit keeps the 16-bit count from wrapping.
uint16_t tOCI8Stmt::GetColumnCount() {
    if (!m_open)
        return 0;
    const tOCIApi &oci = OCIApi();
    uint16_t count = 0;
    for (ub4 position = 1; position < 0xFFFF; ++position) {
        void *param = nullptr;
        if (oci.OCIParamGet(m_stmt, OCI_HTYPE_STMT, m_session->GetErrorHandle(), &param, position) !=
            OCI_SUCCESS)
            break;
        oci.OCIDescriptorFree(param, OCI_DTYPE_PARAM);
        ++count;
    }
    return count;
}

// The OCI data type of a select-list column, counted from 1, or 0 when there is no such column.
uint16_t tOCI8Stmt::GetColumnType(uint32_t position) {
    const tOCIApi &oci = OCIApi();
    void *param = nullptr;
    if (oci.OCIParamGet(m_stmt, OCI_HTYPE_STMT, m_session->GetErrorHandle(), &param, position) != OCI_SUCCESS)
        return 0;
    ub2 type = 0;
    oci.OCIAttrGet(param, OCI_DTYPE_PARAM, &type, nullptr, OCI_ATTR_DATA_TYPE, m_session->GetErrorHandle());
    oci.OCIDescriptorFree(param, OCI_DTYPE_PARAM);
    return type;
}

// Describes the select list and decides how each column is read. `records` and `flags` need room
// for `count` entries: flags has one per column (1 kept, otherwise left out), while records are
// filled without gaps for kept columns only. VARCHAR2(10), LONG RAW and NUMBER with one byte a
// character give flags 1, 2, 1, two records at offsets 0 and 11, and a row size of 11.
void tOCI8Stmt::AssignFields(int count, tColumnRecord *records, int32_t &rowSize, unsigned char *flags) {
    const tOCIApi &oci = OCIApi();
    OCIError *err = m_session->GetErrorHandle();
    rowSize = 0;
    int32_t offset = 0;
    tColumnRecord *rec = records;
    const char *where = "tOCI8Stmt::AssignFields";
    const int32_t bytesPerChar = ClientBytesPerChar();
    for (int i = 1; i <= count; ++i) {
        std::memset(rec, 0, sizeof *rec);
        flags[i - 1] = 0;
        void *param = nullptr;
        // A column that cannot be described keeps flag 0, and its record is used for the next one.
        if (oci.OCIParamGet(m_stmt, OCI_HTYPE_STMT, err, &param, static_cast<ub4>(i)) != OCI_SUCCESS)
            continue;
        ub2 type = 0, size = 0;
        ub1 form = 0;
        OraText *name = nullptr;
        ub4 nameLen = 0;
        oci.OCIAttrGet(param, OCI_DTYPE_PARAM, &type, nullptr, OCI_ATTR_DATA_TYPE, err);
        oci.OCIAttrGet(param, OCI_DTYPE_PARAM, &name, &nameLen, OCI_ATTR_NAME, err);
        oci.OCIAttrGet(param, OCI_DTYPE_PARAM, &size, nullptr, OCI_ATTR_DATA_SIZE, err);
        oci.OCIAttrGet(param, OCI_DTYPE_PARAM, &form, nullptr, OCI_ATTR_CHARSET_FORM, err);
        oci.OCIDescriptorFree(param, OCI_DTYPE_PARAM);

        if (m_session->AdjustColName()) {
            // A name that is missing or would not fit the 64 bytes with its NUL is replaced by the
            // column's position: the third becomes CFIELD3.
            if (name != nullptr && nameLen > 0 && nameLen < 64) {
                std::memcpy(rec->Name, name, nameLen);
                rec->Name[nameLen] = '\0';
                NormalizeColumnName(rec->Name, i);
            } else {
                std::snprintf(rec->Name, sizeof rec->Name, "CFIELD%i", i);
            }
        } else {
            // Without adjustment the name is taken as it is, cut to 63 bytes and the NUL.
            size_t n = std::min<size_t>(nameLen, 63);
            if (name != nullptr)
                std::memcpy(rec->Name, name, n);
            rec->Name[n] = '\0';
        }
        // Where the column's text begins in the row buffer. Kinds that live inside the record take
        // no space there, so the next column gets the same offset.
        rec->Offset = offset;
        rec->LengthInd = 1;

        tString warning;
        int32_t space = -1; // -1: left out
        unsigned char leftOut = 0;
        switch (type) {
        case SQLT_CHR:
        case SQLT_STR:
        case SQLT_VCS:
        case SQLT_AFC:
        case SQLT_AVC: {
            // The column's own size decides whether it is read at all; the buffer holds its characters in the
            // client character set, up to the largest a record field takes.
            const int32_t columnSize = form == SQLCS_NCHAR ? size / 2 : size;
            // For a national character column the size was halved first, so 200 bytes count as
            // 100. A column of 32767 or more is left out with flag 0.
            if (columnSize >= 32767) {
                warning.sprintf(
                    Translate(kContext, "[WARNING] Column [%s] type [%i] IGNORED : Precision (%i) TOO BIG\n"),
                    rec->Name, type, columnSize);
                break;
            }
            // A warning only: the column is still read.
            if (columnSize > 2047)
                warning.sprintf(
                    Translate(kContext,
                              "[WARNING] Column [%s] type [%i] bind using (%i) bytes exceeded 2047 bytes.\n"),
                    rec->Name, type, columnSize);
            // A size of 100 at 4 bytes a character gives 400 bytes and a record size of 401 with
            // the NUL. A size of 10000 would need 40000 and is held to 32766, so that the record
            // size of 32767 still fits its 16 bits.
            const int32_t chars = std::min<int32_t>(columnSize * bytesPerChar, kTextBufferBytes);
            rec->Kind = 'C';
            rec->Size = static_cast<int16_t>(chars + 1);
            space = rec->Size;
            break;
        }
        case SQLT_LNG:
            // A LONG is text (the dictionary's DATA_DEFAULT, TEXT, a table's legacy column).
            rec->Kind = 'C';
            rec->Size = kTextBufferBytes + 1;
            space = rec->Size;
            break;
        // Numbers are fetched as an 8-byte double into the record's own value, so they need
        // nothing in the row buffer.
        case SQLT_NUM:
        case SQLT_INT:
        case SQLT_FLT:
            rec->Kind = 'N';
            rec->Size = 8;
            space = 0;
            break;
        case SQLT_DAT:
        case SQLT_ODT:
        case SQLT_TIMESTAMP:
            rec->Kind = 'J';
            rec->Size = 7;
            space = 0;
            break;
        case SQLT_BIN:
            rec->Kind = 'C';
            // Raw bytes are fetched as text, two hexadecimal digits a byte and a NUL: 20 bytes
            // need 41. The limit keeps the size within 16 bits.
            rec->Size = static_cast<int16_t>(std::min<int32_t>(size * 2 + 1, 32767));
            space = rec->Size;
            break;
        case SQLT_LBI:
            // The value tells BindCols which placeholder type to define for the column left out.
            leftOut = 2;
            warning.sprintf(Translate(kContext,
                                      "[WARNING] Unsupported type [%i] in field %s - Column removed from "
                                      "result set because long raw data type is not supported in query.\n"),
                            type, rec->Name);
            break;
        case SQLT_CLOB:
        case SQLT_BLOB:
            // Where LOB columns are allowed the record carries a locator, allocated in BindCols,
            // and the content is read later by ReadLob.
            if (m_lobColumnsAllowed) {
                rec->Kind = 'M';
                rec->Size = 0;
                space = 0;
            } else {
                // 5 for a CLOB and 3 for a BLOB; BindCols turns these into a character or binary
                // placeholder.
                leftOut = type == SQLT_CLOB ? 5 : 3;
                warning.sprintf(Translate(kContext,
                                          "[WARNING] Unsupported type [%i] in field %s - Column removed "
                                          "from result set because blob/clob data types are not "
                                          "supported in query.\n"),
                                type, rec->Name);
            }
            break;
        default:
            warning.sprintf(Translate(kContext, "[WARNING] Unsupported column type [%i] in field %s - Column "
                                                "removed from result set - unknown data type in query.\n"),
                            type, rec->Name);
            break;
        }
        // A warning does not by itself mean that the column is gone; `space` decides that below.
        if (warning.Length() > 0 && m_connection != nullptr)
            m_connection->LogWarning(where, warning.c_str());
        if (space >= 0) {
            flags[i - 1] = 1;
            offset += space;
            rowSize += space;
            ++rec;
        } else {
            // The record is wiped and not passed over, so the next kept column fills it and no
            // half-written name stays behind.
            flags[i - 1] = leftOut;
            std::memset(rec, 0, sizeof *rec);
        }
    }
}

// Tells OCI where each kept column goes. The records and the row buffer, of at least the row size
// AssignFields gave, must stay where they are until the last fetch, since OCI writes into them on
// each one. `columnCount` is lowered by one for every column left out.
bool tOCI8Stmt::BindCols(int count, tColumnRecord *records, int &columnCount, char *rowBuffer,
                         const unsigned char *flags) {
    const tOCIApi &oci = OCIApi();
    OCIError *err = m_session->GetErrorHandle();
    // Defines of an earlier call are released first, so the method may be called again on the same
    // statement.
    for (OCIDefine *d : m_defines)
        if (d != nullptr)
            oci.OCIHandleFree(d, OCI_HTYPE_DEFINE);
    // Sized before the loop because OCI is given the address of each slot; growing the vector
    // later would move them.
    m_defines.assign(static_cast<size_t>(count), nullptr);
    tColumnRecord *rec = records;
    for (int i = 1; i <= count; ++i) {
        OCIDefine **define = &m_defines[static_cast<size_t>(i - 1)];
        ub4 position = static_cast<ub4>(i);
        if (flags[i - 1] == 1) {
            sword status = OCI_SUCCESS;
            switch (rec->Kind) {
            case 'C':
                rec->Value.Text = rowBuffer + rec->Offset;
                // As SQLT_STR the value arrives with its NUL, which the record's size includes.
                // The null flag beside it becomes -1 for a NULL.
                status = oci.OCIDefineByPos(m_stmt, define, err, position, rec->Value.Text, rec->Size,
                                            SQLT_STR, &rec->NullFlag, nullptr, nullptr, OCI_DEFAULT);
                break;
            case 'N':
                // OCI converts any numeric column to a native double here, whatever its precision.
                status = oci.OCIDefineByPos(m_stmt, define, err, position, &rec->Value.Number, 8, SQLT_FLT,
                                            &rec->NullFlag, nullptr, nullptr, OCI_DEFAULT);
                break;
            case 'J':
                // The 7 raw date bytes in the record's value, converted by the owner after the fetch.
                status = oci.OCIDefineByPos(m_stmt, define, err, position, rec->Value.Raw, 7, SQLT_DAT,
                                            &rec->NullFlag, nullptr, nullptr, OCI_DEFAULT);
                break;
            case 'M': {
                void *locator = nullptr;
                status =
                    oci.OCIDescriptorAlloc(m_session->GetEnvHandle(), &locator, OCI_DTYPE_LOB, 0, nullptr);
                if (status == OCI_SUCCESS) {
                    // The record keeps the locator's pointer in its raw bytes, and OCI is given
                    // the address of those bytes. ReadLob copies the pointer out the same way.
                    std::memcpy(rec->Value.Raw, &locator, sizeof locator);
                    status = oci.OCIDefineByPos(m_stmt, define, err, position, rec->Value.Raw, -1,
                                                GetColumnType(position), &rec->NullFlag, nullptr, nullptr,
                                                OCI_DEFAULT);
                }
                break;
            }
            default:
                break;
            }
            m_lastStatus = status;
            if (status != OCI_SUCCESS)
                LogStatus("Error : %i ( From tOCI8Stmt::BindCols ) - %s", "tOCI8Stmt::BindCols");
            // The record pointer moves only for kept columns, in step with the way AssignFields
            // packed them.
            ++rec;
        } else {
            --columnCount;
            // A column left out with a nonzero flag still gets a define, with no buffer and length
            // 0, of a type that suits it: characters for 5, binary for 3, long raw otherwise. Flag
            // 0 gets none.
            ub2 placeholder = flags[i - 1] == 5 ? SQLT_CHR : flags[i - 1] == 3 ? SQLT_BIN : SQLT_LBI;
            if (flags[i - 1] != 0)
                m_lastStatus = oci.OCIDefineByPos(m_stmt, define, err, position, nullptr, 0, placeholder,
                                                  nullptr, nullptr, nullptr, OCI_DEFAULT);
        }
    }
    return true;
}

// Brings the next row into the buffers set by BindCols. False means either the end of the rows or
// a failure, and m_fetchFailed tells them apart; both flags are reset first so that they speak of
// this call alone.
bool tOCI8Stmt::Fetch() {
    m_fetchFailed = false;
    m_fetchWithInfo = false;
    if (!m_open)
        return false;
    sword status = OCIApi().OCIStmtFetch(m_stmt, m_session->GetErrorHandle(), 1, OCI_FETCH_NEXT, OCI_DEFAULT);
    if (status == OCI_SUCCESS || status == OCI_SUCCESS_WITH_INFO) {
        // The row has arrived, but OCI has something to report, such as a value cut to its buffer;
        // the flag passes that on.
        m_fetchWithInfo = status == OCI_SUCCESS_WITH_INFO;
        return true;
    }
    if (status == OCI_NO_DATA)
        return false;
    char text[kOCIErrorTextSize];
    int32_t code = m_session->GetError(nullptr, text, sizeof text);
    // A NULL without an indicator cannot happen (every kept column has one): the row is good. A truncated
    // value is an error.
    if (code == 1405)
        return true;
    if (m_connection != nullptr)
        m_connection->HandleError(nullptr, "tOCI8Stmt::Fetch", m_sql.c_str(), m_lastStatus, true, nullptr);
    // Set even without a connection to report to, so that the false below is not taken for the end
    // of the rows.
    m_fetchFailed = true;
    return false;
}

// Binds by position, counted from 1. OCI keeps the address and reads the value at execution, so
// the memory must stay valid and in place until then; this holds for the callers below as well. No
// indicator is given, so a NULL has to be expressed by the value itself.
bool tOCI8Stmt::Bind(int ociPosition, void *value, int32_t size, uint16_t type) {
    if (!m_open)
        return false;
    OCIBind *bind = nullptr;
    return OCIApi().OCIBindByPos(m_stmt, &bind, m_session->GetErrorHandle(), static_cast<ub4>(ociPosition),
                                 value, size, type, nullptr, nullptr, nullptr, 0, nullptr,
                                 OCI_DEFAULT) == OCI_SUCCESS;
}

bool tOCI8Stmt::BindDouble(double value) {
    // The parameter is gone when this method returns, while OCI reads the value at execution, so a
    // member holds it.
    m_boundDouble = value;
    return Bind(1, &m_boundDouble, 8, SQLT_FLT);
}

bool tOCI8Stmt::BindString(const char *text) {
    // The length is passed without the NUL, as SQLT_CHR expects; `text` must not be null.
    return Bind(1, const_cast<char *>(text), static_cast<int32_t>(std::strlen(text)), SQLT_CHR);
}

bool tOCI8Stmt::BindLongRaw(const char *bytes, int32_t size, int position) {
    // Here and in the binds below, `position` counts from 0 and OCI's from 1; BindDouble and
    // BindString bind the first marker directly.
    return Bind(position + 1, const_cast<char *>(bytes), size, SQLT_LBI);
}

bool tOCI8Stmt::BindLong(const char *text, int32_t size, int position) {
    return Bind(position + 1, const_cast<char *>(text), size, SQLT_LNG);
}

bool tOCI8Stmt::BindNull(int position) {
    // Binds an empty string, which Oracle stores as NULL.
    return Bind(position + 1, nullptr, 0, SQLT_STR);
}

bool tOCI8Stmt::BindDoubleParam(double *value, int position) {
    // The caller's variable itself is bound, so it can be given a new value between executions
    // without binding again.
    return Bind(position + 1, value, 8, SQLT_FLT);
}

bool tOCI8Stmt::BindCharParam(const char *bytes, int32_t size, int position) {
    // Bound as fixed-length CHAR, so Oracle compares it with a CHAR column by blank-padded rules
    // and trailing blanks do not matter.
    return Bind(position + 1, const_cast<char *>(bytes), size, SQLT_AFC);
}

bool tOCI8Stmt::BindTextParam(const char *text, int32_t size, int position) {
    // The value ends at its NUL, so `size` has to count that byte.
    return Bind(position + 1, const_cast<char *>(text), size, SQLT_STR);
}

bool tOCI8Stmt::BindIntParam(int32_t *value, int position) {
    return Bind(position + 1, value, 4, SQLT_INT);
}

bool tOCI8Stmt::BindBinaryParam(const char *bytes, int32_t size, int position) {
    // Bound as RAW: the bytes go over without character set conversion.
    return Bind(position + 1, const_cast<char *>(bytes), size, SQLT_BIN);
}

bool tOCI8Stmt::BindDateParam(OCIDate *date, int32_t size, int position) {
    return Bind(position + 1, date, size, SQLT_ODT);
}

// Makes one temporary LOB per row for an array insert and binds the array of locators. It comes
// after Prepare; then WriteLob fills each row and Execute runs with the same number of rows.
// Temporary LOBs live on the server, so the session must be logged on.
bool tOCI8Stmt::AllocLobLocators(uint32_t rows, int position, uint16_t lobType) {
    if (!m_open)
        return false;
    const tOCIApi &oci = OCIApi();
    tColumnLobLocator entry;
    entry.Position = position;
    // One slot more than there are rows; it stays null, and WriteLob refuses a row that points at
    // it.
    entry.Locators.assign(rows + 1, nullptr);
    ub1 temporaryKind = lobType == SQLT_CLOB ? OCI_TEMP_CLOB : OCI_TEMP_BLOB;
    // A row without its temporary LOB would be stored as NULL: the first failure ends the call (Close frees
    // what was made).
    bool made = true;
    for (uint32_t row = 0; row < rows && made; ++row) {
        void *locator = nullptr;
        m_lastStatus = oci.OCIDescriptorAlloc(m_session->GetEnvHandle(), &locator, OCI_DTYPE_LOB, 0, nullptr);
        if (m_lastStatus != OCI_SUCCESS) {
            made = false;
            break;
        }
        // Stored before the temporary LOB is created, so Close frees the descriptor even when the
        // creation fails.
        entry.Locators[row] = static_cast<OCILobLocator *>(locator);
        m_lastStatus = oci.OCILobCreateTemporary(m_session->GetServiceHandle(), m_session->GetErrorHandle(),
                                                 entry.Locators[row], 0, SQLCS_IMPLICIT, temporaryKind, 1,
                                                 OCI_DURATION_SESSION);
        made = m_lastStatus == OCI_SUCCESS;
    }
    // Moved into the member before the bind, so OCI gets the address of an array that lives until
    // Close and not of the local one. It is added after a failure too, so that Close finds what
    // was made.
    m_lobLocators.push_back(std::move(entry));
    return made && Bind(position + 1, m_lobLocators.back().Locators.data(),
                        static_cast<int32_t>(sizeof(OCILobLocator *)), lobType);
}

// Fills the temporary LOB of one row, from its start and in one piece. Without bytes it stays as
// created, so the row holds an empty LOB and not a NULL.
bool tOCI8Stmt::WriteLob(const char *bytes, int32_t size, int position, uint32_t row) {
    if (size < 1)
        return true;
    for (tColumnLobLocator &l : m_lobLocators) {
        if (l.Position != position)
            continue;
        // With 3 rows there are slots 0 to 3: row 3 meets the null slot and row 4 is out of range,
        // and both are refused.
        if (row >= l.Locators.size() || l.Locators[row] == nullptr)
            return false;
        ub4 amount = static_cast<ub4>(size);
        return OCIApi().OCILobWrite(m_session->GetServiceHandle(), m_session->GetErrorHandle(),
                                    l.Locators[row], &amount, 1, const_cast<char *>(bytes),
                                    static_cast<ub4>(size), OCI_ONE_PIECE, nullptr, nullptr, 0,
                                    SQLCS_IMPLICIT) == OCI_SUCCESS;
    }
    return true;
}

// For locators that BindCols allocated: they live in the caller's records and not in
// m_lobLocators, so whoever holds the records gives each back here.
void tOCI8Stmt::FreeLobLocator(OCILobLocator *locator) {
    if (locator != nullptr)
        m_lastStatus = OCIApi().OCIDescriptorFree(locator, OCI_DTYPE_LOB);
}

// Reads a LOB to its end: the length in characters does not give the bytes of a CLOB in a multi-byte
// client character set, so the read goes on while OCI has more.
bool tOCI8Stmt::ReadLocator(OCILobLocator *locator, tString &out) {
    const tOCIApi &oci = OCIApi();
    out = tString();
    ub4 length = 0;
    if (oci.OCILobGetLength(m_session->GetServiceHandle(), m_session->GetErrorHandle(), locator, &length) !=
        OCI_SUCCESS)
        return false;
    if (length == 0)
        return true;
    // The length only sizes the buffer, with 4096 as the least. A CLOB of 3000 characters at 3
    // bytes each has 9000 bytes, so it takes at least three reads of 4096.
    std::vector<char> buffer(std::max<ub4>(length, 4096));
    ub4 offset = 1;
    for (;;) {
        // An amount of 0 asks for everything up to the end. OCI then hands over one buffer at a
        // time, answers OCI_NEED_DATA while more is waiting and sets the amount to the bytes of
        // this piece.
        ub4 amount = 0;
        sword status = oci.OCILobRead(m_session->GetServiceHandle(), m_session->GetErrorHandle(), locator,
                                      &amount, offset, buffer.data(), static_cast<ub4>(buffer.size()),
                                      nullptr, nullptr, 0, SQLCS_IMPLICIT);
        // A library claiming more than the buffer holds is refused, not read past the buffer's end.
        if ((status != OCI_SUCCESS && status != OCI_NEED_DATA) || amount > buffer.size())
            return false;
        if (amount > 0)
            out.Append(buffer.data(), static_cast<int>(amount));
        // OCI_SUCCESS marks the last piece. A piece without bytes that still promises more would
        // keep the loop going for ever, so it ends as a failed read.
        if (status == OCI_SUCCESS || amount == 0)
            return status == OCI_SUCCESS;
        offset += amount;
    }
}

// Reads the LOB of a fetched row. `column` counts the kept records from 1, not the select list,
// since AssignFields leaves no gaps. A NULL is an empty value and a success; a missing locator is
// a failure.
bool tOCI8Stmt::ReadLob(int column, tString &out, tColumnRecord *records) {
    tColumnRecord &rec = records[column - 1];
    if (rec.NullFlag == -1) {
        out = tString();
        return true;
    }
    OCILobLocator *locator = nullptr;
    // The counterpart of the copy in BindCols: the raw bytes hold the pointer, not the data.
    std::memcpy(&locator, rec.Value.Raw, sizeof locator);
    if (locator == nullptr) {
        out = tString();
        return false;
    }
    if (!ReadLocator(locator, out))
        return false;
    DropOCILobHeader(out);
    return true;
}

// Reads the first column of a query's first row as one value, for LONG RAW, CLOB and BLOB. It uses
// this object's own handle and closes it at the end, so anything open on the statement before is
// lost. On false m_errorText may say why; it stays empty when OCI failed or there was no row.
bool tOCI8Stmt::GetOraBlob(const char *sql, tString &out) {
    const tOCIApi &oci = OCIApi();
    OCIError *err = m_session->GetErrorHandle();
    m_errorText = tString();
    if (!Open())
        return false;
    m_sql = sql ? sql : "";
    // Executed with 0 iterations, because the column's type, and so the buffer to define, is known
    // only afterwards.
    bool ok =
        oci.OCIStmtPrepare(m_stmt, err, reinterpret_cast<const OraText *>(m_sql.c_str()),
                           static_cast<ub4>(m_sql.Length()), OCI_NTV_SYNTAX, OCI_DEFAULT) == OCI_SUCCESS &&
        oci.OCIStmtExecute(m_session->GetServiceHandle(), m_stmt, err, 0, 0, nullptr, nullptr, OCI_DEFAULT) ==
            OCI_SUCCESS;
    if (!ok) {
        Close();
        return false;
    }
    uint16_t type = GetColumnType(1);
    OCIDefine *define = nullptr;
    sb2 indicator = 0;
    bool result = false;
    if (type == SQLT_LBI) {
        const int kBuffer = 1048576;
        // The vector starts out zeroed, so the header check below never reads uninitialised bytes
        // behind a short value.
        std::vector<char> buffer(kBuffer + 9);
        // Sixteen bits, so a length above 65535 does not fit: long values rely on the header that
        // WithOCILobHeader writes.
        ub2 returned = 0;
        if (oci.OCIDefineByPos(m_stmt, &define, err, 1, buffer.data(), kBuffer, SQLT_LBI, &indicator,
                               &returned, nullptr, OCI_DEFAULT) == OCI_SUCCESS) {
            sword status = oci.OCIStmtFetch(m_stmt, err, 1, OCI_FETCH_NEXT, OCI_DEFAULT);
            if (status == OCI_SUCCESS || status == OCI_SUCCESS_WITH_INFO) {
                const int64_t length = OCILobHeaderLength(buffer.data(), kBuffer);
                if (indicator == -1) {
                    out = tString();
                    result = true;
                } else if (indicator > 0 || indicator == -2) {
                    // A positive indicator is the full length of a value that was cut, and -2 says
                    // it was cut and its length does not fit the indicator. Half a value is
                    // refused and not returned.
                    m_errorText.sprintf(Translate(kContext,
                                                  "The value is longer than the %d bytes a LONG RAW "
                                                  "value is read into.\n"),
                                        kBuffer);
                } else if (returned < kOCILobHeaderFrom) {
                    out = tString(buffer.data(), returned);
                    result = true;
                } else if (length >= 0) {
                    // The header's length decides how much of the buffer is the value, and the
                    // header itself is left behind.
                    out = tString(buffer.data() + kOCILobHeaderSize, static_cast<int>(length));
                    result = true;
                } else {
                    // The fetch does not say how long such a value is: without the length its header holds,
                    // it cannot be told from a cut one.
                    m_errorText =
                        Translate(kContext, "The value has no length header: its end is not known.\n");
                }
            }
            oci.OCIHandleFree(define, OCI_HTYPE_DEFINE);
        }
    } else if (type == SQLT_CLOB || type == SQLT_BLOB) {
        void *locator = nullptr;
        if (oci.OCIDescriptorAlloc(m_session->GetEnvHandle(), &locator, OCI_DTYPE_LOB, 0, nullptr) ==
            OCI_SUCCESS) {
            // OCI gets the address of the local pointer, which therefore has to stay in scope
            // until the fetch is done.
            if (oci.OCIDefineByPos(m_stmt, &define, err, 1, &locator, -1, type, &indicator, nullptr, nullptr,
                                   OCI_DEFAULT) == OCI_SUCCESS &&
                oci.OCIStmtFetch(m_stmt, err, 1, OCI_FETCH_NEXT, OCI_DEFAULT) == OCI_SUCCESS) {
                if (indicator == -1) {
                    out = tString();
                    result = true;
                } else {
                    result = ReadLocator(static_cast<OCILobLocator *>(locator), out);
                }
                if (result)
                    DropOCILobHeader(out);
            }
            if (define != nullptr)
                oci.OCIHandleFree(define, OCI_HTYPE_DEFINE);
            // Frees the descriptor in this process only; the LOB stored in the table is not
            // affected.
            oci.OCIDescriptorFree(locator, OCI_DTYPE_LOB);
        }
    } else {
        // Not a long column: the caller's text is wrong; answered as a failed read, never an assertion.
        tString text;
        text.sprintf("[tOCI8Stmt::GetOraBlob] Unexpected DBFieldType %i\n", type);
        LogAndEcho(text);
        m_errorText = text;
    }
    // Clears the handle and the SQL text but not m_errorText, which the caller can still read.
    Close();
    return result;
}

// Appends to `out` in both cases. The function is optional in the client library, so its pointer
// is tested first.
bool tOCI8Stmt::GetClientVersion(tString &out) {
    const tOCIApi &oci = OCIApi();
    if (oci.OCIClientVersion == nullptr) {
        out += "*** NOT AVAILABLE ***";
        return false;
    }
    sword major = 0, minor = 0, update = 0, patch = 0, port = 0;
    oci.OCIClientVersion(&major, &minor, &update, &patch, &port);
    tString text;
    text.sprintf("%d.%d.%d.%d:%d", major, minor, update, patch, port);
    out += text;
    return true;
}

// For a change, the rows it touched; for a query, the rows fetched so far and not the size of the
// result. A failed read also gives 0, after a line in the log.
uint32_t tOCI8Stmt::GetRowCount() {
    if (!m_open)
        return 0;
    ub4 rows = 0;
    m_lastStatus = OCIApi().OCIAttrGet(m_stmt, OCI_HTYPE_STMT, &rows, nullptr, OCI_ATTR_ROW_COUNT,
                                       m_session->GetErrorHandle());
    if (m_lastStatus != OCI_SUCCESS) {
        LogStatus("Warning : %i ( From _OCIAttrGet ) - %s", "tOCI8Stmt::GetRowCount");
        return 0;
    }
    return rows;
}

namespace {

// One argument of a described procedure: its name, I/O mode (0 IN, 1 OUT, 2 IN/OUT) and kind ('C', 'N' or 0).
struct tOracleParam {
    tString Name;
    int16_t Mode = 0;
    char Kind = 0;
};

// Reduces Oracle's types to the two kinds of field that can be bound. A date counts as text, so
// Oracle converts it by the session's date format.
char ProcArgumentKind(uint16_t type) {
    switch (type) {
    case 1: case 5: case 8: case 12: case 96: // VARCHAR2, STRING, LONG, DATE, CHAR
        return 'C';
    case 2: case 3: case 4: // NUMBER, INTEGER, FLOAT
        return 'N';
    default:
        // An input argument of such a type matches no field and is refused; an output argument is
        // given a numeric field.
        return 0;
    }
}

} // namespace

// Calls a stored procedure whose arguments are learned from the database. It describes the
// procedure, writes an anonymous block with one marker per argument, binds a field to each and
// executes. The result is 0 for success, -21 for a failed OCI call and -41 for inputs that do not
// suit the arguments, with the reason in m_errorText. After a refusal `output` may already hold
// the fields made before it.
int16_t tOCI8Stmt::ExecProc(const char *procedure, const char * /*owner*/, tDATAFieldList *input,
                            tDATAFieldList *output) {
    const tOCIApi &oci = OCIApi();
    auto ProcFailed = [this]() -> int16_t {
        m_lastStatus = OCI_ERROR;
        return -21;
    };
    OCIError *err = m_session->GetErrorHandle();
    m_errorText = tString();
    void *describe = nullptr;
    if (oci.OCIHandleAlloc(m_session->GetEnvHandle(), &describe, OCI_HTYPE_DESCRIBE, 0, nullptr) != OCI_SUCCESS)
        return ProcFailed();
    // Frees the describe handle on each of the many ways out; the argument descriptors are read
    // through it, so it must live until the list has been walked.
    struct tDescribeGuard {
        const tOCIApi &Api;
        void *Handle;
        ~tDescribeGuard() { Api.OCIHandleFree(Handle, OCI_HTYPE_DESCRIBE); }
    } guard{oci, describe};

    const char *name = procedure ? procedure : "";
    // The name has to resolve to a procedure here before it is put into the block below; anything
    // else ends with -21.
    if (oci.OCIDescribeAny(m_session->GetServiceHandle(), err, const_cast<char *>(name),
                           static_cast<ub4>(std::strlen(name)), OCI_OTYPE_NAME, OCI_DEFAULT, OCI_PTYPE_PROC,
                           static_cast<OCIDescribe *>(describe)) != OCI_SUCCESS)
        return ProcFailed();
    void *param = nullptr;
    void *arguments = nullptr;
    ub2 count = 0;
    // Three steps down: the procedure's own description, its argument list, and the number of
    // entries in it.
    if (oci.OCIAttrGet(describe, OCI_HTYPE_DESCRIBE, &param, nullptr, OCI_ATTR_PARAM, err) != OCI_SUCCESS ||
        oci.OCIAttrGet(param, OCI_DTYPE_PARAM, &arguments, nullptr, OCI_ATTR_LIST_ARGUMENTS, err) !=
            OCI_SUCCESS ||
        oci.OCIAttrGet(arguments, OCI_DTYPE_PARAM, &count, nullptr, OCI_ATTR_NUM_PARAMS, err) != OCI_SUCCESS)
        return ProcFailed();

    // Two arguments give "begin NAME(:1,:2); end;", and none gives empty parentheses.
    tString sql("begin ");
    sql += name;
    sql += "(";
    std::vector<tOracleParam> params;
    for (ub4 i = 1; i <= count; ++i) {
        void *argument = nullptr;
        if (oci.OCIParamGet(arguments, OCI_DTYPE_PARAM, err, &argument, i) != OCI_SUCCESS)
            return ProcFailed();
        const OraText *argName = nullptr;
        ub4 argNameLength = 0;
        ub2 type = 0;
        ub4 mode = 0;
        if (oci.OCIAttrGet(argument, OCI_DTYPE_PARAM, &argName, &argNameLength, OCI_ATTR_NAME, err) !=
                OCI_SUCCESS ||
            oci.OCIAttrGet(argument, OCI_DTYPE_PARAM, &type, nullptr, OCI_ATTR_DATA_TYPE, err) != OCI_SUCCESS ||
            oci.OCIAttrGet(argument, OCI_DTYPE_PARAM, &mode, nullptr, OCI_ATTR_IOMODE, err) != OCI_SUCCESS)
            return ProcFailed();
        tOracleParam p;
        // The name comes with a length, not as a NUL-terminated text, and is cut to 32 bytes.
        if (argName != nullptr)
            p.Name = tString(reinterpret_cast<const char *>(argName), static_cast<int>(std::min<ub4>(argNameLength, 32)));
        p.Mode = static_cast<int16_t>(mode);
        p.Kind = ProcArgumentKind(type);
        params.push_back(p);
        sql += ":";
        sql += tString().sprintf("%u", static_cast<unsigned>(i));
        if (i < count)
            sql += ",";
    }
    sql += "); end;";

    if (!Open() || !Prepare(sql.c_str()))
        return ProcFailed();
    tDATAFieldList spare; // the outputs of a caller without an output list, alive until the execution
    tDATAFieldList *outputs = output ? output : &spare;
    // Input fields are used up in the order of the IN arguments; output arguments in between do
    // not consume any.
    int32_t next = 0;
    const int32_t inputs = input ? input->Count() : 0;
    for (size_t i = 0; i < params.size(); ++i) {
        const tOracleParam &p = params[i];
        tDATAField *field = nullptr;
        // An IN/OUT argument is handled like an output: it starts cleared and takes no value from
        // the input list.
        if (p.Mode == 1 || p.Mode == 2) {
            // Outputs get fixed sizes, 255 characters for a text and 15 digits with 2 decimals
            // otherwise, as the describe is not asked for a length.
            if (p.Kind == 'C')
                field = new tCharField(p.Name.c_str(), 'C', 255, 0);
            else
                field = new tNumericField(p.Name.c_str(), 'N', 15, 2);
            field->ClearValue();
            outputs->Add(field);
        } else {
            if (next >= inputs) {
                m_errorText.sprintf(Translate(kContext, "Insufficient number of parameters (%i)."), inputs);
                return -41;
            }
            field = input->Get(next++);
            // There is no conversion between text and number: the field must have exactly the kind
            // the argument was reduced to.
            if (field->Type != p.Kind) {
                m_errorText.sprintf(Translate(kContext, "Invalid parameter type (%c - %c)"), field->Type,
                                    p.Kind ? p.Kind : '?');
                return -41;
            }
        }
        OCIBind *bind = nullptr;
        const bool number = field->Type == 'N';
        // A text needs room for its NUL, so a 255-character output is bound with 256 bytes; a
        // number is an 8-byte double.
        const sb4 size = number ? 8 : static_cast<sb4>(field->Length) + 1;
        if (oci.OCIBindByPos(m_stmt, &bind, err, static_cast<ub4>(i + 1), field->GetValuePtr(), size,
                             number ? SQLT_FLT : SQLT_STR, nullptr, nullptr, nullptr, 0, nullptr,
                             OCI_DEFAULT) != OCI_SUCCESS)
            return ProcFailed();
    }
    // Values the procedure has no argument for would be dropped without a word: the call is refused.
    if (next < inputs) {
        m_errorText = Translate(kContext, "Too many parameters.");
        return -41;
    }
    // One iteration runs the block once. ExecuteNow commits it unless a transaction is open, and
    // the outputs are then in the fields bound above.
    return ExecuteNow(1) ? 0 : ProcFailed();
}

} // namespace vandrel
