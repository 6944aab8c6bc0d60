// The stored-procedure call of a MySQL connection: the parameters are described by SQLProcedureColumns, the
// inputs are bound to "?" markers of a "{ call `db`.P(...) }" text and every output parameter is written by
// the procedure into a session variable (@a, @b, ...), which a second statement reads back.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "lib_base/consolelog.h"
#include "lib_base/translate.h"
#include "lib_vandrel/dbconn/datafields.h"
#include "lib_vandrel/drivers/mysql/mysqlconnection.h"
#include "lib_vandrel/drivers/mysql/mysqlsql.h"
#include "lib_vandrel/drivers/mysql/mysqlstatement.h"

namespace vandrel {

namespace {

const char *Tr(const char *text) {
    return Translate("tMySQLConnection", text);
}

constexpr int16_t kFailed = -21;
// One variable letter per output, a to z.
constexpr int kMaxOutputs = 26;

// An in/out parameter counts as an output: it takes nothing from the input list, and its variable
// starts as NULL.
bool IsInput(const tODBCParam &param) {
    return param.Direction != SQL_PARAM_OUTPUT && param.Direction != SQL_PARAM_INPUT_OUTPUT;
}

// The text an input value is bound with: numbers in full precision, texts as they are.
std::string InputText(tDATAField *field) {
    tString text;
    switch (field->Type) {
    case 'I':
        if (auto *integer = dynamic_cast<tIntegerField *>(field)) {
            text.sprintf("%d", integer->GetValue());
            return text.c_str();
        }
        break;
    case 'N':
    case 'R': {
        double value = 0;
        if (DataFieldToDouble(field, value)) {
            // Uses 15 digits, or 17 when 15 do not read back as the same double: 0.1 stays "0.1",
            // while 0.1 + 0.2 becomes "0.30000000000000004".
            MyAppendNumber(text, value);
            return text.c_str();
        }
        break;
    }
    default:
        break;
    }
    // Also reached by a number whose field class or conversion did not fit; a null text becomes
    // the empty string.
    const char *value = DataFieldText(field);
    return value ? value : "";
}

} // namespace

// The result of the query is not passed on, so the schema is empty when no database is selected.
tString tMySQLConnection::GetSchema() {
    tString schema;
    QueryText("SELECT SCHEMA()", "tMySQLConnection::GetSchema", schema);
    return schema;
}

int16_t tMySQLConnection::SPExec(const char *procedure, tDATAFieldList *input, tDATAFieldList *output) {
    tString name(procedure ? procedure : "");
    // The name goes into the call text unquoted, so it must pass the check first; a refused one
    // returns -19 before any statement is made.
    if (!CheckName(name, "tMySQLConnection::SPExec"))
        return -19;
    std::unique_ptr<tMySQLStmt> stmt(NewStmt());
    return stmt->SPExec(name.c_str(), "", input, output);
}

// Describes the parameters, builds three texts in one pass over them, then runs these in turn. For
// one input and two outputs they are "SET @a = NULL, @b = NULL", "{ call `db`.P(?,@a,@b) }" and "
// select @a,@b". All three must use the same connection, because session variables live there.
// Returns 0, or kFailed after an error.
int16_t tMySQLStmt::SPExec(const char *procedure, const char *, tDATAFieldList *input,
                           tDATAFieldList *output) {
    const char *where = "tMySQLConnection::SPExec";
    const tODBCApi &api = tODBCConnection::Api();
    const tString schema = MyConn()->GetSchema();
    tString call("{ call ");
    if (!CheckWriteAllowed(call.c_str(), where))
        return kFailed;

    // The parameters; the connector takes the database as the catalog and refuses a schema.
    std::vector<std::unique_ptr<tODBCParam>> params;
    {
        // A separate statement does the describing, and the block frees it before the call runs.
        tMySQLStmt describe(MyConn());
        describe.Open(false);
        describe.m_text = procedure;
        SQLRETURN rc = api.SQLProcedureColumns(describe.m_hstmt, (SQLCHAR *)schema.c_str(),
                                               static_cast<SQLSMALLINT>(schema.Length()), nullptr, 0,
                                               (SQLCHAR *)procedure, SQL_NTS, nullptr, 0);
        if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
            describe.Fail("tODBCStatement::SPExec (_SQLProcedureColumns)", procedure, rc, true, nullptr,
                          true);
            return kFailed;
        }
        SQLSMALLINT columns = 0;
        rc = api.SQLNumResultCols(describe.m_hstmt, &columns);
        if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
            describe.Fail("tODBCStatement::SPExec (_SQLNumResultCols)", procedure, rc, true, nullptr, true);
            return kFailed;
        }
        if (!describe.BindCols(columns))
            return kFailed;
        // Finds the bound column for an ODBC column number, or -1 when that column was not bound.
        auto column = [&describe](SQLUSMALLINT odbcColumn) -> int16_t {
            for (int16_t c = 0; c < describe.GetColumnCount(); ++c)
                if (describe.GetODBCColumnNo(c) == odbcColumn)
                    return c;
            return -1;
        };
        // In the ODBC result these columns are the parameter's name, its kind (input, output and
        // so on), its SQL type and its buffer length. Kind and type are required; a missing name
        // becomes empty and a missing length 0.
        const int16_t nameColumn = column(4), kindColumn = column(5), typeColumn = column(6),
                      lengthColumn = column(9);
        if (kindColumn < 0 || typeColumn < 0)
            return kFailed;
        while (describe.Fetch()) {
            tString paramName = nameColumn >= 0 ? describe.FieldText(nameColumn) : tString();
            std::unique_ptr<tODBCParam> param(NewParam(
                paramName.c_str(), describe.FieldAsDouble(kindColumn), describe.FieldAsDouble(typeColumn),
                lengthColumn >= 0 ? describe.FieldAsDouble(lengthColumn) : 0));
            // A function's return value is no argument, so keeping it would shift every argument
            // after it.
            if (!param->ReturnValue)
                params.push_back(std::move(param));
        }
    }

    MyAppendQuotedName(call, schema.c_str());
    call += ".";
    call += procedure;
    call += "(";
    const int32_t inputs = input ? input->Count() : 0;
    int32_t nextInput = 0;
    std::vector<std::string> values;
    tString variables;
    tString select(" select ");
    int outputs = 0;
    int selected = 0;
    for (size_t i = 0; i < params.size(); ++i) {
        const tODBCParam &param = *params[i];
        if (i > 0)
            call += ",";
        if (IsInput(param)) {
            // An input without a value is passed as NULL, so the arguments never shift.
            if (nextInput >= inputs) {
                call += "NULL";
                continue;
            }
            // Inputs are matched by position, not by name, and surplus ones are ignored. A 'J'
            // value travels as text such as 20240305, which the call itself converts to a date.
            values.push_back(InputText(input->Get(nextInput++)));
            call += param.Kind == 'J' ? "STR_TO_DATE(?, '%Y%m%d')" : "?";
            continue;
        }
        if (outputs == kMaxOutputs) {
            m_connection->SetError(kFailed, where,
                                   Tr("A procedure with more than 26 outputs is not supported."), true);
            SetLastError(kFailed);
            return kFailed;
        }
        // The letter is used up before the type is looked at, because the procedure needs an
        // argument here even when the output cannot be read back.
        const char letter = static_cast<char>('a' + outputs++);
        call += "@";
        call += letter;
        variables += variables.IsEmpty() ? "SET @" : ", @";
        variables += letter;
        variables += " = NULL";
        tDATAField *field = nullptr;
        switch (param.Kind) {
        case 'C':
        case 'V':
            field = new tCharField(param.Name.c_str(), 'C',
                                   static_cast<uint16_t>(std::min<SQLULEN>(param.ColumnSize, 65535)));
            break;
        case 'I':
            field = new tIntegerField(param.Name.c_str());
            break;
        case 'N':
        case 'R':
            field = new tNumericField(param.Name.c_str(), param.Kind, 15, 8);
            break;
        default:
            ConsoleLogPrintf(Tr("Unsupported Input Parameter %s Type %c\n"), param.Name.c_str(), param.Kind);
            // The variable stays in the call but not in the select: if the second of three outputs
            // is unsupported, the call has @a,@b,@c and the select @a,@c.
            continue;
        }
        // Fields join the list before the procedure runs, so after a failed call they are there
        // with their initial values.
        if (output)
            output->Add(field);
        else
            delete field;
        if (selected++ > 0)
            select += ",";
        select += "@";
        select += letter;
    }
    call += ") }";

    // Outputs start as NULL: a procedure that does not set one must not show what an earlier call left.
    if (!variables.IsEmpty() && !ExecDirect(variables.c_str(), where, true, false))
        return kFailed;

    Open(true);
    tAutoRunningStmt running(this);
    m_text = call;
    m_lastRC = api.SQLPrepare(m_hstmt, (SQLCHAR *)call.c_str(), SQL_NTS);
    if (m_lastRC != SQL_SUCCESS && m_lastRC != SQL_SUCCESS_WITH_INFO) {
        Fail("tODBCStatement::SPExec (_SQLPrepare)", call.c_str(), m_lastRC, true, nullptr, true);
        return kFailed;
    }
    // ODBC keeps the addresses given to SQLBindParameter and reads them only at SQLExecute. Both
    // vectors therefore have their final size before the loop and must not be resized or freed
    // until the execute is done.
    std::vector<SQLLEN> indicators(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        indicators[i] = static_cast<SQLLEN>(values[i].size());
        // An empty text is bound with column size 1, as a size of 0 may be refused, while its
        // indicator of 0 still makes it a zero-length string and not NULL.
        m_lastRC = api.SQLBindParameter(m_hstmt, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT,
                                        SQL_C_CHAR, SQL_VARCHAR, values[i].empty() ? 1 : values[i].size(), 0,
                                        const_cast<char *>(values[i].data()),
                                        static_cast<SQLLEN>(values[i].size()), &indicators[i]);
        // Stricter than the prepare and the execute: a success with info also ends the call here.
        if (m_lastRC != SQL_SUCCESS) {
            Fail("tODBCStatement::SPExec (_SQLBindParameter)", call.c_str(), m_lastRC, true, nullptr, true);
            return kFailed;
        }
    }
    m_lastRC = api.SQLExecute(m_hstmt);
    if (m_lastRC != SQL_SUCCESS && m_lastRC != SQL_SUCCESS_WITH_INFO) {
        Fail("tODBCStatement::SPExec (_SQLExecute)", call.c_str(), m_lastRC, true, nullptr, true);
        return kFailed;
    }
    // Result sets the procedure returned are read past.
    if (api.SQLMoreResults) {
        SQLRETURN more;
        // The connection cannot take the next statement while results are pending, so the select
        // of the outputs has to wait for this.
        do
            more = api.SQLMoreResults(m_hstmt);
        while (more != SQL_NO_DATA && more != SQL_ERROR && more != SQL_INVALID_HANDLE);
    }
    Close();
    // Nothing to read back: no output was selected, or the caller gave no list and the fields were
    // already deleted.
    if (selected == 0 || output == nullptr)
        return 0;

    Open(false);
    m_text = select;
    m_lastRC = api.SQLExecDirect(m_hstmt, (SQLCHAR *)select.c_str(), SQL_NTS);
    if (m_lastRC != SQL_SUCCESS && m_lastRC != SQL_SUCCESS_WITH_INFO) {
        Fail("tODBCStatement::SPExec (_SQLExecute)", select.c_str(), m_lastRC, true, nullptr, true);
        return kFailed;
    }
    m_lastRC = api.SQLFetch(m_hstmt);
    if (m_lastRC == SQL_SUCCESS || m_lastRC == SQL_SUCCESS_WITH_INFO) {
        // The caller's list may have held fields before. With 2 old ones and 3 selected the count
        // is 5, so the new ones start at index 2, in the order of the select.
        const int32_t first = output->Count() - selected;
        for (int i = 0; i < selected; ++i) {
            tDATAField *field = output->Get(first + i);
            // The first piece must hold a number whole: the connector does not hand numbers out in pieces.
            tString text(257, ' ');
            // ODBC counts columns from 1. When no text is obtained the field keeps its initial
            // value.
            if (!GetBlobData(i + 1, text))
                continue;
            if (auto *integer = dynamic_cast<tIntegerField *>(field))
                integer->SetValue(static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10)));
            else if (auto *number = dynamic_cast<tNumericField *>(field))
                number->SetDouble(std::strtod(text.c_str(), nullptr));
            else if (auto *chars = dynamic_cast<tCharField *>(field))
                chars->SetText(text.c_str());
        }
    }
    Close();
    return 0;
}

} // namespace vandrel
