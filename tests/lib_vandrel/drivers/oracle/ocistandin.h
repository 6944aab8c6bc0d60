#pragma once

// One script and one log of the stand-in OCI library for a test process: the library reads their paths from
// the environment at its first call, so they are set before any test runs. Each case writes the rules it
// needs in place of the last case's (the library reads the script again when it changes). The configuration
// names the stand-in as ClientLibrary of ORACLE and TIBERO (with the extra lines a binary gives, where @DIR@
// stands for the directory of script and log: an ODBC-mode environment names the script and its own log).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "lib_common/configcache.h"
#include "lib_common/errorlog.h"
#include "lib_vandrel/dbconn/dbconnection.h"
#include "tests/support/standinscript.h"

namespace vandrel::test {

// The session statements of a connect (the version, the session's id, its parameters cleared, also at the
// disconnect) as the driver sends them.
constexpr const char *kOracleVersionSql = "select * from v$version";
constexpr const char *kOracleSessionIdSql =
    "select sid || ',' || serial# || ',' || inst_id CODE from gv$session  where "
    "sid = ( SELECT SYS_CONTEXT('USERENV','SID') FROM DUAL )  and audsid = ( "
    "SELECT SYS_CONTEXT('USERENV','SESSIONID') FROM DUAL )";
constexpr const char *kTiberoSessionIdSql =
    "select cast ( sid || ',' || serial# || ',' || inst_id as varchar(64) ) CODE "
    "from gv$session where sid = userenv('tid') and audsid =  "
    "userenv('SESSIONID')";
constexpr const char *kClearSessionParamsSql =
    "delete from QOR_PARAM where PARAM_SESSION =  userenv('SESSIONID')";

// The v$version banners of an Oracle 19c and an Oracle 23ai server.
constexpr const char *kOracle19Banner =
    "Oracle Database 19c Enterprise Edition Release 19.0.0.0.0 - Production";
constexpr const char *kOracle23Banner =
    "Oracle Database 23ai Free Release 23.0.0.0.0 - Develop, Learn, and Run for Free";

// What an Oracle server (19c unless the banner says otherwise) answers to the version and session
// statements of a connect.
inline tStandinScript OracleLoginRules(const std::string &sessionId = "12,345,1",
                                       const std::string &banner = kOracle19Banner) {
    return tStandinScript()
        .On(kOracleVersionSql)
        .Columns({"BANNER:#1:80"})
        .Row({"'" + banner + "'"})
        .On(kOracleSessionIdSql)
        .Columns({"CODE:#1:64"})
        .Row({"'" + sessionId + "'"})
        .On(kClearSessionParamsSql);
}

// What a Tibero server of this major version answers to the version and session statements of a connect.
inline tStandinScript TiberoLoginRules(const std::string &major = "6",
                                       const std::string &sessionId = "7,8,1") {
    return tStandinScript()
        .On(kOracleVersionSql)
        .Columns({"NAME:#1:30", "VALUE:#1:30"})
        .Row({"'PRODUCT_NAME'", "'Tibero'"})
        .Row({"'PRODUCT_MAJOR'", "'" + major + "'"})
        .On(kTiberoSessionIdSql)
        .Columns({"CODE:#1:64"})
        .Row({"'" + sessionId + "'"})
        .On(kClearSessionParamsSql);
}

class tOCIStandinEnvironment : public ::testing::Environment {
public:
    explicit tOCIStandinEnvironment(std::string ini = "") : extraIni_(std::move(ini)) {}
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() / ("ocistandin-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        script = (dir / "oci.script").string();
        log = (dir / "oci.log").string();
        tStandinScript().Comment("stand-in OCI tests").WriteTo(script);
        ::setenv("VANDREL_STANDIN_SCRIPT", script.c_str(), 1);
        ::setenv("VANDREL_STANDIN_LOG", log.c_str(), 1);
        std::ofstream((dir / "vandrel.ini").string())
            << "[ORACLE]\nClientLibrary=" << VANDREL_STANDIN_OCI_PATH
            << "\n[TIBERO]\nClientLibrary=" << VANDREL_STANDIN_OCI_PATH << "\n"
            << Placed(extraIni_);
        config = std::make_unique<tConfigCache>((dir / "vandrel.ini").c_str());
        tDBConnection::SetConfigCache(config.get());
        SetErrorLogPath((dir / "vandrel.log").c_str());
    }
    void TearDown() override {
        tDBConnection::SetConfigCache(nullptr);
        std::filesystem::remove_all(dir);
    }
    // A case's rules, then the session settings every logon sends.
    bool Rules(const tStandinScript &s) const {
        tStandinScript all = s;
        all.On("ALTER SESSION SET nls_language= 'AMERICAN' nls_territory = 'AMERICA' nls_currency = '$' "
               "nls_iso_currency = 'AMERICA' nls_numeric_characters = '.,' nls_date_format = 'YYYYMMDD' "
               "nls_date_language = 'AMERICAN' nls_sort = 'BINARY' nls_calendar = 'GREGORIAN'");
        return all.WriteTo(script);
    }
    tStandinLog Log() const { return tStandinLog(log); }
    std::string ErrorLog() const {
        std::ifstream in(dir / "vandrel.log");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::filesystem::path dir;
    std::string script, log;
    std::unique_ptr<tConfigCache> config;

private:
    // The extra lines with each @DIR@ replaced by the directory of script and logs.
    std::string Placed(std::string text) const {
        for (size_t at = text.find("@DIR@"); at != std::string::npos; at = text.find("@DIR@", at))
            text.replace(at, 5, dir.string());
        return text;
    }
    std::string extraIni_;
};

} // namespace vandrel::test
