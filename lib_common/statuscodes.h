/*
 * Defines the reply statuses as typed 16-bit constants. The named ones come from a single macro
 * table of code and name pairs, which is expanded here into constants and stays defined
 * afterwards, so an includer can expand the same rows for another purpose, such as a lookup of
 * names. Adding a named status therefore means adding one row, and constant and text cannot drift
 * apart. The positive codes at the end are declared by hand and take no part in an expansion of
 * the table. The table's codes run from 0 down to -100 with gaps, so a negated code is not a row
 * index.
 */
#pragma once

#include <cstdint>

// Statuses of every reply: 0 is success, errors are negative. Sent on the wire as int16.

// Statuses with a printed name: GetErrorName (lib_common/codenames.h) returns the text of the name given
// here.
#define VANDREL_NAMED_STATUSES(X)                                                                            \
    X(0, ZQ_NO_ERROR)                                                                                        \
    X(-1, NO_ROUTER_INSTALLED)                                                                               \
    X(-2, NO_CONNECTION)                                                                                     \
    X(-4, NO_USER_SECURITY)                                                                                  \
    X(-6, NO_MORE_CONNECTIONS)                                                                               \
    X(-8, INVALID_QOR_KEY)                                                                                   \
    X(-10, INVALID_FILE)                                                                                     \
    X(-11, UNKNOWN_FILE)                                                                                     \
    X(-12, EXCLUSIVE_REQUIRED)                                                                               \
    X(-13, INVALID_OPERATION)                                                                                \
    X(-14, INVALID_KEY_NUM)                                                                                  \
    X(-15, FILE_IN_USE)                                                                                      \
    X(-16, TOO_MANY_FILES)                                                                                   \
    X(-19, COMMAND_FAILED)                                                                                   \
    X(-21, QUERY_FAILED)                                                                                     \
    X(-23, OPEN_FAILED)                                                                                      \
    X(-24, NOT_OPENED)                                                                                       \
    X(-25, NO_RECORD_FOUND)                                                                                  \
    X(-27, NO_WRITE_POSIBLE)                                                                                 \
    X(-28, NO_RECORD_EQUAL)                                                                                  \
    X(-29, UPDATE_FAILED)                                                                                    \
    X(-30, DELETE_FAILED)                                                                                    \
    X(-31, RECORD_LOCKED)                                                                                    \
    X(-32, FILE_LOCKED)                                                                                      \
    X(-33, NO_AUTORIZATION)                                                                                  \
    X(-35, NO_DB_CONNECTION)                                                                                 \
    X(-36, NO_CONN_ALLOWED)                                                                                  \
    X(-37, INTEGRITY_FAILURE)                                                                                \
    X(-40, BUFFER_OVERFLOW)                                                                                  \
    X(-41, INVALID_PARAMETERS)                                                                               \
    X(-42, INVALID_DLL_LOADED)                                                                               \
    X(-43, DBSERVER_INITERROR)                                                                               \
    X(-44, LOCKCLIENT_FAILED)                                                                                \
    X(-45, OP_STILL_RUNNING)                                                                                 \
    X(-46, OP_KILLED)                                                                                        \
    X(-50, NO_AUDIT_CONNECTION)                                                                              \
    X(-52, UNKNOW_OPERATION)                                                                                 \
    X(-53, ACCESS_VIOLATION)                                                                                 \
    X(-54, TRN_ROLLED_BACK)                                                                                  \
    X(-55, DEADLOCK_DETECTED)                                                                                \
    X(-56, TOO_MANY_ROWS)                                                                                    \
    X(-86, COMM_PARAM_ERROR)                                                                                 \
    X(-88, COMM_PROGRAM_ERROR)                                                                               \
    X(-97, KVAPI_OUTDATED)                                                                                   \
    X(-98, CONNECTION_REFUSED)                                                                               \
    X(-99, INVALID_BUILD)                                                                                    \
    X(-100, INVALID_QORAPI)

namespace vandrel {

// Turns one row into one constant: X(-25, NO_RECORD_FOUND) becomes an int16 named NO_RECORD_FOUND
// with the value -25. Being inline, the constant is one entity however many source files include
// this header. A code beyond -32768..32767 would be converted to another value instead of being
// rejected, since initialisation with = permits narrowing, so new rows must stay inside that
// range.
#define VANDREL_DEFINE_STATUS(code, name) inline constexpr std::int16_t name = code;
// Expanded inside the namespace, so the constants are vandrel::NO_CONNECTION and so on, while the
// table macro itself ignores namespaces. A name used twice in the table fails to compile as a
// redefinition. Two names with the same code would compile, so keeping the codes distinct is up to
// whoever adds a row.
VANDREL_NAMED_STATUSES(VANDREL_DEFINE_STATUS)
#undef VANDREL_DEFINE_STATUS

// Positive codes outside the named table; they print as "UNKNOW_STATUS".
inline constexpr std::int16_t REFUSED_MONITOR_PORT = 243;    // accept-time refusal: not a monitor connection
// Like its two neighbours this is a failure with a positive value: a test for status < 0 misses
// it, and only a comparison with ZQ_NO_ERROR or with the code itself tells it from success.
inline constexpr std::int16_t REFUSED_CRITICAL_MEMORY = 250; // accept-time refusal: critical memory state
// These codes need the full 16 bits. Cut to a signed byte, 237 would read as 237 - 256 = -19,
// which is COMMAND_FAILED; in the same way 243 would become -13 (INVALID_OPERATION) and 250 would
// become -6 (NO_MORE_CONNECTIONS).
inline constexpr std::int16_t LOCKCOMMAND_FAILED = 237; // a lock command failed (lock-server connections)

} // namespace vandrel
