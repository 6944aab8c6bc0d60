// The PostgreSQL renderings of the filter language's contains operator, substrings and xBase functions.
// Each hook renders only what PostgreSQL evaluates with the meaning the expression has; anything else is
// refused (false), and the filter engine writes "1=1" for it.

#include <strings.h>

#include <algorithm>
#include <cstdint>

#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/drivers/postgres/pgisamfile.h"
#include "lib_vandrel/isam/filter/filterclasses.h"

namespace vandrel {

namespace {

// Blanks written for the empty value of a character column, as the column defaults have them.
constexpr int32_t kMaxEmptyBlanks = 252;

bool IsNamed(const tString &name, const char *what) {
    return name.CompareNoCase(what) == 0;
}

// A char column compares without its trailing blanks; a varchar or text one does not. A field that was not
// described from the catalogue counts as char, the type the server creates.
bool IsBlankPadded(const tField &field) {
    return field.DBTypeName.IsEmpty() || field.DBTypeName.CompareNoCase("char") == 0 ||
           field.DBTypeName.CompareNoCase("bpchar") == 0;
}

// A field of the table itself that a node names, or none.
const tField *ColumnOf(const tFilterElement *node) {
    const tField *field = node != nullptr ? node->GetField() : nullptr;
    return field != nullptr && field->RealColumn ? field : nullptr;
}

// A whole number written as digits, within PostgreSQL's integer range.
bool WholeNumber(const tFilterElement *node, int64_t &value) {
    if (node == nullptr || !node->IsConstant())
        return false;
    std::string_view text = node->GetText();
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

bool Render(tFilterElement *node, tString &out) {
    tString text;
    node->GetSQL(text);
    if (!node->IsTranslated())
        return false;
    out += text;
    return true;
}

// The number of arguments of a call: f(a, b, c) is Param(Param(Param(a), b), c).
int32_t ArgumentCount(const tFilterElement *arguments) {
    int32_t count = 0;
    for (const tFilterElement *node = arguments; node != nullptr;) {
        const auto *param = dynamic_cast<const tFLTParam *>(node);
        if (param == nullptr)
            return count + 1;
        count += param->HasRest() ? 1 : 0;
        node = param->GetFirst();
        if (node == nullptr)
            return count + 1;
    }
    return count;
}

// The last argument of a call.
tFilterElement *LastArgument(const tFilterElement *arguments) {
    const auto *param = dynamic_cast<const tFLTParam *>(arguments);
    if (param == nullptr)
        return nullptr;
    return param->HasRest() ? param->GetRest() : param->GetFirst();
}

// EMPTY(field) as a condition on the column, by the field's type; `column` writes the column as the filter
// compares it (wrapped in the null function when NULLs count as empty values).
template <class tColumn>
bool AppendEmptyCondition(tString &out, const tField &field, const tDBConnection &connection,
                          tColumn column) {
    const bool wrap = field.Nullable && connection.GetSettings().AcceptNullContent;
    switch (field.Type) {
    case 'A':
    case 'C':
    case 'D': {
        if (!IsBlankPadded(field)) {
            // Values of a varying column are stored trimmed (one blank, or none), so only the trimmed value
            // tells an empty one.
            out += "rtrim(";
            column(out, field);
            out += ") = ''";
            return true;
        }
        column(out, field);
        int32_t blanks = field.Nullable ? field.Length
                                        : (connection.GetSettings().TrimRightSpace
                                               ? 1
                                               : std::min<int32_t>(field.Length, kMaxEmptyBlanks));
        out += " = '";
        out += tString(blanks + 1, ' ');
        out += "'";
        return true;
    }
    case 'B':
    case 'F':
    case 'N':
    case 'P':
    case 'R':
    case 'Z':
        out += "ROUND(";
        if (wrap) {
            out += "coalesce(";
            out += field.Name;
            out += ", 0.0 )";
        } else {
            out += field.Name;
        }
        out += ",";
        out += tString(static_cast<int>(field.Decimals));
        out += ") = 0.0 ";
        return true;
    case 'J':
        out += field.Name;
        out += " IS NULL";
        return true;
    case 'L':
        if (wrap) {
            out += "coalesce(";
            out += field.Name;
            out += ",'F')";
        } else {
            out += field.Name;
        }
        out += " = 'F'";
        return true;
    default:
        return false;
    }
}

} // namespace

bool tPostgresISAMFile::TranslateContains(tString &out, tFilterElement *left, tFilterElement *right) {
    tString searched;
    if (const tField *field = ColumnOf(right); field != nullptr && field->Type == 'C') {
        // rpad keeps the trailing blanks that a character comparison drops.
        searched += " rpad ( ";
        AppendColumnExpr(searched, *field);
        searched += ",";
        searched += tString(static_cast<int>(field->Length));
        searched += ") ";
    } else if (!Render(right, searched)) {
        return false;
    }
    tString within;
    if (!Render(left, within))
        return false;
    out += "position(";
    out += searched;
    out += " in ";
    out += within;
    out += ")>0";
    return true;
}

// substring(text,start,length)::bpchar. Start and length must be whole numbers; without a length the rest
// of the field is taken: its declared length minus the start plus one.
bool tPostgresISAMFile::TranslateSubstr(tString &out, tFilterElement *text, tFilterElement *start,
                                        tFilterElement *length) {
    int64_t from = 0;
    int64_t count = 0;
    if (!WholeNumber(start, from))
        return false;
    if (length != nullptr) {
        if (!WholeNumber(length, count))
            return false;
    } else {
        const tField *field = ColumnOf(text);
        if (field == nullptr)
            return false;
        count = static_cast<int64_t>(field->Length) - from + 1;
        if (count < 0)
            count = 0;
    }
    tString sql(" substring(");
    if (!Render(text, sql))
        return false;
    sql += ",";
    sql += tString(static_cast<int>(from));
    sql += ",";
    sql += tString(static_cast<int>(count));
    sql += ")::bpchar";
    out += sql;
    return true;
}

// The xBase functions PostgreSQL evaluates alike: LOWER, UPPER and LEFT as they are, TRIM (which trims on
// the right in xBase) as RTRIM, STRTRAN as REPLACE, ASC as ASCII, and EMPTY(field) as a condition on the
// column. A call with another number of arguments than the function takes is not translated.
bool tPostgresISAMFile::TranslateFunction(tString &name, tFilterElement *arguments, tString &replacement,
                                          tString &suffix) {
    const int32_t count = arguments != nullptr ? ArgumentCount(arguments) : 0;
    if (IsNamed(name, "LOWER") || IsNamed(name, "UPPER")) {
        if (count != 1)
            return false;
        suffix = "::bpchar ";
        return true;
    }
    if (IsNamed(name, "TRIM")) {
        if (count != 1)
            return false;
        name = "RTRIM";
        suffix = "::bpchar ";
        return true;
    }
    if (IsNamed(name, "LEFT")) {
        int64_t n = 0;
        if (count != 2 || !WholeNumber(LastArgument(arguments), n))
            return false;
        suffix = "::bpchar ";
        return true;
    }
    if (IsNamed(name, "STRTRAN")) {
        if (count != 3)
            return false;
        name = "REPLACE";
        suffix = "::bpchar ";
        return true;
    }
    if (IsNamed(name, "ASC")) {
        if (count != 1)
            return false;
        name = "ASCII";
        return true;
    }
    if (IsNamed(name, "EMPTY")) {
        const tField *field = count == 1 ? ColumnOf(arguments) : nullptr;
        if (field == nullptr)
            return false;
        return AppendEmptyCondition(replacement, *field, *GetConnection(),
                                    [this](tString &out, const tField &f) { AppendColumnExpr(out, f); });
    }
    return false;
}

} // namespace vandrel
