#pragma once

#include <cstdint>
#include <memory>

#include "lib_base/stringz.h"
#include "lib_vandrel/dbconn/bindparam.h"

namespace vandrel {

// The parameter values of a query request: character parameters in marker order, one per piece of the
// client's text split at the byte 0x02. An empty text gives an empty list, which the statement still checks
// against its markers.
std::unique_ptr<tBindParamList> SplitQueryValues(const tString &values);

} // namespace vandrel
