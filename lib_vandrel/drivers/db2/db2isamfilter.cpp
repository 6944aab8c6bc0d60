// The DB2 renderings of the filter language's contains operator, substrings and xBase functions. Anything
// DB2 cannot evaluate with the expression's meaning is refused (false), and the filter engine writes "1=1".

#include <cstdint>

#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/drivers/db2/db2isamfile.h"
#include "lib_vandrel/isam/filter/filterclasses.h"
#include "lib_vandrel/isam/filter/filterdialect.h"

namespace vandrel {

namespace {

// The xBase functions DB2 evaluates alike; TRIM trims both ends.
const dialect::tFunctionName kFunctions[] = {
    {"LOWER", "LCASE"}, {"UPPER", "UCASE"},           {"SPACE"},        {"LEFT"},
    {"RIGHT"},          {"TRIM", "RTRIM(LTRIM", ")"}, {"ASC", "ASCII"}, {"STRTRAN", "REPLACE"},
    {"LEN", "LENGTH"},
};

// SUBSTR without a length: the start written as its number, and the rest of the column from it. DB2 refuses a
// start before the first character, so such a call stays with the filter engine.
bool RestAsNumbers(tString &sql, tFilterElement *text, tFilterElement *start) {
    int64_t from = 0;
    const tField *field = dialect::ColumnOf(text);
    if (field == nullptr || !dialect::WholeNumber(start, from) || from < 1 || from > field->Length + 1)
        return false;
    sql += tString(static_cast<int>(from));
    sql += ",";
    sql += tString(static_cast<int>(dialect::RestLength(*field, from)));
    return true;
}

} // namespace

// LOCATE(sought,searched)>0; an operand that is a call must also not be empty.
bool tDB2ISAMFile::TranslateContains(tString &out, tFilterElement *left, tFilterElement *right) {
    dialect::tContainsForm form{"LOCATE(", ")>0"};
    form.guarded = dialect::IsCall;
    return dialect::AppendContains(out, form, left, right);
}

// SUBSTR(text,start,length); without a length the rest of the field: its width less the start plus one.
bool tDB2ISAMFile::TranslateSubstr(tString &out, tFilterElement *text, tFilterElement *start,
                                   tFilterElement *length) {
    // DB2 refuses a start before the first character, with a length too.
    int64_t from = 1;
    if (length != nullptr && dialect::WholeNumber(start, from) && from < 1)
        return false;
    return dialect::AppendSubstring(out, {" SUBSTR(", RestAsNumbers}, text, start, length);
}

bool tDB2ISAMFile::TranslateFunction(tString &name, tFilterElement *arguments, tString &replacement,
                                     tString &suffix) {
    if (dialect::RenameFunction(kFunctions, name, arguments, suffix))
        return true;
    if (!dialect::IsNamed(name, "EMPTY"))
        return false;
    const tField *field = dialect::ColumnOf(arguments);
    if (field == nullptr)
        return false;
    tString column;
    AppendColumnExpr(column, *field);
    return dialect::AppendEmptyCondition(replacement, *field, *m_connection, {"coalesce", true}, column);
}

} // namespace vandrel
