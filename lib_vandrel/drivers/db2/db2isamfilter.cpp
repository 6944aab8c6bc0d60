// The DB2 renderings of the filter language's contains operator, substrings and xBase functions. Anything
// DB2 cannot evaluate with the expression's meaning is refused (false), and the filter engine writes "1=1".

#include <cstdint>
#include <string_view>

#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/drivers/db2/db2isamfile.h"
#include "lib_vandrel/isam/filter/filterclasses.h"

namespace vandrel {

namespace {

bool IsNamed(const tString &name, const char *what) {
    return name.CompareNoCase(what) == 0;
}

const tField *ColumnOf(const tFilterElement *node) {
    const tField *field = node != nullptr ? node->GetField() : nullptr;
    return field != nullptr && field->RealColumn ? field : nullptr;
}

bool IsCall(const tFilterElement *node) {
    return dynamic_cast<const tFLTFunction *>(node) != nullptr;
}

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

} // namespace

bool tDB2ISAMFile::TranslateContains(tString &out, tFilterElement *left, tFilterElement *right) {
    tString needle;
    tString haystack;
    if (!Render(right, needle) || !Render(left, haystack))
        return false;
    out += "LOCATE(";
    out += needle;
    out += ",";
    out += haystack;
    out += ")>0";
    if (IsCall(right)) {
        out += " AND LENGTH(";
        out += needle;
        out += ")>0";
    }
    if (IsCall(left)) {
        out += " AND LENGTH(";
        out += haystack;
        out += ")>0";
    }
    return true;
}

// SUBSTR(text,start,length); without a length the rest of the field: its width less the start plus one.
bool tDB2ISAMFile::TranslateSubstr(tString &out, tFilterElement *text, tFilterElement *start,
                                   tFilterElement *length) {
    tString sql(" SUBSTR(");
    if (!Render(text, sql))
        return false;
    sql += ",";
    if (length != nullptr) {
        if (!Render(start, sql))
            return false;
        sql += ",";
        if (!Render(length, sql))
            return false;
    } else {
        int64_t from = 0;
        const tField *field = ColumnOf(text);
        if (field == nullptr || !WholeNumber(start, from))
            return false;
        int64_t count = static_cast<int64_t>(field->Length) - from + 1;
        if (count < 0)
            count = 0;
        sql += tString(static_cast<int>(from));
        sql += ",";
        sql += tString(static_cast<int>(count));
    }
    sql += ")";
    out += sql;
    return true;
}

bool tDB2ISAMFile::TranslateFunction(tString &name, tFilterElement *arguments, tString &replacement,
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
    const tField *field = ColumnOf(arguments);
    if (field == nullptr)
        return false;
    const bool wrap = field->Nullable && m_connection->GetSettings().AcceptNullContent;
    tString &out = replacement;
    switch (field->Type) {
    case 'A':
    case 'C':
    case 'D':
        AppendColumnExpr(out, *field);
        out += " = '";
        out += tString(static_cast<int>(field->Length) + 1, ' ');
        out += "'";
        return true;
    case 'B':
    case 'F':
    case 'N':
    case 'P':
    case 'R':
    case 'Z':
        out += "ROUND(";
        if (wrap) {
            out += "coalesce(";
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
        out += field->Name;
        out += " IS NULL";
        return true;
    case 'L':
        if (wrap) {
            out += "coalesce(";
            out += field->Name;
            out += ",'F')";
        } else {
            out += field->Name;
        }
        out += " = 'F'";
        return true;
    default:
        return false;
    }
}

} // namespace vandrel
