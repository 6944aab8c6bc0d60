#pragma once

#include <cstdint>
#include <memory>

#include "lib_base/stringz.h"
#include "lib_vandrel/dbconn/bindparam.h"

namespace vandrel {

// The parameter values of a query request: one text value per piece of the client's text split at the byte
// 0x02. An empty text gives no list (null): the query has no values.
std::unique_ptr<tBindParamList> SplitQueryValues(const tString &values);

// The "?" markers of an SQL text outside quoted literals and quoted names.
int32_t CountParamMarkers(const char *sql);

} // namespace vandrel
