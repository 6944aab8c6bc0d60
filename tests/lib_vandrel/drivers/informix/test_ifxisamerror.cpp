// The ISAM error of an Informix error record, a diagnostic field of the ODBC 3.0 API: this binary's
// connections run at that level (General/ODBC30=1, the level of the whole process), where a new vandrel.ini
// has the 1.0 level and no such field.
#include <gtest/gtest.h>

#include <string>

#include "tests/lib_vandrel/drivers/informix/ifxtestenv.h"

namespace vandrel::test {
namespace {

using S = tStandinScript;

class IfxIsamError : public IfxTest {};

TEST_F(IfxIsamError, TheErrorTextCarriesTheIsamErrorOfTheRecord) {
    Script(S().Contains("INSERT INTO SA1010")
               .Diag("23000", -268, "Unique constraint (informix.sa1010_pk) violated.")
               .DiagField(13, -100)
               .Contains("INSERT INTO SB1010")
               .Diag("23000", -268, "Unique constraint (informix.sb1010_key) violated."));
    tInformixConnection *db = Make("", "", true, "ODBC30=1");
    ASSERT_TRUE(tODBCConnection::IsODBC30());
    tTableDefinition def("SA1010", alias_.c_str());
    EXPECT_FALSE(db->Exec("INSERT INTO SA1010 VALUES (1)", "test"));
    EXPECT_NE(std::string(db->GetLastErrorText()).find("[ISAM Error -100]"), std::string::npos)
        << db->GetLastErrorText();
    EXPECT_TRUE(db->IsRecnoKeyViolation(def));
    EXPECT_FALSE(db->Exec("INSERT INTO SB1010 VALUES (1)", "test"));
    EXPECT_EQ(std::string(db->GetLastErrorText()).find("[ISAM Error"), std::string::npos)
        << db->GetLastErrorText();
}

} // namespace
} // namespace vandrel::test
