// The MySQL renderings of the filter language's contains operator and substrings: LOCATE (or the
// mscharindex function a server provides) and SUBSTRING. Anything else is refused (false), and the filter
// engine writes "1=1" for it.

#include <cstdint>
#include <string_view>

#include "lib_vandrel/drivers/mysql/mysqlconnection.h"
#include "lib_vandrel/drivers/mysql/mysqlisamfile.h"
#include "lib_vandrel/isam/filter/filterclasses.h"

namespace vandrel {

namespace {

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

// A whole number written as digits.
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

bool tMySQLISAMFile::TranslateContains(tString &out, tFilterElement *left, tFilterElement *right) {
    tString sought, searched;
    if (!Render(right, sought) || !Render(left, searched))
        return false;
    out += MyConn()->HasMSCharIndex() ? " mscharindex(" : " LOCATE(";
    out += sought;
    out += ",";
    out += searched;
    out += ")>0";
    for (const tString *operand : {&sought, &searched}) {
        const tFilterElement *node = operand == &sought ? right : left;
        if (node->IsBoolean()) {
            out += " AND LENGTH(";
            out += *operand;
            out += ")>0";
        }
    }
    return true;
}

// SUBSTRING(text,start[,length]). Without a length the rest of the field is taken: its declared length minus
// the start plus one, which needs a field and a start written as a number.
bool tMySQLISAMFile::TranslateSubstr(tString &out, tFilterElement *text, tFilterElement *start,
                                     tFilterElement *length) {
    tString sql(" SUBSTRING(");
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
        const tField *field = text->GetField();
        int64_t from = 0;
        if (field == nullptr || !WholeNumber(start, from))
            return false;
        int64_t count = static_cast<int64_t>(field->Length) - from + 1;
        sql += tString(static_cast<int>(count < 0 ? 0 : count));
    }
    sql += ")";
    out += sql;
    return true;
}

} // namespace vandrel
