// The filter translation hooks of PostgreSQL's ISAM file. Until the filter engine is there, nothing is
// translated.

#include "lib_vandrel/drivers/postgres/pgisamfile.h"

namespace vandrel {

bool tPostgresISAMFile::TranslateContains(tString &, tFilterElement *, tFilterElement *) {
    return false;
}

bool tPostgresISAMFile::TranslateSubstr(tString &, tFilterElement *, tFilterElement *, tFilterElement *) {
    return false;
}

bool tPostgresISAMFile::TranslateFunction(tString &, tFilterElement *, tString &, tString &) {
    return false;
}

} // namespace vandrel
