// Stored procedures of Informix: the parameters described from sysproccolumns (the name bound), the call
// "{ call name(?,...)}" with the inputs bound by marker number, and the first row of its result as the
// output fields.

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib_base/translate.h"
#include "lib_vandrel/dbconn/datafields.h"
#include "lib_vandrel/dbconn/dbnumber.h"
#include "lib_vandrel/drivers/informix/informixconnection.h"
#include "lib_vandrel/drivers/informix/informixstatement.h"

namespace vandrel {

namespace {

constexpr int16_t kFailed = -21;
const char *const kWhere = "tInformixStmt::SPExec";

const char *Tr(const char *text) {
    return Translate("tInformixStmt", text);
}

// The ODBC SQL type of an Informix column type code.
SQLSMALLINT SqlTypeOf(int code) {
    switch (code) {
    case 0:
        return SQL_CHAR;
    case 1:
        return SQL_SMALLINT;
    case 2:
    case 6:
        return SQL_INTEGER;
    case 3:
        return SQL_DOUBLE;
    case 4:
        return SQL_REAL;
    case 5:
    case 8:
        return SQL_DECIMAL;
    case 7:
        return SQL_DATE;
    case 10:
        return SQL_TIMESTAMP;
    case 11:
        return SQL_LONGVARBINARY;
    case 13:
    case 43:
        return SQL_VARCHAR;
    case 17:
    case 18:
        return SQL_BIGINT;
    case 45:
        return SQL_BIT;
    default:
        return SQL_LONGVARCHAR;
    }
}

} // namespace

int16_t tInformixConnection::SPExec(const char *procedure, tDATAFieldList *input, tDATAFieldList *output) {
    std::unique_ptr<tInformixStmt> stmt(NewStmt());
    return stmt->SPExec(procedure, GetOwner(), input, output);
}

int16_t tInformixStmt::SPExec(const char *procedure, const char *, tDATAFieldList *input,
                              tDATAFieldList *output) {
    if (procedure == nullptr || !m_connection->IsSafeName(procedure, true)) {
        tString text;
        text.sprintf(Tr("Invalid procedure name [%.*s]."), 256, procedure ? procedure : "");
        m_connection->SetError(-19, kWhere, text.c_str(), true);
        SetLastError(kFailed);
        return kFailed;
    }
    if (!CheckWriteAllowed(procedure, kWhere))
        return kFailed;

    // The description: one row per parameter in declaration order. An owner-qualified name is looked up
    // by its procedure name and its owner.
    std::vector<std::unique_ptr<tODBCParam>> params;
    {
        const char *dot = std::strchr(procedure, '.');
        std::string owner =
            dot ? std::string(procedure, static_cast<size_t>(dot - procedure)) : std::string();
        std::string name = dot ? std::string(dot + 1) : std::string(procedure);
        tBindParamList names;
        names.Add(new tBindParam('C', name.data(), static_cast<int32_t>(name.size()), false));
        std::string sql = "select paramname, paramattr, paramtype, paramlen from sysproccolumns where procid "
                          "== (select sysprocedures.procid from sysprocedures where "
                          "upper(sysprocedures.procname) == upper(?)";
        if (dot) {
            names.Add(new tBindParam('C', owner.data(), static_cast<int32_t>(owner.size()), false));
            sql += " and upper(sysprocedures.owner) == upper(?)";
        }
        sql += ") order by paramid asc";
        if (!ExecuteWithParams(sql.c_str(), &names, "tInformixStmt::SPExec (_SQLProcedureColumns)", true,
                               false)) {
            Close();
            return kFailed;
        }
        if (GetColumnCount() < 4)
            return 0;
        while (Fetch()) {
            tString name = FieldText(0);
            name.TrimRight();
            // paramattr and paramtype are smallint.
            int32_t kind = 0, type = 0;
            if (!m_connection->TakeWholeNumber(FieldAsDouble(1), INT16_MIN, INT16_MAX, kind, kWhere,
                                               procedure, "paramattr") ||
                !m_connection->TakeWholeNumber(FieldAsDouble(2), INT16_MIN, INT16_MAX, type, kWhere,
                                               procedure, "paramtype")) {
                Close();
                SetLastError(kFailed);
                return kFailed;
            }
            params.push_back(std::unique_ptr<tODBCParam>(
                NewParam(name.c_str(), kind, SqlTypeOf(type & 255), FieldAsDouble(3))));
            // The catalogue's kind as Informix numbers it (1 input, 2 input-output, 4 output).
            params.back()->Direction = static_cast<SQLSMALLINT>(kind);
        }
        // A description cut short by a failed fetch (reported) would call with too few markers.
        if (!Drained()) {
            Close();
            return kFailed;
        }
    }

    tString call("{ call ");
    call += procedure;
    Open(true);
    const tODBCApi &api = tODBCConnection::Api();
    const int32_t inputs = input ? input->Count() : 0;
    int32_t nextInput = 0;
    // Input-output texts are bound to buffers of their own, numbers in the parameter's own value of its C
    // type; their outputs follow the result row's fields, in the order of the parameters.
    std::vector<std::unique_ptr<tInOutText>> inOutTexts;
    std::vector<const tODBCParam *> inOuts;
    if (!params.empty()) {
        call += "(";
        for (size_t i = 0; i < params.size(); ++i) {
            tODBCParam &param = *params[i];
            const int direction = param.Direction;
            if (direction != 1 && direction != 2)
                continue;
            call += "?,";
            if (nextInput >= inputs) {
                m_connection->SetError(-19, kWhere, Tr("Insufficient number of parameters."), true);
                SetLastError(-19);
                return kFailed;
            }
            tDATAField *field = input->Get(nextInput);
            SQLPOINTER value = field->GetValuePtr();
            if (param.Kind == 'J' && field->Type == 'C') {
                const uint16_t length =
                    static_cast<uint16_t>(std::min<SQLULEN>(std::max<SQLULEN>(param.ColumnSize, 24), 65535));
                auto *stamp = new tDateTimeField(field->Name.c_str(), 'J', length);
                const char *text = DataFieldText(field);
                stamp->SetStampFromText(text ? text : "");
                input->Set(nextInput, stamp);
                delete field;
                field = stamp;
                value = field->GetValuePtr();
                param.ColumnSize = length;
                param.Indicator = length;
            } else if ((param.Kind == 'N' || param.Kind == 'I') && field->Type != 'C') {
                // A number of any form for a number parameter of any width: an integer one takes a whole
                // number of its range.
                double number = 0;
                if (!DataFieldToDouble(field, number) ||
                    (param.Kind == 'I' && !DbWholeNumber(number, INT32_MIN, INT32_MAX, param.Integer))) {
                    m_connection->SetError(-19, kWhere, Tr("Invalid parameter type."), true);
                    SetLastError(-19);
                    return kFailed;
                }
                param.Number = number;
                value = param.Kind == 'I' ? static_cast<SQLPOINTER>(&param.Integer) : &param.Number;
                param.Indicator = param.Kind == 'I' ? sizeof(SQLINTEGER) : sizeof(double);
                if (direction == 2)
                    inOuts.push_back(&param);
            } else if (param.Kind != field->Type) {
                m_connection->SetError(-19, kWhere, Tr("Invalid parameter type."), true);
                SetLastError(-19);
                return kFailed;
            }
            if (param.Kind == 'C' || param.Kind == 'V') {
                const char *text = DataFieldText(field);
                const size_t length = text ? std::strlen(text) : 0;
                if (direction == 2) {
                    inOutTexts.push_back(std::make_unique<tInOutText>(param, text));
                    value = inOutTexts.back()->Value();
                    inOuts.push_back(&param);
                } else {
                    param.ColumnSize = length;
                    param.Indicator = static_cast<SQLLEN>(length);
                }
            }
            ++nextInput;
            // Markers are written for inputs only: the marker's number is the input's position.
            const SQLUSMALLINT number = static_cast<SQLUSMALLINT>(nextInput);
            m_lastRC = api.SQLBindParameter(m_hstmt, number, static_cast<SQLSMALLINT>(direction), param.CType,
                                            param.SqlType, param.ColumnSize, 0, value, param.BufferLength,
                                            &param.Indicator);
            if (m_lastRC != SQL_SUCCESS && m_lastRC != SQL_SUCCESS_WITH_INFO) {
                Fail(kWhere, call.c_str(), m_lastRC, true, nullptr, true);
                return kFailed;
            }
        }
        if (call[call.Length() - 1] == ',')
            call.SetLength(call.Length() - 1);
        call += ")";
    }
    // Values the procedure has no input for would be dropped without a word: the call is refused.
    if (nextInput < inputs) {
        m_connection->SetError(-19, kWhere, Tr("Too many parameters."), true);
        SetLastError(-19);
        return kFailed;
    }
    call += "}";
    m_text = call;
    {
        tAutoRunningStmt running(this);
        m_lastRC = api.SQLExecDirect(m_hstmt, (SQLCHAR *)call.c_str(), SQL_NTS);
    }
    // A warning is a call that ran: answering it as a failure would make a retrying client run it twice.
    if (m_lastRC != SQL_SUCCESS && m_lastRC != SQL_SUCCESS_WITH_INFO) {
        Fail(kWhere, call.c_str(), m_lastRC, true, nullptr, true);
        return kFailed;
    }
    // The input-output parameters, as the procedure left them, follow the result row's fields.
    auto addInOutTexts = [&]() -> int16_t {
        if (output == nullptr)
            return 0;
        for (const tODBCParam *param : inOuts) {
            const bool null = param->Indicator == SQL_NULL_DATA;
            if (param->Kind == 'I') {
                auto *field = new tIntegerField(param->Name.c_str(), 'I', 4);
                field->SetValue(null ? 0 : param->Integer);
                output->Add(field);
                continue;
            }
            if (param->Kind == 'N') {
                auto *field = new tNumericField(param->Name.c_str(), 'N', 15, 8);
                field->SetDouble(null ? 0 : param->Number);
                output->Add(field);
                continue;
            }
            for (const auto &bound : inOutTexts)
                if (&bound->Param() == param) {
                    auto *field =
                        new tCharField(param->Name.c_str(), 'C', static_cast<uint16_t>(bound->Declared()));
                    field->SetText(bound->Output().c_str());
                    output->Add(field);
                }
        }
        return 0;
    };
    SQLSMALLINT columns = 0;
    const SQLRETURN counted = api.SQLNumResultCols(m_hstmt, &columns);
    if (counted != SQL_SUCCESS && counted != SQL_SUCCESS_WITH_INFO) {
        m_connection->SetError(kFailed, kWhere, Tr("Failed to retrieve _SQLNumResultCols"), true);
        Close();
        return kFailed;
    }
    // A procedure that returns no result set ran all the same.
    if (columns == 0) {
        Close();
        return addInOutTexts();
    }
    if (!BindCols(columns)) {
        Close();
        return kFailed;
    }
    const bool row = Fetch();
    // No row is an answer; a failed fetch (reported) is not.
    if (!row && !Drained()) {
        Close();
        return kFailed;
    }
    if (!row || output == nullptr) {
        DrainResults();
        return addInOutTexts();
    }
    for (int16_t c = 0; c < GetColumnCount(); ++c) {
        tColumnRecord &column = GetColumn(c);
        switch (column.Kind) {
        case 'C': {
            // The declared width, or the bytes of a longer value (multi-byte characters), which go whole.
            const int32_t declared = GetDeclaredChars(c);
            const int32_t width = std::max<int32_t>(
                declared > 0 && declared < column.Size ? declared : column.Size - 1,
                static_cast<int32_t>(strnlen(column.Value.Text, column.Size > 0 ? column.Size : 0)));
            auto *field = new tCharField(column.Name, 'C', static_cast<uint16_t>(width > 0 ? width : 0));
            field->SetText(column.Value.Text);
            output->Add(field);
            break;
        }
        case 'I': {
            auto *field = new tIntegerField(column.Name, 'I', 4);
            int32_t v = 0;
            std::memcpy(&v, column.Value.Raw, sizeof v);
            field->SetValue(v);
            output->Add(field);
            break;
        }
        case 'N': {
            auto *field = new tNumericField(column.Name, 'N', 15, 8);
            field->SetDouble(column.Value.Number);
            output->Add(field);
            break;
        }
        default:
            break;
        }
    }
    DrainResults();
    return addInOutTexts();
}

int16_t tInformixStmt::DrainResults() {
    const tODBCApi &api = tODBCConnection::Api();
    if (api.SQLMoreResults == nullptr)
        return 0;
    SQLRETURN rc;
    do {
        rc = api.SQLMoreResults(m_hstmt);
    } while (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO);
    return 0;
}

} // namespace vandrel
