// labels: unit
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "lib_vandrel/dbconn/statement.h"
#include "tests/lib_vandrel/isam/standinfile.h"

namespace vandrel {
namespace {

// A fetched row as some ODBC drivers hand it back: a character column with a length but no text, beside
// columns with values.
class tTextlessRow : public test::tStandInStatement {
public:
    explicit tTextlessRow(tDBConnection *connection) : test::tStandInStatement(connection) {
        text_ = "ABC   ";
        Column("CODE", 'C', 7, 6, text_.data());
        Column("NAME", 'C', 11, 10, nullptr);
        Column("FLAG", 'C', 2, 1, nullptr);
        Column("D_E_L_E_T_", 'C', 2, 1, nullptr);
    }

private:
    void Column(const char *name, char kind, int16_t size, int64_t length, char *text) {
        tColumnRecord column{};
        std::strncpy(column.Name, name, sizeof column.Name - 1);
        column.Kind = kind;
        column.Size = size;
        column.LengthInd = length;
        column.Value.Text = text;
        m_columns.push_back(column);
        m_columnCount = static_cast<int16_t>(m_columns.size());
    }
    std::string text_;
};

class tProbeFile : public tISAMFile {
public:
    using tISAMFile::MapToClient;
    using tISAMFile::tISAMFile;
};

// Such a value reads as blanks (a logical field as false) and the row goes on being read, every time.
TEST(TextlessColumn, ReadsAsBlanksInsteadOfFailing) {
    test::tIsamTestSettings settings("");
    test::tStandInConnection connection("TEST", "RAW");
    auto definition = std::make_unique<tTableDefinition>("T1", "RAW");
    definition->AddField("CODE", 'C', 6, 0, true, true);
    definition->AddField("NAME", 'C', 10, 0, true, true);
    definition->AddField("FLAG", 'L', 1, 0, true, true);
    definition->AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
    definition->AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
    tProbeFile file(&connection, std::move(definition), nullptr, 1);
    tTextlessRow row(&connection);
    for (int pass = 0; pass < 2; ++pass) {
        file.MapToClient(row);
        EXPECT_EQ(std::string(file.GetCurrentImage(), 18), "ABC   " + std::string(10, ' ') + "F ") << pass;
    }
}

} // namespace
} // namespace vandrel
