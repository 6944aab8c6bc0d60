// The exports that work on the work areas of a data connection: open and close, navigation, fields, writes,
// locks and soft locks. One tQORClient or tClientWorkArea operation each.
#include "client/include/kvapi.h"

#include "client/apiconventions.h"
#include "client/clientconfig.h"
#include "client/qorclient.h"
#include "lib_base/consolelog.h"
#include "lib_common/format.h"
#include "lib_common/statuscodes.h"

using namespace vandrel;

namespace {

// The wrapper of the exports that report a status: NO_CONNECTION (-2) for a null handle,
// COMMAND_FAILED (-19) when the body fails inside, otherwise the body's own result. A trace
// written in the body is therefore missing in the first case.
template <class F> int16_t Status(const char *function, void *handle, F &&body) {
    return OnHandle<tQORClient, int16_t>(function, handle, NO_CONNECTION, COMMAND_FAILED, body);
}

// A local read of a work area: the work area when the connection is up and the id known, else null.
tClientWorkArea *Area(tQORClient &c, int16_t wa) {
    // Both failures merge into one null. An export that must tell "not connected" from "unknown
    // id", such as ZQ_GetKeys, makes the two tests itself.
    return c.GetConnectedFlag() ? c.FindWorkArea(wa) : nullptr;
}

// The local exports that answer 0 for every failure.
template <class F> int16_t Local(const char *function, void *handle, int16_t wa, F &&body) {
    // Null handle, failure inside, no connection and unknown work area all end as 0. The body
    // receives a reference, so it needs no null test of its own.
    return OnHandle<tQORClient, int16_t>(function, handle, 0, 0, [&](tQORClient &c) -> int16_t {
        tClientWorkArea *area = Area(c, wa);
        return area != nullptr ? body(*area) : 0;
    });
}

// The pointer exports: null for every failure.
template <class F> char *Pointer(void *handle, int16_t wa, F &&body) {
    // The three pointer exports share this one function name, as the helper takes no name from
    // them; their own names appear in their trace lines.
    return OnHandle<tQORClient, char *>("ZQ_GetInternal", handle, nullptr, nullptr, [&](tQORClient &c) -> char * {
        tClientWorkArea *area = Area(c, wa);
        return area != nullptr ? body(*area) : nullptr;
    });
}

// Clamps instead of casting, so that a large count cannot turn into a negative number that reads
// as an error status. 40000 becomes 32767, where a plain cast to 16 bits would give -25536.
// Negative statuses such as -24 are in range and pass unchanged.
int16_t Narrow(int64_t value) {
    if (value > INT16_MAX)
        return INT16_MAX;
    return static_cast<int16_t>(value < INT16_MIN ? INT16_MIN : value);
}

// The same clamp for 32-bit results: 3000000000 becomes 2147483647 instead of -1294967296.
int32_t Narrow32(int64_t value) {
    if (value > INT32_MAX)
        return INT32_MAX;
    return static_cast<int32_t>(value < INT32_MIN ? INT32_MIN : value);
}

// Hands a text to the caller; the result is its length.
int16_t HandOutText(const tString &text, char **out) {
    // The text itself is handed over whole; just the returned length is capped, at 32767. For an
    // empty text the target of out stays unchanged and the result is 0.
    HandOut(text, out);
    return Narrow(text.Length());
}

} // namespace

extern "C" {

KVAPI_API int16_t ZQ_Open(void *handle, const char *table, uint8_t readOnly, uint8_t exclusive) {
    return Status("ZQ_Open", handle, [&](tQORClient &c) -> int16_t {
        // A successful result is the work-area id that the other exports here take as wa, so it
        // must be kept, not merely tested for success. Any non-zero byte counts as true for the
        // two flags.
        int16_t result = c.OpenFile(table, readOnly != 0, exclusive != 0);
        ApiTrace("[QORAPI] ZQ_Open File %s RET %i\n", TraceText(table), result);
        return result;
    });
}

KVAPI_API int16_t ZQ_Close(void *handle, int16_t wa) {
    return Status("ZQ_Close", handle, [&](tQORClient &c) -> int16_t {
        int16_t result = c.Close(wa);
        ApiTrace("[QORAPI] ZQ_Close File %i RET %i\n", wa, result);
        return result;
    });
}

KVAPI_API int16_t ZQ_JustClose(void *handle, int16_t wa) {
    return Status("ZQ_JustClose", handle, [&](tQORClient &c) -> int16_t {
        int16_t result = c.JustClose(wa);
        ApiTrace("[QORAPI] ZQ_JustClose File %i RET %i\n", wa, result);
        return result;
    });
}

KVAPI_API int16_t ZQ_First(void *handle, int16_t wa) {
    return Status("ZQ_First", handle, [&](tQORClient &c) -> int16_t {
        int16_t result = c.GoTop(wa);
        ApiTrace("[QORAPI] ZQ_First File %i RET %i\n", wa, result);
        return result;
    });
}

KVAPI_API int16_t ZQ_Last(void *handle, int16_t wa) {
    return Status("ZQ_Last", handle, [&](tQORClient &c) -> int16_t {
        int16_t result = c.GoBottom(wa);
        ApiTrace("[QORAPI] ZQ_Last File %i RET %i\n", wa, result);
        return result;
    });
}

KVAPI_API int16_t ZQ_Skip(void *handle, int16_t wa, int16_t ignored, int32_t count) {
    (void)ignored;
    return Status("ZQ_Skip", handle, [&](tQORClient &c) -> int16_t {
        // With tracing off the call is a plain Skip. The two RecNo calls below serve the trace
        // alone, and both branches return the status of Skip.
        if (!ApiTraceOn())
            return c.Skip(wa, count);
        // Has to be read before Skip moves the position; afterwards the starting record could no
        // longer be reported.
        int64_t from = c.RecNo(wa);
        int16_t result = c.Skip(wa, count);
        int64_t to = c.RecNo(wa);
        ApiTrace("[QORAPI] ZQ_Skip File %i Count %i From %lld to %lld RET %i\n", wa, count,
                 static_cast<long long>(from), static_cast<long long>(to), result);
        return result;
    });
}

KVAPI_API int16_t ZQ_ChainR(void *handle, int16_t wa, int16_t ignored, int32_t recno) {
    (void)ignored;
    return Status("ZQ_ChainR", handle, [&](tQORClient &c) -> int16_t {
        // The int32 record number widens to the client's 64-bit one without loss. ZQ_ChainRDbl
        // ends in the same GoTo call, so a change to one form belongs in the other too.
        int16_t result = c.GoTo(wa, recno, false);
        ApiTrace("[QORAPI] ZQ_ChainR File %i RET %i\n", wa, result);
        return result;
    });
}

KVAPI_API int16_t ZQ_ChainRDbl(void *handle, int16_t wa, int16_t ignored, double recno) {
    (void)ignored;
    return Status("ZQ_ChainRDbl", handle, [&](tQORClient &c) -> int16_t {
        // The cast drops any fraction toward zero, so 12.9 goes to record 12. The double form
        // reaches records above 2147483647, which the int32 form cannot name.
        int16_t result = c.GoTo(wa, static_cast<int64_t>(recno), false);
        ApiTrace("[QORAPI] ZQ_ChainRDbl File %i RET %i\n", wa, result);
        return result;
    });
}

KVAPI_API int16_t ZQ_Seek(void *handle, int16_t wa, int16_t ignored, int16_t keyFields, uint8_t lock,
                          uint8_t soft, int16_t keyLength) {
    (void)ignored;
    return Status("ZQ_Seek", handle, [&](tQORClient &c) -> int16_t {
        // No key is passed here: the key values are taken from the record buffer, so the caller
        // fills the key fields with ZQ_SetInternalFld first. The lock and soft bytes are forwarded
        // as characters, unlike the soft argument of ZQ_Seek2, which is reduced to 0 or 1.
        int16_t result = c.Seek(wa, keyFields, static_cast<char>(lock), static_cast<char>(soft), keyLength);
        ApiTrace("[QORAPI] ZQ_Seek File %i RET %i\n", wa, result);
        return result;
    });
}

KVAPI_API int16_t ZQ_Seek2(void *handle, int16_t wa, const char *key, int16_t keyLength, int16_t soft) {
    return Status("ZQ_Seek2", handle, [&](tQORClient &c) -> int16_t {
        // The key comes from the caller, not from the record buffer. Any non-zero soft is sent as
        // 1, while the trace below shows the value as given.
        int16_t result = c.Seek2(wa, key, keyLength, soft != 0 ? 1 : 0);
        ApiTrace("[QORAPI] ZQ_Seek2 File %i Key [%s] Len %i Soft %i RET %i\n", wa, TraceText(key), keyLength,
                 soft, result);
        return result;
    });
}

KVAPI_API int16_t ZQ_SetKey(void *handle, int16_t wa, int16_t key) {
    return Status("ZQ_SetKey", handle, [&](tQORClient &c) -> int16_t {
        // Key numbers start at 1 in this API and at 0 in tQORClient: 1, the record-number order,
        // becomes 0, and 2, the first index, becomes 1. The trace keeps the caller's number.
        int16_t result = c.SetKey(wa, static_cast<int16_t>(key - 1));
        ApiTrace("[QORAPI] ZQ_SetKey File %i iKey %i RET %i\n", wa, key, result);
        return result;
    });
}

KVAPI_API int16_t ZQ_SetKeyC(void *handle, int16_t wa, const char *indexName) {
    return Status("ZQ_SetKeyC", handle, [&](tQORClient &c) -> int16_t {
        // Selects by name, so no shift between the two key numberings is needed as in ZQ_SetKey.
        int16_t result = c.SetKeyC(wa, indexName);
        ApiTrace("[QORAPI] ZQ_SetKeyC File %i cKey %s RET %i\n", wa, TraceText(indexName), result);
        return result;
    });
}

KVAPI_API int16_t ZQ_GetKeys(void *handle, int16_t wa, char *buffer, int16_t key) {
    // Makes the connection and work-area tests itself instead of using Local, because the caller
    // must be able to tell -2 and -24 from an invalid key number.
    return Status("ZQ_GetKeys", handle, [&](tQORClient &c) -> int16_t {
        if (!c.GetConnectedFlag())
            return NO_CONNECTION;
        tClientWorkArea *area = c.FindWorkArea(wa);
        if (area == nullptr)
            return NOT_OPENED;
        // Stays the answer when there is no buffer or when key is below 2.
        int16_t result = INVALID_KEY_NUM;
        if (buffer != nullptr) {
            // Emptied before the key number is judged, so a rejected number leaves an empty text
            // and not the result of an earlier call; the trace below reads the buffer too.
            buffer[0] = '\0';
            // Key 1 is the record-number order, which is no index, so it is refused here. The rest
            // shift by two to a position counted from 0: key 2 asks for position 0, key 5 for
            // position 3.
            if (key >= 2)
                result = area->GetKeys(buffer, KVAPI_TEXT_SIZE, key - 2);
        }
        ApiTrace("[QORAPI] ZQ_GetKeys File %i cKeys %s iKey %i RET %i\n", wa, TraceText(buffer), key, result);
        return result;
    });
}

KVAPI_API int16_t ZQ_GetKeyNames(void *handle, int16_t wa, char *buffer) {
    return Status("ZQ_GetKeyNames", handle, [&](tQORClient &c) -> int16_t {
        if (!c.GetConnectedFlag())
            return NO_CONNECTION;
        tClientWorkArea *area = c.FindWorkArea(wa);
        if (area == nullptr)
            return NOT_OPENED;
        // A missing buffer gives 0 here, not an error as in ZQ_GetKeys; the connection and the
        // work area have been tested by then.
        int16_t result = buffer != nullptr ? area->GetKeyNames(buffer, KVAPI_TEXT_SIZE) : 0;
        ApiTrace("[QORAPI] ZQ_GetKeyNames File %i cKeys %s RET %i\n", wa, TraceText(buffer), result);
        return result;
    });
}

KVAPI_API int16_t ZQ_ChgQueryEx(void *handle, int16_t wa, const char *filter, int16_t *translated) {
    // Set before the handle is looked at, so that the caller finds a defined 2 even when the
    // handle is null or the body fails before ChgQuery returns.
    if (translated != nullptr)
        *translated = 2;
    // A null handle answers 0 here, not -2, which is why Status is not used. ZQ_ChgQuery follows
    // the same rule, so a caller cannot detect a null handle from the result of either.
    return OnHandle<tQORClient, int16_t>("ZQ_ChgQueryEx", handle, 0, COMMAND_FAILED,
                                         [&](tQORClient &c) -> int16_t {
                                             // A local flag gives ChgQuery something to write to
                                             // even when the caller passed no translated pointer;
                                             // it starts at the same 2 as the preset above.
                                             int16_t flag = 2;
                                             int16_t result = c.ChgQuery(wa, filter, flag);
                                             if (translated != nullptr)
                                                 *translated = flag;
                                             ApiTrace("[QORAPI] ZQ_ChgQueryEx File %i RET %i\n", wa, result);
                                             return result;
                                         });
}

KVAPI_API int16_t ZQ_ChgQuery(void *handle, int16_t wa, const char *filter) {
    return OnHandle<tQORClient, int16_t>("ZQ_ChgQuery", handle, 0, COMMAND_FAILED, [&](tQORClient &c) -> int16_t {
        // ChgQuery needs a flag argument, but this form has no way to return it and drops it.
        int16_t flag = 2;
        int16_t result = c.ChgQuery(wa, filter, flag);
        ApiTrace("[QORAPI] ZQ_ChgQuery File %i RET %i\n", wa, result);
        return result;
    });
}

KVAPI_API int16_t ZQ_FilterEx(void *handle, int16_t wa, int16_t level, const char *expression) {
    return Status("ZQ_FilterEx", handle, [&](tQORClient &c) -> int16_t {
        int16_t result = c.FilterEx(wa, level, expression);
        ApiTrace("[QORAPI] ZQ_FilterEx File %i RET %i\n", wa, result);
        return result;
    });
}

KVAPI_API int32_t ZQ_GetTotalRecs(void *handle, int16_t wa) {
    return OnHandle<tQORClient, int32_t>("ZQ_GetTotalRecs", handle, NO_CONNECTION, COMMAND_FAILED,
                                         [&](tQORClient &c) -> int32_t {
                                             // Counts above 2147483647 are reported as that
                                             // number; ZQ_GetTotalRecsDbl gives such counts
                                             // uncapped. Negative statuses are unaffected by the
                                             // clamp.
                                             int32_t result = Narrow32(c.RecCount(wa));
                                             ApiTrace("[QORAPI] ZQ_GetTotalRecs File %i RET %i\n", wa, result);
                                             return result;
                                         });
}

KVAPI_API double ZQ_GetTotalRecsDbl(void *handle, int16_t wa) {
    // Statuses travel in the double as well: -2.0 and -19.0 stand for NO_CONNECTION and
    // COMMAND_FAILED, and a negative status from RecCount is converted the same way. A caller
    // tests for a value below 0 before using the count.
    return OnHandle<tQORClient, double>("ZQ_GetTotalRecsDbl", handle, -2.0, -19.0, [&](tQORClient &c) -> double {
        double result = static_cast<double>(c.RecCount(wa));
        // Tested here so that DoubleToStr does not run when nothing would be traced; arguments are
        // evaluated before ApiTrace is entered.
        if (ApiTraceOn())
            ApiTrace("[QORAPI] ZQ_GetTotalRecsDbl File %i Ret %s\n", wa, DoubleToStr(result));
        return result;
    });
}

KVAPI_API int32_t ZQ_RecNo(void *handle, int16_t wa) {
    return OnHandle<tQORClient, int32_t>("ZQ_RecNo", handle, NO_CONNECTION, COMMAND_FAILED,
                                         [&](tQORClient &c) -> int32_t {
                                             // Capped like the count in ZQ_GetTotalRecs, so
                                             // 2147483647 can also mean a higher record number;
                                             // ZQ_RecNoDbl tells them apart.
                                             int32_t result = Narrow32(c.RecNo(wa));
                                             ApiTrace("[QORAPI] ZQ_RecNo File %i RET %i\n", wa, result);
                                             return result;
                                         });
}

KVAPI_API double ZQ_RecNoDbl(void *handle, int16_t wa) {
    return OnHandle<tQORClient, double>("ZQ_RecNoDbl", handle, -2.0, -19.0, [&](tQORClient &c) -> double {
        int64_t result = c.RecNo(wa);
        // Traces the 64-bit number before its conversion. The cast to long long matches the %lld
        // format on platforms where int64_t is another type.
        ApiTrace("[QORAPI] ZQ_RecNoDbl File %i RET %lld\n", wa, static_cast<long long>(result));
        return static_cast<double>(result);
    });
}

KVAPI_API int16_t ZQ_Bof(void *handle, int16_t wa) {
    return Status("ZQ_Bof", handle, [&](tQORClient &c) -> int16_t { return c.Bof(wa); });
}

KVAPI_API int16_t ZQ_Eof(void *handle, int16_t wa) {
    return Status("ZQ_Eof", handle, [&](tQORClient &c) -> int16_t { return c.Eof(wa); });
}

KVAPI_API int16_t ZQ_GetColCount(void *handle, int16_t wa) {
    int16_t result = Local("ZQ_GetColCount", handle, wa,
                           [](tClientWorkArea &area) -> int16_t { return Narrow(area.FieldCount()); });
    // The trace stands outside Local, so the failures that Local turns into 0 are logged as well;
    // a null handle is the one case left out. The other exports built on Local and Pointer follow
    // the same pattern.
    if (handle != nullptr)
        ApiTrace("[QORAPI] ZQ_GetColCount File %i RET %i\n", wa, result);
    return result;
}

KVAPI_API int16_t ZQ_GetFieldDesc(void *handle, int16_t wa, int16_t index, char *name, char *type, int16_t *size,
                                  int16_t *length, int16_t *decimals) {
    int16_t result = Local("ZQ_GetFieldDesc", handle, wa, [&](tClientWorkArea &area) -> int16_t {
        // 30 is the capacity of the caller's name buffer as promised in kvapi.h, and callers have
        // allocated by it. Raising it here would write past their buffers; ZQ_GetFieldDesc2 exists
        // for longer names.
        return area.GetFieldDesc(index, name, 30, type, size, length, decimals);
    });
    if (handle != nullptr)
        ApiTrace("[QORAPI] ZQ_GetFieldDesc File %i RET %i\n", wa, result);
    return result;
}

KVAPI_API int16_t ZQ_GetFieldDesc2(void *handle, int16_t wa, int16_t index, char *name, char *type,
                                   int16_t *size, int16_t *length, int16_t *decimals) {
    int16_t result = Local("ZQ_GetFieldDesc2", handle, wa, [&](tClientWorkArea &area) -> int16_t {
        // Differs from ZQ_GetFieldDesc just in the room for the name: 128 bytes, which the caller
        // must provide.
        return area.GetFieldDesc(index, name, 128, type, size, length, decimals);
    });
    if (handle != nullptr)
        ApiTrace("[QORAPI] ZQ_GetFieldDesc2 File %i RET %i\n", wa, result);
    return result;
}

KVAPI_API char *ZQ_GetInternalRec(void *handle, int16_t wa) {
    // The work area's pointer is handed out as it is, with no copy made here. It is not a block
    // for ZQ_FreeMem, and writing through it bypasses the field setters.
    char *result = Pointer(handle, wa, [](tClientWorkArea &area) { return area.GetRecord(); });
    if (handle != nullptr)
        ApiTrace("[QORAPI] ZQ_GetInternalRec File %i RET [%p]\n", wa, static_cast<void *>(result));
    return result;
}

KVAPI_API char *ZQ_GetInternalFld(void *handle, int16_t wa, const char *field) {
    // Null covers every failure: null handle, no connection, unknown work area, or whatever makes
    // GetField answer null. The caller tests for null before reading.
    char *result = Pointer(handle, wa, [&](tClientWorkArea &area) { return area.GetField(field); });
    if (handle != nullptr)
        ApiTrace("[QORAPI] ZQ_GetInternalFld File %i field %s RET [%p]\n", wa, TraceText(field),
                 static_cast<void *>(result));
    return result;
}

KVAPI_API char *ZQ_GetInternalFldN(void *handle, int16_t wa, int16_t field) {
    // The field number goes on unshifted, unlike the key numbers of ZQ_SetKey.
    char *result = Pointer(handle, wa, [&](tClientWorkArea &area) { return area.GetFieldN(field); });
    if (handle != nullptr)
        ApiTrace("[QORAPI] ZQ_GetInternalFldN File %i Field %i RET [%p]\n", wa, field,
                 static_cast<void *>(result));
    return result;
}

KVAPI_API int16_t ZQ_SetInternalFld(void *handle, int16_t wa, const char *field, const void *value) {
    int16_t result = Local("ZQ_SetInternalFld", handle, wa, [&](tClientWorkArea &area) -> int16_t {
        // A null value never reaches SetField and gives the same 0 as the other failures of Local.
        return value != nullptr ? area.SetField(field, value) : 0;
    });
    // The value is an untyped pointer with no length, so it cannot be printed as text; the trace
    // tells just whether one was given.
    if (handle != nullptr)
        ApiTrace("[QORAPI] ZQ_SetInternalFld File %i Field %s Buff [%s] RET %i\n", wa, TraceText(field),
                 value != nullptr ? "..." : "NULL", result);
    return result;
}

KVAPI_API int16_t ZQ_SetInternalFldN(void *handle, int16_t wa, int16_t field, const void *value) {
    // Does by hand what Local does, so that a missing connection and an unknown work area can each
    // be logged with its own message. The caller still sees 0 for both, and for a null value,
    // which is not logged as an error.
    return OnHandle<tQORClient, int16_t>("ZQ_SetInternalFldN", handle, 0, 0, [&](tQORClient &c) -> int16_t {
        int16_t result = 0;
        if (!c.GetConnectedFlag()) {
            LogClient("tQORClient][ERROR", "SetFieldN Error - Not Connected.\n");
        } else if (tClientWorkArea *area = c.FindWorkArea(wa); area == nullptr) {
            LogClient("tQORClient][ERROR", "SetFieldN Error - WorkArea %i not found.\n", wa);
        } else if (value != nullptr) {
            // The work area found in the condition above is still in scope in this last branch, so
            // no second lookup is needed.
            result = area->SetFieldN(field, value);
        }
        ApiTrace("[QORAPI] ZQ_SetInternalFldN File %i field %i BUFF [%p] RET %i\n", wa, field, value, result);
        return result;
    });
}

KVAPI_API int16_t ZQ_InitRecord(void *handle, int16_t wa) {
    int16_t result = Local("ZQ_InitRecord", handle, wa, [](tClientWorkArea &area) -> int16_t {
        // The body returns 0 and so do the failures of Local, so the result does not tell whether
        // the record was initialised.
        area.InitRecord();
        return 0;
    });
    if (handle != nullptr)
        ApiTrace("[QORAPI] ZQ_InitRecord File %i RET %i\n", wa, result);
    return result;
}

KVAPI_API int16_t ZQ_Write(void *handle, int16_t wa) {
    return Status("ZQ_Write", handle, [&](tQORClient &c) -> int16_t {
        int16_t result = c.Write(wa);
        ApiTrace("[QORAPI] ZQ_Write File %i RET %i\n", wa, result);
        return result;
    });
}

KVAPI_API int16_t ZQ_Write2(void *handle, int16_t wa, int16_t ignored, uint8_t option) {
    (void)ignored;
    return Status("ZQ_Write2", handle, [&](tQORClient &c) -> int16_t {
        // The option byte is forwarded unchecked as a character; judging it is left to Write2.
        int16_t result = c.Write2(wa, static_cast<char>(option));
        ApiTrace("[QORAPI] ZQ_Write2 File %i RET %i\n", wa, result);
        return result;
    });
}

KVAPI_API int16_t ZQ_UpdateR(void *handle, int16_t wa, int16_t ignored, int32_t recno) {
    (void)ignored;
    return Status("ZQ_UpdateR", handle, [&](tQORClient &c) -> int16_t {
        // Takes the record number from the argument, widened to 64 bits; ZQ_UpdateRDbl meets it in
        // the same UpdateR call.
        int16_t result = c.UpdateR(wa, recno);
        ApiTrace("[QORAPI] ZQ_UpdateR File %i RET %i\n", wa, result);
        return result;
    });
}

KVAPI_API int16_t ZQ_UpdateRDbl(void *handle, int16_t wa, int16_t ignored, double recno) {
    (void)ignored;
    return Status("ZQ_UpdateRDbl", handle, [&](tQORClient &c) -> int16_t {
        int16_t result = c.UpdateR(wa, static_cast<int64_t>(recno));
        ApiTrace("[QORAPI] ZQ_UpdateRDbl File %i RET %i\n", wa, result);
        return result;
    });
}

KVAPI_API int16_t ZQ_DeleteR(void *handle, int16_t wa, int32_t recno) {
    return Status("ZQ_DeleteR", handle, [&](tQORClient &c) -> int16_t {
        int16_t result = c.DeleteR(wa, recno);
        ApiTrace("[QORAPI] ZQ_DeleteR File %i RET %i\n", wa, result);
        return result;
    });
}

KVAPI_API int16_t ZQ_DeleteRDbl(void *handle, int16_t wa, double recno) {
    return Status("ZQ_DeleteRDbl", handle, [&](tQORClient &c) -> int16_t {
        // Same call as ZQ_DeleteR after the fraction is cut off, so 7.5 means record 7.
        int16_t result = c.DeleteR(wa, static_cast<int64_t>(recno));
        ApiTrace("[QORAPI] ZQ_DeleteRDbl File %i RET %i\n", wa, result);
        return result;
    });
}

KVAPI_API int16_t ZQ_RecallR(void *handle, int16_t wa, int32_t recno) {
    return Status("ZQ_RecallR", handle, [&](tQORClient &c) -> int16_t {
        int16_t result = c.RecallR(wa, recno);
        ApiTrace("[QORAPI] ZQ_RecallR File %i RET %i\n", wa, result);
        return result;
    });
}

KVAPI_API int16_t ZQ_RecallRDbl(void *handle, int16_t wa, double recno) {
    return Status("ZQ_RecallRDbl", handle, [&](tQORClient &c) -> int16_t {
        // Converts as ZQ_DeleteRDbl does, so one double names the same record in both calls.
        int16_t result = c.RecallR(wa, static_cast<int64_t>(recno));
        ApiTrace("[QORAPI] ZQ_RecallRDbl File %i RET %i\n", wa, result);
        return result;
    });
}

KVAPI_API int16_t ZQ_SetDeleted(void *handle, int16_t wa, int16_t deleted) {
    return Status("ZQ_SetDeleted", handle, [&](tQORClient &c) -> int16_t {
        // Reduced to 0 or 1 first, so a caller's -1 for true arrives as 1.
        int16_t result = c.SetDeleted(wa, deleted != 0 ? 1 : 0);
        ApiTrace("[QORAPI] ZQ_SetDeleted File %i RET %i\n", wa, result);
        return result;
    });
}

KVAPI_API int16_t ZQ_Lock(void *handle, int16_t wa, int32_t recno) {
    return Status("ZQ_Lock", handle, [&](tQORClient &c) -> int16_t {
        int16_t result = c.Lock(wa, recno);
        ApiTrace("[QORAPI] ZQ_Lock File %i Record %i RET %i\n", wa, recno, result);
        return result;
    });
}

KVAPI_API int16_t ZQ_LockDbl(void *handle, int16_t wa, double recno) {
    return Status("ZQ_LockDbl", handle, [&](tQORClient &c) -> int16_t {
        int16_t result = c.Lock(wa, static_cast<int64_t>(recno));
        // The lock itself was requested with the full 64-bit number. The clamp serves the %i in
        // the trace alone, so the log shows 2147483647 for any record above it.
        ApiTrace("[QORAPI] ZQ_LockDbl File %i Record %i RET %i\n", wa, Narrow32(static_cast<int64_t>(recno)),
                 result);
        return result;
    });
}

KVAPI_API int16_t ZQ_UnLock(void *handle, int16_t wa, int32_t recno) {
    return Status("ZQ_UnLock", handle, [&](tQORClient &c) -> int16_t {
        int16_t result = c.UnLock(wa, recno);
        ApiTrace("[QORAPI] ZQ_UnLock File %i Record %i RET %i\n", wa, recno, result);
        return result;
    });
}

KVAPI_API int16_t ZQ_UnLockDbl(void *handle, int16_t wa, double recno) {
    // Not just the double form of ZQ_UnLock: this export itself writes out the soft locks of the
    // record before it unlocks, and a failed flush ends the call early.
    return Status("ZQ_UnLockDbl", handle, [&](tQORClient &c) -> int16_t {
        const int64_t number = static_cast<int64_t>(recno);
        // Clears what an earlier call left, so an error text read after this call does not come
        // from before it.
        c.SetLastError(0, "");
        tString message, released;
        // Runs before UnLock so that the pending soft-lock changes are written while the record is
        // still locked.
        int16_t flushed = c.SoftFlush(wa, number, 0, message, released);
        if (flushed != 0) {
            // The flush reports its text through message and not to the caller, so it is stored as
            // the last error, where ZQ_GetError can fetch it.
            c.SetLastError(flushed, message.c_str());
            tString dropped;
            // Passes 0, not the record number. The list it fills is discarded, since this export
            // has no argument to return it in.
            c.SoftFree(wa, 0, dropped);
            // Returns the flush status without reaching UnLock and without a trace line.
            return flushed;
        }
        int16_t result = c.UnLock(wa, number);
        ApiTrace("[QORAPI] ZQ_UnLockDbl File %i Record %i RET %i\n", wa, Narrow32(number), result);
        return result;
    });
}

KVAPI_API int16_t ZQ_FLock(void *handle, int16_t wa, int16_t exclusive) {
    return Status("ZQ_FLock", handle, [&](tQORClient &c) -> int16_t {
        // The exclusive argument is not passed on; it appears in the trace alone and has no effect
        // on the lock.
        int16_t result = c.FLock(wa);
        ApiTrace("[QORAPI] ZQ_FLock File %i Excl %i RET %i\n", wa, exclusive, result);
        return result;
    });
}

KVAPI_API int16_t ZQ_FUnLock(void *handle, int16_t wa) {
    return Status("ZQ_FUnLock", handle, [&](tQORClient &c) -> int16_t {
        int16_t result = c.FUnLock(wa);
        ApiTrace("[QORAPI] ZQ_FUnLock File %i RET %i\n", wa, result);
        return result;
    });
}

KVAPI_API int16_t ZQ_MultLock(void *handle, int16_t wa, const char *recnos, char *owner) {
    return Status("ZQ_MultLock", handle, [&](tQORClient &c) -> int16_t {
        int16_t result = c.MultLock(wa, recnos);
        // The owner text is fetched right after MultLock, before another call on this client could
        // replace it. For results other than RECORD_LOCKED the caller's buffer is left alone, so
        // its content means something just after -31.
        if (result == RECORD_LOCKED && owner != nullptr)
            CopyOut(c.GetLastLockOwner(), owner, KVAPI_TEXT_SIZE);
        ApiTrace("[QORAPI] ZQ_MultLock File %i Records %s Owner %s RET %i\n", wa, TraceText(recnos),
                 TraceText(owner), result);
        return result;
    });
}

KVAPI_API int16_t ZQ_SoftLock(void *handle, int16_t wa, int64_t recno, int32_t updateMode) {
    return Status("ZQ_SoftLock", handle, [&](tQORClient &c) -> int16_t {
        // The soft-lock exports take a 64-bit record number directly, so they have no Dbl twins;
        // the clamp below is for the trace.
        int16_t result = c.SoftLock(wa, recno, updateMode);
        ApiTrace("[QORAPI] ZQ_SoftLock (SoftLock) File %i Record %i UpdMode %i RET %i\n", wa, Narrow32(recno),
                 updateMode, result);
        return result;
    });
}

KVAPI_API int16_t ZQ_SoftFlush(void *handle, int16_t wa, int64_t recno, int32_t defaultMode, char **message,
                               char **released) {
    return Status("ZQ_SoftFlush", handle, [&](tQORClient &c) -> int16_t {
        tString text, list;
        int16_t result = c.SoftFlush(wa, recno, defaultMode, text, list);
        // Both texts are handed out whatever the status, so a failed flush can still deliver its
        // message. Each non-empty text is a block of its own to free with ZQ_FreeMem; an empty one
        // leaves its target unchanged, so the caller sets both pointers to null beforehand.
        HandOut(text, message);
        HandOut(list, released);
        return result;
    });
}

KVAPI_API int16_t ZQ_SoftFree(void *handle, int16_t wa, int64_t recno, char **released) {
    return Status("ZQ_SoftFree", handle, [&](tQORClient &c) -> int16_t {
        tString list;
        int16_t result = c.SoftFree(wa, recno, list);
        // Handed out on failure too, so the caller checks the pointer for a block to free even
        // after a negative status.
        HandOut(list, released);
        return result;
    });
}

KVAPI_API int16_t ZQ_SoftList(void *handle, int16_t wa, char **list) {
    return Status("ZQ_SoftList", handle, [&](tQORClient &c) -> int16_t {
        tString text;
        int16_t result = c.SoftList(wa, text);
        // A failure returns before anything is handed out, so the list pointer stays as it was.
        if (result < 0)
            return result;
        // Replaces the status by the text's length: 0 means an empty list, with the pointer
        // unchanged, and 32767 means that length or more.
        return HandOutText(text, list);
    });
}

} // extern "C"
