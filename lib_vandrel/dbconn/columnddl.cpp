// The gateway's own defaults and NOT NULL columns in the drivers' column clauses.

#include "lib_vandrel/dbconn/columnddl.h"

#include <cstring>

namespace vandrel {

// The comparison is exact, upper case and underscores included, so "d_e_l_e_t_" gives false. The
// name goes straight to strcmp and must not be null.
bool IsNotNullControl(const char *name) {
    return std::strcmp(name, "R_E_C_N_O_") == 0 || std::strcmp(name, "R_E_C_D_E_L_") == 0 ||
           std::strcmp(name, "D_E_L_E_T_") == 0 || std::strcmp(name, "R_E_C_I_N_P_") == 0;
}

bool AppendEmptyDefault(tString &out, char type, int32_t blanks) {
    switch (type) {
    case 'A':
    case 'C':
    case 'D':
        out += " DEFAULT '";
        // Type 'C' with 3 blanks gets three blanks between the quotes; a count of zero or less
        // leaves the quotes empty.
        for (int32_t i = 0; i < blanks; ++i)
            out += ' ';
        out += "'";
        return true;
    case 'B':
    case 'F':
    case 'N':
    case 'P':
    case 'Z':
        out += " DEFAULT 0.0";
        return true;
    case 'L':
        out += " DEFAULT 'F'";
        return true;
    case 'R':
        out += " DEFAULT 0";
        return true;
    default:
        return false;
    }
}

} // namespace vandrel
