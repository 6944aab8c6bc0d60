// The PostgreSQL renderings of the filter language's contains operator, substrings and xBase functions.
// Each hook renders only what PostgreSQL evaluates with the meaning the expression has; anything else is
// refused (false), and the filter engine writes "1=1" for it.

#include <strings.h>

#include <algorithm>
#include <cstdint>

#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/drivers/postgres/pgisamfile.h"
#include "lib_vandrel/isam/filter/filterclasses.h"
#include "lib_vandrel/isam/filter/filterdialect.h"

namespace vandrel {

namespace {

// Blanks written for the empty value of a character column, as the column defaults have them.
constexpr int32_t kMaxEmptyBlanks = 252;

// A char column compares without its trailing blanks; a varchar or text one does not. A field that was not
// described from the catalogue counts as char, the type the server creates.
bool IsBlankPadded(const tField &field) {
    return field.DBTypeName.IsEmpty() || field.DBTypeName.CompareNoCase("char") == 0 ||
           field.DBTypeName.CompareNoCase("bpchar") == 0;
}

// The xBase functions PostgreSQL evaluates alike, with the number of arguments each takes: LOWER, UPPER and
// LEFT as they are, TRIM (which trims on the right in xBase) as RTRIM, STRTRAN as REPLACE, ASC as ASCII.
const dialect::tFunctionName kFunctions[] = {
    {"LOWER", nullptr, "::bpchar ", 1},     {"UPPER", nullptr, "::bpchar ", 1},
    {"TRIM", "RTRIM", "::bpchar ", 1},      {"LEFT", nullptr, "::bpchar ", 2},
    {"STRTRAN", "REPLACE", "::bpchar ", 3}, {"ASC", "ASCII", nullptr, 1},
};

// EMPTY(field) as a condition on the column, by the field's type; `column` writes a text column as the
// filter compares it (wrapped in the null function when NULLs count as empty values).
template <class tColumn>
bool AppendEmptyCondition(tString &out, const tField &field, const tDBConnection &connection,
                          tColumn column) {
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
    default:
        return dialect::AppendEmptyCondition(out, field, connection, {"coalesce"}, tString());
    }
}

} // namespace

bool tPostgresISAMFile::TranslateContains(tString &out, tFilterElement *left, tFilterElement *right) {
    tString searched;
    if (const tField *field = dialect::ColumnOf(right); field != nullptr && field->Type == 'C') {
        // rpad keeps the trailing blanks that a character comparison drops.
        searched += " rpad ( ";
        AppendColumnExpr(searched, *field);
        searched += ",";
        searched += tString(static_cast<int>(field->Length));
        searched += ") ";
    } else if (!dialect::RenderNode(right, searched)) {
        return false;
    }
    tString within;
    if (!dialect::RenderNode(left, within))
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
    if (!dialect::WholeNumber(start, from))
        return false;
    if (length != nullptr) {
        if (!dialect::WholeNumber(length, count))
            return false;
    } else {
        const tField *field = dialect::ColumnOf(text);
        if (field == nullptr)
            return false;
        count = static_cast<int64_t>(field->Length) - from + 1;
        if (count < 0)
            count = 0;
    }
    tString sql(" substring(");
    if (!dialect::RenderNode(text, sql))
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
    int64_t n = 0;
    if (dialect::IsNamed(name, "LEFT") && !dialect::WholeNumber(dialect::LastArgument(arguments), n))
        return false;
    if (dialect::RenameFunction(kFunctions, name, arguments, suffix))
        return true;
    if (dialect::IsNamed(name, "EMPTY")) {
        const int32_t count = arguments != nullptr ? dialect::ArgumentCount(arguments) : 0;
        const tField *field = count == 1 ? dialect::ColumnOf(arguments) : nullptr;
        if (field == nullptr)
            return false;
        return AppendEmptyCondition(replacement, *field, *GetConnection(),
                                    [this](tString &out, const tField &f) { AppendColumnExpr(out, f); });
    }
    return false;
}

} // namespace vandrel
