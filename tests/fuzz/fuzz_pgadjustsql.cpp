// The SQL rewrites of the PostgreSQL driver over any text: the "||" rewrite and the literal and name helpers.
// The rewrite only inserts CONCAT( ... ) pairs and turns operators into commas, so quotes and the balance of
// parentheses come out as they went in.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lib_vandrel/drivers/postgres/pgconnection.h"
#include "lib_vandrel/drivers/postgres/pgsql.h"

using namespace vandrel;

namespace {
long Balance(const std::string &text) {
    return std::count(text.begin(), text.end(), '(') - std::count(text.begin(), text.end(), ')');
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static tPostgresConnection *db = new tPostgresConnection("POSTGRES", "FUZZ", "", "");
    // The connection gets C texts.
    std::string text(reinterpret_cast<const char *>(data), size);
    text.resize(std::min(text.find('\0'), text.size()));

    tString sql(text.c_str());
    db->AdjustSQL(sql);
    std::string out(sql.c_str(), static_cast<size_t>(sql.Length()));
    if (std::count(out.begin(), out.end(), '\'') != std::count(text.begin(), text.end(), '\'') ||
        Balance(out) != Balance(text))
        abort();

    tString literal;
    PgAppendLiteral(literal, text.c_str());
    if (literal.Length() < 2 || literal[literal.Length() - 1] != '\'')
        abort();
    PgLower(text.c_str());
    PgIsIdentifier(text.c_str());
    PgIsWholeNumber(text.c_str());
    return 0;
}
