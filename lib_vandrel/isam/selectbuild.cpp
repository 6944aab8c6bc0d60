/*
 * Composes SELECTs over a table in index or record-number order and compares keys. A SELECT grows
 * in m_sql: BuildSelect or BuildSeekSelect starts it over, then BuildKeyWhere, AddDeletedFilter,
 * AddFilterConditions and AddOrderBy append in that order, sharing m_whereWritten to choose
 * between WHERE and AND. PageKeys gives builders and comparisons the same list of key fields. With
 * a parameter list most values are bound, without one they are written in as literals.
 * CompareSeekKey checks a fetched row against the client's key in m_incoming, relying on the
 * column order BuildSeekSelect wrote; CompareKeyImages compares two record images without the
 * DBMS.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "lib_base/assertexp.h"
#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/isam/isamfile.h"

namespace vandrel {

namespace {

// A prefix test, so an operator is recognised whatever blanks trail it: after SkipBlanks, " >= "
// matches ">=" and " >  " does not.
bool HasPrefix(const char *text, const char *prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

const char *SkipBlanks(const char *text) {
    while (*text == ' ')
        ++text;
    return text;
}

// Fixed-length columns only, by their DBMS type name in either case; bpchar is PostgreSQL's own
// name for char. A varchar column answers false and gets no cast in BuildKeyWhere.
bool IsCharColumn(const tField &field) {
    return field.DBTypeName.CompareNoCase("char") == 0 || field.DBTypeName.CompareNoCase("bpchar") == 0;
}

void AppendRecno(tString &out, int64_t recno) {
    // The longest 64-bit value takes 20 characters with its sign, so 24 bytes hold it and the NUL.
    char text[24];
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(recno));
    out += text;
}

// A 'C' parameter holding the decimal text of a record number (the parameter keeps its own copy).
void AddRecnoParam(tBindParamList &params, int64_t recno) {
    char text[24];
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(recno));
    params.Add(new tBindParam('C', text, static_cast<int32_t>(std::strlen(text)), true, 0));
}

} // namespace

// ---- heads

void tISAMFile::BuildSelect(bool limit, bool ascending) {
    // Reset with the text: left true from an earlier statement, the first condition would begin
    // with AND and no WHERE would be written.
    m_whereWritten = false;
    m_sql = "SELECT ";
    AddSelectPrefix(limit, ascending);
    m_sql += "R_E_C_N_O_";
    // The current-record columns after it, so that the page's first row is also the record's read.
    for (int32_t i = 0; m_pageWithRecord && i < m_definition->GetFieldCount(); ++i) {
        const tField &field = *m_definition->GetField(i);
        // Memo fields and fields without a mapped, real column are not read with the page, and the
        // record number is already the first column. The deleted mark is not left out here, as
        // this head has not written it yet.
        if (field.Type == 'M' || !field.Registered || !field.RealColumn || !m_fieldMap[static_cast<size_t>(i)] ||
            i == m_definition->GetRecnoPos())
            continue;
        m_sql += ", ";
        m_sql += field.Name;
    }
    AddSelectHint(0);
    m_sql += " FROM ";
    m_sql += GetOwnerPrefix();
    m_sql += m_definition->GetName();
    AddFromHook();
}

// Head of a seek's SELECT. The column order is a contract with CompareSeekKey and SeekAttempt: the
// record number is column 0, the deleted mark, if the table has one, column 1, then the first
// keyFields key fields. Anything new has to go after the key fields, or the compare reads the
// wrong columns.
void tISAMFile::BuildSeekSelect(int32_t keyFields, bool withRecord) {
    tIndexDefinition *index = GetCurrentIndex();
    if (index == nullptr)
        DoAssert("selectbuild", __LINE__, "tISAMFile::BuildSeekSelect without an index");
    std::vector<int16_t> keys = PageKeys(*index);
    // The loop and the std::find range below index the list up to keyFields, so it may not exceed
    // the list's size.
    if (keyFields > static_cast<int32_t>(keys.size()))
        DoAssert("selectbuild", __LINE__, "tISAMFile::BuildSeekSelect past the key");
    m_whereWritten = false;
    m_sql = "SELECT ";
    AddSelectPrefix(true, true);
    m_sql += "R_E_C_N_O_";
    if (m_definition->GetDeletedPos() >= 0)
        m_sql += ", D_E_L_E_T_";
    for (int32_t i = 0; i < keyFields; ++i) {
        m_sql += i == 0 ? ", " : ", ";
        m_sql += m_definition->GetField(keys[static_cast<size_t>(i)])->Name;
    }
    // The current-record columns after the key (those not written yet), so that the first row is also the
    // record's read.
    for (int32_t i = 0; withRecord && i < m_definition->GetFieldCount(); ++i) {
        const tField &field = *m_definition->GetField(i);
        // Only the key fields already written are left out. With keys A, B, C and keyFields 2, A
        // and B are skipped, while C is still added here if it is mapped.
        if (field.Type == 'M' || !field.Registered || !field.RealColumn || !m_fieldMap[static_cast<size_t>(i)] ||
            i == m_definition->GetRecnoPos() || i == m_definition->GetDeletedPos() ||
            std::find(keys.begin(), keys.begin() + keyFields, static_cast<int16_t>(i)) != keys.begin() + keyFields)
            continue;
        m_sql += ", ";
        m_sql += field.Name;
    }
    AddSelectHint(keyFields);
    m_sql += " FROM ";
    m_sql += GetOwnerPrefix();
    m_sql += m_definition->GetName();
    AddFromHook();
}

// Hooks that add nothing here. Their places in the text are fixed by the callers: the prefix right
// after SELECT, the hint after the column list, the FROM hook after the table name, the key hook
// after the key conditions; a seek calls the suffix and then the limit after ORDER BY.
void tISAMFile::AddSelectPrefix(bool, bool) {}
void tISAMFile::AddSelectHint(int32_t) {}
void tISAMFile::AddFromHook() {}
void tISAMFile::AddKeyWhereHook(int32_t, tIndexDefinition *, int32_t, bool) {}
void tISAMFile::AddSelectSuffix() {}
void tISAMFile::AddLimit() {}
void tISAMFile::AddIndexStorage() {}

// The key fields in index order, without the deleted mark and ending with the record number when
// the table has one, which separates rows of equal keys. An index on A, deleted mark, B gives A,
// B, record number. An index that names the record number itself ends there, so it is not listed
// twice.
std::vector<int16_t> tISAMFile::PageKeys(const tIndexDefinition &index) const {
    std::vector<int16_t> keys;
    const int16_t recnoPos = m_definition->GetRecnoPos();
    for (int16_t key : index.Keys) {
        if (key == m_definition->GetDeletedPos())
            continue;
        // A key the record image does not hold ends the keys: its value could be neither read from nor
        // written into the image (such an index is refused as an order; this keeps one chosen before the
        // definition was reloaded within the image).
        if (!m_definition->IsImageKey(key))
            break;
        keys.push_back(key);
        if (key == recnoPos)
            return keys;
    }
    // Reached after the break above too: a key cut short still ends with the record number.
    if (recnoPos >= 0)
        keys.push_back(recnoPos);
    return keys;
}

// A nullable column is wrapped so that NULL counts as the field's empty value. BuildKeyWhere and
// AddOrderBy both go through here for non-'J' fields; if only one did, rows with NULL would be
// ordered in one place and selected as if in another.
void tISAMFile::AppendColumnExpr(tString &out, const tField &field) {
    if (field.Nullable && m_connection->GetSettings().AcceptNullContent) {
        out += m_connection->GetNullFunction();
        out += "(";
        out += field.Name;
        out += ",";
        field.AppendEmptyValue(out);
        out += ")";
    } else {
        out += field.Name;
    }
}

// ---- conditions

bool tISAMFile::BuildKeyWhere(char *image, int32_t parts, const char *op, bool backward,
                              tBindParamList *params) {
    // Fields before the last part are compared with "=", the last with op: three parts and " > "
    // give A = a AND B = b AND C > c. A false return means a literal could not be made and leaves
    // m_sql half written, so the caller has to drop it or start again from the head, as
    // SeekAttempt does.
    tIndexDefinition *index = GetCurrentIndex();
    if (index == nullptr) {
        int64_t recno = GetRecno();
        // Without a current record the read starts from an end: a forward operator (">" or ">=")
        // from 0, any other from the largest record number.
        if (recno == 0)
            recno = std::strchr(op, '>') != nullptr ? 0
                    : m_definition->IsLargeRecno()  ? std::numeric_limits<int64_t>::max()
                                                    : 4294967295LL;
        m_sql += " WHERE ";
        m_sql += "R_E_C_N_O_ ";
        m_sql += op;
        if (params) {
            // The marker takes its number from the count before the parameter is added, so the
            // marker has to be written first.
            m_sql += m_connection->GetParamMarker(params->Count());
            AddRecnoParam(*params, recno);
        } else {
            AppendRecno(m_sql, recno);
        }
        m_whereWritten = true;
        return true;
    }

    const bool postgres = m_connection->GetDBMSType() == DBMS_POSTGRES;
    const bool forward = IsForwardCompare(SkipBlanks(op));
    const bool atLeast = HasPrefix(SkipBlanks(op), ">=");
    std::vector<int16_t> keys = PageKeys(*index);
    int32_t used = parts;
    int32_t written = 0;
    tString lastOp(" ");
    lastOp += op;
    for (int32_t k = 0; k < parts && k < static_cast<int32_t>(keys.size()); ++k) {
        const tField *field = m_definition->GetField(keys[static_cast<size_t>(k)]);
        const char *thisOp = k == parts - 1 ? lastOp.c_str() : " = ";
        char type = field->Type;
        // An empty last part under ">=" sets no lower bound, so it gets no condition: with 'AB'
        // and an empty second part only the first field's "=" is written. Numbers keep theirs,
        // since zero is not the lowest number and negatives have to stay out. If this was the sole
        // part, no WHERE is written yet and the next helper writes it.
        if (atLeast && k == parts - 1 && type != 'D' && type != 'N' && type != 'R' && field->IsEmpty(image)) {
            --used;
            continue;
        }
        if (!m_whereWritten) {
            m_sql += " WHERE ";
            m_whereWritten = true;
        }
        m_sql += written == 0 ? " " : " AND ";
        ++written;
        // These dates are compared as text and written as literals even when the other values are
        // bound, so the statement text changes with the date. A NULL literal becomes eight blanks,
        // as which CompareSeekKey also reads a NULL date.
        if (type == 'J') {
            tString literal;
            if (!GetFieldData(field->Number, literal, image, forward, true, true))
                return false;
            m_connection->DateToCharExpr(m_sql, field->Name.c_str());
            m_sql += thisOp;
            m_sql += HasPrefix(literal.c_str(), "NULL") ? "'        '" : literal.c_str();
            continue;
        }
        AppendColumnExpr(m_sql, *field);
        m_sql += thisOp;
        // The record number comes from the current position, not from the key image.
        if (field->Number == m_definition->GetRecnoPos()) {
            if (params) {
                m_sql += m_connection->GetParamMarker(params->Count());
                AddRecnoParam(*params, GetRecno());
            } else {
                AppendRecno(m_sql, GetRecno());
            }
            continue;
        }
        // For a char column of length 10 this gives CAST((value) AS CHAR(10)). A value typed as
        // text would make PostgreSQL compare the column as text, where the value's trailing blanks
        // count and an index on the column does not serve.
        const bool cast = postgres && IsCharColumn(*field);
        if (postgres)
            m_sql += cast ? "CAST((" : "(";
        if (params) {
            m_sql += m_connection->GetParamMarker(params->Count());
            params->Add(new tBindParam(type, image + field->BufferOffset, field->GetBufferSize(), true, 0));
        } else if (!GetFieldData(field->Number, m_sql, image, forward && !postgres, true, true)) {
            return false;
        }
        if (postgres) {
            m_sql += ")";
            if (cast) {
                tString size;
                size.sprintf(" AS CHAR(%d))", static_cast<int>(field->Length));
                m_sql += size;
            }
        }
    }
    AddKeyWhereHook(used, index, written, backward);
    return true;
}

// Keeps the rows whose deleted mark is blank, and does nothing when the setting is off or the
// table has no such column. Its parameter follows the key's, so it has to run after BuildKeyWhere
// with the same list, in the order of the markers.
void tISAMFile::AddDeletedFilter(tBindParamList *params) {
    if (!m_setDeleted || m_definition->GetDeletedPos() < 0)
        return;
    m_sql += m_whereWritten ? " AND " : " WHERE ";
    m_sql += "D_E_L_E_T_";
    if (params) {
        m_sql += " = ";
        m_sql += m_connection->GetParamMarker(params->Count());
        char blank[2] = " ";
        params->Add(new tBindParam('C', blank, 1, true, 0));
    } else {
        m_sql += " = ' '";
    }
    m_whereWritten = true;
}

void tISAMFile::AddFilterConditions() {
    for (const auto &node : m_filters) {
        m_sql += m_whereWritten ? " AND " : " WHERE ";
        m_whereWritten = true;
        // The brackets keep a filter with OR whole: without them, key AND A = 1 OR B = 2 would
        // also let in rows outside the key range.
        m_sql += "(";
        m_sql += node->Condition;
        m_sql += ")";
    }
}

// Orders by the same list the key conditions use, each field in the same direction, so a page
// continues where the key left off. Without an index the record number alone gives the order.
void tISAMFile::AddOrderBy(bool backward) {
    m_sql += " ORDER BY ";
    tIndexDefinition *index = GetCurrentIndex();
    if (index == nullptr) {
        m_sql += "R_E_C_N_O_";
        if (backward)
            m_sql += " DESC";
        return;
    }
    const DBMSType kind = m_connection->GetDBMSType();
    std::vector<int16_t> keys = PageKeys(*index);
    for (size_t k = 0; k < keys.size(); ++k) {
        const tField &field = *m_definition->GetField(keys[k]);
        if (k > 0)
            m_sql += ",";
        // Oracle and PostgreSQL put NULL last in an ascending order by default; an empty date
        // belongs before the filled ones.
        if (field.Type == 'J' && (kind == DBMS_ORACLE || kind == DBMS_TIBERO || kind == DBMS_POSTGRES)) {
            m_sql += field.Name;
            m_sql += backward ? " DESC NULLS FIRST " : " NULLS FIRST ";
        } else if (field.Type == 'J' && kind == DBMS_DB2) {
            // DB2 gets the same effect from an extra sort term ahead of the date: 0 for NULL, 1
            // for a value.
            m_sql += " ( CASE WHEN ";
            m_sql += field.Name;
            m_sql += " IS NULL THEN 0 ELSE 1 END) , ";
            m_sql += field.Name;
            if (backward)
                m_sql += " DESC ";
        } else {
            if (field.Type == 'J')
                m_sql += field.Name;
            else
                AppendColumnExpr(m_sql, field);
            if (backward)
                m_sql += " DESC ";
        }
    }
    m_connection->TraceIndex(*m_definition, *index);
}

// ---- key measures and comparisons

int32_t tISAMFile::GetKeyLength() const {
    // The width in bytes in the record image, the record number at the end of PageKeys included.
    // It needs a current index.
    tIndexDefinition *index = GetCurrentIndex();
    if (index == nullptr)
        DoAssert("selectbuild", __LINE__, "tISAMFile::GetKeyLength without an index");
    int32_t length = 0;
    for (int16_t key : PageKeys(*index))
        length += m_definition->GetField(key)->GetBufferSize();
    return length;
}

namespace {
// Bytes compared as unsigned values up to the first difference or NUL, within n.
int CompareText(const unsigned char *a, const unsigned char *b, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
        // Both bytes are NUL here, so the texts end together and what lies behind them does not
        // count.
        if (a[i] == 0)
            return 0;
    }
    return 0;
}
} // namespace

// Compares the row just fetched with the client's key, 0 meaning equal. Only zero or nonzero can
// be relied on: a number that differs answers 1 whichever side is larger, and so does a missing
// index.
int16_t tISAMFile::CompareSeekKey(int32_t keyFields, int32_t keyLength) {
    tIndexDefinition *index = GetCurrentIndex();
    if (index == nullptr)
        return 1;
    std::vector<int16_t> keys = PageKeys(*index);
    // Length 0 means the whole key; keyFields still bounds the walk. With length 12 over character
    // fields of 10 and 6 bytes, the first is compared on 10 bytes and the second on the 2 that
    // remain.
    int32_t remaining = keyLength == 0 ? GetKeyLength() : keyLength;
    const int32_t firstKeyColumn = m_definition->GetDeletedPos() >= 0 ? 2 : 1;
    for (int32_t k = 0; k < keyFields && remaining > 0 && k < static_cast<int32_t>(keys.size()); ++k) {
        const tField &field = *m_definition->GetField(keys[static_cast<size_t>(k)]);
        const int16_t column = static_cast<int16_t>(k + firstKeyColumn);
        const unsigned char *image =
            reinterpret_cast<const unsigned char *>(m_incoming.data() + field.BufferOffset);
        int result = 0;
        if (field.Type == 'J') {
            char date[9] = "        ";
            tColumnRecord &record = m_stmt->GetColumn(column);
            if (record.NullFlag != -1 && record.LengthInd > 0)
                std::snprintf(date, sizeof date, "%04hu%02hu%02hu",
                              static_cast<unsigned short>(record.Value.Stamp.year), record.Value.Stamp.month,
                              record.Value.Stamp.day);
            result = CompareText(reinterpret_cast<const unsigned char *>(date), image, 8);
        } else if (field.Type == 'N' || field.Type == 'R') {
            double value;
            std::memcpy(&value, image, sizeof value);
            // The tolerance is a tenth of the last decimal place: with 2 decimals it is 0.001, so
            // a difference of 0.0004 from binary storage still matches and 0.01 does not.
            if (std::fabs(m_stmt->FieldAsDouble(column) - value) >= std::pow(10.0, -(field.Decimals + 1)))
                return 1;
        } else {
            // The field's place in the image: a date's or a logical's declared length may be longer.
            const int32_t width = field.GetBufferSize();
            // Both sides are brought to the field's width with blanks, so it makes no difference
            // whether the DBMS trims or pads. In a field of 4, a key of 'AB' ended by a NUL and a
            // fetched 'AB' both become 'AB' and two blanks. What follows the first NUL in the key
            // is ignored, as it is in the SELECT.
            std::vector<unsigned char> mine(static_cast<size_t>(width) + 1, 0);
            int32_t used = 0;
            while (used < width && image[used] != 0)
                ++used;
            std::memcpy(mine.data(), image, static_cast<size_t>(used));
            tString text = m_stmt->FieldAsString(column);
            std::vector<unsigned char> theirs(static_cast<size_t>(width) + 1, 0);
            std::memcpy(theirs.data(), text.c_str(), static_cast<size_t>(std::min(text.Length(), width)));
            for (int32_t i = width - 1; i >= 0 && theirs[static_cast<size_t>(i)] == 0; --i)
                theirs[static_cast<size_t>(i)] = ' ';
            for (int32_t i = used; i < width; ++i)
                mine[static_cast<size_t>(i)] = ' ';
            result = CompareText(theirs.data(), mine.data(), std::min(width, remaining));
        }
        if (result != 0)
            return static_cast<int16_t>(result);
        remaining -= field.GetBufferSize();
    }
    return 0;
}

// Compares the incoming key with the current record's image, both in memory. Text gives the sign
// of the difference, numbers and a missing index just 1. Unlike CompareSeekKey it does not pad, so
// a NUL and a blank at the same place differ.
int16_t tISAMFile::CompareKeyImages(int32_t keyLength) {
    tIndexDefinition *index = GetCurrentIndex();
    if (index == nullptr)
        return 1;
    int32_t remaining = keyLength == 0 ? 1000 : keyLength;
    for (int16_t key : PageKeys(*index)) {
        if (remaining <= 0)
            break;
        const tField &field = *m_definition->GetField(key);
        const char *a = m_incoming.data() + field.BufferOffset;
        const char *b = m_current.data() + field.BufferOffset;
        const int32_t width = field.GetBufferSize();
        if (field.Type == 'N' || field.Type == 'R') {
            double x, y;
            std::memcpy(&x, a, sizeof x);
            std::memcpy(&y, b, sizeof y);
            // Rounding both sides the same way makes the exact comparison usable: with 2 decimals,
            // 1.004 and 1.0 both become 1.
            if (RoundDecimals(x, field.Decimals) != RoundDecimals(y, field.Decimals))
                return 1;
        } else {
            // A field the length cuts short is compared on its remaining bytes, NULs included; a
            // field covered in full stops at a common NUL.
            int result = remaining < width ? std::memcmp(a, b, static_cast<size_t>(remaining))
                                           : CompareText(reinterpret_cast<const unsigned char *>(a),
                                                         reinterpret_cast<const unsigned char *>(b), width);
            if (result != 0)
                return static_cast<int16_t>(result < 0 ? -1 : 1);
        }
        remaining -= width;
    }
    return 0;
}

// Rounds to n decimals, halves away from zero: it works on the absolute value and puts the sign
// back at the end.
double tISAMFile::RoundDecimals(double x, int32_t n) {
    static const double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10,
                                     1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21,
                                     1e22, 1e23, 1e24, 1e25, 1e26, 1e27, 1e28, 1e29, 1e30, 1e31, 1e32};
    // The table covers n from 0 to 32. Other values go through pow, and a negative n rounds left
    // of the decimal point: with -1, 14 becomes 10.
    const double f = n >= 0 && n <= 32 ? kPowers[n] : std::pow(10.0, n);
    const double sign = x < 0 ? -1.0 : 1.0;
    double integer;
    const double fraction = std::modf(std::fabs(x) * f, &integer);
    // The limit lies just under one half because scaling can fall short of it: 0.285 times 100
    // gives 28.499999999999996, which still has to round to 29 and so to 0.29.
    if (fraction >= 0.49999999999999)
        integer += 1;
    return integer / f * sign;
}

} // namespace vandrel
