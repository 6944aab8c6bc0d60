#pragma once

#include <cstdint>

#include "lib_base/stringz.h"

namespace vandrel {

// Pieces of the column clauses of the CREATE TABLE and ALTER TABLE texts the drivers write. Plain functions.

// The control columns a table the gateway makes keeps NOT NULL whatever the session's NULL rule:
// R_E_C_N_O_, R_E_C_D_E_L_, D_E_L_E_T_ and R_E_C_I_N_P_.
bool IsNotNullControl(const char *name);

// Appends " DEFAULT " and the gateway's empty value of a field type: `blanks` blanks quoted for a text
// ('A', 'C', 'D'), 0.0 for a number ('B', 'F', 'N', 'P', 'Z'), 'F' for a logical, 0 for a record number.
// False, with nothing appended, for a type without one.
bool AppendEmptyDefault(tString &out, char type, int32_t blanks);

} // namespace vandrel
