#pragma once

#include <cstdint>

#include "lib_vandrel/dbconn/dbtypes.h"
#include "lib_vandrel/dbconn/statement.h"

namespace vandrel {

class tCommBuffer;

// Largest text a typed character or date value may carry: the 16-bit length of its field.
inline constexpr int32_t kMaxTypedTextLength = 65535;

// Reads `count` typed values from the request at its read position and appends one value field per value
// to `fields` (which owns them): a type letter, then the value the letter calls for ('A'/'B' text, 'D' text,
// 'E'/'R' int32, 'F' double, 'I' int32 size and that many bytes, 'L'/'X' one byte, 'T' text, int32, int32).
// An unknown letter consumes only itself and adds no field. A 'D' value is a date-time field on MSSQL, a
// date field elsewhere.
// The request is untrusted: a negative count, a count beyond the bytes left, a value cut short, a text
// longer than its field can describe, an 'I' size below 0 or beyond the request, and a date-time text that
// does not fit the 16 bytes of its field are refused. Refused: false, `fields` left empty, and the caller
// answers -19.
bool ReadTypedFields(tCommBuffer &request, DBMSType dbms, int32_t count, tDATAFieldList &fields);

} // namespace vandrel
