/*
 * Gives the driver's compiler what a call into the client library needs, without linking to it:
 * each function-pointer type here is the type of one member of tOCIApi, which is filled by name
 * and called through. The numbers, widths and parameter orders form a binary contract with the
 * loaded library, so changing one compiles here and breaks at run time. Calls run from an
 * environment handle to error, service and statement handles, then through prepare, bind or
 * define, execute and fetch. Most entry points answer a sword status, with the details read
 * through OCIErrorGet.
 */
#pragma once

// The Oracle Call Interface as this driver uses it: the handle types, the scalar types, the constants and the
// signatures of the entry points it resolves by name from the client library at run time. Written from the
// calls the driver makes; the stand-in library of the tests (tests/standins/oci) exports its functions with
// these same types, so that a mismatch fails to compile there.

#include <cstddef>
#include <cstdint>

extern "C" {

typedef uint8_t ub1;
typedef int8_t sb1;
typedef uint16_t ub2;
typedef int16_t sb2;
typedef uint32_t ub4;
typedef int32_t sb4;
typedef int sword;
typedef unsigned char OraText;
// Four bytes wide, unlike C++ bool: the cache argument of OCILobCreateTemporary is passed at this
// width.
typedef int boolean;
typedef ub2 OCIDuration;

// Handles and descriptors: opaque to the driver.
struct OCIEnv;
// Distinct incomplete types let the compiler refuse a statement passed as an error handle.
// Parameters of type void * lose that check, and there only the type code passed beside the
// pointer tells the library what it got.
struct OCIError;
struct OCISvcCtx;
struct OCIStmt;
struct OCIDefine;
struct OCIBind;
struct OCIParam;
struct OCIDescribe;
struct OCILobLocator;
struct OCISnapshot;
struct OCIUcb;

// The date of SQLT_ODT binds: 8 bytes.
struct OCITime {
    ub1 OCITimeHH;
    ub1 OCITimeMI;
    ub1 OCITimeSS;
};
struct OCIDate {
    sb2 OCIDateYYYY;
    ub1 OCIDateMM;
    ub1 OCIDateDD;
    OCITime OCIDateTime;
};
// The members take 2 + 1 + 1 + 3 = 7 bytes, and the two-byte alignment of the year rounds that up
// to 8. The library reads and writes the struct through a raw pointer, so another packing would
// corrupt dates silently.
static_assert(sizeof(OCIDate) == 8, "an OCIDate is 8 bytes");

// The three hooks go together: a block from this one comes back to the realloc or free hook, so a
// set must share one allocator. ctx is the ctxp given at environment creation.
typedef void *(*OCIMallocFn)(void *ctx, size_t size);
typedef void *(*OCIReallocFn)(void *ctx, void *block, size_t size);
typedef void (*OCIFreeFn)(void *ctx, void *block);
typedef sb4 (*OCICallbackLobRead)(void *ctx, const void *buf, ub4 len, ub1 piece);
typedef sb4 (*OCICallbackLobWrite)(void *ctx, void *buf, ub4 *len, ub1 *piece);
// The trace callback of OCIUserCallbackRegister; answers OCI_CONTINUE to let the call proceed.
typedef sword (*OCIUserCallback)(void *ctx, void *hndlp, ub4 type, ub4 fcode, ub4 when, sword returnCode,
                                 sb4 *errnop, void *args);

// Statuses.
enum : sword {
    OCI_SUCCESS = 0,
    // Not zero, yet no failure: a test for anything but OCI_SUCCESS would reject a call that
    // worked with a warning. OCI_NO_DATA is positive too, so a test for values below zero misses
    // the end of a fetch.
    OCI_SUCCESS_WITH_INFO = 1,
    OCI_NEED_DATA = 99,
    OCI_NO_DATA = 100,
    OCI_ERROR = -1,
    OCI_INVALID_HANDLE = -2,
    OCI_CONTINUE = -24200,
};

// Modes and flags.
enum : ub4 {
    // Values repeat because they belong to different parameters: 1 is OCI_THREADED as a mode,
    // OCI_NTV_SYNTAX as a language and OCI_UCBTYPE_ENTRY as a callback time. The compiler does not
    // notice one used in place of another.
    OCI_DEFAULT = 0,
    OCI_THREADED = 1,
    OCI_COMMIT_ON_SUCCESS = 0x20,
    OCI_NTV_SYNTAX = 1,
    OCI_FETCH_NEXT = 2,
    OCI_ONE_PIECE = 0,
    OCI_UCBTYPE_ENTRY = 1,
    OCI_UCBTYPE_EXIT = 2,
};

// Handle and descriptor types.
enum : ub4 {
    OCI_HTYPE_ENV = 1,
    OCI_HTYPE_ERROR = 2,
    OCI_HTYPE_SVCCTX = 3,
    OCI_HTYPE_STMT = 4,
    OCI_HTYPE_BIND = 5,
    OCI_HTYPE_DEFINE = 6,
    OCI_HTYPE_DESCRIBE = 7,
    // Descriptors, unlike the handles above, are allocated and freed through OCIDescriptorAlloc
    // and OCIDescriptorFree.
    OCI_DTYPE_LOB = 50,
    OCI_DTYPE_PARAM = 53,
};

// Attributes.
enum : ub4 {
    // OCIAttrGet writes through a void *, and the attribute decides the width: a ub2 for
    // OCI_ATTR_STMT_TYPE, a ub4 for OCI_ATTR_ROW_COUNT. A variable that is too small is overrun,
    // one that is too large is only partly set.
    OCI_ATTR_DATA_SIZE = 1,
    OCI_ATTR_DATA_TYPE = 2,
    OCI_ATTR_NAME = 4,
    OCI_ATTR_ROW_COUNT = 9,
    OCI_ATTR_PREFETCH_ROWS = 11,
    OCI_ATTR_STMT_TYPE = 24,
    OCI_ATTR_CHARSET_FORM = 32,
    OCI_ATTR_LIST_ARGUMENTS = 108,
    OCI_ATTR_NUM_PARAMS = 121,
    OCI_ATTR_PARAM = 124,
    OCI_ATTR_IOMODE = 213,
};

// Statement types (OCI_ATTR_STMT_TYPE).
enum : ub2 {
    OCI_STMT_SELECT = 1,
    OCI_STMT_UPDATE = 2,
    OCI_STMT_DELETE = 3,
    OCI_STMT_INSERT = 4,
    OCI_STMT_CREATE = 5,
    OCI_STMT_DROP = 6,
    OCI_STMT_ALTER = 7,
    OCI_STMT_BEGIN = 8,
    OCI_STMT_DECLARE = 9,
};

// External data types.
enum : ub2 {
    SQLT_CHR = 1,
    SQLT_NUM = 2,
    SQLT_INT = 3,
    SQLT_FLT = 4,
    // Zero-terminated text: the value size given to a define must leave room for the terminator.
    SQLT_STR = 5,
    SQLT_LNG = 8,
    SQLT_VCS = 9,
    SQLT_DAT = 12,
    SQLT_BIN = 23,
    SQLT_LBI = 24,
    SQLT_AFC = 96,
    SQLT_AVC = 97,
    // For LOB types the value buffer holds a pointer to an OCILobLocator, not the content.
    SQLT_CLOB = 112,
    SQLT_BLOB = 113,
    SQLT_ODT = 156,
    SQLT_TIMESTAMP = 187,
};

// Character-set forms, temporary LOB kinds, durations, describe kinds.
enum : ub1 {
    // Three unrelated groups start at 1 here. In OCILobCreateTemporary the form and the LOB kind
    // are neighbouring ub1 arguments, so swapping them still compiles.
    SQLCS_IMPLICIT = 1,
    SQLCS_NCHAR = 2,
    OCI_TEMP_BLOB = 1,
    OCI_TEMP_CLOB = 2,
    OCI_OTYPE_NAME = 1,
    OCI_PTYPE_PROC = 3,
};
enum : OCIDuration { OCI_DURATION_SESSION = 10 };

// Signatures of the entry points, in the loader's order.
typedef sword (*tOCIEnvCreateFn)(OCIEnv **envp, ub4 mode, void *ctxp, OCIMallocFn malocfp,
                                 OCIReallocFn ralocfp, OCIFreeFn mfreefp, size_t xtramemSize,
                                 void **usrmempp);
// The character-set ids come from OCINlsCharSetNameToId, which itself takes an environment handle,
// so one must exist before a name can be looked up.
typedef sword (*tOCIEnvNlsCreateFn)(OCIEnv **envp, ub4 mode, void *ctxp, OCIMallocFn malocfp,
                                    OCIReallocFn ralocfp, OCIFreeFn mfreefp, size_t xtramemSize,
                                    void **usrmempp, ub2 charset, ub2 ncharset);
typedef ub2 (*tOCINlsCharSetNameToIdFn)(void *envhp, const OraText *name);
typedef sword (*tOCILogonFn)(OCIEnv *envhp, OCIError *errhp, OCISvcCtx **svchp, const OraText *user,
                             ub4 userLen, const OraText *password, ub4 passwordLen, const OraText *target,
                             ub4 targetLen);
typedef sword (*tOCILogon2Fn)(OCIEnv *envhp, OCIError *errhp, OCISvcCtx **svchp, const OraText *user,
                              ub4 userLen, const OraText *password, ub4 passwordLen, const OraText *target,
                              ub4 targetLen, ub4 mode);
typedef sword (*tOCILogoffFn)(OCISvcCtx *svchp, OCIError *errhp);
typedef sword (*tOCIConnectionPoolCreateFn)(OCIEnv *envhp, OCIError *errhp, void *poolhp, OraText **poolName,
                                            sb4 *poolNameLen, const OraText *target, sb4 targetLen,
                                            ub4 connMin, ub4 connMax, ub4 connIncr, const OraText *user,
                                            sb4 userLen, const OraText *password, sb4 passwordLen, ub4 mode);
typedef sword (*tOCIConnectionPoolDestroyFn)(void *poolhp, OCIError *errhp, ub4 mode);
typedef sword (*tOCIHandleAllocFn)(const void *parenth, void **hndlpp, ub4 type, size_t xtramemSize,
                                   void **usrmempp);
typedef sword (*tOCIHandleFreeFn)(void *hndlp, ub4 type);
typedef sword (*tOCIStmtPrepareFn)(OCIStmt *stmtp, OCIError *errhp, const OraText *text, ub4 textLen,
                                   ub4 language, ub4 mode);
// Positions count from 1. The library keeps the addresses and fills them at each fetch, so the
// value, indicator and length buffers must outlive the last fetch.
typedef sword (*tOCIDefineByPosFn)(OCIStmt *stmtp, OCIDefine **defnpp, OCIError *errhp, ub4 position,
                                   void *valuep, sb4 valueSize, ub2 dty, void *indp, ub2 *rlenp, ub2 *rcodep,
                                   ub4 mode);
// The value is read through its address at execution, not at the bind, so the buffer must stay
// valid and unmoved until then.
typedef sword (*tOCIBindByPosFn)(OCIStmt *stmtp, OCIBind **bindpp, OCIError *errhp, ub4 position,
                                 void *valuep, sb4 valueSize, ub2 dty, void *indp, ub2 *alenp, ub2 *rcodep,
                                 ub4 maxarrLen, ub4 *curelep, ub4 mode);
// An iters of 0 executes a query without fetching rows; other statements need at least 1.
typedef sword (*tOCIStmtExecuteFn)(OCISvcCtx *svchp, OCIStmt *stmtp, OCIError *errhp, ub4 iters, ub4 rowoff,
                                   const OCISnapshot *snapIn, OCISnapshot *snapOut, ub4 mode);
typedef sword (*tOCIStmtFetchFn)(OCIStmt *stmtp, OCIError *errhp, ub4 nrows, ub2 orientation, ub4 mode);
typedef sword (*tOCITransCommitFn)(OCISvcCtx *svchp, OCIError *errhp, ub4 flags);
typedef sword (*tOCITransRollbackFn)(OCISvcCtx *svchp, OCIError *errhp, ub4 flags);
typedef sword (*tOCIErrorGetFn)(void *hndlp, ub4 recordno, OraText *sqlstate, sb4 *errcodep, OraText *bufp,
                                ub4 bufsiz, ub4 type);
typedef sword (*tOCIParamGetFn)(const void *hndlp, ub4 htype, OCIError *errhp, void **parmdpp, ub4 pos);
typedef sword (*tOCIAttrGetFn)(const void *trgthndlp, ub4 trghndltyp, void *attributep, ub4 *sizep,
                               ub4 attrtype, OCIError *errhp);
typedef sword (*tOCIAttrSetFn)(void *trgthndlp, ub4 trghndltyp, void *attributep, ub4 size, ub4 attrtype,
                               OCIError *errhp);
typedef sword (*tOCIDescribeAnyFn)(OCISvcCtx *svchp, OCIError *errhp, void *objptr, ub4 objnmLen,
                                   ub1 objptrTyp, ub1 infoLevel, ub1 objtyp, OCIDescribe *dschp);
typedef sword (*tOCIDescriptorFreeFn)(void *descp, ub4 type);
typedef sword (*tOCIDescriptorAllocFn)(const void *parenth, void **descpp, ub4 type, size_t xtramemSize,
                                       void **usrmempp);
typedef sword (*tOCILobGetLengthFn)(OCISvcCtx *svchp, OCIError *errhp, OCILobLocator *locp, ub4 *lenp);
// offset counts from 1, and amtp goes both ways: the amount wanted on entry, the amount read on
// return.
typedef sword (*tOCILobReadFn)(OCISvcCtx *svchp, OCIError *errhp, OCILobLocator *locp, ub4 *amtp, ub4 offset,
                               void *bufp, ub4 bufl, void *ctxp, OCICallbackLobRead cbfp, ub2 csid,
                               ub1 csfrm);
typedef void (*tOCIClientVersionFn)(sword *major, sword *minor, sword *update, sword *patch,
                                    sword *portUpdate);
typedef sword (*tOCILobCreateTemporaryFn)(OCISvcCtx *svchp, OCIError *errhp, OCILobLocator *locp, ub2 csid,
                                          ub1 csfrm, ub1 lobtype, boolean cache, OCIDuration duration);
typedef sword (*tOCILobWriteFn)(OCISvcCtx *svchp, OCIError *errhp, OCILobLocator *locp, ub4 *amtp, ub4 offset,
                                void *bufp, ub4 buflen, ub1 piece, void *ctxp, OCICallbackLobWrite cbfp,
                                ub2 csid, ub1 csfrm);
typedef sword (*tOCIUserCallbackRegisterFn)(void *hndlp, ub4 type, void *ehndlp, OCIUserCallback callback,
                                            void *ctxp, ub4 fcode, ub4 when, OCIUcb *ucbDesc);
// Comes before OCIDescriptorFree of the locator: freeing the descriptor alone leaves the temporary
// LOB's storage held until its duration ends.
typedef sword (*tOCILobFreeTemporaryFn)(OCISvcCtx *svchp, OCIError *errhp, OCILobLocator *locp);

} // extern "C"
