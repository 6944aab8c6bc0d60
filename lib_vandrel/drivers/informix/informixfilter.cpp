// The Informix renderings of the filter language: the contains operator as CHARINDEX (or the MSCHARINDEX
// procedure), substrings as SUBSTR, and the functions Informix evaluates alike. Anything else is refused
// (false), and the filter engine writes "1=1" for it.

#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/drivers/informix/informixconnection.h"
#include "lib_vandrel/drivers/informix/informixisamfile.h"
#include "lib_vandrel/isam/filter/filterclasses.h"
#include "lib_vandrel/isam/filter/filterdialect.h"

namespace vandrel {

namespace {

// The functions Informix evaluates alike.
const dialect::tFunctionName kFunctions[] = {
    {"LOWER"}, {"UPPER"}, {"TRIM"}, {"LEN", "LENGTH"}, {"STRTRAN", "REPLACE"},
};

// The sought operand: a character column longer than 1 cast to CHAR of its length.
bool ContainsOperand(tFilterElement *node, bool sought, tString &out) {
    const tField *field = sought ? dialect::ColumnOf(node) : nullptr;
    if (field == nullptr || field->Type != 'C' || field->Length <= 1)
        return dialect::RenderNode(node, out);
    out += "CAST( ";
    if (!dialect::RenderNode(node, out))
        return false;
    out += " AS CHAR(";
    out += tString(static_cast<int>(field->Length));
    out += ") )";
    return true;
}

} // namespace

bool tInformixISAMFile::TranslateContains(tString &out, tFilterElement *left, tFilterElement *right) {
    dialect::tContainsForm form{m_msCharIndex ? " MSCHARINDEX(" : " CHARINDEX(", ",1)>0 "};
    form.operand = ContainsOperand;
    return dialect::AppendContains(out, form, left, right);
}

// SUBSTR(text,start[,length]); without a length the rest of the field: its length - start + 1.
bool tInformixISAMFile::TranslateSubstr(tString &out, tFilterElement *text, tFilterElement *start,
                                        tFilterElement *length) {
    return dialect::AppendSubstring(out, {" SUBSTR(", dialect::RestOfColumn}, text, start, length);
}

bool tInformixISAMFile::TranslateFunction(tString &name, tFilterElement *arguments, tString &replacement,
                                          tString &suffix) {
    // LENGTH counts the trailing blanks that the client's trimmed values do not have.
    if (dialect::IsNamed(name, "LEN") && m_connection->GetSettings().TrimRightSpace)
        return false;
    if (dialect::RenameFunction(kFunctions, name, arguments, suffix))
        return true;
    if (!dialect::IsNamed(name, "EMPTY"))
        return false;
    const tField *field = dialect::ColumnOf(arguments);
    if (field == nullptr)
        return false;
    return dialect::AppendEmptyCondition(replacement, *field, *m_connection, {"NVL"}, tString());
}

} // namespace vandrel
