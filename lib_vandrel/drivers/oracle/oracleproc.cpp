// Tibero stored procedures: the call is built by the driver from the catalogue. The procedure is looked up
// in USER_PROCEDURES and called by the name found there (a plain name); its arguments come from
// USER_ARGUMENTS in position order, IN ones bound to the client's input values, OUT and IN/OUT ones to new
// output fields. Numbers are bound as texts on Tibero, so an OUT number gets a text field of its own that is
// converted into the output field after the call.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "lib_base/translate.h"
#include "lib_vandrel/dbconn/bindparam.h"
#include "lib_vandrel/dbconn/datafields.h"
#include "lib_vandrel/drivers/oracle/oracleconnection.h"
#include "lib_vandrel/drivers/oracle/oraclestatement.h"

namespace vandrel {

namespace {

const char *Tr(const char *text) {
    return Translate("tOracleConnection", text);
}

constexpr const char *kSPExec = "tOracleConnection::SPExec";

// USER_ARGUMENTS names a number argument's type NUMBER (INTEGER and DECIMAL arguments are listed so on
// Oracle), or FLOAT, or a PL/SQL integer, binary float or double; INTERVAL is not one.
bool IsNumberType(const char *type) {
    for (const char *word : {"NUM", "INTEGER", "FLOAT", "DOUBLE", "DECIMAL"})
        if (std::strstr(type, word) != nullptr)
            return true;
    return false;
}

} // namespace

int16_t tOracleConnection::TiberoSPExec(const char *procedure, tDATAFieldList *input,
                                        tDATAFieldList *output) {
    tString upper(procedure ? procedure : "");
    upper.Upper();
    tString found;
    {
        tBindParamList params;
        params.Add(new tBindParam('C', const_cast<char *>(upper.c_str()), upper.Length(), true));
        tString sql("SELECT OBJECT_NAME FROM USER_PROCEDURES WHERE OBJECT_NAME = ");
        sql += GetParamMarker(0);
        tOracleStmt stmt(this);
        if (stmt.ExecuteWithParams(sql.c_str(), &params, kSPExec, true, false) && stmt.Fetch()) {
            found = stmt.FieldAsString(0);
            found.Trim();
        }
    }
    if (found.IsEmpty() || !IsSafeName(found.c_str(), false)) {
        tString text;
        text.sprintf(Tr("Stored Procedure %s not found."), procedure ? procedure : "");
        SetError(-19, kSPExec, text.c_str(), true);
        return -19;
    }

    struct tArgument {
        tString Name, Type, InOut;
    };
    std::vector<tArgument> arguments;
    {
        tBindParamList params;
        params.Add(new tBindParam('C', const_cast<char *>(found.c_str()), found.Length(), true));
        tString sql("SELECT ARGUMENT_NAME, CAST ( DATA_TYPE AS VARCHAR(64) ), IN_OUT, DATA_LENGTH, "
                    "DATA_PRECISION, DATA_SCALE, POSITION FROM USER_ARGUMENTS WHERE OBJECT_NAME = ");
        sql += GetParamMarker(0);
        sql += " ORDER BY 7";
        tOracleStmt stmt(this);
        if (stmt.ExecuteWithParams(sql.c_str(), &params, kSPExec, true, false))
            while (stmt.Fetch()) {
                tArgument a;
                a.Name = stmt.FieldAsString(0);
                a.Type = stmt.FieldAsString(1);
                a.InOut = stmt.FieldAsString(2);
                a.Name.Trim();
                a.Type.Trim();
                a.Type.Upper();
                a.InOut.Trim();
                a.InOut.Upper();
                arguments.push_back(a);
            }
    }

    auto refuse = [&](const tString &text) {
        SetError(-41, kSPExec, text.c_str(), true);
        return static_cast<int16_t>(-41);
    };
    tString call("begin ");
    call += found;
    call += "(";
    tBindParamList params;
    tDATAFieldList spare; // the outputs of a caller without an output list, alive until the call ran
    if (output == nullptr)
        output = &spare;
    // The texts OUT numbers are bound to, with the output field each one fills.
    std::vector<std::pair<std::unique_ptr<tCharField>, tNumericField *>> numbers;
    const int32_t inputs = input != nullptr ? input->Count() : 0;
    int32_t next = 0;
    for (size_t k = 0; k < arguments.size(); ++k) {
        const tArgument &a = arguments[k];
        char marker[16];
        std::snprintf(marker, sizeof marker, "%s:%d", k > 0 ? "," : "", static_cast<int>(k + 1));
        call += marker;
        const bool isChar = std::strstr(a.Type.c_str(), "CHAR") != nullptr;
        const bool isNumber = !isChar && IsNumberType(a.Type.c_str());
        tString text;
        if (std::strstr(a.InOut.c_str(), "OUT") != nullptr) {
            if (isChar) {
                auto *field = new tCharField(a.Name.c_str(), 'C', 255);
                field->ClearValue();
                output->Add(field);
                // Bound as a text that ends where the value does: as a fixed CHAR it would come back padded
                // with blanks to 255.
                params.Add(new tBindParam('C', static_cast<char *>(field->GetValuePtr()),
                                          field->GetBufferSize(), false, tOracleStmt::kVarTextHint));
            } else if (isNumber) {
                auto *field = new tNumericField(a.Name.c_str(), 'N', 8);
                field->SetDouble(0);
                output->Add(field);
                auto holder = std::make_unique<tCharField>(a.Name.c_str(), 'C', 63);
                holder->ClearValue();
                params.Add(new tBindParam('C', static_cast<char *>(holder->GetValuePtr()),
                                          holder->GetBufferSize(), false, tOracleStmt::kVarTextHint));
                numbers.emplace_back(std::move(holder), field);
            } else {
                text.sprintf(Tr("Unsupported Output Param (%s) as (%s).\n"), a.Name.c_str(), a.Type.c_str());
                return refuse(text);
            }
            continue;
        }
        if (next >= inputs) {
            text.sprintf(Tr("Insufficient number of parameters (%i)."), static_cast<int>(inputs));
            return refuse(text);
        }
        tDATAField *field = (*input)[next++];
        if (!isChar && !isNumber) {
            text.sprintf(Tr("Unsupported Input Param (%s) as (%s).\n"), a.Name.c_str(), a.Type.c_str());
            return refuse(text);
        }
        const char expected = isChar ? 'C' : 'N';
        if (field->Type != expected) {
            text.sprintf(Tr("Invalid parameter type (%c - %c)"), field->Type, expected);
            return refuse(text);
        }
        params.Add(
            new tBindParam(field->Type, static_cast<char *>(field->GetValuePtr()), field->Length, false));
    }
    // Values the procedure has no argument for would be dropped without a word: the call is refused, as
    // the ODBC call refuses them.
    if (next < inputs)
        return refuse(tString(Tr("Too many parameters.")));
    call += "); end;";
    tOracleStmt stmt(this);
    const bool ok = stmt.ExecuteWithParams(call.c_str(), &params, kSPExec, true, false);
    stmt.Close();
    if (!ok)
        return -19;
    for (auto &[holder, field] : numbers)
        field->SetDouble(std::strtod(holder->GetText(), nullptr));
    return 0;
}

} // namespace vandrel
