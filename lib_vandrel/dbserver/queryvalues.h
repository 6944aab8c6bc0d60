#pragma once

#include <cstdint>
#include <memory>

#include "lib_base/stringz.h"
#include "lib_vandrel/dbconn/bindparam.h"

namespace vandrel {

class tDBConnection;

// The parameter values of a query request: character parameters in marker order, one per piece of the
// client's text split at the byte 0x02. An empty text gives an empty list, which QueryValuesFit still
// checks against the text's markers.
std::unique_ptr<tBindParamList> SplitQueryValues(const tString &values);

// Whether a query's values pair up with the "?" markers of its text (before they are made the DBMS's own),
// tested before anything is sent; otherwise the connection's error is set (-19) and false. A text without
// "?" markers is left to the driver, which may take markers of its DBMS's own form; on Oracle's kinds only
// when it has :name markers, as their library does not count the values.
bool QueryValuesFit(tDBConnection &connection, const tString &sql, const tBindParamList &values,
                    const char *source);

} // namespace vandrel
