#pragma once

#include <cstdint>
#include <memory>

#include "lib_base/stringz.h"
#include "lib_vandrel/dbconn/driverregistry.h"
#include "lib_vandrel/qorglobals/initialcheckup.h"

namespace vandrel {

// The environment text a client sends with its hello, "DBMS/ALIAS[/OPTIONS]", as the login reads it.
struct tEnvironmentText {
    tString DBMS;    // upper-cased; "MSSQL7" becomes "MSSQL"
    tString Alias;   // upper-cased
    tString Options; // everything after the alias and its "/", as sent (may hold "/" itself)
    bool ReadOnly = false;
    // False when the text has fewer than two non-empty parts.
    bool Valid = false;

    // Parts are separated by "/"; a run of "/" counts as one, and leading or trailing ones add no part.
    // The options ask for a read-only connection when one of their tokens (separated by "/", ";" or ",",
    // blanks ignored) reads "READONLY=1" in any case.
    static tEnvironmentText Parse(const tString &text);
};

// The form check the session makes before the login: 1 when the text is "DBMS/ALIAS..." with a known DBMS
// name (trimmed, any case; MSSQL7 counts as MSSQL); 0 without a "/" or with an unknown name; -1 when the
// DBMS part or the alias part holds a byte that is not printable.
int8_t CheckEnvironmentText(const tString &text);

} // namespace vandrel
