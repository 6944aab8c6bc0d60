// The filter engine over any expression text, on a PostgreSQL ISAM file of a fixed table: the lexer, the
// parser and the SQL it renders. A condition's literals are written by the dialect's helper, so its single
// quotes always pair up.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "lib_vandrel/drivers/postgres/pgconnection.h"
#include "lib_vandrel/drivers/postgres/pgisamfile.h"
#include "lib_vandrel/isam/filter/filterengine.h"

using namespace vandrel;

namespace {

tISAMFile *File() {
    static tPostgresConnection *db = new tPostgresConnection("POSTGRES", "FUZZ", "", "");
    static tISAMFile *file = [] {
        auto definition = std::make_unique<tTableDefinition>("T1", "FUZZ");
        for (const char *name : {"A", "B", "C"})
            definition->AddField(name, 'C', 10, 0, true, true);
        definition->AddField("N", 'N', 12, 2, true, true);
        definition->AddField("L", 'L', 1, 0, true, true);
        definition->AddField("D", 'D', 8, 0, true, true);
        definition->AddField("M", 'M', 10, 0, true, true);
        definition->AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
        definition->AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
        return new tPostgresISAMFile(db, std::move(definition), nullptr, 1);
    }();
    return file;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    text.resize(std::min(text.find('\0'), text.size()));
    tFilterEngine engine(File(), "'" + text + "'");
    tString out;
    engine.Translate(out);
    const std::string sql(out.c_str(), static_cast<size_t>(out.Length()));
    if (std::count(sql.begin(), sql.end(), '\'') % 2 != 0)
        abort();
    return 0;
}
