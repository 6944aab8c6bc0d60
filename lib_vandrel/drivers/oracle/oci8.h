#pragma once

// The OCI session and statement wrappers of the Oracle driver in OCI mode: tOCI8 holds the environment, error
// and service-context handles of one connection, its logon and its transaction flag; tOCI8Stmt wraps one
// statement handle (prepare, execute with the session's commit rule, describe, define, fetch, binds, LOBs).
// Every call goes through the process's entry-point table (oci8lib.h).

#include <cstdint>
#include <vector>

#include "lib_base/stringz.h"
#include "lib_vandrel/dbconn/dbmem.h"
#include "lib_vandrel/dbconn/statement.h"
#include "lib_vandrel/drivers/oracle/ociapi.h"

namespace vandrel {

class tDBConnection;
class tOCI8Stmt;

// The text of GetError: every caller passes this much room.
constexpr int kOCIErrorTextSize = 4096;

// The LOB length header of long values: CF FB and the int32 length, little-endian. Every memo of
// kOCILobHeaderFrom bytes or more is written behind one, by each write path; a read takes off only a header
// that such a write would have put there. The threshold is the first length a LONG RAW fetch cannot report
// (its returned length is 16 bits), so every value it cannot measure carries its own length.
constexpr int kOCILobHeaderSize = 6;
constexpr int32_t kOCILobHeaderFrom = 65535;
// The value as it is stored: behind its header when it is that long, else as it is.
std::vector<char> WithOCILobHeader(const char *bytes, int32_t size);
// The length a header at the start of bytes states, when the bytes begin with one a write would have put
// there (the marker, a length of kOCILobHeaderFrom or more, and room for it in size); -1 otherwise.
int64_t OCILobHeaderLength(const char *bytes, int64_t size);

// The most bytes one character takes in the client character set, the process's (CODEPAGE) or else the one
// NLS_LANG names: a text column's buffer holds its characters in it.
int32_t ClientBytesPerChar();

// The most bytes one character takes in the client character set, the process's (CODEPAGE) or else the one
// NLS_LANG names: a text column's buffer holds its characters in it.
int32_t ClientBytesPerChar();

// The settings a session is made with.
struct tOCI8Options {
    bool ShareEnvironment = false; // ShareOCIEnv
    tString CodePage;              // CODEPAGE; empty: the character set of NLS_LANG
    tString DBMSName;              // ORACLE or TIBERO
    tString Alias;
    bool Trace = false; // OCITrace
    bool AdjustColName = true;
};

class tOCI8 {
public:
    tOCI8(const tOCI8Options &options, tDBConnection *owner);
    virtual ~tOCI8();
    tOCI8(const tOCI8 &) = delete;
    tOCI8 &operator=(const tOCI8 &) = delete;
    VANDREL_DBCONN_MEMORY(MC_tOCI8)

    // The library was loaded and the environment and error handle exist: only then may Connect be called.
    bool IsUsable() const { return m_libraryAvailable && m_env != nullptr && m_error != nullptr; }
    bool IsLibraryAvailable() const { return m_libraryAvailable; }
    bool IsConnected() const { return m_connected; }

    virtual bool Connect(const char *target, const char *user, const char *password);
    virtual void Disconnect();
    virtual tOCI8Stmt *NewStatement(tDBConnection *owner);
    virtual OCIEnv *GetEnvHandle() { return m_env; }
    virtual OCIError *GetErrorHandle() { return m_error; }
    virtual OCISvcCtx *GetServiceHandle() { return m_service; }
    // The error records joined by line ends, cut to the capacity; the code of the first record (100 as 1),
    // 0 when there is none.
    virtual int32_t GetError(void *handle, char *buffer, int capacity);
    virtual bool BeginTrans();
    virtual bool EndTrans();
    virtual bool Commit();
    virtual bool Rollback();
    virtual bool InTransaction() { return m_inTransaction; }

    bool AdjustColName() const { return m_adjustColName; }
    tDBConnection *Owner() const { return m_owner; }
    const tString &DBMSName() const { return m_dbmsName; }

    // The process's client character set (0xFFFF while not yet fixed, 0 for NLS_LANG); for tests.
    static uint16_t ProcessCharsetId();
    static void ResetProcessCharsetForTests();

private:
    OCIEnv *m_env = nullptr;
    OCIError *m_error = nullptr;
    OCISvcCtx *m_service = nullptr;
    tDBConnection *m_owner = nullptr;
    bool m_connected = false;
    bool m_libraryAvailable = false;
    bool m_inTransaction = false;
    bool m_sharedEnv = false;
    bool m_adjustColName = true;
    tString m_dbmsName;
};

// One temporary-LOB array bind: its 0-based position and a locator per row.
struct tColumnLobLocator {
    int32_t Position = 0;
    std::vector<OCILobLocator *> Locators;
};

class tOCI8Stmt {
public:
    tOCI8Stmt(tOCI8 *session, tDBConnection *connection);
    virtual ~tOCI8Stmt();
    tOCI8Stmt(const tOCI8Stmt &) = delete;
    tOCI8Stmt &operator=(const tOCI8Stmt &) = delete;
    VANDREL_DBCONN_MEMORY(MC_tOCI8Stmt)

    virtual bool Open();
    virtual bool Close();
    bool IsOpen() const { return m_open; }
    virtual int32_t GetLastStatus() { return m_lastStatus; }
    virtual bool Prepare(const char *sql);
    virtual bool ExecPrepared();
    // Array execution of n rows.
    virtual bool Execute(uint32_t rows);
    virtual bool ExecSQL(const char *sql);
    virtual uint16_t GetColumnCount();
    uint16_t GetColumnType(uint32_t position);
    // Describes count columns into records (kept ones first, without gaps) and flags (1 kept; 5 CLOB, 3 BLOB,
    // 2 LONG RAW, 0 other reasons for a left-out one); the row size of the kept text columns.
    virtual void AssignFields(int count, tColumnRecord *records, int32_t &rowSize, unsigned char *flags);
    // Defines the buffers of the described columns; lowers columnCount by the left-out ones.
    virtual bool BindCols(int count, tColumnRecord *records, int &columnCount, char *rowBuffer,
                          const unsigned char *flags);
    virtual bool Fetch();
    // The last Fetch answered false for an error (reported), not for the end of the rows.
    bool FetchFailed() const { return m_fetchFailed; }
    // The last Fetch gave its row with information: a value may have been cut to its buffer, which the
    // column's indicator then tells (its length, -2 past 32767).
    bool FetchGaveInfo() const { return m_fetchWithInfo; }
    virtual void *GetHandle() { return &m_stmt; }

    virtual bool BindDouble(double value);
    virtual bool BindString(const char *text);
    virtual bool BindLongRaw(const char *bytes, int32_t size, int position);
    virtual bool BindLong(const char *text, int32_t size, int position);
    virtual bool BindNull(int position);
    virtual bool BindDoubleParam(double *value, int position);
    virtual bool BindCharParam(const char *bytes, int32_t size, int position);
    // NUL-ended text (SQLT_STR) of a buffer of `size` bytes, a 4-byte integer (SQLT_INT), raw bytes
    // (SQLT_BIN).
    virtual bool BindTextParam(const char *text, int32_t size, int position);
    virtual bool BindIntParam(int32_t *value, int position);
    virtual bool BindBinaryParam(const char *bytes, int32_t size, int position);
    virtual bool BindDateParam(OCIDate *date, int32_t size, int position);
    virtual bool AllocLobLocators(uint32_t rows, int position, uint16_t lobType);
    virtual bool WriteLob(const char *bytes, int32_t size, int position, uint32_t row);
    virtual void FreeLobLocator(OCILobLocator *locator);
    virtual bool ReadLob(int column, tString &out, tColumnRecord *records);
    // One LONG RAW, CLOB or BLOB value that the text selects as its first column, whole and without the
    // length header a write put before it. False when it cannot be read whole; the reason is in
    // GetErrorText when the library has none.
    virtual bool GetOraBlob(const char *sql, tString &out);
    virtual bool GetClientVersion(tString &out);
    virtual uint32_t GetRowCount();
    // Calls a stored procedure as "begin <name>(:1,...); end;" from the server's description of its
    // arguments: IN arguments take the input fields in order, OUT and IN/OUT ones get new output fields
    // ('C' 255 or 'N' 15.2) appended to the output list. 0; -21 an OCI step failed (the session's error
    // handle has the records); -41 the inputs do not fit, too few or too many (GetErrorText). The owner is
    // not used.
    virtual int16_t ExecProc(const char *procedure, const char *owner, tDATAFieldList *input,
                             tDATAFieldList *output);
    // The text of the last stored-procedure parameter error, or why GetOraBlob could not read its value.
    const tString &GetErrorText() const { return m_errorText; }

    void SetLobColumnsAllowed(bool on) { m_lobColumnsAllowed = on; }
    void SetPrefetchRows(int32_t rows) { m_prefetchRows = rows; }
    int32_t GetPrefetchRows() const { return m_prefetchRows; }
    uint16_t GetStatementType() const { return m_stmtType; }
    const tString &GetSQL() const { return m_sql; }

private:
    bool Bind(int ociPosition, void *value, int32_t size, uint16_t type);
    void LogStatus(const char *format, const char *where);
    bool ExecuteNow(uint32_t iterations);
    void SetPrefetch(const char *where);
    bool ReadLocator(OCILobLocator *locator, tString &out);

    tOCI8 *m_session = nullptr;
    tDBConnection *m_connection = nullptr;
    OCIStmt *m_stmt = nullptr;
    std::vector<OCIDefine *> m_defines;
    std::vector<tColumnLobLocator> m_lobLocators;
    tString m_sql;
    tString m_errorText;
    double m_boundDouble = 0;
    int32_t m_lastStatus = 0;
    int32_t m_prefetchRows = 50;
    uint16_t m_stmtType = 0;
    bool m_open = false;
    bool m_fetchFailed = false;
    bool m_fetchWithInfo = false;
    bool m_lobColumnsAllowed = false;
};

} // namespace vandrel
