// Parameter binding, stored-procedure calls and array execution of an ODBC statement.

#include "lib_vandrel/odbc/odbcconnection.h"
#include "lib_vandrel/odbc/odbcstatement.h"

namespace vandrel {

bool tODBCStatement::ExecuteWithParams(const char *, tBindParamList *, const char *, bool, bool) {
    return false;
}
bool tODBCStatement::SqlBind(tDATAFieldList *) {
    return false;
}
bool tODBCStatement::ExecParam(const char *, void *, int32_t, int32_t) {
    return false;
}
bool tODBCStatement::BindParam(int32_t, void *, int32_t, int64_t *) {
    return false;
}
bool tODBCStatement::BindBlobParam(int32_t, void *, int32_t, int64_t *) {
    return false;
}
bool tODBCStatement::BindClobParam(int32_t, void *, int32_t, int64_t *) {
    return false;
}
bool tODBCStatement::BindOneParam(int32_t, SQLSMALLINT, SQLSMALLINT, void *, int32_t, int64_t *,
                                  const char *) {
    return false;
}
int16_t tODBCStatement::SPExec(const char *, const char *, tDATAFieldList *, tDATAFieldList *) {
    return -21;
}
tODBCParam *tODBCStatement::NewParam(const char *name, double paramType, double dataType,
                                     double bufferLength) {
    return new tODBCParam(name, paramType, dataType, bufferLength);
}
tODBCParam::tODBCParam(const char *name, double, double, double) : Name(name ? name : "") {}
bool tODBCStatement::ExecArrayFromStream(const char *, const char *, tArray<tField> &, TMemoryStream &,
                                         int32_t, bool, int64_t) {
    return false;
}
bool tODBCStatement::ExecArrayFromList(const char *, const char *, const char *) {
    return false;
}

} // namespace vandrel
