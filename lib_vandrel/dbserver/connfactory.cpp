#include "lib_vandrel/dbserver/connfactory.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <strings.h>
#include <system_error>

#include "lib_base/translate.h"
#include "lib_common/errorlog.h"
#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/dbconn/dbtypes.h"
#include "lib_vandrel/drivers/mysql/mysqlconnection.h"
#include "lib_vandrel/drivers/postgres/pgconnection.h"
#include "lib_vandrel/odbc/genericodbc.h"
#include "lib_vandrel/qorglobals/namedlock.h"
#include "lib_vandrel/qorglobals/qorglobals.h"

namespace vandrel {

namespace {

const char *Tr(const char *text) {
    return Translate("CreateDBConnection", text);
}

// Oracle through its call interface finds its services in TNS_ADMIN/tnsnames.ora.
bool OracleNamesReachable() {
    const char *dir = std::getenv("TNS_ADMIN");
    if (dir == nullptr || *dir == '\0') {
        LogError(Tr("[ERROR][ORACLE] Environment variable TNS_ADMIN not found. Configure the environment "
                    "variable."),
                 false, 0, 1);
        return false;
    }
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::path(dir) / "tnsnames.ora", ec)) {
        tString text;
        text.sprintf(Tr("[ERROR][ORACLE] File tnsnames.ora does not exist on %s."), dir);
        LogError(text.c_str(), false, 0, 1);
        return false;
    }
    return true;
}

bool IsPrintable(char c) {
    return std::isprint(static_cast<unsigned char>(c)) != 0;
}

} // namespace

std::unique_ptr<tDBConnection> CreateDBConnection(const tString &dbmsName, const tString &alias,
                                                  const tString &user, const tString &password,
                                                  bool optionsGiven, bool readOnly) {
    const char *name = dbmsName.c_str();
    std::unique_ptr<tDBConnection> connection;
    if (std::strcmp(name, "ORACLE") == 0 || std::strcmp(name, "TIBERO") == 0) {
        bool viaODBC = tDBConnection::GetConfigBool(name, alias.c_str(), "OracleODBC", false);
        if (!viaODBC && !optionsGiven && !OracleNamesReachable())
            return nullptr;
        // No Oracle driver in this build.
    } else if (std::strcmp(name, "POSTGRES") == 0) {
        connection =
            std::make_unique<tPostgresConnection>(name, alias.c_str(), user.c_str(), password.c_str());
    } else if (std::strcmp(name, "MYSQL") == 0) {
        connection = std::make_unique<tMySQLConnection>(name, alias.c_str(), user.c_str(), password.c_str());
    } else if (std::strcmp(name, "ODBC") == 0) {
        connection =
            std::make_unique<tGenericODBCConnection>(name, alias.c_str(), user.c_str(), password.c_str());
    }
    if (!connection)
        return nullptr;
    if (readOnly)
        connection->SetReadOnly(true);
    connection->SetUp();
    return connection;
}

bool RunInitialCheckUpOnce(tDBConnection &connection, tString &report, bool &ran) {
    ran = false;
    report.Clear();
    tQORGlobals *globals = QORGlobals();
    const char *dbms = connection.GetDBMSName();
    const char *alias = connection.GetAlias();
    std::optional<tNamedLockGuard> checkupLock;
    tString message;
    if (globals != nullptr) {
        checkupLock.emplace(globals->NamedLocks(), dbms, "#INITIALCHECKUP#");
        if (globals->CheckConnectionName(alias, dbms, message) != 0)
            return true;
    }
    ran = true;
    if (!connection.InitialCheckUp(report))
        return false;
    if (globals != nullptr)
        globals->AddConnectionName(alias, dbms, report.c_str());
    return true;
}

tEnvironmentText tEnvironmentText::Parse(const tString &text) {
    tEnvironmentText env;
    const std::string s = text.c_str();
    // The first two non-empty parts and where the second one ends.
    std::string parts[2];
    int found = 0;
    size_t pos = 0;
    size_t aliasEnd = std::string::npos;
    while (found < 2 && pos < s.size()) {
        size_t slash = s.find('/', pos);
        size_t end = slash == std::string::npos ? s.size() : slash;
        if (end > pos) {
            parts[found++] = s.substr(pos, end - pos);
            if (found == 2)
                aliasEnd = end;
        }
        pos = end + 1;
    }
    if (found < 2)
        return env;
    env.Valid = true;
    env.DBMS = parts[0].c_str();
    env.DBMS.Upper();
    if (std::strcmp(env.DBMS.c_str(), "MSSQL7") == 0)
        env.DBMS = "MSSQL";
    env.Alias = parts[1].c_str();
    env.Alias.Upper();
    if (aliasEnd + 1 < s.size())
        env.Options = s.substr(aliasEnd + 1).c_str();

    std::string token;
    auto endToken = [&] {
        if (strcasecmp(token.c_str(), "READONLY=1") == 0)
            env.ReadOnly = true;
        token.clear();
    };
    for (char c : std::string(env.Options.c_str())) {
        if (c == '/' || c == ';' || c == ',')
            endToken();
        else if (c != ' ' && c != '\t')
            token += c;
    }
    endToken();
    return env;
}

int8_t CheckEnvironmentText(const tString &text) {
    const char *s = text.c_str();
    const char *slash = std::strchr(s, '/');
    if (slash == nullptr)
        return 0;
    for (const char *p = s; p < slash; ++p)
        if (!IsPrintable(*p))
            return -1;
    tString dbms;
    dbms.GetSubStr(text, 0, static_cast<int>(slash - s));
    if (StrDB2Enum(dbms.c_str()) == DBMS_NONE)
        return 0;
    for (const char *p = slash + 1; *p != '\0' && *p != '/'; ++p)
        if (!IsPrintable(*p))
            return -1;
    return 1;
}

} // namespace vandrel
