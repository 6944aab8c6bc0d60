#include "lib_vandrel/drivers/openedge/oesql.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "lib_vandrel/dbconn/restructure.h"
#include "lib_vandrel/dbconn/sqlident.h"

namespace vandrel {

bool OeIsIdentifier(const char *name, int room, bool allowOwner) {
    if (name == nullptr || !IsSafeSQLName(name, allowOwner))
        return false;
    const char *dot = std::strchr(name, '.');
    const size_t whole = std::strlen(name);
    const size_t last = dot == nullptr ? whole : whole - static_cast<size_t>(dot - name) - 1;
    const size_t first = dot == nullptr ? whole : static_cast<size_t>(dot - name);
    const size_t limit = static_cast<size_t>(kOeMaxNameLength);
    return first <= limit && last + static_cast<size_t>(room < 0 ? 0 : room) <= limit;
}

tString OeDigest(const char *text, int length) {
    uint64_t hash = 1469598103934665603ull;
    for (const char *p = text ? text : ""; *p != '\0'; ++p)
        hash = (hash ^ static_cast<unsigned char>(*p)) * 1099511628211ull;
    const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    tString out;
    for (int i = 0; i < length; ++i, hash /= 36)
        out += digits[hash % 36];
    return out;
}

void OeAppendLiteral(tString &sql, const char *value) {
    sql += '\'';
    for (const char *p = value ? value : ""; *p != '\0'; ++p) {
        if (*p == '\'')
            sql += '\'';
        sql += *p;
    }
    sql += '\'';
}

void OeUpperAscii(tString &text) {
    if (text.IsEmpty())
        return;
    char *p = text.Data();
    for (int i = 0; i < text.Length(); ++i)
        if (p[i] >= 'a' && p[i] <= 'z')
            p[i] = static_cast<char>(p[i] - 'a' + 'A');
}

namespace {

// The parts of a plain number: its integer digits without leading zeros and its decimals without trailing
// zeros; false for any other text (a point alone, an exponent, a blank inside).
bool SplitNumber(const char *text, std::string &digits, std::string &decimals) {
    const char *p = text;
    if (*p == '-' || *p == '+')
        ++p;
    size_t count = 0;
    for (; *p >= '0' && *p <= '9'; ++p, ++count)
        if (!digits.empty() || *p != '0')
            digits += *p;
    if (*p == '.')
        for (++p; *p >= '0' && *p <= '9'; ++p, ++count)
            decimals += *p;
    decimals.erase(decimals.find_last_not_of('0') + 1);
    return count > 0 && *p == '\0';
}

// A date written yyyy-mm-dd, its month and day in range (the day for the month, February's 29th in a leap
// year only).
bool IsIsoDate(const char *text) {
    if (std::strlen(text) != 10 || text[4] != '-' || text[7] != '-')
        return false;
    int parts[3] = {0, 0, 0};
    const int from[3] = {0, 5, 8}, width[3] = {4, 2, 2};
    for (int p = 0; p < 3; ++p)
        for (int i = 0; i < width[p]; ++i) {
            const char c = text[from[p] + i];
            if (c < '0' || c > '9')
                return false;
            parts[p] = parts[p] * 10 + (c - '0');
        }
    const int year = parts[0], month = parts[1], day = parts[2];
    if (year < 1 || month < 1 || month > 12 || day < 1)
        return false;
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= days[month - 1] + (month == 2 && leap ? 1 : 0);
}

// The longest plain number a number's default is written as: OpenEdge's NUMERIC holds at most 50 digits,
// and a float's exponent form that reads as more (1E300) is no literal taken to be safe.
constexpr size_t kPlainNumberDigits = 50;

// A number written [+|-]digits[.digits][E[+|-]digits] as the plain number of exactly its value
// ([-]digits[.digits], no exponent, no plus sign): the digits moved by the exponent, the leading zeros of
// the whole part and the trailing zeros of the fraction dropped; a plain number without a plus sign as it
// stands. False for any other text (a hexadecimal form, an expression) and where the number it gives is
// written with more than kPlainNumberDigits digits, in either form.
bool PlainNumber(const char *text, std::string &out) {
    const char *p = text;
    const bool minus = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    std::string whole, fraction;
    for (; *p >= '0' && *p <= '9'; ++p)
        whole += *p;
    if (*p == '.')
        for (++p; *p >= '0' && *p <= '9'; ++p)
            fraction += *p;
    if (whole.empty() && fraction.empty())
        return false;
    if (*p == '\0') {
        if (*text != '+') {
            if (whole.size() + fraction.size() > kPlainNumberDigits)
                return false;
            out = text;
            return true;
        }
    } else if (*p != 'e' && *p != 'E') {
        return false;
    }
    long exponent = 0;
    if (*p == 'e' || *p == 'E') {
        ++p;
        const bool down = *p == '-';
        if (*p == '-' || *p == '+')
            ++p;
        if (*p < '0' || *p > '9')
            return false;
        for (; *p >= '0' && *p <= '9'; ++p)
            if ((exponent = exponent * 10 + (*p - '0')) > 1000)
                return false;
        if (*p != '\0')
            return false;
        exponent = down ? -exponent : exponent;
    }
    // The digits with the point `point` places from their start.
    const std::string digits = whole + fraction;
    const long point = static_cast<long>(whole.size()) + exponent;
    const long count = static_cast<long>(digits.size());
    std::string left, right;
    if (point <= 0) {
        right = std::string(static_cast<size_t>(-point), '0') + digits;
    } else if (point >= count) {
        left = digits + std::string(static_cast<size_t>(point - count), '0');
    } else {
        left = digits.substr(0, static_cast<size_t>(point));
        right = digits.substr(static_cast<size_t>(point));
    }
    left.erase(0, std::min(left.find_first_not_of('0'), left.size()));
    right.erase(right.find_last_not_of('0') + 1);
    if (left.size() + right.size() > kPlainNumberDigits)
        return false;
    out = minus && !(left.empty() && right.empty()) ? "-" : "";
    out += left.empty() ? "0" : left;
    if (!right.empty())
        out += "." + right;
    return true;
}

} // namespace

tString OeDefaultText(const char *coltype, const char *stored) {
    const std::string type(coltype != nullptr ? coltype : "");
    tString value(stored != nullptr ? stored : "");
    tString out;
    if (type == "varchar") {
        // The catalogue keeps a literal's characters without its quotes, and a function default (DEFAULT
        // USER) by its name the same way, so the two cannot be told apart. The names of the functions and
        // of NULL are taken to be the function: an application's literal that reads so exactly is less
        // likely than a DBA's DEFAULT USER, and the gateway's empty value loses less than a literal 'USER'.
        tString word(value);
        word.Trim();
        word.Upper();
        for (const char *function : {"USER", "SYSDATE", "SYSTIME", "SYSTIMESTAMP", "TODAY", "NOW", "NULL"})
            if (word == function)
                return out;
        if (!(value == "?"))
            OeAppendLiteral(out, value.c_str());
        return out;
    }
    if (type == "date") {
        // A date's default as the catalogue keeps it: the current date by its name (SYSDATE as SQL writes
        // it, TODAY as the schema has it), written back as SYSDATE; a literal as its characters, of which
        // only the ISO form (2026-01-31) reads the same whatever the session's date format. Any other
        // (01/31/2026, a time part, an escape form) is handed over unworded, so that it is warned of where
        // the column is made again.
        tString word(value);
        word.Trim();
        if (word.IsEmpty() || word == "?")
            return out;
        tString upper(word);
        upper.Upper();
        if (upper == "TODAY" || upper == "SYSDATE")
            return tString("SYSDATE");
        if (IsIsoDate(upper.c_str()))
            OeAppendLiteral(out, upper.c_str());
        else
            out = UnwordedDefault(word.c_str());
        return out;
    }
    if (type != "float" && type != "integer" && type != "numeric" && type != "bigint")
        return out;
    // A number's default is written back as a plain number, the only form OpenEdge is taken to read after
    // DEFAULT for every number type (assumed from its SQL reference, not checked against a server: a plus
    // sign, an exponent or a hexadecimal form may be refused, or read otherwise). A plus sign or an
    // exponent is written as the plain number of the same value; the unknown value (?) is no default; any
    // other text (0x10, an expression, a number too long to write plainly) is handed over unworded, so that
    // the column takes the gateway's empty value with a warning where it is made again. NULL is no default
    // of its own, as for a text.
    value.Trim();
    tString upper(value);
    upper.Upper();
    if (value.IsEmpty() || value == "?" || upper == "NULL")
        return out;
    std::string plain;
    if (PlainNumber(value.c_str(), plain))
        out = plain.c_str();
    else
        out = UnwordedDefault(value.c_str());
    return out;
}

bool OeNumberFits(const char *number, int length, int decimals) {
    std::string digits, fraction;
    if (number == nullptr || !SplitNumber(number, digits, fraction))
        return false;
    return static_cast<int>(digits.size()) <= length - decimals &&
           static_cast<int>(fraction.size()) <= decimals;
}

} // namespace vandrel
