#pragma once

// The statements of a server's sessions on a stand-in kind that its login fixture leaves to the suites:
// the first login's check-up of a database whose metadata tables exist already, what every open asks of
// views and virtual indexes (none), the table list, and the end of a session. A suite whose every
// statement has a rule writes them ahead of the fixture (tTableServer::AddStartRules).

#include <cctype>
#include <string>
#include <vector>

#include "tests/support/ifxcatalogtexts.h"
#include "tests/support/standinscript.h"

namespace vandrel::test {

// The first login to each environment clears that environment's index trace, and only its own: one whole
// statement for each alias, the value written as the kind writes a text.
inline tStandinScript StandinIndexTraceClearing(const std::string &dbms,
                                                const std::vector<std::string> &aliases) {
    tStandinScript rules;
    for (std::string alias : aliases) {
        for (char &c : alias)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        rules.On("DELETE FROM QOR_IDXSTATS WHERE IDX_ENV = " + std::string(dbms == "MSSQL" ? "N'" : "'") +
                 alias + "'");
    }
    return rules;
}

// With objectsFromCatalogue, MSSQL's OBJECT_ID asks of views and triggers, and the Oracle kinds' look-ups
// of any other table than the metadata tables, are left to the stand-in's catalogue, where a suite declares
// its tables with their triggers.
inline tStandinScript StandinSessionRules(const std::string &dbms, bool objectsFromCatalogue = false) {
    using S = tStandinScript;
    tStandinScript rules;
    const std::vector<std::string> metadata = {"QOR_FIELD", "QOR_PARAM",    "QOR_SP",
                                               "QOR_VIEW",  "QOR_IDXSTATS", "QOR_VIRTUALIDX"};
    // Every open asks whether a view is built on the table and for its virtual indexes: none here.
    rules
        .On("SELECT VIEW_NAME from {name}.QOR_VIEW where TABLE_NAME = ? GROUP BY VIEW_NAME ORDER BY "
            "VIEW_NAME")
        .Columns({"VIEW_NAME:C:32"});
    rules
        .On("SELECT IDX_NAME,IDX_KEY FROM QOR_VIRTUALIDX WHERE IDX_ENV = {v} AND IDX_TABLE = {v} ORDER "
            "BY 1")
        .Columns({"IDX_NAME:C:32", "IDX_KEY:C:250"});
    if (dbms == "MSSQL" || dbms == "POSTGRES")
        // The connection's ping.
        rules.On("SELECT 1").Columns({"ONE:I"}).Row({"1"});
    if (dbms == "MSSQL") {
        for (const char *kind : {"V", "TR"})
            if (!objectsFromCatalogue)
                rules.On(std::string("SELECT OBJECT_ID(?,'") + kind + "') AS OBJID")
                    .Columns({"OBJID:I"})
                    .Row({"NULL"});
        rules
            .On("SELECT name FNAMF1 FROM sysobjects WHERE sysstat & 0xf in (3) and name not like '#%' and "
                "name not like '%FK' ORDER BY name")
            .Columns({"FNAMF1:C:128"});
        for (const std::string &table : metadata)
            rules.On("SELECT name FROM sysobjects WHERE sysstat & 0xf IN (3) AND id = object_id(?)")
                .ParamIs(1, S::LoggedText("dbo." + table))
                .Columns({"name:C:128"})
                .Row({S::Value(table)});
    } else if (dbms == "DB2") {
        rules.On("DELETE FROM QOR_PARAM WHERE PARAM_SESSION = ?");
        rules
            .On("SELECT TABNAME FNAMF1 FROM SYSCAT.TABLES WHERE (TYPE = 'T' AND TABSCHEMA = 'STANDIN' "
                "AND TABNAME "
                "NOT LIKE '%FK' ) ORDER BY 1 FOR READ ONLY")
            .Columns({"FNAMF1:C:128"});
        rules
            .On("SELECT TRIGNAME FROM SYSCAT.TRIGGERS WHERE ( TRIGNAME = ? AND TRIGSCHEMA = ? ) FOR READ "
                "ONLY")
            .Columns({"TRIGNAME:C:128"});
        for (const std::string &table : metadata)
            rules
                .On("SELECT TABNAME FNAMF1 FROM SYSCAT.TABLES WHERE ( TABNAME = ? AND TABSCHEMA = ? ) "
                    "FOR "
                    "READ ONLY")
                .ParamIs(1, S::LoggedText(table))
                .Columns({"TABNAME:C:128"})
                .Row({S::Value(table)});
    } else if (dbms == "INFORMIX") {
        rules
            .On("SELECT tabname FNAMF1 FROM systables WHERE tabtype = 'T' and tabname not like '%fk' and "
                "tabid > 99 ORDER BY tabname")
            .Columns({"tabname:C:128"});
        rules.On("DELETE FROM QOR_PARAM WHERE PARAM_SESSION = {v}");
        rules.On("select trigname from systriggers where trigname = ? for read only").Columns({"T:C:128"});
        rules.On(ifx::ViewRead("{v}", "{*}")).Columns({"N:I"}).Row({"0"});
    } else if (dbms == "POSTGRES") {
        // The table list, with the server's own tables left out: none of the suite's.
        rules
            .On("select TABLENAME FNAMF1 from pg_tables where schemaname = current_schema() and TABLENAME <> "
                "'qor_field' and TABLENAME <> 'qor_param' and TABLENAME <> 'qor_idxstats' and TABLENAME <> "
                "'qor_virtualidx' and TABLENAME <> 'qor_sp' and TABLENAME <> 'qor_view'")
            .Columns({"FNAMF1:C:64"});
    } else if (dbms == "ORACLE" || dbms == "TIBERO" || dbms == "ORACLEODBC") {
        const bool tibero = dbms == "TIBERO";
        // The logon's session settings (Oracle's), and the check-up of a database whose metadata tables
        // are there: the server's parameters, its national-language settings and the user's grants.
        if (!tibero)
            rules.Contains("ALTER SESSION  SET nls_language");
        rules.Contains("OPTIMIZER_ADAPTIVE_FEATURES").Columns({"V:#1:10"});
        rules.Contains("from DATABASE_PROPERTIES").Columns({"N:#1:40", "V:#1:40"});
        rules.Contains(tibero ? "from NLS_SESSION_PARAMETERS" : "from V$NLS_PARAMETERS")
            .Columns({"N:#1:40", "V:#1:40"})
            .Row({"'NLS_CHARACTERSET'", "'WE8MSWIN1252'"});
        rules.Contains("where name in ('open_cursors'").Columns({"N:#1:40", "V:#1:40"});
        rules.Contains("FROM SESSION_PRIVS")
            .Columns({"P:#1:40"})
            .Row({"'UNLIMITED TABLESPACE'"})
            .Row({"'CREATE VIEW'"});
        rules.Contains("FROM SESSION_ROLES").Columns({"R:#1:40"}).Row({"'DBA'"});
        rules
            .On("SELECT VIEW_NAME from QOR_VIEW where TABLE_NAME = {v} GROUP BY VIEW_NAME ORDER BY VIEW_NAME")
            .Columns({"VIEW_NAME:#1:32"});
        // The server's host (internal command 22), with the instance (the session's information).
        rules.On("SELECT sys_context('USERENV', 'SERVER_HOST') FROM dual")
            .Columns({"H:#1:64"})
            .Row({"'dbhost'"});
        rules
            .On("SELECT SYS_CONTEXT('USERENV','INSTANCE_NAME') , SYS_CONTEXT('USERENV','SERVER_HOST') FROM "
                "DUAL")
            .Columns({"I:#1:64", "H:#1:64"})
            .Row({"'E2E'", "'dbhost'"});
        // A session's parameters go at its logon and at its end.
        rules.On("delete from QOR_PARAM where PARAM_SESSION = userenv('SESSIONID')");
        // The dictionary holds the metadata tables, by name, and no other table (unless the catalogue
        // answers): a suite's table is known to the server from its open.
        const std::string byName =
            std::string("FROM USER_TABLES  WHERE TABLE_NAME = ") + (dbms == "ORACLEODBC" ? "?" : ":1");
        for (const std::string &table : metadata)
            rules.Contains(byName)
                .ParamIs(1, S::LoggedText(table))
                .Columns({"TABLE_NAME:#1:128"})
                .Row({S::Value(table)});
        if (!objectsFromCatalogue)
            rules.Contains(byName).Columns({"TABLE_NAME:#1:128"});
        // The first login's look for backups a rebuild cut short left: none.
        if (!objectsFromCatalogue || dbms == "ORACLEODBC")
            rules
                .On("SELECT T.TABLE_NAME FNAMF1 FROM USER_TABLES T WHERE T.TABLE_NAME NOT LIKE '%FK' ORDER "
                    "BY 1")
                .Columns({"FNAMF1:#1:128"});
        // ... and for a change's guard left without its backup: none.
        if (!objectsFromCatalogue || dbms == "ORACLEODBC")
            rules
                .On("SELECT TABLE_NAME FROM USER_TRIGGERS WHERE TRIGGER_NAME = TABLE_NAME || '_ALT' ORDER BY "
                    "1")
                .Columns({"TABLE_NAME:#1:128"});
    } else if (dbms == "OPENEDGE") {
        rules
            .On("SELECT TBL FNAMF1 FROM SYSPROGRESS.SYSTABLES WHERE TBLTYPE = 'T' AND TBL NOT LIKE '%FK' "
                "AND "
                "OWNER = 'STANDIN' ORDER BY TBL WITH (NOLOCK)")
            .Columns({"TBL:C:32"});
    }
    return rules;
}

} // namespace vandrel::test
