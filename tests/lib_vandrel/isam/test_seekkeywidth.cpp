// labels: unit
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib_vandrel/dbconn/statement.h"
#include "tests/lib_vandrel/isam/standinfile.h"

namespace vandrel {
namespace {

// A fetched seek row: R_E_C_N_O_, D_E_L_E_T_ where the table has it, and then the key columns as text.
class tSeekRow : public test::tStandInStatement {
public:
    tSeekRow(tDBConnection *connection, std::vector<std::string> keys, bool deleted)
        : test::tStandInStatement(connection), texts_(std::move(keys)) {
        if (deleted)
            texts_.insert(texts_.begin(), " ");
        texts_.insert(texts_.begin(), "1");
        for (std::string &text : texts_) {
            tColumnRecord column{};
            column.Kind = 'C';
            column.Size = static_cast<int16_t>(text.size() + 1);
            column.LengthInd = static_cast<int64_t>(text.size());
            column.Value.Text = text.data();
            m_columns.push_back(column);
        }
        m_columnCount = static_cast<int16_t>(m_columns.size());
    }

private:
    std::vector<std::string> texts_;
};

class tProbeFile : public tISAMFile {
public:
    using tISAMFile::tISAMFile;
    void UseRow(std::unique_ptr<tStatement> row) { m_stmt = std::move(row); }
    char *Incoming() { return m_incoming.data(); }
    size_t IncomingSize() const { return m_incoming.size(); }
};

// A date or logical field whose declared length is longer than its place in the record image (a table made
// with such lengths keeps them in its definition): the fetched key is compared with the image over the
// field's place only, never over the fields after it nor past the end of the image.
TEST(SeekKeyWidth, ADateOrLogicalKeyIsComparedOverItsPlaceInTheImage) {
    test::tIsamTestSettings settings("");
    test::tStandInConnection connection("TEST", "RAW");
    const struct {
        char type;
        const char *value;
    } cases[] = {{'D', "20240101"}, {'L', "T"}};
    for (const auto &c : cases) {
        for (bool last : {false, true}) {
            SCOPED_TRACE(std::string(1, c.type) + (last ? " last in the image" : " before NAME"));
            auto definition = std::make_unique<tTableDefinition>("T1", "RAW");
            definition->AddField("KEY1", c.type, 10, 0, true, true);
            if (!last) {
                definition->AddField("NAME", 'C', 5, 0, true, true);
                definition->AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
            }
            definition->AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
            auto index = std::make_unique<tIndexDefinition>("T1K", false);
            index->AddKey(0);
            if (!last)
                index->AddKey(1);
            index->AddKey(definition->GetRecnoPos());
            definition->AddIndex(std::move(index));
            tProbeFile file(&connection, std::move(definition), nullptr, 1);
            ASSERT_EQ(file.SetOrder(1), 0);

            const size_t width = std::strlen(c.value);
            ASSERT_EQ(file.IncomingSize(), last ? width : width + 6);
            std::memcpy(file.Incoming(), c.value, width);
            std::vector<std::string> fetched{c.value};
            if (!last) {
                std::memcpy(file.Incoming() + width, "ABCDE", 5);
                fetched.push_back("ABCDE");
            }
            const int32_t keyFields = last ? 1 : 2;
            file.UseRow(std::make_unique<tSeekRow>(&connection, fetched, !last));
            EXPECT_EQ(file.CompareSeekKey(keyFields, static_cast<int32_t>(last ? width : width + 5)), 0);
            EXPECT_EQ(file.CompareSeekKey(1, static_cast<int32_t>(width)), 0);
            fetched[0][0] = '1';
            file.UseRow(std::make_unique<tSeekRow>(&connection, fetched, !last));
            EXPECT_NE(file.CompareSeekKey(keyFields, static_cast<int32_t>(last ? width : width + 5)), 0);
        }
    }
}

} // namespace
} // namespace vandrel
