// Stored-procedure calls of an ODBC statement: the driver describes the parameters, the call escape gets one
// marker per parameter, inputs are bound from the caller's values and outputs into fresh fields.

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "lib_base/consolelog.h"
#include "lib_base/translate.h"
#include "lib_vandrel/dbconn/datafields.h"
#include "lib_vandrel/dbconn/dbnumber.h"
#include "lib_vandrel/odbc/odbcconnection.h"
#include "lib_vandrel/odbc/odbcstatement.h"

namespace vandrel {

namespace {

const char *Tr(const char *text) {
    return Translate("tODBCStatement", text);
}

constexpr int16_t kQueryFailed = -21;

// The result-set columns of SQLProcedureColumns: the procedure's schema and name, then those that describe
// a parameter.
constexpr SQLUSMALLINT kSchemaName = 2;
constexpr SQLUSMALLINT kProcedureName = 3;
constexpr SQLUSMALLINT kColumnName = 4;
constexpr SQLUSMALLINT kColumnType = 5;
constexpr SQLUSMALLINT kDataType = 6;
constexpr SQLUSMALLINT kBufferLength = 9;

bool IsOutput(SQLSMALLINT direction) {
    return direction == SQL_PARAM_INPUT_OUTPUT || direction == SQL_PARAM_OUTPUT;
}

// Procedure names and owner prefixes come from clients and are written into the call text: only plain
// identifiers (and the points between their parts) are accepted.
bool IsPlainName(const char *name, bool allowEmpty) {
    if (!name || !*name)
        return allowEmpty;
    for (const char *p = name; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (!(std::isalnum(c) || c == '_' || c == '.' || c == '$' || c == '#' || c == '@'))
            return false;
    }
    return true;
}

// The schema and procedure arguments of SQLProcedureColumns are search patterns: a name's "_" and "%" (and
// the escape itself) are escaped with the driver's search-pattern escape, so that they stand for themselves.
tString PatternOf(const tString &name, const tString &escape) {
    if (escape.IsEmpty())
        return name;
    tString out;
    for (const char *c = name.c_str(); *c; ++c) {
        if (*c == '_' || *c == '%' || std::strncmp(c, escape.c_str(), escape.Length()) == 0)
            out += escape;
        out += *c;
    }
    return out;
}

// A described procedure name is the called one: the same ignoring case (an unquoted name takes the DBMS's
// case), with SQL Server's group number after it allowed as far as a call of the bare name runs it: ";1"
// (";0" for a function). The other members of a numbered group (";2" on) are other procedures.
bool SameProcedure(const char *described, const char *procedure) {
    const size_t length = std::strlen(procedure);
    if (strncasecmp(described, procedure, length) != 0)
        return false;
    const char *rest = described + length;
    return *rest == 0 || std::strcmp(rest, ";1") == 0 || std::strcmp(rest, ";0") == 0;
}

} // namespace

tODBCParam::tODBCParam(const char *name, double paramType, double dataType, double bufferLength)
    : Name(name && *name ? name : "Result") {
    // Drivers answer -1 or nothing for sizes they do not know.
    ColumnSize = bufferLength > 0 && bufferLength < 1e9 ? static_cast<SQLULEN>(bufferLength) : 0;
    BufferLength = 0;

    // A kind or type the description does not give as a SMALLINT is unknown.
    int32_t type = SQL_PARAM_TYPE_UNKNOWN;
    DbWholeNumber(paramType, INT16_MIN, INT16_MAX, type);
    switch (type) {
    case SQL_RESULT_COL:
        Direction = SQL_PARAM_OUTPUT;
        break;
    case SQL_RETURN_VALUE:
        Direction = SQL_PARAM_OUTPUT;
        ReturnValue = true;
        break;
    case SQL_PARAM_TYPE_UNKNOWN: {
        const char *n = Name.c_str();
        if (*n == '@')
            ++n;
        Direction = strncasecmp(n, "IN_", 3) == 0 ? SQL_PARAM_INPUT : SQL_PARAM_OUTPUT;
        break;
    }
    default:
        Direction = static_cast<SQLSMALLINT>(type);
        break;
    }

    int32_t sqlType = SQL_UNKNOWN_TYPE;
    DbWholeNumber(dataType, INT16_MIN, INT16_MAX, sqlType);
    SqlType = static_cast<SQLSMALLINT>(sqlType);
    switch (SqlType) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_WVARCHAR:
    case SQL_WCHAR:
    case SQL_BIT:
    case SQL_LONGVARCHAR:
        Kind = 'C';
        break;
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_TINYINT:
    case SQL_BIGINT:
        if (IsOutput(Direction)) {
            Kind = 'I';
            ColumnSize = 4;
        } else {
            Kind = 'N';
            ColumnSize = 8;
        }
        break;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
        Kind = 'N';
        ColumnSize = 8;
        break;
    case SQL_DATE:
    case SQL_TIME:
    case SQL_TIMESTAMP:
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
    case SQL_TYPE_TIMESTAMP:
        Kind = 'J';
        break;
    default:
        ConsoleLogPrintf(Translate("tODBCParam", "[tODBCParam::tODBCParam] Unknown ODBC ParamType %i\n"),
                         static_cast<int>(SqlType));
        break;
    }

    switch (Kind) {
    case 'C':
    case 'V':
        CType = SQL_C_CHAR;
        break;
    case 'I':
        CType = SQL_C_LONG;
        break;
    case 'J':
        CType = SQL_C_TIMESTAMP;
        break;
    case 'N':
    case 'R':
        CType = SQL_C_DOUBLE;
        break;
    default:
        break;
    }
    Indicator = static_cast<SQLLEN>(ColumnSize);
    if (IsOutput(Direction) || ReturnValue) {
        BufferLength = static_cast<SQLLEN>(ColumnSize) + (Kind == 'C' ? 1 : 0);
        if (ReturnValue)
            ColumnSize = 0;
    }
}

tInOutText::tInOutText(tODBCParam &param, const char *input)
    : m_param(&param), m_declared(std::min<size_t>(param.ColumnSize, 65534)) {
    const size_t length = input ? std::strlen(input) : 0;
    m_room = std::max(m_declared, length);
    m_buffer = std::make_unique<char[]>(m_room + 1);
    if (length > 0)
        std::memcpy(m_buffer.get(), input, length);
    param.ColumnSize = m_room;
    param.BufferLength = static_cast<SQLLEN>(m_room + 1);
    param.Indicator = static_cast<SQLLEN>(length);
}

std::string tInOutText::Output() const {
    const SQLLEN got = m_param->Indicator;
    if (got <= 0)
        return std::string();
    const size_t length = std::min(static_cast<size_t>(got), m_room);
    return std::string(m_buffer.get(), strnlen(m_buffer.get(), length));
}

tODBCParam *tODBCStatement::NewParam(const char *name, double paramType, double dataType,
                                     double bufferLength) {
    return new tODBCParam(name, paramType, dataType, bufferLength);
}

int16_t tODBCStatement::SPExec(const char *procedure, const char *owner, tDATAFieldList *input,
                               tDATAFieldList *output) {
    const char *where = "tODBCStatement::SPExec";
    const char *prefix = owner ? owner : "";
    if (!IsPlainName(procedure, false) || !IsPlainName(prefix, true)) {
        tString text;
        text.sprintf(Tr("Invalid procedure name [%s%s]."), prefix, procedure ? procedure : "");
        m_connection->SetError(-19, where, text.c_str(), true);
        SetLastError(-19);
        return kQueryFailed;
    }
    tString call("{ call ");
    call += prefix;
    call += procedure;
    // A procedure may write: the read-only refusal applies as to any statement that is not a query.
    if (!CheckWriteAllowed(call.c_str(), where))
        return kQueryFailed;

    const tODBCApi &api = tODBCConnection::Api();
    Open(false);
    tAutoRunningStmt running(this);

    tString schema(prefix);
    if (!schema.IsEmpty())
        schema.SetLength(schema.Length() - 1);
    // The driver's escape for catalogue patterns (none when it answers nothing) and the user, whose schema
    // an unqualified call reaches first.
    tString escape, user;
    {
        char buffer[260] = {0};
        SQLSMALLINT length = 0;
        SQLHDBC connection = static_cast<SQLHDBC>(m_connection->GetConnHandle());
        if (SQL_SUCCEEDED(api.SQLGetInfo(connection, SQL_SEARCH_PATTERN_ESCAPE, buffer, 256, &length)) &&
            length > 0 && length < 256)
            escape = buffer;
        buffer[0] = 0;
        length = 0;
        if (schema.IsEmpty() &&
            SQL_SUCCEEDED(api.SQLGetInfo(connection, SQL_USER_NAME, buffer, 256, &length)) && length > 0 &&
            length < 256)
            user = buffer;
    }
    // The schema part of a prefix that also names a catalogue ("db.dbo.") is its last.
    const char *ownSchema =
        std::strrchr(schema.c_str(), '.') ? std::strrchr(schema.c_str(), '.') + 1 : schema.c_str();
    const tString schemaPattern = PatternOf(schema, escape);
    const tString procedurePattern = PatternOf(tString(procedure), escape);
    m_text = procedure;
    m_lastRC = api.SQLProcedureColumns(
        m_hstmt, nullptr, 0, schema.IsEmpty() ? nullptr : (SQLCHAR *)schemaPattern.c_str(),
        schema.IsEmpty() ? 0 : SQL_NTS, (SQLCHAR *)procedurePattern.c_str(), SQL_NTS, nullptr, 0);
    if (m_lastRC == SQL_ERROR) {
        Fail("tODBCStatement::SPExec (_SQLProcedureColumns)", procedure, m_lastRC, true, nullptr, true);
        return kQueryFailed;
    }
    SQLSMALLINT columns = 0;
    if (api.SQLNumResultCols(m_hstmt, &columns) == SQL_ERROR || columns == 0)
        return 0;
    if (!BindCols(columns))
        return kQueryFailed;

    // The kept result columns behind the description's ODBC column numbers (-1 when the binding dropped one).
    auto column = [this](SQLUSMALLINT odbcColumn) -> int16_t {
        for (int16_t c = 0; c < GetColumnCount(); ++c)
            if (GetODBCColumnNo(c) == odbcColumn)
                return c;
        return -1;
    };
    const int16_t schemaColumn = column(kSchemaName);
    const int16_t procedureColumn = column(kProcedureName);
    const int16_t nameColumn = column(kColumnName);
    const int16_t typeColumn = column(kColumnType);
    const int16_t dataColumn = column(kDataType);
    const int16_t lengthColumn = column(kBufferLength);
    if (typeColumn < 0 || dataColumn < 0) {
        m_connection->SetError(-19, where,
                               Tr("The driver's procedure description lacks the parameter types."), true);
        SetLastError(-19);
        Close();
        return kQueryFailed;
    }

    // The parameters are those of one procedure: of the name itself (a driver may still list others that
    // the pattern matched), in the schema of the owner prefix; without one, in the user's schema when it
    // holds the procedure, else in the first schema described. Rows of the other schemas are left out, so
    // that same-named procedures elsewhere never add their parameters.
    struct tDescribed {
        tString Schema;
        std::unique_ptr<tODBCParam> Param;
    };
    std::vector<tDescribed> described;
    while (Fetch()) {
        if (procedureColumn >= 0) {
            tString listed = FieldAsString(procedureColumn);
            listed.TrimRight();
            if (!listed.IsEmpty() && !SameProcedure(listed.c_str(), procedure))
                continue;
        }
        tString owner = schemaColumn >= 0 ? FieldAsString(schemaColumn) : tString();
        owner.TrimRight();
        if (!schema.IsEmpty() && !owner.IsEmpty() && strcasecmp(owner.c_str(), ownSchema) != 0)
            continue;
        tString name = nameColumn >= 0 ? FieldAsString(nameColumn) : tString();
        double length = lengthColumn >= 0 ? FieldAsDouble(lengthColumn) : 0;
        std::unique_ptr<tODBCParam> param(
            NewParam(name.c_str(), FieldAsDouble(typeColumn), FieldAsDouble(dataColumn), length));
        described.push_back({owner, std::move(param)});
    }
    if (m_lastRC != SQL_NO_DATA) {
        Close();
        return kQueryFailed;
    }
    tString chosen = described.empty() ? tString() : described.front().Schema;
    for (const tDescribed &d : described)
        if (!user.IsEmpty() && strcasecmp(d.Schema.c_str(), user.c_str()) == 0)
            chosen = d.Schema;
    std::vector<std::unique_ptr<tODBCParam>> params;
    for (tDescribed &d : described)
        if ((!schema.IsEmpty() || d.Schema == chosen) && !d.Param->ReturnValue)
            params.push_back(std::move(d.Param));

    Open(true);
    const int32_t inputs = input ? input->Count() : 0;
    int32_t nextInput = 0;
    for (size_t i = 0; i < params.size(); ++i) {
        tODBCParam &param = *params[i];
        const SQLUSMALLINT number = static_cast<SQLUSMALLINT>(i + 1);
        call += i == 0 ? "(?" : "?";
        if (i + 1 < params.size())
            call += ",";

        SQLPOINTER value = nullptr;
        if (!IsOutput(param.Direction)) {
            if (nextInput >= inputs) {
                m_connection->SetError(-19, where, Tr("Insufficient number of parameters."), true);
                SetLastError(-19);
                return kQueryFailed;
            }
            tDATAField *field = input->Get(nextInput);
            if (param.Kind == 'J' && field->Type == 'C') {
                uint16_t length = param.ColumnSize < 25
                                      ? 24
                                      : static_cast<uint16_t>(std::min<SQLULEN>(param.ColumnSize, 65535));
                auto *stamp = new tDateTimeField(field->Name.c_str(), 'J', length);
                stamp->SetStampFromText(DataFieldText(field));
                input->Set(nextInput, stamp);
                delete field;
                field = stamp;
            } else if (field->Type != param.Kind && !(param.Kind == 'V' && field->Type == 'C')) {
                m_connection->SetError(-19, where, Tr("Invalid parameter type."), true);
                SetLastError(-19);
                return kQueryFailed;
            }
            ++nextInput;
            value = field->GetValuePtr();
            const char *text = nullptr;
            switch (param.Kind) {
            case 'C':
            case 'V':
                text = DataFieldText(field);
                if (!text) {
                    m_connection->SetError(-19, where, Tr("Invalid parameter type."), true);
                    SetLastError(-19);
                    return kQueryFailed;
                }
                value = const_cast<char *>(text);
                param.ColumnSize = std::strlen(text);
                param.Indicator = static_cast<SQLLEN>(param.ColumnSize);
                break;
            case 'J':
                if (!dynamic_cast<tDateTimeField *>(field)) {
                    m_connection->SetError(-19, where, Tr("Invalid parameter type."), true);
                    SetLastError(-19);
                    return kQueryFailed;
                }
                param.ColumnSize = field->Length;
                param.Indicator = field->Length;
                break;
            case 'N':
            case 'R':
                // The driver reads a double from the address: a number held in another form is converted.
                if (!DataFieldToDouble(field, param.Number)) {
                    m_connection->SetError(-19, where, Tr("Invalid parameter type."), true);
                    SetLastError(-19);
                    return kQueryFailed;
                }
                value = &param.Number;
                break;
            default:
                break;
            }
        } else {
            if (!output) {
                m_connection->SetError(-19, where,
                                       Tr("No output list for the procedure's output parameters."), true);
                SetLastError(-19);
                return kQueryFailed;
            }
            tDATAField *field = nullptr;
            switch (param.Kind) {
            case 'C':
            case 'V': {
                uint16_t length = static_cast<uint16_t>(std::min<SQLLEN>(param.BufferLength, 65534));
                param.BufferLength = length;
                field = new tCharField(param.Name.c_str(), param.Kind, length);
                break;
            }
            case 'I':
                field = new tIntegerField(param.Name.c_str(), 'I', 4);
                break;
            case 'N':
            case 'R':
                field = new tNumericField(param.Name.c_str(), param.Kind, 15, 8);
                break;
            default: {
                tString text;
                text.sprintf(Tr("Unsupported Input Parameter %s Type %c\n"), param.Name.c_str(),
                             param.Kind ? param.Kind : '?');
                ConsoleLogPrintf("%s", text.c_str());
                m_connection->SetError(-19, where, text.c_str(), true);
                SetLastError(-19);
                return kQueryFailed;
            }
            }
            output->Add(field);
            value = field->GetValuePtr();
        }
        m_lastRC = api.SQLBindParameter(m_hstmt, number, param.Direction, param.CType, param.SqlType,
                                        param.ColumnSize, 0, value, param.BufferLength, &param.Indicator);
        if (m_lastRC != SQL_SUCCESS) {
            Fail("tODBCStatement::SPExec (SQLBindParameter)", call.c_str(), m_lastRC, true, nullptr, false);
            return kQueryFailed;
        }
    }
    // Values the procedure has no input for would be dropped without a word: the call is refused.
    if (nextInput < inputs) {
        m_connection->SetError(-19, where, Tr("Too many parameters."), true);
        SetLastError(-19);
        return kQueryFailed;
    }
    call += params.empty() ? GetProcCallSuffix() : ")";
    call += " }";

    m_text = call;
    m_lastRC = api.SQLPrepare(m_hstmt, (SQLCHAR *)call.c_str(), SQL_NTS);
    if (m_lastRC == SQL_ERROR || m_lastRC == SQL_INVALID_HANDLE) {
        Fail("tODBCStatement::SPExec (Prepare)", call.c_str(), -1, true, nullptr, true);
        return kQueryFailed;
    }
    m_lastRC = api.SQLExecute(m_hstmt);
    if (m_lastRC == SQL_ERROR || m_lastRC == SQL_INVALID_HANDLE) {
        Fail("tODBCStatement::SPExec (Execute)", call.c_str(), -1, true, nullptr, true);
        return kQueryFailed;
    }
    if (m_lastRC == SQL_SUCCESS_WITH_INFO) {
        // An output value cut to its buffer must not reach the client as if it were whole.
        char state[8];
        char message[513];
        SQLINTEGER native = 0;
        for (SQLSMALLINT r = 1; r < 64; ++r) {
            SQLRETURN rc = Conn()->ReadDiagRecord(this, r, state, &native, message, 512, false);
            if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO)
                break;
            if (std::strcmp(state, "01004") == 0) {
                Fail("tODBCStatement::SPExec (Execute)", call.c_str(), SQL_ERROR, true, nullptr, true);
                return kQueryFailed;
            }
        }
    }
    if (tODBCConnection::Api().SQLMoreResults) {
        SQLRETURN rc;
        do {
            rc = api.SQLMoreResults(m_hstmt);
        } while (rc != SQL_NO_DATA && rc != SQL_ERROR && rc != SQL_INVALID_HANDLE);
    }
    VerboseSQL(where, call.c_str());
    return 0;
}

} // namespace vandrel
