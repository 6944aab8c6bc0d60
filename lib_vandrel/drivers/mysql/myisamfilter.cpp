// The MySQL renderings of the filter language's contains operator and substrings: LOCATE (or the
// mscharindex function a server provides) and SUBSTRING. Anything else is refused (false), and the filter
// engine writes "1=1" for it.

#include "lib_vandrel/drivers/mysql/mysqlconnection.h"
#include "lib_vandrel/drivers/mysql/mysqlisamfile.h"
#include "lib_vandrel/isam/filter/filterclasses.h"
#include "lib_vandrel/isam/filter/filterdialect.h"

namespace vandrel {

bool tMySQLISAMFile::TranslateContains(tString &out, tFilterElement *left, tFilterElement *right) {
    dialect::tContainsForm form{MyConn()->HasMSCharIndex() ? " mscharindex(" : " LOCATE(", ")>0"};
    form.guarded = dialect::IsBoolean;
    return dialect::AppendContains(out, form, left, right);
}

// SUBSTRING(text,start[,length]). Without a length the rest of the field is taken: its declared length minus
// the start plus one, which needs a field and a start written as a number.
bool tMySQLISAMFile::TranslateSubstr(tString &out, tFilterElement *text, tFilterElement *start,
                                     tFilterElement *length) {
    return dialect::AppendSubstring(out, {" SUBSTRING(", dialect::RestOfField}, text, start, length);
}

} // namespace vandrel
