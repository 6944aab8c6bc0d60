/*
 * Checks the lookups that turn operation and status codes into names. The first two tests try
 * single codes, including gaps, neighbours and the ends of the integer ranges; the last one walks
 * a whole range to count the named codes and then checks each listed name.
 */
#include "lib_common/codenames.h"
#include "lib_common/opcodes.h"
#include "lib_common/statuscodes.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace vandrel {
namespace {

TEST(CodeNames, OpNames) {
    struct Case {
        int code;
        const char *name;
    };
    const Case cases[] = {
        {1, "OP_STRCMTCTL"},
        {8, "OP_OPEN"},
        {12, "OP_UNKNOWN"},
        {0, "OP_UNKNOWN"},
        {-1, "OP_UNKNOWN"},
        {256, "OP_UNKNOWN"},
        {255, "OP_NULL"},
        {254, "OP_DISCONNECT"},
        {82, "OP_SET_CONNECTION_ENABLE"},
        {168, "OP_LCKFREETABLESTRUCT"},
        {155, "OP_UNKNOWN"},
        {250, "OP_UNKNOWN"},
        {251, "OP_UNKNOWN"},
        {125, "OP_UNKNOWN"},
        {SHRT_MIN, "OP_UNKNOWN"},
        {SHRT_MAX, "OP_UNKNOWN"},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(GetOpName(static_cast<std::int16_t>(c.code)), c.name) << "code " << c.code;
}

TEST(CodeNames, StatusNames) {
    struct Case {
        std::int32_t status;
        const char *name;
    };
    const Case cases[] = {
        {0, "ZQ_NO_ERROR"},          {-45, "OP_STILL_RUNNING"},    {-100, "INVALID_QORAPI"},
        {-1, "NO_ROUTER_INSTALLED"}, {-86, "COMM_PARAM_ERROR"},    {-3, "UNKNOW_STATUS"},
        {1, "UNKNOW_STATUS"},        {-101, "UNKNOW_STATUS"},      {243, "UNKNOW_STATUS"},
        {237, "UNKNOW_STATUS"},      {INT32_MIN, "UNKNOW_STATUS"}, {INT32_MAX, "UNKNOW_STATUS"},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(GetErrorName(c.status), c.name) << "status " << c.status;
}

// The tables are complete: every named code gives its own constant's name, and no other code has one.
TEST(CodeNames, TablesHoldExactlyTheNamedCodes) {
    int ops = 0;
    // The counter is an int: an int16_t could not get past SHRT_MAX and the loop would not end.
    for (int code = SHRT_MIN; code <= SHRT_MAX; ++code)
        if (std::string(GetOpName(static_cast<std::int16_t>(code))) != "OP_UNKNOWN")
            ++ops;
    EXPECT_EQ(ops, 131);

    int statuses = 0;
    // Status codes are 32 bits wide, so just this window around zero is counted, not the full
    // range.
    for (int status = -1000; status <= 1000; ++status)
        if (std::string(GetErrorName(status)) != "UNKNOW_STATUS")
            ++statuses;
    EXPECT_EQ(statuses, 47);

// Each entry's name is used twice, as the constant passed to the lookup and, through the #
// operator, as the expected text, so a constant and its table text cannot drift apart.
#define CHECK_OP(code, name) EXPECT_STREQ(GetOpName(name), #name);
    VANDREL_NAMED_OPCODES(CHECK_OP)
#undef CHECK_OP
#define CHECK_STATUS(code, name) EXPECT_STREQ(GetErrorName(name), #name);
    VANDREL_NAMED_STATUSES(CHECK_STATUS)
#undef CHECK_STATUS
}

} // namespace
} // namespace vandrel
