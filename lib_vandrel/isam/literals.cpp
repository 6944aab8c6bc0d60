/*
 * Turns the field values of a record image into SQL literals and joins them into the text of an
 * INSERT. BuildInsertValues walks the table's fields and has GetFieldData append one literal for
 * each field that is not empty, with the escaping steps decided by NeedsEscape, AppendChar,
 * EscapeQuotes and LiteralClosesForEscape. GetConcatenatedFieldData is a second way in, which
 * writes a character value as a concatenation when one of its characters needs escaping. A false
 * result from GetFieldData means that the value does not fit its field type, and BuildInsertValues
 * then gives up without adding to the caller's text.
 */
#include <cmath>
#include <cstdio>
#include <cstring>

#include "lib_base/translate.h"
#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/dbconn/sqlident.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/isam/isamfile.h"

namespace vandrel {

namespace {

// A date image: eight digits, or nothing but blanks (a NUL ends the value).
bool IsDateImage(const char *value) {
    int digits = 0;
    int i = 0;
    for (; i < 8 && value[i] != '\0'; ++i) {
        if (value[i] >= '0' && value[i] <= '9')
            ++digits;
        else if (value[i] != ' ')
            return false;
    }
    // A partial date fails: "202401  " counts six digits. An empty image and eight blanks both
    // count none and pass.
    return digits == 0 || digits == 8;
}

} // namespace

// False tells GetFieldData that nothing was written, so its own loop goes through the characters
// from the unchanged position.
bool tISAMFile::EscapeQuotes(tString &, const char *, int32_t, int32_t &) {
    return false;
}

// Characters 32 to 125 are plain, except the single quote. Control characters and everything from
// 126 up need escaping.
bool tISAMFile::NeedsEscape(unsigned char c) {
    return c < 32 || c > 125 || c == '\'';
}

// Only the quote is changed, by doubling it. The three flags, which GetFieldData fills with
// whether an escaped run is open and whether this is the first or last character, have no effect
// here.
void tISAMFile::AppendChar(tString &out, unsigned char c, bool, bool, bool) {
    if (c == '\'')
        out += "''";
    else
        out += static_cast<char>(c);
}

// Besides the answer, end returns the length of the value up to its NUL or the field length. The
// loop therefore runs on after the first hit, because GetConcatenatedFieldData needs the full
// count. For other types end stays 0.
bool tISAMFile::CharNeedsEscape(const tField &field, const char *image, int32_t &end) {
    end = 0;
    if (field.Type != 'C')
        return false;
    const auto *value = reinterpret_cast<const unsigned char *>(image + field.BufferOffset);
    bool needs = false;
    for (; end < field.Length && value[end] != 0; ++end)
        needs = needs || NeedsEscape(value[end]);
    return needs;
}

bool tISAMFile::GetConcatenatedFieldData(int32_t fieldNo, tString &out, const char *image, bool pad,
                                         bool quote, bool escape) {
    if (fieldNo < 0 || fieldNo >= m_definition->GetFieldCount())
        return true;
    const tField &field = *m_definition->GetField(fieldNo);
    int32_t end = 0;
    // Plain values, and calls without quotes or escaping, take the ordinary path; end is measured
    // only when both are asked for.
    if (!quote || !escape || !CharNeedsEscape(field, image, end))
        return tISAMFile::GetFieldData(fieldNo, out, image, pad, quote, escape);
    AppendCharConcatenation(out, image + field.BufferOffset, static_cast<size_t>(end),
                            pad ? static_cast<size_t>(field.Length) : 0,
                            [this](unsigned char c) { return NeedsEscape(c); });
    return true;
}

// Appends the literal to out. Every false return comes before the first append, so out is
// unchanged when a value is refused. A field number out of range adds nothing and still returns
// true.
bool tISAMFile::GetFieldData(int32_t fieldNo, tString &out, const char *image, bool pad, bool quote,
                             bool escape) {
    if (fieldNo < 0 || fieldNo >= m_definition->GetFieldCount())
        return true;
    const tField &field = *m_definition->GetField(fieldNo);
    const char *value = image + field.BufferOffset;
    const int32_t length = field.Length;
    switch (field.Type) {
    case 'C': {
        if (!escape) {
            if (quote)
                out += '\'';
            int32_t i = 0;
            for (; i < length && value[i] != '\0'; ++i)
                out += value[i];
            for (; pad && i < length; ++i)
                out += ' ';
            if (quote)
                out += '\'';
            return true;
        }
        // When closes is set, the literal is ended before a run of escaped characters and reopened
        // after it. Otherwise it stays open throughout: a'b in a padded field of length 5 becomes
        // 'a''b  ' with the AppendChar above.
        const bool closes = LiteralClosesForEscape();
        const auto uc = [value](int32_t i) { return static_cast<unsigned char>(value[i]); };
        // A value that starts with an escaped character gets no opening quote in closing mode, as
        // no literal is open yet. An empty value still gets one.
        if (quote && !(closes && length > 0 && uc(0) != 0 && NeedsEscape(uc(0))))
            out += '\'';
        // The position counts from 1 and is shared: EscapeQuotes receives it by reference, and the
        // padding loop continues from wherever it stands.
        int32_t pos = 1;
        bool escaped = false;
        if (!EscapeQuotes(out, value, length, pos)) {
            for (; pos <= length && uc(pos - 1) != 0; ++pos) {
                unsigned char c = uc(pos - 1);
                if (closes && NeedsEscape(c)) {
                    // Only the first character of an escaped run ends the literal, and not at
                    // position 1, where none was opened.
                    if (!escaped && pos != 1)
                        out += '\'';
                    // Unpadded, the character before the value's NUL is its last: no concatenation follows
                    // it.
                    bool last = pos == length || (!pad && uc(pos) == 0);
                    AppendChar(out, c, escaped, pos == 1, last);
                    escaped = true;
                } else if (!closes && NeedsEscape(c)) {
                    AppendChar(out, c, false, pos == 1, pos == length);
                } else {
                    if (escaped)
                        out += '\'';
                    out += static_cast<char>(c);
                    escaped = false;
                }
            }
        }
        // Blanks belong inside a literal, so one is reopened if the value ended on an escaped
        // character.
        for (; pad && pos <= length; ++pos) {
            if (escaped) {
                out += '\'';
                escaped = false;
            }
            out += ' ';
        }
        if (quote && !escaped)
            out += '\'';
        return true;
    }
    case 'D':
    case 'J': {
        if (!IsDateImage(value))
            return false;
        // Starting from eight blanks gives an empty date its full width.
        char text[9] = "        ";
        for (int32_t i = 0; i < 8 && i < length && value[i] != '\0'; ++i)
            text[i] = value[i];
        // The image is known to be all digits or all blank, so its first character alone tells an
        // empty date. NULL is written without quotes even when quotes were asked for.
        if (field.Type == 'J' && (value[0] == '\0' || value[0] == ' ')) {
            out += "NULL";
            return true;
        }
        if (quote)
            out += '\'';
        out += text;
        for (int32_t i = 8; pad && i < length; ++i)
            out += ' ';
        if (quote)
            out += '\'';
        return true;
    }
    case 'L': {
        // Blank and NUL count as false and are written as F; any other character is refused.
        char c = value[0];
        if (c != 'T' && c != 'F' && c != ' ' && c != '\0')
            return false;
        if (quote)
            out += '\'';
        out += c == 'T' ? 'T' : 'F';
        if (quote)
            out += '\'';
        return true;
    }
    case 'N':
    case 'R': {
        double number;
        // The number is copied out because its offset in the image need not be aligned for a
        // double.
        std::memcpy(&number, value, sizeof number);
        if (!std::isfinite(number))
            return false;
        number = RoundDecimals(number, field.Decimals);
        // A number that overflows when rounded to its decimals is no value of its field.
        if (!std::isfinite(number))
            return false;
        char text[400];
        int n = std::snprintf(text, sizeof text, "%.*f", static_cast<int>(field.Decimals), number);
        if (n <= 0 || n >= static_cast<int>(sizeof text))
            return false;
        // The decimal sign printed follows the locale, while SQL needs a point.
        if (char *comma = std::strchr(text, ','))
            *comma = '.';
        // A number needs its whole text: one that is wider than its field is refused, never cut.
        if (n > length + (text[0] == '-' ? 1 : 0))
            return false;
        // The minus sign is not counted in the width. With length 5 and 2 decimals, 12.34 and
        // -12.34 pass, while 123.45 has six characters and is refused.
        out += text;
        return true;
    }
    // A memo adds nothing here; SaveBlobs writes its content in an UPDATE of its own.
    case 'M':
        return true;
    default: {
        tString text;
        text.sprintf(Translate("tISAMFile", "GetFieldData not prepared for field type %c\n"), field.Type);
        m_connection->LogWarning("tISAMFile::GetFieldData", text.c_str());
        out += " NULL ";
        return true;
    }
    }
}

// Builds one row in m_sql and appends it to out. The first row brings the INSERT head and column
// list; a continuation adds only ",(" and its values, so it must follow a row built for the same
// table.
bool tISAMFile::BuildInsertValues(tString &out, double recno, bool continuation) {
    const tTableDefinition &def = *m_definition;
    const char *image = m_incoming.data();
    if (!continuation) {
        m_sql = "INSERT INTO ";
        m_sql += GetOwnerPrefix();
        m_sql += def.GetName();
        bool first = true;
        for (int32_t i = 0; i < def.GetFieldCount(); ++i) {
            const tField &field = *def.GetField(i);
            // The value loop below applies the same filter in the same order. If one is changed
            // without the other, values land under the wrong columns.
            if (!field.Registered || field.Type == 'M')
                continue;
            m_sql += first ? "(" : ",";
            m_sql += field.Name;
            first = false;
        }
        m_sql += def.IsAutoRecno() ? ") " : ",R_E_C_N_O_) ";
        m_sql += "VALUES (";
    } else {
        m_sql = ",(";
    }
    bool first = true;
    for (int32_t i = 0; i < def.GetFieldCount(); ++i) {
        const tField &field = *def.GetField(i);
        if (!field.Registered || field.Type == 'M')
            continue;
        if (!first)
            m_sql += ",";
        first = false;
        // An empty character field is written as blanks over its full length and an empty logical
        // as 'F'. The other types leave the value to the column's default.
        if (field.IsEmpty(image)) {
            if (field.Type == 'C') {
                m_sql += '\'';
                for (int32_t k = 0; k < field.Length; ++k)
                    m_sql += ' ';
                m_sql += '\'';
            } else {
                m_sql += field.Type == 'L' ? "'F'" : "DEFAULT";
            }
        } else if (field.Type == 'J') {
            // The literal goes into a string of its own because CharToDateExpr needs it whole to
            // build the date expression around it.
            tString literal;
            if (!GetFieldData(i, literal, image, true, true, true))
                return false;
            m_connection->CharToDateExpr(m_sql, literal.c_str());
        } else if (!GetFieldData(i, m_sql, image, true, true, true)) {
            return false;
        }
    }
    if (!def.IsAutoRecno()) {
        // The record number comes last, matching the column list. The format prints a double
        // without exponent or decimals: 17 gives ",17".
        char text[40];
        std::snprintf(text, sizeof text, ",%.0f", recno);
        m_sql += text;
    }
    m_sql += ")";
    // The caller's text is touched only here, so a refused field leaves no half row in it.
    out += m_sql;
    return true;
}

} // namespace vandrel
