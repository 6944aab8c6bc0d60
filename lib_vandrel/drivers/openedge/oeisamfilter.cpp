// The OpenEdge renderings of the filter language's contains operator, substrings and xBase functions:
// LOCATE, SUBSTR and the function names OpenEdge SQL knows. Anything else is refused (false), and the
// filter engine writes "1=1" for it.

#include <cstdlib>
#include <cstring>

#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/drivers/openedge/oeisamfile.h"
#include "lib_vandrel/isam/filter/filterclasses.h"
#include "lib_vandrel/isam/filter/filterdialect.h"

namespace vandrel {

namespace {

// The xBase functions OpenEdge SQL knows; TRIM trims both ends.
const dialect::tFunctionName kFunctions[] = {
    {"LOWER", "LCASE"}, {"UPPER", "UCASE"},           {"SPACE"},        {"LEFT"},
    {"RIGHT"},          {"TRIM", "RTRIM(LTRIM", ")"}, {"ASC", "ASCII"}, {"STRTRAN", "REPLACE"},
    {"LEN", "LENGTH"},
};

// SUBSTR without a length: the rest of the field from the start, which must read as a number from 1 on.
bool RestFromStart(tString &sql, tFilterElement *text, tFilterElement *start) {
    if (!dialect::RenderNode(start, sql))
        return false;
    const tField *field = text->GetField();
    const char *from = std::strrchr(sql.c_str(), ',') + 1;
    char *end = nullptr;
    const long first = std::strtol(from, &end, 10);
    if (field == nullptr || end == from || *end != '\0' || first < 1)
        return false;
    const long rest = static_cast<long>(field->Length) - first + 1;
    sql += ",";
    sql += tString(static_cast<int>(rest < 0 ? 0 : rest));
    return true;
}

} // namespace

bool tOpenEdgeISAMFile::TranslateContains(tString &out, tFilterElement *left, tFilterElement *right) {
    dialect::tContainsForm form{"LOCATE(", ")>0"};
    form.guarded = dialect::IsBoolean;
    return dialect::AppendContains(out, form, left, right);
}

// SUBSTR(text,start[,length]). Without a length the rest of the field from the start: its length minus the
// start plus one, which needs a field and a start written as a number.
bool tOpenEdgeISAMFile::TranslateSubstr(tString &out, tFilterElement *text, tFilterElement *start,
                                        tFilterElement *length) {
    return dialect::AppendSubstring(out, {" SUBSTR(", RestFromStart}, text, start, length);
}

bool tOpenEdgeISAMFile::TranslateFunction(tString &name, tFilterElement *arguments, tString &replacement,
                                          tString &suffix) {
    if (dialect::RenameFunction(kFunctions, name, arguments, suffix))
        return true;
    if (!dialect::IsNamed(name, "EMPTY"))
        return false;
    const tField *field = dialect::FieldOf(arguments);
    if (field == nullptr)
        return false;
    return dialect::AppendEmptyCondition(replacement, *field, *m_connection, {"coalesce"}, tString());
}

} // namespace vandrel
