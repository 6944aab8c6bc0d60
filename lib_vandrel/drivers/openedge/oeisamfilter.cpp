// The OpenEdge renderings of the filter language's contains operator, substrings and xBase functions:
// LOCATE, SUBSTR and the function names OpenEdge SQL knows. Anything else is refused (false), and the
// filter engine writes "1=1" for it.

#include <cstdlib>
#include <cstring>

#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/drivers/openedge/oeisamfile.h"
#include "lib_vandrel/isam/filter/filterclasses.h"

namespace vandrel {

namespace {

// Renders into a text of its own, because IsTranslated is asked after GetSQL: a node that turns
// out untranslatable leaves `out` as it was.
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

bool IsNamed(const tString &name, const char *what) {
    return name.CompareNoCase(what) == 0;
}

void AppendBlanks(tString &out, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        out += ' ';
}

} // namespace

// Both operands are rendered before anything is appended, so a refusal leaves `out` unchanged.
// LOCATE takes the sought text first: a field NAME containing 'AB' becomes LOCATE('AB',NAME)>0.
bool tOpenEdgeISAMFile::TranslateContains(tString &out, tFilterElement *left, tFilterElement *right) {
    tString sought, searched;
    if (!Render(right, sought) || !Render(left, searched))
        return false;
    out += "LOCATE(";
    out += sought;
    out += ",";
    out += searched;
    out += ")>0";
    // An operand that answers IsBoolean adds a condition of its own, so that a zero-length text
    // does not count as a match.
    if (right->IsBoolean()) {
        out += " AND LENGTH(";
        out += sought;
        out += ")>0";
    }
    if (left->IsBoolean()) {
        out += " AND LENGTH(";
        out += searched;
        out += ")>0";
    }
    return true;
}

// SUBSTR(text,start[,length]). Without a length the rest of the field from the start: its length minus the
// start plus one, which needs a field and a start written as a number.
bool tOpenEdgeISAMFile::TranslateSubstr(tString &out, tFilterElement *text, tFilterElement *start,
                                        tFilterElement *length) {
    // Built apart from `out`, which is extended at the end only when each part could be rendered.
    tString sql(" SUBSTR(");
    if (!Render(text, sql))
        return false;
    sql += ",";
    if (!Render(start, sql))
        return false;
    if (length != nullptr) {
        sql += ",";
        if (!Render(length, sql))
            return false;
    } else {
        const tField *field = text->GetField();
        // Reads the start back from the rendered text behind the last comma. A start such as
        // MOD(A,2) leaves "2)" there, which strtol does not consume to the end, so it is refused
        // below.
        const char *from = std::strrchr(sql.c_str(), ',') + 1;
        char *end = nullptr;
        const long first = std::strtol(from, &end, 10);
        if (field == nullptr || end == from || *end != '\0' || first < 1)
            return false;
        // A field of length 20 read from 5 gives 16 characters; from 25 it gives -4, which is
        // written as 0.
        const long rest = static_cast<long>(field->Length) - first + 1;
        sql += ",";
        sql += tString(static_cast<int>(rest < 0 ? 0 : rest));
    }
    sql += ")";
    out += sql;
    return true;
}

// Either renames the function in place, with a suffix where the new name needs one, or, for EMPTY,
// gives a whole condition in `replacement`. False leaves the arguments as they came.
bool tOpenEdgeISAMFile::TranslateFunction(tString &name, tFilterElement *arguments, tString &replacement,
                                          tString &suffix) {
    if (IsNamed(name, "LOWER")) {
        name = "LCASE";
        return true;
    }
    if (IsNamed(name, "UPPER")) {
        name = "UCASE";
        return true;
    }
    if (IsNamed(name, "SPACE") || IsNamed(name, "LEFT") || IsNamed(name, "RIGHT"))
        return true;
    if (IsNamed(name, "TRIM")) {
        // The new name opens one parenthesis more than the old one, and the suffix closes it:
        // TRIM(X) becomes RTRIM(LTRIM(X)).
        name = "RTRIM(LTRIM";
        suffix = ")";
        return true;
    }
    if (IsNamed(name, "ASC")) {
        name = "ASCII";
        return true;
    }
    if (IsNamed(name, "STRTRAN")) {
        name = "REPLACE";
        return true;
    }
    if (IsNamed(name, "LEN")) {
        name = "LENGTH";
        return true;
    }
    if (!IsNamed(name, "EMPTY"))
        return false;
    // What counts as empty depends on the field's type, length and decimals, so EMPTY of anything
    // but a plain field is refused.
    const tField *field = arguments != nullptr ? arguments->GetField() : nullptr;
    if (field == nullptr)
        return false;
    // NULL is folded into the empty value only where the field may hold it and the connection
    // accepts NULL content.
    const bool nullable = field->Nullable && m_connection->GetSettings().AcceptNullContent;
    tString sql;
    switch (field->Type) {
    case 'A':
    case 'C':
    case 'D':
        if (nullable) {
            sql += "coalesce(";
            sql += field->Name;
            sql += ",";
            field->AppendEmptyValue(sql);
            sql += ")";
        } else {
            sql += field->Name;
        }
        // Empty text is compared with as many blanks as the field is long: a length of 3 gives
        // NAME = '   '.
        sql += " = '";
        AppendBlanks(sql, field->Length);
        sql += "'";
        break;
    case 'B':
    case 'F':
    case 'N':
    case 'P':
    case 'R':
    case 'Z':
        // Rounded to the field's decimals first, so with 2 decimals a stored 0.004 counts as
        // empty.
        sql += "ROUND(";
        if (nullable) {
            sql += "coalesce(";
            sql += field->Name;
            sql += ", 0.0 )";
        } else {
            sql += field->Name;
        }
        sql += ",";
        sql += tString(static_cast<int>(field->Decimals));
        sql += ") = 0.0 ";
        break;
    // This type has no empty value to compare with: NULL alone counts as empty, whatever the
    // nullable setting.
    case 'J':
        sql += field->Name;
        sql += " IS NULL";
        break;
    case 'L':
        if (nullable) {
            sql += "coalesce(";
            sql += field->Name;
            sql += ",'F')";
        } else {
            sql += field->Name;
        }
        sql += " = 'F'";
        break;
    default:
        return false;
    }
    replacement = sql;
    return true;
}

} // namespace vandrel
