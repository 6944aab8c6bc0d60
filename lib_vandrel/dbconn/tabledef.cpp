/*
 * Works out where each field lies in a table's record image and finds fields by number or by name.
 * New fields pass through AddFieldImpl, which notes control columns, takes the record length so
 * far as the field's offset and then grows that length, so the order of the calls fixes the
 * layout. m_fields owns the fields and m_sorted points into it, so the two are filled and emptied
 * together. Copying and refreshing use CopyFieldsAndIndexes, which takes offsets over unchanged
 * and relies on its callers to copy the record length and control positions. IsImageKey and
 * FindKeyOutsideImage judge index keys by that layout.
 */
#include "lib_vandrel/dbconn/tabledef.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "lib_base/assertexp.h"
#include "lib_base/consolelog.h"
#include "lib_base/dates.h"
#include "lib_base/translate.h"
#include "lib_common/tablekeyhash.h"

namespace vandrel {

namespace {

tString UpperText(const char *text) {
    tString result(text ? text : "");
    result.Upper();
    return result;
}

// Null parts count as empty, so the bar is there in any case: "env" and "sa1010" give
// "ENV|SA1010", and a null table gives "ENV|".
tString MakeFullName(const char *environment, const char *table) {
    tString full(environment ? environment : "");
    full += "|";
    full += table ? table : "";
    full.Upper();
    return full;
}

// Byte-wise order of unsigned bytes, a shorter name before a longer one that starts with it.
int CompareNames(const char *a, const char *b) {
    return std::strcmp(a, b); // strcmp compares as unsigned char
}

const char *YesNo(bool on) {
    return on ? Translate("tTableDefinition", "YES") : Translate("tTableDefinition", "NO");
}

void AppendFormat(tString &text, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Formats twice: the first pass only measures, the second writes into a buffer of exactly that
// size plus the NUL, so no text is cut off. A formatting error or an empty result appends nothing.
void AppendFormat(tString &text, const char *format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    // The measuring pass uses up the list it is given, so it gets a copy and args stays fresh for
    // the second pass.
    va_copy(copy, args);
    int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (needed > 0) {
        std::vector<char> buffer(static_cast<size_t>(needed) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, args);
        text += buffer.data();
    }
    va_end(args);
}

} // namespace

bool IsTempTableName(const char *name) {
    return name && std::strncmp(name, "SH__", 4) == 0;
}

// ---- tIndexDefinition

tIndexDefinition::tIndexDefinition(const char *name, bool reverseScan)
    : Name(name), ReverseScan(reverseScan) {
    Keys.reserve(25);
}

int16_t tIndexDefinition::GetKey(int32_t position) const {
    if (position < 0 || position >= GetKeyCount())
        DoAssert("dbtable", __LINE__);
    return Keys[static_cast<size_t>(position)];
}

void tIndexDefinition::AddKey(int16_t fieldNo) {
    if (fieldNo < 0)
        DoAssert("dbtable", __LINE__);
    Keys.push_back(fieldNo);
}

// ---- tTableDefinition

tTableDefinition::tTableDefinition() {
    RestartTimer();
}

tTableDefinition::tTableDefinition(const char *table, const char *environment)
    : m_name(UpperText(table)), m_fullName(MakeFullName(environment, table)),
      m_environment(environment ? environment : "") {
    // The hash is taken from the upper-cased full name, so spelling the table or environment in
    // another case gives the same id.
    m_hashId = TableKeyHash(m_fullName.c_str());
    RestartTimer();
}

// The timer start is copied, not restarted, so a copy is as old as its source. m_facts copies only
// the pointer: a fact learned through one definition is seen by the other as well.
tTableDefinition::tTableDefinition(const tTableDefinition &other)
    : m_systemTable(other.m_systemTable), m_view(other.m_view), m_cached(false), m_name(other.m_name),
      m_masterName(other.m_masterName), m_fullName(other.m_fullName), m_environment(other.m_environment),
      m_hashId(other.m_hashId), m_recordLength(other.m_recordLength), m_memo(other.m_memo),
      m_recnoPos(other.m_recnoPos), m_recDelPos(other.m_recDelPos), m_deletedPos(other.m_deletedPos),
      m_recInpPos(other.m_recInpPos), m_stampPos(other.m_stampPos), m_insDtPos(other.m_insDtPos),
      m_timeStampField(other.m_timeStampField), m_registeredCount(other.m_registeredCount),
      m_auditable(other.m_auditable), m_autoRecno(other.m_autoRecno), m_largeRecno(other.m_largeRecno),
      m_rowStamp(other.m_rowStamp), m_rowInsDt(other.m_rowInsDt), m_recnoIndexId(other.m_recnoIndexId),
      m_temporary(other.m_temporary), m_timerStart(other.m_timerStart), m_keepAlive(other.m_keepAlive),
      m_facts(other.m_facts) {
    CopyFieldsAndIndexes(other);
}

tTableDefinition::~tTableDefinition() = default;

// Appends to m_fields, m_sorted and m_indexes, which must be empty on entry because a field's
// number is taken from the current size of m_fields. AddField is not used here, since it would
// count record length and registered fields a second time on top of the values already copied.
void tTableDefinition::CopyFieldsAndIndexes(const tTableDefinition &other) {
    m_fields.reserve(other.m_fields.size());
    m_sorted.reserve(other.m_fields.size());
    for (const auto &source : other.m_fields) {
        auto field = std::make_unique<tField>(source->Name.c_str(), source->Type, source->Length,
                                              source->Decimals, source->Registered, true);
        field->BufferOffset = source->BufferOffset;
        field->Nullable = source->Nullable;
        field->DBTypeName = source->DBTypeName;
        field->DefaultMismatch = source->DefaultMismatch;
        field->Default = source->Default;
        field->Number = static_cast<int16_t>(m_fields.size());
        tField *raw = field.get();
        m_fields.push_back(std::move(field));
        // The sorted view is built anew from the copies; the source's own view points to fields
        // that the source owns and may free.
        InsertSorted(raw);
    }
    // Index flags travel with the copy: the ISAM layer tells virtual indexes from DBMS ones by them.
    m_indexes.reserve(other.m_indexes.size());
    for (const auto &source : other.m_indexes) {
        auto index = std::make_unique<tIndexDefinition>(source->Name.c_str(), source->ReverseScan);
        index->Virtual = source->Virtual;
        for (int16_t key : source->Keys)
            index->AddKey(key);
        m_indexes.push_back(std::move(index));
    }
}

// Binary search that gives the position of a match, or the place where the name would have to go.
// With A, C, E and the name D, the probes are C and then E, and the answer is 2 with found false.
// The name must not be null, so callers pass an empty string instead.
int32_t tTableDefinition::FindSorted(const char *name, bool *found) const {
    int32_t lo = 0, hi = static_cast<int32_t>(m_sorted.size()) - 1;
    *found = false;
    while (hi >= lo) {
        int32_t mid = (lo + hi) / 2;
        int cmp = CompareNames(m_sorted[static_cast<size_t>(mid)]->Name.c_str(), name);
        if (cmp < 0) {
            lo = mid + 1;
        } else {
            hi = mid - 1;
            if (cmp == 0) {
                *found = true;
                // Puts lo above hi, which was just set to mid - 1, so the loop ends and the
                // matching position is returned.
                lo = mid;
            }
        }
    }
    return lo;
}

void tTableDefinition::InsertSorted(tField *field) {
    bool found;
    int32_t at = FindSorted(field->Name.c_str(), &found);
    m_sorted.insert(m_sorted.begin() + at, field);
}

bool tTableDefinition::IsKnownType(char type) {
    // strchr also finds the terminating NUL of its string, so without the first test a zero type
    // would count as known.
    return type != '\0' && std::strchr("CDNRJLM", type) != nullptr;
}

tField *tTableDefinition::AddField(const char *name, char type, int32_t length, int32_t decimals,
                                   bool registered, bool realColumn) {
    return AddFieldImpl(name, type, length, decimals, registered, realColumn, true);
}

tField *tTableDefinition::AddFieldChecked(const char *name, char type, int32_t length, int32_t decimals,
                                          bool registered) {
    return AddFieldImpl(name, type, length, decimals, registered, true, false);
}

// Does the work for AddField and AddFieldChecked, which differ in what an unknown registered type
// leads to: a failed assertion or a null answer. The range and count checks come first, before a
// position, flag or length is touched.
tField *tTableDefinition::AddFieldImpl(const char *name, char type, int32_t length, int32_t decimals,
                                       bool registered, bool realColumn, bool assertOnType) {
    const char *fieldName = name ? name : "";
    if (length < 0 || length > 65535 || decimals < 0 || decimals > 65535) {
        m_lastError.Clear();
        AppendFormat(
            m_lastError,
            Translate("tTableDefinition", "Invalid length %i or decimals %i of field [%s] in table %s"),
            length, decimals, fieldName, m_fullName.c_str());
        return nullptr;
    }
    // With at most 32767 fields the highest number is 32766, which fits the signed 16-bit position
    // and cannot be mistaken for the 0xFFFF that GetFieldNo gives for an unknown name.
    if (static_cast<int32_t>(m_fields.size()) >= kMaxTableFields) {
        m_lastError.Clear();
        AppendFormat(m_lastError, Translate("tTableDefinition", "Too many fields in table %s"),
                     m_fullName.c_str());
        return nullptr;
    }
    int16_t position = static_cast<int16_t>(m_fields.size());
    bool forced = false;
    // Control columns are noted whether registered or not, so a position of 0 or more does not
    // mean that the record image holds the column. Code that reads the image must also look at
    // Registered.
    if (std::strcmp(fieldName, "R_E_C_N_O_") == 0) {
        m_recnoPos = position;
        forced = true;
    } else if (std::strcmp(fieldName, "R_E_C_D_E_L_") == 0) {
        m_recDelPos = position;
        forced = true;
    } else if (std::strcmp(fieldName, "D_E_L_E_T_") == 0) {
        m_deletedPos = position;
    } else if (std::strcmp(fieldName, "R_E_C_I_N_P_") == 0) {
        m_recInpPos = position;
        forced = true;
    } else if (std::strcmp(fieldName, "S_T_A_M_P_") == 0) {
        m_rowStamp = true;
        m_stampPos = position;
        type = 'J';
        length = 8;
        decimals = 0;
    } else if (std::strcmp(fieldName, "I_N_S_D_T_") == 0) {
        m_rowInsDt = true;
        m_insDtPos = position;
        type = 'J';
        length = 8;
        decimals = 0;
    }
    if (forced) {
        type = 'R';
        length = 15;
        decimals = 0;
    }
    // Tested after the control columns have had their type forced, so a wrong type passed for
    // R_E_C_N_O_ or S_T_A_M_P_ does no harm. Unregistered fields may have any type, as they take
    // no room in the image.
    if (registered && !IsKnownType(type)) {
        if (!assertOnType)
            return nullptr;
        tString message;
        AppendFormat(message,
                     Translate("tTableDefinition", "Unexpected Registered field Type [%c] at field [%s]"),
                     type ? type : ' ', fieldName);
        DoAssert("dbtable", __LINE__, message.c_str());
    }
    auto field = std::make_unique<tField>(fieldName, type, static_cast<uint16_t>(length),
                                          static_cast<uint16_t>(decimals), registered, realColumn);
    // The offset is the length before this field is added. Registered fields C of length 10, then
    // N, then L get offsets 0, 10 and 18 and leave a record length of 19. An unregistered field
    // gets the current length as well but does not move it, so the next registered field has the
    // same offset.
    field->BufferOffset = m_recordLength;
    field->Number = position;
    if (registered) {
        ++m_registeredCount;
        switch (type) {
        case 'C':
            // Even 32767 columns of 65535 bytes add up to 2147385345, just below the 32-bit limit
            // of 2147483647.
            m_recordLength += length; // unsigned width in 32-bit arithmetic: long columns must not wrap
            break;
        case 'D':
        case 'N':
        case 'R':
            m_recordLength += 8;
            break;
        case 'J':
            m_recordLength += 8;
            m_timeStampField = true;
            break;
        case 'L':
            m_recordLength += 1;
            break;
        case 'M':
            // A memo adds no bytes to the image; it is only flagged, which is why IsImageKey
            // refuses it as a key.
            m_memo = true;
            break;
        }
    }
    // The plain pointer is taken before the move empties field. It stays valid when m_fields
    // grows, because the vector moves the owning pointers and not the fields themselves.
    tField *raw = field.get();
    m_fields.push_back(std::move(field));
    InsertSorted(raw);
    return raw;
}

int32_t tTableDefinition::SetFieldCapacity(int32_t n) {
    if (n < static_cast<int32_t>(m_fields.size()))
        DoAssert("list", __LINE__);
    // Both vectors get the room, as each added field goes into both.
    m_fields.reserve(static_cast<size_t>(n));
    m_sorted.reserve(static_cast<size_t>(n));
    return static_cast<int32_t>(m_sorted.capacity());
}

void tTableDefinition::Clear() {
    // The sorted view points into the fields: forget it with them.
    m_sorted.clear();
    m_fields.clear();
}

tField *tTableDefinition::GetField(int32_t number) const {
    int16_t n = static_cast<int16_t>(number);
    // Comparing with the narrowed value catches numbers that would wrap into range: 65536 becomes
    // 0 as 16 bits and would otherwise give the first field.
    if (number != n || n < 0 || n >= static_cast<int32_t>(m_fields.size())) {
        tString message;
        AppendFormat(
            message,
            Translate("tTableDefinition", "[FATAL ERROR] tTableDefinition::GetField - Invalid FielNo %i"),
            number);
        DoAssert("dbtable", __LINE__, message.c_str());
    }
    return m_fields[static_cast<size_t>(n)].get();
}

// The image must reach at least to the mark's offset, as its size is not checked here. An
// unregistered D_E_L_E_T_ has no byte of its own, and its offset may be that of another field, so
// it counts as not marked.
bool tTableDefinition::IsMarkedDeleted(const char *image) const {
    const tField *field = m_deletedPos >= 0 ? GetField(m_deletedPos) : nullptr;
    return field != nullptr && field->Registered && image[field->BufferOffset] == '*';
}

void tTableDefinition::SetDeletionMark(char *image, bool deleted) const {
    const tField *field = m_deletedPos >= 0 ? GetField(m_deletedPos) : nullptr;
    // Without the Registered test the mark could overwrite the first byte of the next registered
    // field, which shares the offset.
    if (field != nullptr && field->Registered)
        image[field->BufferOffset] = deleted ? '*' : ' ';
}

tField *tTableDefinition::FindField(const char *name) const {
    bool found;
    int32_t at = FindSorted(name ? name : "", &found);
    if (!found)
        return nullptr;
    // The sorted view only supplies the number; the field itself is taken from m_fields after a
    // range check.
    int16_t number = m_sorted[static_cast<size_t>(at)]->Number;
    if (number < 0 || number >= static_cast<int32_t>(m_fields.size()))
        return nullptr;
    return m_fields[static_cast<size_t>(number)].get();
}

uint16_t tTableDefinition::GetFieldNo(const char *name) const {
    bool found;
    int32_t at = FindSorted(name ? name : "", &found);
    if (!found)
        return 0xFFFF;
    return static_cast<uint16_t>(m_sorted[static_cast<size_t>(at)]->Number);
}

int32_t tTableDefinition::AddIndex(std::unique_ptr<tIndexDefinition> index) {
    if (!index)
        DoAssert("dbtable", __LINE__);
    m_indexes.push_back(std::move(index));
    return static_cast<int32_t>(m_indexes.size()) - 1;
}

tIndexDefinition *tTableDefinition::GetIndex(int32_t position) const {
    if (position < 0 || position >= static_cast<int32_t>(m_indexes.size()))
        DoAssert("dbtable", __LINE__);
    return m_indexes[static_cast<size_t>(position)].get();
}

bool tTableDefinition::IsImageKey(int32_t fieldNo) const {
    if (fieldNo < 0 || fieldNo >= static_cast<int32_t>(m_fields.size()))
        return false;
    // Answered before the Registered and type tests, so both columns pass even where the image
    // does not hold them. A position of -1 for a missing column cannot match, since negative
    // numbers were turned away above.
    if (fieldNo == m_recnoPos || fieldNo == m_deletedPos)
        return true;
    const tField &field = *m_fields[static_cast<size_t>(fieldNo)];
    if (!field.Registered || field.Type == 'M' || !IsKnownType(field.Type))
        return false;
    // The sum is made in 64 bits, so that a large offset plus the field's size cannot overflow and
    // pass as small.
    return field.BufferOffset >= 0 &&
           static_cast<int64_t>(field.BufferOffset) + field.GetBufferSize() <= m_recordLength;
}

// With keys 2, 5, 7 and the record number in field 5, only 2 and 5 are tested and the answer is -1
// if both pass, whatever field 7 is. Without a record number column every key is tested.
int32_t tTableDefinition::FindKeyOutsideImage(const tIndexDefinition &index) const {
    for (size_t k = 0; k < index.Keys.size(); ++k) {
        if (!IsImageKey(index.Keys[k]))
            return static_cast<int32_t>(k);
        // The keys after the record number are never sought or paged by.
        if (index.Keys[k] == m_recnoPos)
            break;
    }
    return -1;
}

void tTableDefinition::SetName(const char *name) {
    m_name = UpperText(name);
    // Uses the environment as it was stored, so a rename cannot move the definition to another
    // environment.
    m_fullName = MakeFullName(m_environment.c_str(), name);
}

void tTableDefinition::SetMasterName(const char *name) {
    m_masterName = name ? name : "";
}

void tTableDefinition::RestartTimer() {
    m_timerStart = GetSecondsOfDay();
}

double tTableDefinition::GetTimerElapsed() const {
    // The clock restarts at midnight: a start at 86390 and a reading of 5 give -86385, corrected
    // to 15 seconds. Whole days cannot be seen, so an age of more than a day comes out too short.
    double elapsed = GetSecondsOfDay() - m_timerStart;
    if (elapsed < 0)
        elapsed += 86400;
    return elapsed;
}

// Leaves fields and indexes to the caller, so until those are replaced too, the positions and
// record length do not match the fields. The environment, cached flag, keep-alive and timer are
// not touched.
void tTableDefinition::CopyDescription(const tTableDefinition &other) {
    m_name = other.m_name;
    m_masterName = other.m_masterName;
    m_recordLength = other.m_recordLength;
    m_memo = other.m_memo;
    m_recnoPos = other.m_recnoPos;
    m_recDelPos = other.m_recDelPos;
    m_deletedPos = other.m_deletedPos;
    m_recInpPos = other.m_recInpPos;
    m_stampPos = other.m_stampPos;
    m_insDtPos = other.m_insDtPos;
    m_registeredCount = other.m_registeredCount;
    m_auditable = other.m_auditable;
    m_autoRecno = other.m_autoRecno;
    m_largeRecno = other.m_largeRecno;
    m_fullName = other.m_fullName;
    m_hashId = other.m_hashId;
    m_recnoIndexId = other.m_recnoIndexId;
    // The flags describe the same columns as the positions above: taking one without the other would leave
    // a row stamp without its column (or the reverse) after an ALTER.
    m_systemTable = other.m_systemTable;
    m_view = other.m_view;
    m_timeStampField = other.m_timeStampField;
    m_rowStamp = other.m_rowStamp;
    m_rowInsDt = other.m_rowInsDt;
    m_temporary = other.m_temporary;
    // What was read of the catalogue belongs to the description it was read for.
    m_facts = other.m_facts;
}

// Pointers got earlier from GetField, FindField or GetIndex are invalid afterwards, as all fields
// and indexes are made anew.
void tTableDefinition::RefreshFrom(const tTableDefinition &other) {
    // Refreshing from itself would empty the very fields that are to be copied.
    if (&other == this)
        return;
    if (other.m_fields.empty())
        DoAssert("dbtable", __LINE__);
    CopyDescription(other);
    // Tests the name just taken over and the keep-alive this definition already had. With 600
    // here, a 0 in the other keeps 600 and a 900 replaces it; the timer restarts in both cases.
    if (IsTempTableName(m_name.c_str()) && m_keepAlive > 0) {
        if (other.m_keepAlive != 0)
            m_keepAlive = other.m_keepAlive;
        ConsoleLogPrintf(Translate("tTableDefinition", "[INFO] Keepalive refresh on Table %s\n"),
                         m_name.c_str());
        RestartTimer();
    }
    // Emptied before the copy because CopyFieldsAndIndexes appends and numbers the fields by
    // position; the view goes first, as it points into the fields.
    m_sorted.clear();
    m_fields.clear();
    m_indexes.clear();
    CopyFieldsAndIndexes(other);
}

void tTableDefinition::Dump(tString &text) const {
    const char *ctx = "tTableDefinition";
    text += Translate(ctx, "\n[TABLE DEFINITION PROPERTIES]\n");
    AppendFormat(text, "%s%s\n", Translate(ctx, "Table Full Name ..........: "), m_fullName.c_str());
    AppendFormat(text, "%s%i\n", Translate(ctx, "Table HASH ID ............: "), m_hashId);
    AppendFormat(text, "%s%i\n", Translate(ctx, "Record Buffer Length .....: "), m_recordLength);
    AppendFormat(text, "%s%s\n", Translate(ctx, "MEMO Fields in Use .......: "), YesNo(m_memo));
    AppendFormat(text, "%s%s\n", Translate(ctx, "Table Auditable ..........: "), YesNo(m_auditable));
    AppendFormat(text, "%s%s\n", Translate(ctx, "Automatic RECNO Numbering : "), YesNo(m_autoRecno != 0));
    text += Translate(ctx, "\n[TABLE DEFINITION STRUCTURE]\n");
    // The translated text is used as the format itself, so a translation must keep the same
    // placeholders in the same order.
    const char *fieldFormat =
        Translate(ctx, "Fld [%3u] Name [%20s] Type [%c] DBType [%s] Len [%3u] Dec [%2u] Reg [%s]\n");
    for (size_t i = 0; i < m_fields.size(); ++i) {
        const tField &f = *m_fields[i];
        AppendFormat(text, fieldFormat, static_cast<unsigned>(i), f.Name.c_str(), f.Type,
                     f.DBTypeName.c_str(), static_cast<unsigned>(f.Length), static_cast<unsigned>(f.Decimals),
                     f.Registered ? "Y" : "N");
    }
    text += Translate(ctx, "\n[INDEX DEFINITION]\n");
    if (m_indexes.empty()) {
        text += Translate(ctx, "( no indexes found )\n");
        return;
    }
    // Leaves the bracket open; it is closed after the key names have been added.
    const char *indexFormat = Translate(ctx, "Idx [%3u] Name [%20s] Fields [");
    for (size_t i = 0; i < m_indexes.size(); ++i) {
        const tIndexDefinition &index = *m_indexes[i];
        AppendFormat(text, indexFormat, static_cast<unsigned>(i), index.Name.c_str());
        for (size_t k = 0; k < index.Keys.size(); ++k) {
            if (k > 0)
                text += ",";
            int16_t key = index.Keys[k];
            // A key number outside the fields adds no name but keeps its comma, so keys 0, 99, 1
            // of a table with fields A and B show as "A,,B". This can happen after Clear, which
            // removes fields and leaves indexes.
            if (key >= 0 && key < static_cast<int32_t>(m_fields.size()))
                text += m_fields[static_cast<size_t>(key)]->Name;
        }
        text += "]\n";
    }
}

} // namespace vandrel
