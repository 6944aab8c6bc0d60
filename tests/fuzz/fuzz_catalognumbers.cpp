// The conversion of the numbers a DBMS answers, over any double (its bytes, or the input read as a number's
// text) and any range: what is taken is the very value, whole and within the range; what is refused is not.
// And the literal writer of the base, DB2 and MySQL dialects over any record image (of its exact size, so
// that a read past it is found) and any field: every number it writes reads back as a finite number.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib_vandrel/dbconn/dbnumber.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/drivers/db2/db2connection.h"
#include "lib_vandrel/drivers/db2/db2isamfile.h"
#include "lib_vandrel/drivers/mysql/mysqlconnection.h"
#include "lib_vandrel/drivers/mysql/mysqlisamfile.h"
#include "lib_vandrel/isam/isamfile.h"

using namespace vandrel;

namespace {

void Fail(const char *what, double value, int64_t low, int64_t high) {
    std::fprintf(stderr, "%s: %.17g in [%lld, %lld]\n", what, value, static_cast<long long>(low),
                 static_cast<long long>(high));
    std::abort();
}

void CheckWhole(double value, int64_t low, int64_t high) {
    int64_t out = 0;
    const bool taken = DbWholeNumber(value, low, high, out);
    // 2^63 is the first double past INT64_MAX.
    const bool fits = std::isfinite(value) && value == std::trunc(value) && value >= -9223372036854775808.0 &&
                      value < 9223372036854775808.0 && static_cast<int64_t>(value) >= low &&
                      static_cast<int64_t>(value) <= high;
    if (taken != fits)
        Fail(taken ? "taken though it does not fit" : "refused though it fits", value, low, high);
    if (taken && (out < low || out > high || static_cast<double>(out) != value))
        Fail("taken as another number", value, low, high);
    int32_t narrow = 0;
    const auto low32 = static_cast<int32_t>(low);
    const auto high32 = static_cast<int32_t>(high);
    if (DbWholeNumber(value, low32, high32, narrow) &&
        (narrow < low32 || narrow > high32 || static_cast<double>(narrow) != value))
        Fail("taken as another narrow number", value, low32, high32);
}

// CODE C(6), DAY D, FLAG L, WHEN J, then the number VAL N(12,2) last in the image.
std::unique_ptr<tTableDefinition> Definition() {
    auto def = std::make_unique<tTableDefinition>("T", "FUZZ");
    def->AddField("CODE", 'C', 6, 0, true, true);
    def->AddField("DAY", 'D', 8, 0, true, true);
    def->AddField("FLAG", 'L', 1, 0, true, true);
    def->AddField("WHEN_", 'J', 8, 0, true, true);
    def->AddField("VAL", 'N', 12, 2, true, true);
    return def;
}

void CheckLiterals(tISAMFile &file, const uint8_t *data, size_t size) {
    const tTableDefinition &def = *file.GetTableDef();
    std::vector<char> image(static_cast<size_t>(def.GetRecordLength()));
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<char>(size > 0 ? data[i % size] : 0);
    const uint8_t flags = size > 0 ? data[0] : 0;
    for (int32_t f = 0; f < def.GetFieldCount(); ++f) {
        const tField &field = *def.GetField(f);
        if (field.BufferOffset + field.GetBufferSize() > static_cast<int32_t>(image.size()))
            continue;
        tString out;
        if (!file.GetFieldData(f, out, image.data(), flags & 1, flags & 2, flags & 4) || field.Type != 'N')
            continue;
        char *end = nullptr;
        const double back = std::strtod(out.c_str(), &end);
        if (out.IsEmpty() || *end != '\0' || !std::isfinite(back)) {
            std::fprintf(stderr, "number literal [%s] is no finite number\n", out.c_str());
            std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static tDB2Connection *db2 = new tDB2Connection("DB2", "FUZZ", "", "");
    static tMySQLConnection *mysql = new tMySQLConnection("MYSQL", "FUZZ", "", "");
    static tISAMFile *base = new tISAMFile(db2, Definition(), nullptr, 1);
    static tDB2ISAMFile *db2File = new tDB2ISAMFile(db2, Definition(), nullptr, 1);
    static tMySQLISAMFile *myFile = new tMySQLISAMFile(mysql, Definition(), nullptr, 1);

    // A double and a range from the bytes; the range's ends in order.
    uint8_t bytes[24] = {};
    std::memcpy(bytes, data, size < sizeof bytes ? size : sizeof bytes);
    double value;
    int64_t low, high;
    std::memcpy(&value, bytes, 8);
    std::memcpy(&low, bytes + 8, 8);
    std::memcpy(&high, bytes + 16, 8);
    if (low > high)
        std::swap(low, high);
    CheckWhole(value, low, high);
    CheckWhole(value, INT64_MIN, INT64_MAX);
    CheckWhole(value, 0, kDbMaxRecno);

    // The input as the text of a number, as a DBMS answers it.
    const std::string text(reinterpret_cast<const char *>(data), size);
    CheckWhole(std::strtod(text.c_str(), nullptr), 0, kDbMaxRecno);
    CheckWhole(std::strtod(text.c_str(), nullptr), INT16_MIN, INT16_MAX);

    // ... and as a text that starts with a number: read as strtoll reads it, without its blanks.
    const char *start = text.c_str();
    const char *digits = start + (*start == '-' || *start == '+');
    int64_t leading = 0;
    const bool taken = DbLeadingNumber(start, INT64_MIN, INT64_MAX, leading);
    errno = 0;
    const long long expected = std::strtoll(start, nullptr, 10);
    const bool fits = *digits >= '0' && *digits <= '9' && errno != ERANGE;
    if (taken != fits || (taken && leading != expected)) {
        std::fprintf(stderr, "leading number of [%s]: %d %lld, strtoll %lld\n", start, taken,
                     static_cast<long long>(leading), expected);
        std::abort();
    }

    CheckLiterals(*base, data, size);
    CheckLiterals(*db2File, data, size);
    CheckLiterals(*myFile, data, size);
    return 0;
}
