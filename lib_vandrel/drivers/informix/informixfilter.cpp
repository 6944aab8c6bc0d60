// The Informix renderings of the filter language: the contains operator as CHARINDEX (or the MSCHARINDEX
// procedure), substrings as SUBSTR, and the functions Informix evaluates alike. Anything else is refused
// (false), and the filter engine writes "1=1" for it.

#include <cstdint>
#include <string>
#include <string_view>

#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/drivers/informix/informixconnection.h"
#include "lib_vandrel/drivers/informix/informixisamfile.h"
#include "lib_vandrel/isam/filter/filterclasses.h"

namespace vandrel {

namespace {

// Appends the node's SQL only when the node could be translated, so a refusal leaves out
// unchanged. IsTranslated is asked after GetSQL, once the rendering has been tried.
bool Render(tFilterElement *node, tString &out) {
    if (node == nullptr)
        return false;
    tString text;
    node->GetSQL(text);
    if (!node->IsTranslated())
        return false;
    out += text;
    return true;
}

// A field of the table itself that a node names, or none.
const tField *ColumnOf(const tFilterElement *node) {
    const tField *field = node != nullptr ? node->GetField() : nullptr;
    return field != nullptr && field->RealColumn ? field : nullptr;
}

// A whole number written as digits.
bool WholeNumber(const tFilterElement *node, int64_t &value) {
    if (node == nullptr || !node->IsConstant())
        return false;
    std::string_view text = node->GetText();
    // Nine digits at most keep the value below 1000000000, within 32 bits. Signs, blanks and
    // decimal points are refused by the digit test.
    if (text.empty() || text.size() > 9)
        return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

bool IsNamed(const tString &name, const char *what) {
    return name.CompareNoCase(what) == 0;
}

// A negative count gives no blanks; cast to size_t unchecked, it would ask for a huge string.
std::string Blanks(int32_t n) {
    return std::string(static_cast<size_t>(n > 0 ? n : 0), ' ');
}

} // namespace

// The sought text comes first in the call and the searched text second, so right is rendered
// before left. The position found counts from 1 and is 0 for no match, hence the >0. The text is
// gathered in sql, so a refusal halfway leaves out untouched.
bool tInformixISAMFile::TranslateContains(tString &out, tFilterElement *left, tFilterElement *right) {
    tString sql(m_msCharIndex ? " MSCHARINDEX(" : " CHARINDEX(");
    const tField *field = ColumnOf(right);
    // A character column longer than 1 is cast to its full width, so a value shorter than the
    // field is sought with its trailing blanks: a length of 10 gives AS CHAR(10).
    if (field != nullptr && field->Type == 'C' && field->Length > 1) {
        sql += "CAST( ";
        if (!Render(right, sql))
            return false;
        sql += " AS CHAR(";
        sql += tString(static_cast<int>(field->Length));
        sql += ") )";
    } else if (!Render(right, sql)) {
        return false;
    }
    sql += ",";
    if (!Render(left, sql))
        return false;
    sql += ",1)>0 ";
    out += sql;
    return true;
}

// SUBSTR(text,start[,length]); without a length the rest of the field: its length - start + 1.
bool tInformixISAMFile::TranslateSubstr(tString &out, tFilterElement *text, tFilterElement *start,
                                        tFilterElement *length) {
    tString sql(" SUBSTR(");
    if (!Render(text, sql))
        return false;
    sql += ",";
    if (!Render(start, sql))
        return false;
    sql += ",";
    if (length != nullptr) {
        if (!Render(length, sql))
            return false;
    } else {
        // The rest of the field can be counted only for a real column and a literal start; any
        // other combination is refused.
        const tField *field = ColumnOf(text);
        int64_t from = 0;
        if (field == nullptr || !WholeNumber(start, from))
            return false;
        // A field of 20 characters read from 5 gives 20 - 5 + 1 = 16, characters 5 to 20. A start
        // of 25 gives -4, which is written as 0.
        const int64_t count = static_cast<int64_t>(field->Length) - from + 1;
        sql += tString(static_cast<int>(count < 0 ? 0 : count));
    }
    sql += ")";
    out += sql;
    return true;
}

// Returns true when Informix can evaluate the function. Either name is kept or exchanged for the
// Informix one, with the arguments unchanged, or replacement receives a complete condition, as for
// EMPTY.
bool tInformixISAMFile::TranslateFunction(tString &name, tFilterElement *arguments, tString &replacement,
                                          tString &) {
    if (IsNamed(name, "LOWER") || IsNamed(name, "UPPER") || IsNamed(name, "TRIM"))
        return true;
    if (IsNamed(name, "LEN")) {
        // The setting that trims trailing blanks makes LEN untranslatable here, so it is refused
        // instead of being passed on as LENGTH.
        if (m_connection->GetSettings().TrimRightSpace)
            return false;
        name = "LENGTH";
        return true;
    }
    if (IsNamed(name, "STRTRAN")) {
        name = "REPLACE";
        return true;
    }
    if (!IsNamed(name, "EMPTY"))
        return false;
    const tField *field = ColumnOf(arguments);
    if (field == nullptr)
        return false;
    // NVL is needed only if both the column and the connection admit NULL; otherwise the bare
    // column is compared.
    const bool nullable = field->Nullable && m_connection->GetSettings().AcceptNullContent;
    tString &out = replacement;
    switch (field->Type) {
    case 'A':
    case 'C':
    case 'D':
        // A NULL is first turned into the field's empty value so that it counts as empty too;
        // compared directly, it would make the condition unknown and drop the row.
        if (nullable) {
            out += "NVL(";
            out += field->Name;
            out += ",";
            field->AppendEmptyValue(out);
            out += ")";
        } else {
            out += field->Name;
        }
        out += " = '";
        out += Blanks(field->Length).c_str();
        out += "'";
        return true;
    case 'B':
    case 'F':
    case 'N':
    case 'P':
    case 'R':
    case 'Z':
        // Numbers are stored as FLOAT, so they are rounded to the field's decimals before the
        // test: with 2 decimals 0.004 counts as empty and 0.006, rounded to 0.01, does not.
        out += "ROUND(";
        if (nullable) {
            out += "NVL(";
            out += field->Name;
            out += ", 0.0 )";
        } else {
            out += field->Name;
        }
        out += ",";
        out += tString(static_cast<int>(field->Decimals));
        out += ") = 0.0 ";
        return true;
    case 'J':
        // A native date has no blank form, so NULL alone means empty.
        out += field->Name;
        out += " IS NULL";
        return true;
    case 'L':
        // A logical is empty when false, and a NULL counts as false.
        if (nullable) {
            out += "NVL(";
            out += field->Name;
            out += ",'F')";
        } else {
            out += field->Name;
        }
        out += " = 'F'";
        return true;
    // Remaining types, memos among them, have no translation.
    default:
        return false;
    }
}

} // namespace vandrel
