#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "lib_base/stringz.h"
#include "lib_vandrel/dbconn/field.h"

namespace vandrel {

// One index of a table: its name, flags and the field numbers of its keys in key order (never negative).
class tIndexDefinition {
public:
    tIndexDefinition(const char *name, bool reverseScan);
    tIndexDefinition(const tIndexDefinition &) = default;
    virtual ~tIndexDefinition() = default;
    VANDREL_DBCONN_MEMORY(MC_tIndexDefinition)

    int32_t GetKeyCount() const { return static_cast<int32_t>(Keys.size()); }
    // The key's field number; a position outside the keys fails the assertion.
    int16_t GetKey(int32_t position) const;
    // Appends a key field number; a negative number fails the assertion.
    void AddKey(int16_t fieldNo);

    tString Name;
    bool ReverseScan = false; // the DBMS index supports reverse scans (DB2)
    bool Virtual = false;     // exists only in the server's index metadata or a work area's ordering
    std::vector<int16_t> Keys;
};

// What a driver reads of a described table from the catalogue only when a request first needs it, kept
// with the description so that it is asked once for every session: a definition and each copy made of it
// (a work area's) share one record, under a lock of its own since sessions read and fill it at once. A new
// description starts with nothing known, so a table made again is asked again.
class tCatalogueFacts {
public:
    enum tFact : uint8_t {
        // DB2: a view over an IDENTITY master whose insert trigger numbers its rows.
        kInsertNumberedInTrigger,
        kFactCount
    };
    std::optional<bool> Get(tFact fact) const {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_facts[fact];
    }
    void Set(tFact fact, bool value) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_facts[fact] = value;
    }

private:
    mutable std::mutex m_lock;
    std::array<std::optional<bool>, kFactCount> m_facts{};
};

// The definition string of a table must fit, with its NUL, in this many bytes.
constexpr int32_t kDefStrBufferSize = 32768;
// Field numbers are signed 16-bit.
constexpr int32_t kMaxTableFields = 32767;

// The server's description of one emulated table: fields in DBMS column order (a field's number is its
// position), a name-sorted view of them, indexes, the positions of the ISAM control columns, the length of
// the record image and the table's properties. Built by a driver (AddField, AddIndex), then either owned by
// one session or handed out to many sessions as an immutable snapshot (tTableDefPtr); work areas take copies.
// No lock: a shared definition is never changed (its catalogue facts apart, which keep a lock of their
// own); a private one belongs to one thread.
// Misuse (bad field or index number, unknown registered type) fails with DoAssert; data from a catalogue that
// does not fit (absurd lengths, too many fields) is refused by AddField with GetLastError set.
class tTableDefinition {
public:
    tTableDefinition();
    // Name upper-cased; full name = ENVIRONMENT|NAME upper-cased; hash id from the full name.
    tTableDefinition(const char *table, const char *environment);
    // A complete deep copy (index flags included); the copy is not cached and its fields are real columns.
    tTableDefinition(const tTableDefinition &other);
    tTableDefinition &operator=(const tTableDefinition &) = delete;
    virtual ~tTableDefinition();
    VANDREL_DBCONN_MEMORY(MC_tTableDefinition)

    // Appends a field. The control-column names (case-sensitive) record their position and force their
    // type: R_E_C_N_O_, R_E_C_D_E_L_, R_E_C_I_N_P_ become 'R' 15; S_T_A_M_P_ and I_N_S_D_T_ become 'J' 8 and
    // set the row-stamp / insert-date flags; D_E_L_E_T_ keeps its type. A registered field grows the record
    // length by its image width. Returns null, changing nothing, when the length or decimals are outside
    // 0..65535 or the definition already holds 32767 fields (GetLastError tells why).
    tField *AddField(const char *name, char type, int32_t length, int32_t decimals, bool registered,
                     bool realColumn);
    // Whether the table model holds fields of this type ('C', 'D', 'N', 'R', 'J', 'L', 'M'): requests that
    // carry a field list refuse any other letter before a definition is built.
    static bool IsKnownType(char type);
    // Reserves room for n fields; returns the new capacity.
    int32_t SetFieldCapacity(int32_t n);
    // Deletes every field (indexes stay).
    void Clear();

    uint16_t GetFieldCount() const { return static_cast<uint16_t>(m_fields.size()); }
    // The field at that number; outside 0..count-1 fails the assertion.
    tField *GetField(int32_t number) const;
    // Whether a record image carries the deletion mark '*'; false where the image holds no D_E_L_E_T_.
    bool IsMarkedDeleted(const char *image) const;
    // Writes the deletion mark ('*' or ' ') into a record image that holds D_E_L_E_T_.
    void SetDeletionMark(char *image, bool deleted) const;
    // Exact, case-sensitive name; of equal names the one added last. Null / 0xFFFF when there is none.
    tField *FindField(const char *name) const;
    uint16_t GetFieldNo(const char *name) const;

    // Takes ownership; returns the index's position.
    int32_t AddIndex(std::unique_ptr<tIndexDefinition> index);
    int32_t AddIndex(tIndexDefinition *index) { return AddIndex(std::unique_ptr<tIndexDefinition>(index)); }
    int32_t GetIndexCount() const { return static_cast<int32_t>(m_indexes.size()); }
    // Outside 0..count-1 fails the assertion.
    tIndexDefinition *GetIndex(int32_t position) const;
    // Whether a key on this field can be sought and paged by through the record image: a registered field of
    // a type with an image of its own ('C', 'D', 'N', 'R', 'J', 'L'), lying inside the record length. The
    // record number and the deletion mark answer true, the key code taking the one from the record's number
    // and leaving the other out. A control column the image does not hold (R_E_C_D_E_L_, S_T_A_M_P_ where
    // it is not registered), a column of a type the driver does not read, a memo and a number outside the
    // fields answer false.
    bool IsImageKey(int32_t fieldNo) const;
    // The position in the index's keys of the first one that is no image key, or -1 when every key up to
    // the record number (the keys a work area seeks and pages by) is one: the index can order a work area.
    int32_t FindKeyOutsideImage(const tIndexDefinition &index) const;

    const char *GetName() const { return m_name.c_str(); }
    // Renames (upper-cased) and rebuilds the full name; the hash id keeps its value.
    void SetName(const char *name);
    const char *GetFullName() const { return m_fullName.c_str(); }
    const char *GetEnvironment() const { return m_environment.c_str(); }
    int32_t GetHashId() const { return m_hashId; }
    const char *GetMasterName() const { return m_masterName.c_str(); }
    void SetMasterName(const char *name);

    // Takes over a freshly built description of the same table in place. Every descriptive member and flag
    // is copied; the cached flag and the environment stay. A shared temporary table (SH__) with a keep-alive
    // takes over a non-zero keep-alive of the other, restarts its timer and logs the refresh. An other
    // definition without fields fails the assertion.
    void RefreshFrom(const tTableDefinition &other);

    // Appends the definition report used by the work-area information request.
    void Dump(tString &text) const;

    // Writes the definition string (hexadecimal, with its NUL) into a buffer of kDefStrBufferSize bytes.
    // False, buffer untouched and an overflow line on the console log, when it would not fit.
    bool GetDefStr(char *buffer) const;
    // The same text as a string; false (text emptied) on overflow.
    bool GetDefStr(tString &text) const;
    // Builds a definition back from its string. The text is untrusted: it must parse completely and agree
    // with itself (positions, counts, offsets and record length recomputed from the fields, key numbers in
    // range, hash id) and name the table asked for (ENVIRONMENT|TABLE). Anything else gives null and the
    // reason in `error`; the caller then builds the definition from the DBMS.
    static std::unique_ptr<tTableDefinition> FromDefStr(const char *table, const char *environment,
                                                        const char *text, tString *error = nullptr);

    int32_t GetRecordLength() const { return m_recordLength; }
    int16_t GetRegisteredCount() const { return m_registeredCount; }
    bool HasMemo() const { return m_memo; }
    bool HasTimeStampField() const { return m_timeStampField; }
    int16_t GetRecnoPos() const { return m_recnoPos; }
    int16_t GetRecDelPos() const { return m_recDelPos; }
    int16_t GetDeletedPos() const { return m_deletedPos; }
    int16_t GetRecInpPos() const { return m_recInpPos; }
    int16_t GetStampPos() const { return m_stampPos; }
    int16_t GetInsDtPos() const { return m_insDtPos; }
    int16_t GetRecnoIndexId() const { return m_recnoIndexId; }
    void SetRecnoIndexId(int16_t id) { m_recnoIndexId = id; }

    bool IsSystemTable() const { return m_systemTable; }
    void SetSystemTable(bool on) { m_systemTable = on; }
    bool IsView() const { return m_view; }
    void SetView(bool on) { m_view = on; }
    bool IsCached() const { return m_cached; }
    void SetCached(bool on) { m_cached = on; }
    bool IsTemporary() const { return m_temporary; }
    void SetTemporary(bool on) { m_temporary = on; }
    // The describe left part of the table's completion (a column, an index, the record-number key) to a
    // later open: the definition is not kept for the process, so that the next open describes it again.
    bool IsCompletionPutOff() const { return m_completionPutOff; }
    void SetCompletionPutOff(bool on) { m_completionPutOff = on; }
    void SetAuditable(bool on) { m_auditable = on; }
    bool IsAuditable() const { return m_auditable; }
    // How the DBMS numbers new records: 0 not at all, 1 a sequence and an insert trigger, 2 an identity
    // column.
    void SetAutoRecno(bool on) { m_autoRecno = on ? 1 : 0; }
    bool IsAutoRecno() const { return m_autoRecno != 0; }
    void SetAutoRecnoKind(uint8_t kind) { m_autoRecno = kind <= 2 ? kind : 1; }
    uint8_t GetAutoRecnoKind() const { return m_autoRecno; }
    bool IsIdentityRecno() const { return m_autoRecno == 2; }
    void SetLargeRecno(bool on) { m_largeRecno = on; }
    bool IsLargeRecno() const { return m_largeRecno; }
    void SetRowStamp(bool on) { m_rowStamp = on; }
    bool HasRowStamp() const { return m_rowStamp; }
    void SetRowInsDt(bool on) { m_rowInsDt = on; }
    bool HasRowInsDt() const { return m_rowInsDt; }
    int32_t GetKeepAlive() const { return m_keepAlive; }
    void SetKeepAlive(int32_t seconds) { m_keepAlive = seconds; }
    // Seconds of the day when the definition was made or last refreshed.
    double GetTimerStart() const { return m_timerStart; }
    void RestartTimer();
    void SetTimerStart(double secondsOfDay) { m_timerStart = secondsOfDay; }
    // Seconds since the timer start (one midnight wrap corrected).
    double GetTimerElapsed() const;

    // Why the last AddField was refused.
    const char *GetLastError() const { return m_lastError.c_str(); }

    // The catalogue facts of this description, shared with its copies.
    tCatalogueFacts &Facts() const { return *m_facts; }

private:
    // AddField that answers null instead of asserting on an unknown registered type (untrusted input).
    tField *AddFieldChecked(const char *name, char type, int32_t length, int32_t decimals, bool registered);
    tField *AddFieldImpl(const char *name, char type, int32_t length, int32_t decimals, bool registered,
                         bool realColumn, bool assertOnType);
    void InsertSorted(tField *field);
    int32_t FindSorted(const char *name, bool *found) const;
    void CopyFieldsAndIndexes(const tTableDefinition &other);
    void CopyDescription(const tTableDefinition &other);

    std::vector<std::unique_ptr<tField>> m_fields;
    std::vector<tField *> m_sorted; // by name, unsigned bytes; not owning
    std::vector<std::unique_ptr<tIndexDefinition>> m_indexes;
    bool m_systemTable = false;
    bool m_view = false;
    bool m_cached = false;
    bool m_completionPutOff = false;
    tString m_name;
    tString m_masterName;
    tString m_fullName;
    tString m_environment;
    int32_t m_hashId = 0;
    int32_t m_recordLength = 0;
    bool m_memo = false;
    int16_t m_recnoPos = -1;
    int16_t m_recDelPos = -1;
    int16_t m_deletedPos = -1;
    int16_t m_recInpPos = -1;
    int16_t m_stampPos = -1;
    int16_t m_insDtPos = -1;
    bool m_timeStampField = false;
    int16_t m_registeredCount = 0;
    bool m_auditable = false;
    uint8_t m_autoRecno = 0;
    bool m_largeRecno = false;
    bool m_rowStamp = false;
    bool m_rowInsDt = false;
    int16_t m_recnoIndexId = -1;
    bool m_temporary = false;
    double m_timerStart = 0;
    int32_t m_keepAlive = 0;
    tString m_lastError;
    std::shared_ptr<tCatalogueFacts> m_facts = std::make_shared<tCatalogueFacts>();
};

// A definition shared by many sessions: nobody changes it once shared; a new description replaces the
// pointer in the cache, so readers keep a consistent snapshot for as long as they hold it.
using tTableDefPtr = std::shared_ptr<const tTableDefinition>;

inline tTableDefPtr ShareTableDef(std::unique_ptr<tTableDefinition> definition) {
    return tTableDefPtr(std::move(definition));
}

// True when the name is that of a shared temporary table ("SH__", case-sensitive).
bool IsTempTableName(const char *name);

} // namespace vandrel
