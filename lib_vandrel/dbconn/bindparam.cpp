/*
 * Turns field values into bound statement parameters, prints parameter lists for diagnostics and
 * parses numeric texts. The base constructor first settles NULL and length from the type; the two
 * date classes then read that result and build an ODBC structure only for a usable value, which
 * GetValue hands out in place of the text. DumpBindParams reads the raw bytes instead, so it shows
 * the date text and not the structure. The text conversions stand apart from the classes and share
 * Trimmed.
 */
#include "lib_vandrel/dbconn/bindparam.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib_base/memalloc.h"
#include "lib_base/translate.h"

namespace vandrel {

tBindParam::tBindParam(char type, char *value, int32_t length, bool copy, int32_t sqlTypeHint)
    : m_value(value), m_type(type), m_length(length), m_indicator(length), m_ownsCopy(false),
      m_sqlTypeHint(sqlTypeHint) {
    // A null pointer is NULL for every type. It must be settled before the switch, whose cases
    // read or write value[0].
    if (!value) {
        m_indicator = -1;
        return;
    }
    switch (type) {
    case 'C':
    case 'M':
        if (value[0] == '\0')
            m_indicator = -1;
        break;
    case 'D':
        // An empty date binds as eight blanks, not as NULL; the record image gets them too.
        if (value[0] == '\0')
            std::memset(value, ' ', 8);
        break;
    case 'J':
        // The first byte alone decides: a time stamp that starts with a blank is NULL whatever
        // follows.
        if (value[0] == '\0' || value[0] == ' ')
            m_indicator = -1;
        break;
    case 'L':
        if (value[0] != 'T')
            value[0] = 'F';
        break;
    case 'N':
    case 'R':
        // The length passed in is overridden, so the copy below takes the whole double.
        m_length = 8;
        m_indicator = 8;
        break;
    default:
        break;
    }
    // Runs after the switch so that the copy picks up a rewritten logical or date and the length
    // set for numbers. The source must have m_length readable bytes, because memcpy does not stop
    // at a NUL.
    if (copy && m_length >= 0) {
        char *owned = static_cast<char *>(
            MemAlloc(static_cast<uint64_t>(m_length) + 1, MC_Mem_Buffer, "dbconn", __LINE__));
        std::memcpy(owned, value, static_cast<size_t>(m_length));
        m_value = owned;
        m_ownsCopy = true;
    }
}

tBindParam::~tBindParam() {
    if (m_ownsCopy && m_value)
        MemFree(m_value, MC_Mem_Buffer, "dbconn", __LINE__);
}

void *tBindParam::GetValue() {
    return m_value;
}

namespace {

// Year, month and day of a YYYYMMDD text, each piece read as a decimal number (no digits give 0).
void SplitDate(const char *value, int32_t length, int &year, int &month, int &day) {
    // The zero-filled buffer keeps each piece terminated, as at most four characters are copied.
    // "20240315" gives 2024, 3 and 15; a text that ends after "2024" gives month 0 and day 0.
    auto piece = [&](int from, int count) {
        char buffer[8] = {};
        for (int i = 0; i < count && from + i < length && value[from + i] != '\0'; ++i)
            buffer[i] = value[from + i];
        return std::atoi(buffer);
    };
    year = piece(0, 4);
    month = piece(4, 2);
    day = piece(6, 2);
}

bool Convertible(const char *value, int64_t indicator) {
    return value && value[0] != '\0' && indicator != -1;
}

} // namespace

tBindParamDate::tBindParamDate(char type, char *value, int32_t length)
    : tBindParam(type, value, length, false, 0) {
    if (!Convertible(m_value, m_indicator))
        return;
    int year, month, day;
    SplitDate(m_value, m_length, year, month, day);
    m_date = static_cast<tODBCDate *>(MemAlloc(sizeof(tODBCDate), MC_Mem_Buffer, "dbconn", __LINE__));
    m_date->year = static_cast<int16_t>(year);
    m_date->month = static_cast<uint16_t>(month);
    m_date->day = static_cast<uint16_t>(day);
    // Set only now, because SplitDate needs the caller's length as its read limit.
    m_length = 8;
    m_indicator = 8;
}

tBindParamDate::~tBindParamDate() {
    MemFree(m_date, MC_Mem_Buffer, "dbconn", __LINE__);
}

tBindParamDateTime::tBindParamDateTime(char type, char *value, int32_t length)
    : tBindParam(type, value, length, false, 0) {
    if (!Convertible(m_value, m_indicator))
        return;
    int year, month, day;
    SplitDate(m_value, m_length, year, month, day);
    m_stamp =
        static_cast<tODBCTimestamp *>(MemAlloc(sizeof(tODBCTimestamp), MC_Mem_Buffer, "dbconn", __LINE__));
    m_stamp->year = static_cast<int16_t>(year);
    m_stamp->month = static_cast<uint16_t>(month);
    m_stamp->day = static_cast<uint16_t>(day);
    m_length = 8;
    m_indicator = 8;
}

tBindParamDateTime::~tBindParamDateTime() {
    MemFree(m_stamp, MC_Mem_Buffer, "dbconn", __LINE__);
}

void DumpBindParams(tBindParamList &list, tString &text) {
    if (list.Count() == 0)
        return;
    text += Translate("tDBConnection", "\n-- Binded Parameters List --\n");
    for (int32_t i = 0; i < list.Count(); ++i) {
        // An empty slot still gets its line, such as "#3 [?] [#NULL#]" for the third, so the
        // numbers stay in step with the list positions.
        tBindParam *param = list.Get(i);
        tString value;
        const char *raw = param ? param->GetRawValue() : nullptr;
        int32_t length = param ? param->GetLength() : 0;
        char type = param ? param->GetType() : '?';
        if (!param || param->IsNull() || !raw) {
            value = Translate("tDBConnection", "#NULL#");
        } else {
            char number[64];
            double d = 0;
            switch (type) {
            case 'C':
                value.Append(raw, length > 0 ? length : -1);
                break;
            case 'D':
            case 'J':
                value.Append(raw, 8);
                break;
            case 'L':
                value.Append(raw, 1);
                break;
            case 'M':
                // A memo is cut to 80 bytes and, when longer, followed by its full size: 200 bytes
                // print as the first 80 and a note with 200, while exactly 80 print without the
                // note.
                value.Append(raw, length < 80 ? (length > 0 ? length : -1) : 80);
                if (length > 80) {
                    char size[32];
                    std::snprintf(size, sizeof size, "%d", length);
                    char suffix[128];
                    std::snprintf(suffix, sizeof suffix,
                                  Translate("tDBConnection", "... (Total Size = %s bytes)"), size);
                    value += suffix;
                }
                break;
            case 'N':
                // Copied out byte by byte because a char buffer need not be aligned for a double.
                std::memcpy(&d, raw, sizeof d);
                std::snprintf(number, sizeof number, "%f", d);
                value = number;
                break;
            case 'R':
                std::memcpy(&d, raw, sizeof d);
                std::snprintf(number, sizeof number, "%.0f", d);
                value = number;
                break;
            default:
                break;
            }
        }
        char head[48];
        std::snprintf(head, sizeof head, "#%d [%c] [", i + 1, type);
        text += head;
        text += value;
        text += "]\n";
    }
}

namespace {

// The text without the blanks around it, or false when nothing is left.
bool Trimmed(const char *text, int32_t length, std::string &out) {
    if (!text || length < 0)
        return false;
    // strnlen ends the text at a NUL or at length, whichever comes first, so the buffer needs no
    // terminator. Only blanks are stripped: a trailing tab stays and makes the callers' end test
    // fail.
    out.assign(text, strnlen(text, static_cast<size_t>(length)));
    size_t begin = out.find_first_not_of(' ');
    if (begin == std::string::npos)
        return false;
    out = out.substr(begin, out.find_last_not_of(' ') - begin + 1);
    return true;
}

} // namespace

bool BindTextToInt32(const char *text, int32_t length, int32_t &out) {
    std::string number;
    if (!Trimmed(text, length, number))
        return false;
    errno = 0;
    char *end = nullptr;
    long long value = std::strtoll(number.c_str(), &end, 10);
    // The whole text must be used up: "12" passes and "12a" stops at the a. 3000000000 fits a long
    // long but exceeds INT32_MAX, so it is refused too. out is written only on success.
    if (errno != 0 || *end != '\0' || value < INT32_MIN || value > INT32_MAX)
        return false;
    out = static_cast<int32_t>(value);
    return true;
}

bool BindTextToDouble(const char *text, int32_t length, double &out) {
    std::string number;
    if (!Trimmed(text, length, number))
        return false;
    errno = 0;
    char *end = nullptr;
    double value = std::strtod(number.c_str(), &end);
    // strtod also accepts "inf" and "nan" as texts without a range error, hence the isfinite test.
    // It expects the decimal point of the process's current locale.
    if (errno == ERANGE || *end != '\0' || !std::isfinite(value))
        return false;
    out = value;
    return true;
}

} // namespace vandrel
