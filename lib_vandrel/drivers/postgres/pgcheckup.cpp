// The PostgreSQL check-up of the first session of an environment: its report lines, the ODBC and generic
// check-ups, the ROUND functions the filter translation writes, and the probe of how the driver returns a
// fixed-length character value.

#include <cstdio>
#include <cstring>
#include <memory>

#include "lib_base/translate.h"
#include "lib_common/errorlog.h"
#include "lib_vandrel/drivers/postgres/pgconnection.h"
#include "lib_vandrel/drivers/postgres/pgsql.h"
#include "lib_vandrel/drivers/postgres/pgstatement.h"

namespace vandrel {

namespace {

const char *Tr(const char *text) {
    return Translate("tPostgresConnection", text);
}

const char *const kCheckUp = "tPostgresConnection::InitialCheckUp";
const char *const kProbe = "tDBConnection::InitialCheckUp";

// Takes an untranslated literal. Messages built with sprintf call LogError directly, since their
// format has already been translated.
void LogCheckUpError(const char *text) {
    LogError(Tr(text), false, 0, 1);
}

} // namespace

// Appends to report while it runs, so the lines gathered so far remain even when a later step
// fails. A setting that can't be read costs only its line. The ODBC and base check-ups, the
// creation of the ROUND functions and the final drop decide the return value.
bool tPostgresConnection::InitialCheckUp(tString &report) {
    // The field length of 10 belongs together with the ten-character literal inserted below and
    // the length test on the value read back.
    tTableDefinition probe("qortemp", GetAlias());
    probe.AddField("CPOC", 'C', 10, 0, true, true);

    report += Tr("--------------- Initial Connection Check-Up ---------------\n");
    report += Tr("Database.............: POSTGRES\n");
    report += Tr("Environment..........: ");
    report += GetAlias();
    report += "\n";
    report += Tr("Memo Field ..........: ");
    report += m_memoAsByte ? "BYTEA" : "TEXT";
    report += "\n";
    report += Tr("Using Concat.........: ");
    report += GetSettings().Concat ? Tr("YES") : Tr("NO");
    report += "\n";
    CheckOdbcIni(report);

    struct tLine {
        const char *label;
        const char *sql;
        const char *missing;
    };
    // On failure the missing text replaces the whole line, which is why those texts end with a
    // newline and the labels do not.
    auto settingLine = [&](const tLine &line) {
        tString value;
        if (QueryText(line.sql, kCheckUp, value)) {
            report += Tr(line.label);
            report += value;
            report += "\n";
        } else {
            report += Tr(line.missing);
        }
    };
    // The casts bound the size of the value the driver returns; an explicit cast to varchar(32)
    // cuts a longer value without an error.
    settingLine({"Server Version.......: ", "select cast( current_setting('server_version') as varchar(32))",
                 "*** SERVER_VERSION NOT AVAILABLE ***\n"});

    tString super("select cast( usesuper as int ) from pg_user where usename = ");
    PgAppendLiteral(super, GetUser());
    tString flag;
    // PostgreSQL refuses config_file to ordinary users, so the path is asked for only when
    // usesuper is 1. For others the line is left out without a message.
    if (QueryText(super.c_str(), kCheckUp, flag) && std::atoi(flag.c_str()) == 1) {
        tString file;
        if (QueryText("select cast( current_setting('config_file') as varchar(128))", kCheckUp, file)) {
            report += Tr("Config File..........: ");
            report += file;
            report += "\n";
        }
    }
    if (!m_serverEncoding.IsEmpty()) {
        report += Tr("Server Encoding......: ");
        report += m_serverEncoding;
        report += "\n";
    } else {
        report += Tr("*** SERVER_ENCODING NOT AVAILABLE ***\n");
    }
    // The order of this table is the order of the lines in the report.
    static const tLine lines[] = {
        {"Client Encoding......: ", "select cast( current_setting('client_encoding') as varchar(128))",
         "*** CLIENT_ENCODING NOT AVAILABLE ***\n"},
        {"Collation ...........: ", "select cast( current_setting('lc_collate') as varchar(32))",
         "*** LC_COLLATE NOT AVAILABLE ***\n"},
        {"Character Type ......: ", "select cast( current_setting('lc_ctype') as varchar(32))",
         "*** LC_CTYPE NOT AVAILABLE ***\n"},
        {"GEQO Engine..........: ", "select cast( current_setting('geqo') as varchar(32))",
         "*** GEQO NOT AVAILABLE ***\n"},
        {"DBMS Isolation ......: ", "select cast( current_setting('transaction_isolation') as varchar(32))",
         "*** TRANSACTION_ISOLATION NOT AVAILABLE ***\n"},
    };
    for (const tLine &line : lines)
        settingLine(line);
    report += Tr("Lock timeout ........: ");
    report += tString(GetSettings().LockTimeout);
    report += "\n";
    report += "-----------------------------------------------------------\n\n";

    // The base check-up runs only if the ODBC one succeeds. A read-only session ends here with
    // that result, because everything after this creates objects in the database.
    bool result = ODBCCheckUp(report) && tDBConnection::InitialCheckUp(report);
    if (!result || IsReadOnly())
        return result;

    // PostgreSQL rounds to a number of digits only for numeric, so this overload casts the float
    // first: ROUND(2.345, 2) on a float8 gives 2.35. The inner call gets a numeric and so resolves
    // to the built-in function, not to itself. "Or replace" lets the check-up run again, provided
    // that the user owns the existing function.
    result = Exec("CREATE OR REPLACE FUNCTION ROUND(float8, integer) RETURNS numeric AS 'select "
                  "ROUND($1::numeric,$2);' LANGUAGE SQL IMMUTABLE RETURNS NULL ON NULL INPUT;",
                  kCheckUp);
    if (!result) {
        LogCheckUpError(
            "[POSTGRES] Initial Checkup Error : Failed to create or replace round(float8, integer) "
            "function.");
    } else {
        result =
            Exec("CREATE OR REPLACE FUNCTION ROUND(double precision, integer) RETURNS numeric AS 'select "
                 "ROUND($1::numeric,$2);' LANGUAGE SQL IMMUTABLE RETURNS NULL ON NULL INPUT;",
                 kCheckUp);
        if (!result)
            LogCheckUpError("[POSTGRES] Initial Checkup Error : Failed to create or replace round(double "
                            "precision, integer) function.");
    }
    if (!result)
        return result;

    // Runs once; the loop form lets each failed step break out to the drop below.
    do {
        // A table left behind by an interrupted check-up would make the create fail.
        if (CanOpen("qortemp") && !Exec("drop table qortemp", kProbe)) {
            LogCheckUpError("[POSTGRES] Initial Checkup Error : Failed to delete table.");
            break;
        }
        tString create;
        GetCreateTableSQL(create, &probe);
        if (!Exec(create.c_str(), kProbe)) {
            LogCheckUpError("[POSTGRES] Initial Checkup Error : Failed to create table.");
            break;
        }
        if (!Exec("INSERT INTO QORTEMP(CPOC) VALUES ('0000000001')", kProbe)) {
            LogCheckUpError("[POSTGRES] Initial Checkup Error : Failed to insert data.");
            break;
        }
        // MAX over a char(10) column has no declared length in its result, so the driver has to
        // choose the size. This is the case that the UnknownSizes setting in odbc.ini governs.
        const char *select = "select MAX(CPOC) as CPOMAX from qortemp";
        // Declared inside the block, so the statement object is gone before the table it read is
        // dropped.
        std::unique_ptr<tPostgresStmt> stmt(NewStmt());
        if (!stmt || !stmt->ExecDirect(select, kProbe, true, false) || stmt->GetColumnCount() < 1 ||
            !stmt->Fetch()) {
            LogCheckUpError("[POSTGRES] Initial Checkup Error : Failed to select test data.");
            break;
        }
        tString value = stmt->FieldText(0);
        // Catches a value padded or cut to another size. It is a warning for the log and the
        // report and does not change the result.
        if (value.Length() != 10 || std::strncmp(value.c_str(), "0000000001", 10) != 0) {
            tString text;
            text.sprintf(
                Tr("[WARNING] POSTGRES different behavior on STMT [%s] expected CPOMAX with size 10, but "
                   "returns size %d : [%s]"),
                select, value.Length(), value.c_str());
            LogError(text.c_str(), false, 0, 1);
            report += text;
            report += "\n";
        }
    } while (false);
    // Reached after every break as well as after a full run, and its outcome becomes the return
    // value.
    result = Exec("drop table qortemp", kProbe);
    if (!result)
        LogCheckUpError("[POSTGRES] Initial Checkup Error : Failed to delete table.");
    return result;
}

// Reports two driver settings from the odbc.ini section named after the alias. It only informs: a
// wrong setting adds a hint to the report but fails nothing. Without the profile function in the
// ODBC API, both lines are left out.
void tPostgresConnection::CheckOdbcIni(tString &report) {
    const tODBCApi &api = Api();
    if (api.SQLGetPrivateProfileString == nullptr)
        return;
    char buffer[512];
    std::memset(buffer, 0, sizeof buffer);
    // The default " " stands for a missing key and is reported as Disabled. Only the first
    // character is compared.
    api.SQLGetPrivateProfileString(GetAlias(), "UseServerSidePrepare", " ", buffer, sizeof buffer,
                                   "odbc.ini");
    report += Tr("UseServerSidePrepare.: ");
    if (buffer[0] == '1') {
        report += "Enabled";
    } else {
        report += "Disabled";
        report += " ( Must be Enabled ) ";
    }
    report += "\n";
    // Cleared again so that the previous answer can't be taken for this one if the call writes
    // nothing.
    std::memset(buffer, 0, sizeof buffer);
    api.SQLGetPrivateProfileString(GetAlias(), "UnknownSizes", " ", buffer, sizeof buffer, "odbc.ini");
    report += Tr("UnknownSizes.........: ");
    if (buffer[0] == '2') {
        report += "Longest";
    } else if (buffer[0] == '0') {
        report += "Maximum";
        report += " ( Must be Longest ) ";
    } else {
        // Covers the value 1, a missing key and anything else that starts with neither 2 nor 0.
        report += "Don't Know";
        report += " ( Must be Longest ) ";
    }
    report += "\n";
}

// True only if the user may both create and use objects in the current schema. The cast to char(1)
// cuts the text "true" to "t", and upper makes it "T". A failed query counts as no privilege.
bool tPostgresConnection::CheckGrants() {
    tString value;
    return QueryText("select upper( cast( ( has_schema_privilege( current_schema(), 'create' ) and "
                     "has_schema_privilege( current_schema(), 'usage' ) ) as char(1) ) ) as has_privs",
                     "tPostgresConnection::CheckGrants", value) &&
           value == "T";
}

// The warning and the return value are independent. The warning needs both encodings known and
// different; the result looks only at the server encoding. With server UTF8 and code page WIN1252
// it warns and returns false; with server WIN1252 and code page WIN1251 it warns and returns true.
bool tPostgresConnection::CheckCodePage() {
    // Changes the member itself, so later readers see the upper-case form. The server encoding is
    // compared as it stands.
    m_codePage.Upper();
    if (!m_serverEncoding.IsEmpty() && !m_codePage.IsEmpty() && m_serverEncoding != m_codePage) {
        tString text;
        text.sprintf(
            Tr("[WARNING] The client encoding %s does not match with server encoding %s, please review "
               "Postgres Database Encoding and Vandrel CodePage configuration.\n"),
            m_codePage.c_str(), m_serverEncoding.c_str());
        LogError(text.c_str(), false, 0, 1);
    }
    return m_serverEncoding == "WIN1252" || m_serverEncoding == "WIN1251";
}

} // namespace vandrel
