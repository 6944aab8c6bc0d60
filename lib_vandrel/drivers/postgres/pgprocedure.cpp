// The stored-procedure call of a PostgreSQL statement: psqlODBC turns the call escape into a SELECT of the
// function, so the outputs come back as the columns of one result row instead of bound output parameters.

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "lib_base/translate.h"
#include "lib_vandrel/dbconn/datafields.h"
#include "lib_vandrel/drivers/postgres/pgconnection.h"
#include "lib_vandrel/drivers/postgres/pgsql.h"
#include "lib_vandrel/drivers/postgres/pgstatement.h"

namespace vandrel {

namespace {

// Runs a PostgreSQL function by name, with typed input fields, and turns its result into output
// fields. SPExec first finds the schema the name resolves to, then asks the driver for the
// function's parameters, and only then builds the call text, binds the inputs and executes. The
// catalogue query and the call run one after the other on the same statement, so the parameter
// descriptions are copied out before it is reopened. The columns of the first result row become
// the outputs.
const char *Tr(const char *text) {
    return Translate("tPostgresStmt", text);
}

// Every failure of SPExec returns this value, even where the error recorded on the connection is
// -19.
constexpr int16_t kFailed = -21;

} // namespace

// Returns 0 on success. Fields in input are matched by position to the parameters that are not
// pure outputs, and one of them may be replaced in the caller's list. Results are appended to
// output, which is not cleared first and may be null.
int16_t tPostgresStmt::SPExec(const char *procedure, const char *, tDATAFieldList *input,
                              tDATAFieldList *output) {
    const char *where = "tPostgresStmt::SPExec";
    // The name is pasted into the call text rather than bound, so anything but an identifier has
    // to stop here.
    if (!PgIsIdentifier(procedure)) {
        tString text;
        text.sprintf(Tr("Invalid procedure name [%s]."), procedure ? procedure : "");
        m_connection->SetError(-19, where, text.c_str(), true);
        SetLastError(-19);
        return kFailed;
    }
    tString call("{ call ");
    call += procedure;
    if (!CheckWriteAllowed(call.c_str(), where))
        return kFailed;
    const tODBCApi &api = tODBCConnection::Api();
    // The parameters are those of the function the call reaches: the one of that name in the first schema
    // of the search path that has one. Asked of every schema, the driver lists the parameters of each
    // function of that name one after another.
    tString schema;
    {
        // A statement of its own keeps this lookup off m_hstmt. When it finds nothing, schema
        // stays empty and the driver is asked without a schema filter.
        std::unique_ptr<tPostgresStmt> look(static_cast<tPostgresConnection *>(m_connection)->NewStmt());
        if (look && look->ExecTextParams("select n.nspname from pg_proc p join pg_namespace n on n.oid = "
                                         "p.pronamespace where p.proname = ? and n.nspname = "
                                         "any(current_schemas(true)) order by "
                                         "array_position(current_schemas(true), n.nspname) limit 1",
                                         {PgLower(procedure).c_str()}, where) &&
            look->GetColumnCount() > 0 && look->Fetch()) {
            // A catalogue pattern: its wildcards escaped.
            const tString found = look->FieldText(0);
            for (const char *c = found.c_str(); *c != 0; ++c) {
                // A schema my_app becomes my\_app; unescaped, the underscore would also match a
                // schema such as myxapp.
                if (*c == '_' || *c == '%' || *c == '\\')
                    schema += '\\';
                schema += *c;
            }
        }
    }
    Open(false);
    m_text = procedure;
    m_lastRC = api.SQLProcedureColumns(m_hstmt, nullptr, 0,
                                       schema.IsEmpty() ? nullptr : (SQLCHAR *)schema.c_str(),
                                       schema.IsEmpty() ? 0 : SQL_NTS, (SQLCHAR *)procedure, SQL_NTS, nullptr, 0);
    if (m_lastRC == SQL_ERROR) {
        Fail("tPostgresStmt::SPExec (_SQLProcedureColumns)", procedure, m_lastRC, true, nullptr, true);
        return kFailed;
    }
    SQLSMALLINT columns = 0;
    if (api.SQLNumResultCols(m_hstmt, &columns) == SQL_ERROR || columns == 0)
        return 0;
    if (!BindCols(columns)) {
        Close();
        return kFailed;
    }
    // Maps a driver column number to the index among the bound columns, or -1 when that column was
    // not bound.
    auto column = [this](SQLUSMALLINT odbcColumn) -> int16_t {
        for (int16_t c = 0; c < GetColumnCount(); ++c)
            if (GetODBCColumnNo(c) == odbcColumn)
                return c;
        return -1;
    };
    // ODBC fixes these positions in the SQLProcedureColumns result. Name and length may be
    // missing, but without direction and type no parameter can be described.
    const int16_t nameColumn = column(4), kindColumn = column(5), typeColumn = column(6),
                  lengthColumn = column(9);
    if (kindColumn < 0 || typeColumn < 0) {
        Close();
        return kFailed;
    }
    // Held by pointer, so each parameter keeps its address while the vector grows. The driver is
    // later given the addresses of Indicator and Number and reads them at execution.
    std::vector<std::unique_ptr<tODBCParam>> params;
    while (Fetch()) {
        tString name = nameColumn >= 0 ? FieldText(nameColumn) : tString();
        params.emplace_back(NewParam(name.c_str(), FieldAsDouble(kindColumn), FieldAsDouble(typeColumn),
                                     lengthColumn >= 0 ? FieldAsDouble(lengthColumn) : 0));
    }

    // The call escape must be scanned by the driver this time.
    Open(true);
    const int32_t inputs = input ? input->Count() : 0;
    int32_t nextInput = 0;
    SQLUSMALLINT number = 0;
    bool any = false;
    // In/out texts get buffers of their own: the driver may write the output into the bound buffer.
    std::vector<std::unique_ptr<tInOutText>> inOutTexts;
    for (auto &p : params) {
        tODBCParam &param = *p;
        // A pure output takes neither a marker nor an input field; its value arrives as a result
        // column.
        if (param.Direction == SQL_PARAM_OUTPUT)
            continue;
        // Every bound value has its marker, in/out ones too, so values never shift onto the wrong marker.
        call += any ? ",?" : "(?";
        any = true;
        if (nextInput >= inputs) {
            m_connection->SetError(-19, where, Tr("Insufficient number of parameters."), true);
            SetLastError(-19);
            return kFailed;
        }
        tDATAField *field = input->Get(nextInput);
        // Text given for a timestamp parameter is parsed into a new field that takes the old one's
        // place in the input list, so the list holds the value the driver reads. The length is
        // kept within 24 to 65535: a reported size of 19 becomes 24.
        if (param.Kind == 'J' && field->Type == 'C') {
            uint16_t length = static_cast<uint16_t>(std::clamp<SQLULEN>(param.ColumnSize, 24, 65535));
            auto *stamp = new tDateTimeField(field->Name.c_str(), 'J', length);
            stamp->SetStampFromText(DataFieldText(field));
            input->Set(nextInput, stamp);
            delete field;
            field = stamp;
            param.ColumnSize = length;
            param.Indicator = length;
        } else if (field->Type != param.Kind) {
            m_connection->SetError(-19, where, Tr("Invalid parameter type."), true);
            SetLastError(-19);
            return kFailed;
        }
        ++nextInput;
        // Kinds other than C and N are bound directly to the field's own storage, which must
        // therefore stay in place until SQLExecDirect.
        void *value = field->GetValuePtr();
        if (param.Kind == 'C' && param.Direction == SQL_PARAM_INPUT_OUTPUT) {
            inOutTexts.push_back(std::make_unique<tInOutText>(param, DataFieldText(field)));
            value = inOutTexts.back()->Value();
        } else if (param.Kind == 'C') {
            // An input text is bound in place with its actual length, so "abc" gives a size and
            // indicator of 3. A null text is sent as an empty string.
            const char *text = DataFieldText(field);
            value = const_cast<char *>(text ? text : "");
            param.ColumnSize = std::strlen(static_cast<const char *>(value));
            param.Indicator = static_cast<SQLLEN>(param.ColumnSize);
        } else if (param.Kind == 'N' && !DataFieldToDouble(field, param.Number)) {
            m_connection->SetError(-19, where, Tr("Invalid parameter type."), true);
            SetLastError(-19);
            return kFailed;
        } else if (param.Kind == 'N') {
            value = &param.Number;
        }
        // Markers are numbered from 1 and count bound parameters only, in step with the question
        // marks added above.
        m_lastRC = api.SQLBindParameter(m_hstmt, ++number, param.Direction, param.CType, param.SqlType,
                                        param.ColumnSize, 0, value, param.BufferLength, &param.Indicator);
        if (m_lastRC != SQL_SUCCESS) {
            Fail(where, call.c_str(), m_lastRC, true, nullptr, true);
            return kFailed;
        }
    }
    // Two inputs to f give { call f(?,?)}, while a function without inputs gives { call f} with no
    // parentheses.
    if (any)
        call += ")";
    call += "}";
    m_text = call;
    m_lastRC = api.SQLExecDirect(m_hstmt, (SQLCHAR *)call.c_str(), SQL_NTS);
    if (m_lastRC != SQL_SUCCESS) {
        Fail(where, call.c_str(), m_lastRC, true, nullptr, true);
        return kFailed;
    }
    if (api.SQLNumResultCols(m_hstmt, &columns) == SQL_ERROR || columns == 0) {
        m_connection->SetError(kFailed, where, Tr("Failed to retrieve _SQLNumResultCols"), true);
        SetLastError(kFailed);
        Close();
        return kFailed;
    }
    // BindCols already ran for the catalogue rows, and the call's result has a different layout,
    // so the columns must be bound again.
    m_needBindCols = true;
    if (!BindCols(columns)) {
        Close();
        return kFailed;
    }
    // A call that yields no row still succeeds and leaves output untouched. Rows after the first
    // are not read.
    if (!Fetch() || output == nullptr)
        return 0;
    // Only text and numeric columns produce a field, so output can hold fewer fields than the row
    // has columns.
    for (int16_t c = 0; c < GetColumnCount(); ++c) {
        const tColumnRecord &record = GetColumn(c);
        if (record.Kind == 'C') {
            // One is taken off the column's buffer size: 21 gives a field of length 20, and a size
            // of 0 is held at 0 instead of wrapping around to 65535.
            uint16_t length = static_cast<uint16_t>(std::clamp<int32_t>(record.Size - 1, 0, 65534));
            auto *field = new tCharField(record.Name, 'C', length);
            field->SetText(FieldAsPChar(c), length);
            output->Add(field);
        } else if (record.Kind == 'N') {
            auto *field = new tNumericField(record.Name, 'N', 15, 8);
            field->SetDouble(FieldAsDouble(c));
            output->Add(field);
        }
    }
    return 0;
}

} // namespace vandrel
