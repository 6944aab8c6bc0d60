// Filters and order-by expressions of the ISAM file. Until the filter engine is there, every filter is
// refused and the translation hooks translate nothing.

#include "lib_base/translate.h"
#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/isam/isamfile.h"

namespace vandrel {

int16_t tISAMFile::SetFilter(tString &, bool &translated) {
    translated = false;
    m_connection->SetError(-19, "tISAMFile::SetFilter",
                           Translate("tISAMFile", "Filters are not available.\n"), true);
    return -19;
}

int16_t tISAMFile::SetFilterEx(int16_t, const char *, tString &) {
    m_connection->SetError(-19, "tISAMFile::SetFilterEx",
                           Translate("tISAMFile", "Filters are not available.\n"), true);
    return -19;
}

void tISAMFile::SetOrderBy(const char *, const char *) {}

bool tISAMFile::TranslateContains(tString &, tFilterElement *, tFilterElement *) {
    return false;
}

bool tISAMFile::TranslateSubstr(tString &, tFilterElement *, tFilterElement *, tFilterElement *) {
    return false;
}

bool tISAMFile::TranslateFunction(tString &, tFilterElement *, tString &, tString &) {
    return false;
}

} // namespace vandrel
