// labels: e2e
// Table definition through the real server binary on an ORACLE environment over the stand-in OCI library
// (tests/standins/oci): CREATEFILE with its sequence and insert trigger, ALTERFILE in place, rebuilt
// through the backup table and online, a memo written and read back, a filter written into the page
// select, VIEWMULTI; on ORACLE and TIBERO: temporary tables, the switches' capability answers; Tibero's
// SPEXEC with its OUT values.

#include <gtest/gtest.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lib_common/opcodes.h"
#include "lib_common/passwords.h"
#include "tests/lib_vandrel/dbserver/sessionclient.h"
#include "tests/lib_vandrel/drivers/oracle/alteractions.h"
#include "tests/lib_vandrel/drivers/oracle/ocie2ehome.h"
#include "tests/lib_vandrel/drivers/oracle/oracledictionary.h"
#include "tests/support/catalogreplay.h"
#include "tests/support/standinscript.h"
#include "tests/support/standinstrict.h"
#include "tests/support/vandrelprocess.h"

namespace vandrel {
namespace {

// The columns of a table in the catalogue in name order, each with its type and NULL rule as written:
// "A CHAR(3) NOT NULL; B NUMBER".
std::string ColumnTypes(const standin::Catalogue &catalogue, const std::string &table) {
    const standin::Catalogue::Table *tb = catalogue.FindTable(table);
    if (tb == nullptr)
        return "";
    std::vector<std::string> out;
    for (const auto &[name, written] : tb->columns) {
        const std::string type = test::TypeOf(written);
        std::string up = written;
        for (char &ch : up)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        out.push_back(name + " " + type + (up.find("NOT NULL") != std::string::npos ? " NOT NULL" : ""));
    }
    std::sort(out.begin(), out.end());
    std::string joined;
    for (const std::string &c : out)
        joined += (joined.empty() ? "" : "; ") + c;
    return joined;
}

namespace fs = std::filesystem;
using test::tCatalogueReplay;
using test::tFrame;
using test::tSessionClient;
using test::tStandinLog;
using test::tStandinScript;
using test::tTableClient;
using test::tVandrelProcess;

constexpr const char *kSessionSettings =
    "ALTER SESSION SET nls_language= 'AMERICAN' nls_territory = 'AMERICA' nls_currency = '$' "
    "nls_iso_currency = "
    "'AMERICA' nls_numeric_characters = '.,' nls_date_format = 'YYYYMMDD' nls_date_language = 'AMERICAN' "
    "nls_sort = 'BINARY' nls_calendar = 'GREGORIAN'";

class OracleDdlE2E : public ::testing::Test {
protected:
    void SetUp() override {
        home_.Make("oracleddl");
        dir_ = home_.dir;
        script_ = home_.script;
        log_ = home_.log;
    }
    void TearDown() override {
        if (process_)
            process_->Stop();
        home_.Remove();
    }
    test::tOCIE2EHome home_;

    // The script: the rules given, then (on Tibero) its version, then the login fixture.
    void Script(const tStandinScript &rules, bool tibero = false) {
        tStandinScript script;
        script.Append(rules);
        // The session's set-up and end and the check-up of the first login, as a plain server answers them.
        script.On(kSessionSettings)
            .On("select upper(value) from v$parameter where upper(name) = 'OPTIMIZER_ADAPTIVE_FEATURES'")
            .Columns({"V:#1:10"})
            .On("select name,substr(VALUE,1,40) from v$parameter where name in "
                "('open_cursors','cursor_sharing','sessions')")
            .Columns({"N:#1:40", "V:#1:40"})
            .On("select PARAMETER,substr(VALUE,1,40) from NLS_SESSION_PARAMETERS")
            .Columns({"N:#1:40", "V:#1:40"})
            .On("select PARAMETER,substr(VALUE,1,40) from V$NLS_PARAMETERS")
            .Columns({"N:#1:40", "V:#1:40"})
            .On("select NAME,substr(VALUE,1,40) from DATABASE_PROPERTIES")
            .Columns({"N:#1:40", "V:#1:40"})
            .On("select PROPERTY_NAME,substr(PROPERTY_VALUE,1,40) from DATABASE_PROPERTIES")
            .Columns({"N:#1:40", "V:#1:40"})
            .On("SELECT PRIVILEGE FROM SESSION_PRIVS")
            .Columns({"P:#1:40"})
            .On("DELETE FROM QOR_PARAM WHERE PARAM_SESSION > 0 AND PARAM_SESSION NOT IN ( SELECT AUDSID FROM "
                "GV$SESSION )")
            .On("DELETE FROM QOR_IDXSTATS WHERE IDX_ENV = {v}")
            .Append(test::OracleSessionEnd())
            // Unless a case says otherwise: no name is a view or a trigger, no table has registered fields,
            // views over it or virtual indexes.
            .On(test::kOracleView)
            .Columns({"V:#1:128"})
            .On(test::kOracleTrigger)
            .Columns({"V:#1:128"})
            .On(test::kOracleTriggerBody)
            .Columns(test::kOracleTriggerBodyColumns)
            .On("SELECT VIEW_NAME from QOR_VIEW where TABLE_NAME = :1 GROUP BY VIEW_NAME ORDER BY VIEW_NAME")
            .Columns({"V:#1:32"})
            .On("SELECT T1.VIEW_NAME AS VNAME, T2.TABLE_NAME as VTABMASTER,MIN(T1.FLD_ORDER) as VRELTYPE "
                "FROM "
                "QOR_VIEW T1, QOR_VIEW T2 WHERE T1.TABLE_NAME = :1 AND T2.VIEW_NAME = T1.VIEW_NAME AND "
                "T2.FLD_ORDER = 0 GROUP BY T1.VIEW_NAME , T2.TABLE_NAME")
            .Columns({"V:#1:32", "M:#1:32", "R:#2:22"})
            .On("SELECT IDX_NAME,IDX_KEY FROM QOR_VIRTUALIDX WHERE IDX_ENV = {v} AND IDX_TABLE = {v} ORDER "
                "BY 1")
            .Columns({"N:#1:64", "K:#1:250"})
            .On(test::kOracleSequence)
            .Columns({"S:#1:128"})
            // A table's field registration written again.
            .On("DELETE FROM QOR_FIELD WHERE FIELD_TABLE ={v}")
            .On("INSERT INTO QOR_FIELD(FIELD_TABLE,FIELD_NAME,FIELD_TYPE,FIELD_PREC,FIELD_DEC) "
                "VALUES({list})")
            .On("SELECT FIELD_TABLE , FIELD_NAME , FIELD_TYPE , FIELD_PREC , FIELD_DEC FROM QOR_FIELD WHERE "
                "FIELD_TABLE ={v} ORDER BY 1,2")
            .Columns({"T:#1:64", "N:#1:64", "Y:#1:1", "P:#2:22", "D:#2:22"});
        if (tibero)
            script.Contains("select * from v$version")
                .Columns({"NAME:#1:30", "VALUE:#1:30"})
                .Row({"'PRODUCT_NAME'", "'Tibero'"})
                .Row({"'PRODUCT_MAJOR'", "'7'"});
        ASSERT_TRUE(script.Include(test::StandinFixture("ORACLE")).WriteTo(script_));
    }
    // A server with ORACLE/E2E, ORACLE/E2EOFF (no ALTER TABLE forced: changes rebuild) and TIBERO/TBE2E, the
    // script holding the rules given before the login fixture (the server's DBMS answers as Tibero when
    // `tibero` is set). A server already running is stopped first.
    void Start(const tStandinScript &rules, bool tibero = false) {
        if (process_)
            process_->Stop();
        Script(rules, tibero);
        process_ = std::make_unique<tVandrelProcess>();
        tString stored;
        EncryptPassword(tString("tiger"), stored);
        for (const char *section : {"ORACLE/E2E", "ORACLE/E2EOFF", "TIBERO/TBE2E"}) {
            process_->Set(section, "user", "scott");
            process_->Set(section, "password", std::string(kPasswordMarker) + stored.c_str());
            process_->Set(section, "CheckSharedTempInterval", "0");
            process_->Set(section, "CheckTempInterval", "0");
            process_->Set(section, "AllowSQLFilter", "1");
            // The filter's page select is the keyset page's (the numbered-rows first page has its own cases).
            process_->Set(section, "EnforceHint", "1");
        }
        process_->Set("ORACLE/E2EOFF", "ForceAlterTable", "0");
        process_->Set("ORACLE", "ORACLE_HOME", (dir_ / "orahome").string());
        process_->Set("TIBERO", "TB_HOME", (dir_ / "tbhome").string());
        process_->SetEnv("VANDREL_STANDIN_SCRIPT", script_);
        process_->SetEnv("VANDREL_STANDIN_LOG", log_.Path());
        process_->SetEnv("VANDREL_STANDIN_LOGTAG", "1");
        process_->SetEnv("TNS_ADMIN", (dir_ / "tns").string());
        ASSERT_TRUE(process_->Start()) << process_->Output();
    }
    void Login(tTableClient &client, const std::string &environment = "ORACLE/E2E") {
        ASSERT_TRUE(client.Login(process_->Port(), environment)) << process_->Output() << log_.Text();
    }

    // The catalogue of table `name`: A1_COD C 6, A1_VAL N (another prefix than A1 when given), the deletion
    // mark and the record number, the key and index name1 on A1_COD, `highest` records.
    // autoRecno: the table numbers its records through its sequence and insert trigger.
    static void Table(tStandinScript &rules, const std::string &name, int highest,
                      const std::string &prefix = "A1", bool autoRecno = true) {
        // The dictionary holds the table.
        rules.Contains("FROM USER_TABLES  WHERE TABLE_NAME = :1")
            .ParamIs(1, "'" + name + "'")
            .Columns({"T:#1:128"})
            .Row({"'" + name + "'"});
        rules.Contains("FROM USER_TAB_COLUMNS  WHERE TABLE_NAME = :1")
            .ParamIs(1, "'" + name + "'")
            .Columns({"NAME:#1:128", "TYPE:#1:64", "LEN:#2:22", "FORM:#2:22", "NUL:#1:1"})
            .Row({"'" + prefix + "_COD'", "'CHAR'", "6", "6", "'N'"})
            .Row({"'" + prefix + "_VAL'", "'NUMBER'", "22", "0", "'N'"})
            .Row({"'D_E_L_E_T_'", "'CHAR'", "1", "1", "'N'"})
            .Row({"'R_E_C_N_O_'", "'NUMBER'", "22", "0", "'N'"});
        // The columns' defaults, the gateway's empty ones as Oracle keeps their texts.
        rules.On(test::kOracleDefaults)
            .ParamIs(1, "'" + name + "'")
            .Columns({"NAME:#1:128", "D:#1:4000"})
            .Row({"'" + prefix + "_COD'", "'''      '' '"})
            .Row({"'" + prefix + "_VAL'", "'0.0 '"})
            .Row({"'D_E_L_E_T_'", "''' '' '"})
            .Row({"'R_E_C_N_O_'", "'0.0 '"});
        rules.On(test::kOracleColumnTraits)
            .ParamIs(1, "'" + name + "'")
            .Columns(test::kOracleColumnTraitsColumns);
        rules.Contains("FROM USER_SEQUENCES  WHERE SEQUENCE_NAME = :1")
            .ParamIs(1, "'" + name + "_SEQ'")
            .Columns({"S:#1:128"});
        if (autoRecno)
            rules.Row({"'" + name + "_SEQ'"});
        rules.Contains("FROM USER_TRIGGERS  WHERE TRIGGER_NAME = :1")
            .ParamIs(1, "'" + name + "_BIR'")
            .Columns({"S:#1:128"});
        if (autoRecno)
            rules.Row({"'" + name + "_BIR'"});
        // No guard or backup of a rebuild cut short is left; a rebuild's guard and the record on its
        // backup are taken.
        rules.Contains("FROM USER_TRIGGERS  WHERE TRIGGER_NAME = :1")
            .ParamIs(1, "'" + name + "_ALT'")
            .Columns({"S:#1:128"})
            .Contains("FROM USER_TABLES  WHERE TABLE_NAME = :1")
            .ParamIs(1, "'" + name + "_BKP'")
            .Columns({"T:#1:128"})
            .Contains("FROM USER_TABLES  WHERE TABLE_NAME = :1")
            .ParamIs(1, "'" + name + "_LOGOP'")
            .Columns({"T:#1:128"})
            .Contains("COMMENT ON TABLE " + name + "_LOGOP ")
            .Contains("FROM USER_TAB_COMMENTS WHERE TABLE_NAME = '" + name + "'")
            .Columns({"C:#1:4000"})
            .Contains("FROM USER_COL_COMMENTS WHERE TABLE_NAME = '" + name + "'")
            .Columns({"N:#1:128", "C:#1:4000"})
            .On("SELECT TRIGGER_NAME FROM USER_TRIGGERS WHERE TABLE_NAME = :1 ORDER BY 1")
            .Columns({"T:#1:128"})
            .Contains("FROM USER_CONSTRAINTS")
            .Columns({"N:#1:128", "T:#1:1", "C:#1:128", "S:#1:4000"})
            .Contains("FROM USER_TAB_PRIVS")
            .Columns({"G:#1:128", "P:#1:40"})
            .On("SELECT USERENV('SESSIONID') FROM DUAL")
            .Columns({"S:#2:22"})
            .Row({"$conn"})
            .Contains("CREATE OR REPLACE TRIGGER " + name + "_ALT ")
            .Contains("LOCK TABLE " + name + " IN EXCLUSIVE MODE NOWAIT")
            .Contains("COMMENT ON TABLE " + name + "_BKP ")
            .Contains("COMMENT ON COLUMN " + name + "_BKP.");
        rules.Contains("FROM USER_IND_COLUMNS")
            .ParamIs(1, "'" + name + "'")
            .Columns({"I:#1:128", "C:#1:64", "P:#2:22"})
            .Row({"'" + name + "_PK'", "'R_E_C_N_O_'", "1"})
            .Row({"'" + name + "1'", "'" + prefix + "_COD'", "1"})
            .Row({"'" + name + "1'", "'R_E_C_N_O_'", "2"})
            .Row({"'" + name + "1'", "'D_E_L_E_T_'", "3"})
            .Contains("FROM USER_INDEXES I, USER_IND_COLUMNS C")
            .ParamIs(1, "'" + name + "'")
            .Columns({"I:#1:128", "U:#1:9", "S:#1:30", "C:#1:64", "D:#1:4"})
            .Row({"'" + name + "_PK'", "'UNIQUE'", "NULL", "'R_E_C_N_O_'", "'ASC'"})
            .Row({"'" + name + "1'", "'NONUNIQUE'", "NULL", "'" + prefix + "_COD'", "'ASC'"})
            .Row({"'" + name + "1'", "'NONUNIQUE'", "NULL", "'R_E_C_N_O_'", "'ASC'"})
            .Row({"'" + name + "1'", "'NONUNIQUE'", "NULL", "'D_E_L_E_T_'", "'ASC'"})
            .Contains("SELECT MAX(R_E_C_N_O_) FROM " + name)
            .Columns({"M:#2:22"})
            .Row({std::to_string(highest)})
            .Contains("select max(R_E_C_N_O_) from " + name + "_BKP")
            .Columns({"M:#2:22"})
            .Row({std::to_string(highest)});
        // Records 1 to highest are there, record n's code is the table's prefix and n ("A11").
        const std::string read = "SELECT " + prefix + "_COD," + prefix + "_VAL,TBL.D_E_L_E_T_ FROM " + name +
                                 " TBL WHERE TBL.R_E_C_N_O_ = :1";
        for (int n = 1; n <= highest; ++n)
            RecordRule(rules, read, prefix, n, prefix + std::to_string(n));
        rules.On(read).Columns({prefix + "_COD:#1:6", prefix + "_VAL:#2:22", "D_E_L_E_T_:#1:1"});
        test::RowRules(rules, name, highest);
    }
    // The read `read` of record n (its number bound) answers the record, whose code is `code`.
    static void RecordRule(tStandinScript &rules, const std::string &read, const std::string &prefix, int n,
                           const std::string &code) {
        rules.On(read)
            .ParamIs(1, "'" + std::to_string(n) + "'")
            .Columns({prefix + "_COD:#1:6", prefix + "_VAL:#2:22", "D_E_L_E_T_:#1:1"})
            .Row({tStandinScript::Value(code), std::to_string(n), "' '"});
    }
    // What an online run of `table` sends beside the dictionary reads: whole statements, with placeholders
    // for the column lists, copies, replays and trigger bodies the case reads back from the log.
    static void OnlineStatements(tStandinScript &rules, const std::string &t) {
        rules.On("CREATE TABLE " + t + "_NEW({*})")
            .On("CREATE TABLE " + t +
                "_LOGOP ( RECNO NUMBER , OP CHAR(1) , ID NUMBER GENERATED ALWAYS AS IDENTITY )")
            .On("INSERT INTO " + t + "_NEW({*}) SELECT {*} FROM {name}{*}")
            .On("CREATE INDEX {name} ON " + t + "_NEW ({*})")
            .On("CREATE UNIQUE INDEX {name} ON " + t + "_NEW ({*})")
            .On("SET TRANSACTION ISOLATION LEVEL SERIALIZABLE")
            .On("SELECT DISTINCT RECNO FROM " + t + "_LOGOP WHERE ID <= {v}")
            .Columns({"RECNO:#2:22"})
            .On("DELETE FROM " + t + "_NEW D WHERE D.R_E_C_N_O_ IN {*}")
            .On("UPDATE " + t + "_NEW D SET ( {*}")
            .On("DELETE FROM " + t + "_LOGOP WHERE ID <= {v}")
            .On("ALTER TABLE {name} RENAME TO {name}")
            .On("ALTER INDEX {name} RENAME TO {name}")
            .On("ALTER TABLE {name} RENAME CONSTRAINT {name} TO {name}")
            .On("DROP INDEX " + t + "_ST")
            .On("CREATE INDEX " + t + "_ST ON " + t + "(S_T_A_M_P_)");
        for (const char *trigger : {"_ILOG", "_ULOG", "_DLOG", "_BIR", "_STAMP"})
            rules.On("CREATE OR REPLACE TRIGGER " + t + trigger + " {*}").On("DROP TRIGGER " + t + trigger);
        for (const char *table : {"_NEW", "_LOGOP", "_OLD"})
            rules.On("DROP TABLE " + t + table);
    }
    // The statements since the mark that change something (the field registry's left out).
    std::vector<std::string> Changes(size_t mark) const {
        std::vector<std::string> out;
        for (const std::string &line : log_.Lines(mark))
            if (line.rfind("EXECUTE ", 0) == 0 && strncasecmp(line.c_str() + 8, "SELECT", 6) != 0 &&
                line.find("ALTER SESSION") == std::string::npos && line.find("QOR_") == std::string::npos)
                out.push_back(line.substr(8));
        return out;
    }
    // Each of `texts` begins one of the lines, in this order.
    static ::testing::AssertionResult InOrder(const std::vector<std::string> &lines,
                                              const std::vector<std::string> &texts) {
        size_t at = 0;
        for (const std::string &text : texts) {
            while (at < lines.size() && lines[at].rfind(text, 0) != 0)
                ++at;
            if (at == lines.size())
                return ::testing::AssertionFailure() << "no [" << text << "] in its place";
            ++at;
        }
        return ::testing::AssertionSuccess();
    }
    static bool Has(const std::vector<std::string> &lines, const std::string &text) {
        for (const std::string &line : lines)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
    struct tNewField {
        std::string name;
        char type;
        int16_t length, numLength;
    };
    // A CREATEFILE request of these fields (no decimals).
    static tFrame CreateFile(tTableClient &client, const std::string &table,
                             const std::vector<tNewField> &fields) {
        tFrame request = client.Request(OP_CREATEFILE).Text(table).Short(static_cast<int16_t>(fields.size()));
        for (const tNewField &f : fields)
            request.Text(f.name).Char(f.type).Short(f.length).Short(f.numLength).Short(0);
        return request;
    }
    static std::string Field(const std::string &name, const std::string &type, int length, int decimals) {
        return name + "\x02" + type + "\x02" + std::to_string(length) + "\x02" + std::to_string(decimals);
    }
    static std::string Fields(const std::string &code, const std::string &extra = "") {
        return code + "\x01" + Field("A1_VAL", "N", 15, 2) + extra;
    }

    fs::path dir_;
    std::string script_;
    tStandinLog log_;
    std::unique_ptr<tVandrelProcess> process_;
};

// CREATEFILE with automatic record numbers makes the table with its key, then the sequence (from the
// highest number + 1) and the insert trigger that numbers the rows from it.
TEST_F(OracleDdlE2E, CreateFileMakesTheTableItsSequenceAndInsertTrigger) {
    tStandinScript rules;
    rules.Contains("FROM USER_IND_COLUMNS")
        .ParamIs(1, "'T_NEWE2E'")
        .Columns({"I:#1:128", "C:#1:64", "P:#2:22"})
        .Row({"'T_NEWE2E_PK'", "'R_E_C_N_O_'", "1"})
        .Contains("SELECT MAX(R_E_C_N_O_) FROM T_NEWE2E")
        .Columns({"M:#2:22"})
        .Row({"0"})
        .On("CREATE TABLE T_NEWE2E({*})")
        .On("CREATE SEQUENCE T_NEWE2E_SEQ START WITH {v}")
        .On("CREATE OR REPLACE TRIGGER T_NEWE2E_BIR {*}");
    Start(rules);
    tSessionClient client;
    Login(client);
    ASSERT_EQ(client.Config("SETAUTORECNO=ON"), "OK");
    const size_t mark = log_.Mark();
    tFrame reply;
    ASSERT_EQ(
        client.Call(CreateFile(client, "T_NEWE2E", {{"A1_COD", 'C', 6, 0}, {"A1_VAL", 'N', 15, 2}}), reply),
        0)
        << client.Error() << log_.Text(mark);
    const std::vector<std::string> changes = Changes(mark);
    EXPECT_TRUE(Has(changes, "CREATE TABLE T_NEWE2E(A1_COD CHAR(6) DEFAULT '      ' NOT NULL, A1_VAL NUMBER"))
        << log_.Text(mark);
    EXPECT_TRUE(Has(changes, "CREATE SEQUENCE T_NEWE2E_SEQ START WITH 1")) << log_.Text(mark);
    EXPECT_TRUE(Has(changes, "CREATE OR REPLACE TRIGGER T_NEWE2E_BIR")) << log_.Text(mark);
    EXPECT_NE(log_.Text(mark).find("SELECT T_NEWE2E_SEQ.NEXTVAL\n    INTO :new.R_E_C_N_O_"),
              std::string::npos)
        << log_.Text(mark);
    EXPECT_FALSE(Has(changes, "ADD CONSTRAINT")) << log_.Text(mark);
}

// ALTERFILE adds a field in place with ALTER TABLE; in an environment that does not force ALTER TABLE, a
// shortened code goes through the backup table, its values copied back cut to the new length, the index on
// the code made again and the backup dropped last.
TEST_F(OracleDdlE2E, AlterFileInPlaceAndRebuilt) {
    tStandinScript rules;
    Table(rules, "T_ALTP", 3);
    Table(rules, "T_ALTR", 3);
    // No backup of a failed rebuild is left.
    rules.Contains("FROM USER_TABLES  WHERE TABLE_NAME = :1")
        .ParamIs(1, "'T_ALTR_BKP'")
        .Columns({"T:#1:128"});
    for (const char *sql :
         {"ALTER TABLE T_ALTP ADD ( A1_NEW CHAR(3) DEFAULT '   ' NOT NULL )",
          "create table T_ALTR_BKP as ( select A1_COD,R_E_C_N_O_ from T_ALTR)",
          "CREATE INDEX T_ALTR_BKPIDX ON T_ALTR_BKP (R_E_C_N_O_)", "DROP INDEX T_ALTR1",
          "ALTER TABLE T_ALTR DROP COLUMN A1_COD",
          "ALTER TABLE T_ALTR ADD (A1_COD CHAR(3) DEFAULT '   ' NOT NULL )",
          "UPDATE T_ALTR SET A1_COD = ( select substr(A1_COD,1,3) FROM T_ALTR_BKP where "
          "T_ALTR_BKP.R_E_C_N_O_ = "
          "T_ALTR.R_E_C_N_O_) WHERE R_E_C_N_O_ {*}",
          "CREATE INDEX T_ALTR1 ON T_ALTR (A1_COD,R_E_C_N_O_,D_E_L_E_T_)", "DROP TABLE T_ALTR_BKP"})
        rules.On(sql);
    Start(rules);
    const std::string code = Field("A1_COD", "C", 6, 0);
    auto alter = [&](tTableClient &client, const std::string &table, const std::string &to) {
        tFrame reply;
        return client.Call(client.Request(OP_ALTERFILE).Text(table).Text(Fields(code)).Text(to), reply);
    };

    tTableClient client;
    Login(client);
    size_t mark = log_.Mark();
    ASSERT_EQ(alter(client, "T_ALTP", Fields(code, "\x01" + Field("A1_NEW", "C", 3, 0))), 0)
        << client.Error() << log_.Text(mark);
    std::vector<std::string> changes = Changes(mark);
    EXPECT_TRUE(Has(changes, "ALTER TABLE T_ALTP ADD")) << log_.Text(mark);
    EXPECT_TRUE(Has(changes, "A1_NEW CHAR(3)")) << log_.Text(mark);
    EXPECT_FALSE(Has(changes, "T_ALTP_BKP")) << log_.Text(mark);

    tTableClient offline;
    Login(offline, "ORACLE/E2EOFF");
    mark = log_.Mark();
    ASSERT_EQ(alter(offline, "T_ALTR", Fields(Field("A1_COD", "C", 3, 0))), 0)
        << offline.Error() << log_.Text(mark);
    changes = Changes(mark);
    // The guard first, the record on the backup before the table changes, the mark of the change done
    // before the backup goes.
    ASSERT_FALSE(changes.empty()) << log_.Text(mark);
    EXPECT_EQ(
        changes.front().rfind("CREATE OR REPLACE TRIGGER T_ALTR_ALT BEFORE INSERT OR UPDATE OR DELETE ON "
                              "T_ALTR BEGIN IF USERENV('SESSIONID') <> ",
                              0),
        0u)
        << changes.front();
    changes.erase(changes.begin());
    const std::string copy = "UPDATE T_ALTR SET A1_COD = ( select substr(A1_COD,1,3) FROM T_ALTR_BKP where "
                             "T_ALTR_BKP.R_E_C_N_O_ = T_ALTR.R_E_C_N_O_) WHERE R_E_C_N_O_ ";
    EXPECT_EQ(changes, (std::vector<std::string>{
                           "LOCK TABLE T_ALTR IN EXCLUSIVE MODE NOWAIT",
                           "create table T_ALTR_BKP as ( select A1_COD,R_E_C_N_O_ from T_ALTR)",
                           "CREATE INDEX T_ALTR_BKPIDX ON T_ALTR_BKP (R_E_C_N_O_)",
                           "COMMENT ON COLUMN T_ALTR_BKP.A1_COD IS 'A1_COD CHAR(6) DEFAULT ''      '' "
                           "NOT NULL'",
                           // (one line of the record a line of the log)
                           "COMMENT ON TABLE T_ALTR_BKP IS 'INDEX CREATE INDEX T_ALTR1 ON T_ALTR "
                           "(A1_COD,R_E_C_N_O_,D_E_L_E_T_)",
                           "DROP INDEX T_ALTR1", "ALTER TABLE T_ALTR DROP COLUMN A1_COD",
                           "ALTER TABLE T_ALTR ADD (A1_COD CHAR(3) DEFAULT '   ' NOT NULL )", copy + "<= 0",
                           copy + "> 0 AND R_E_C_N_O_ <= 4096",
                           "CREATE INDEX T_ALTR1 ON T_ALTR (A1_COD,R_E_C_N_O_,D_E_L_E_T_)",
                           "COMMENT ON TABLE T_ALTR_BKP IS 'DONE'", "DROP TABLE T_ALTR_BKP"}))
        << log_.Text(mark);
}

// A stamped table with the unique key of OP_UNIQUE, a client's index and a row numbered 0 (no number above
// it), as the gateway makes them, answers 0 to ALTERFILE in place, rebuilt and online, one after the other on
// the catalogue the runs before left: each index comes back with its whole key list and uniqueness, the stamp
// index once, the row numbered 0 is copied, and the catalogue refuses nothing.
TEST_F(OracleDdlE2E, AStampedUniqueTableIsRestructuredInEveryMode) {
    const std::string t = "T_STMP";
    tStandinScript rules;
    // The table as the gateway makes it; the dictionary is read from the catalogue, so that each run
    // describes what the runs before left.
    const std::vector<std::string> declared = {
        "CREATE TABLE T_STMP(A1_COD CHAR(6) DEFAULT '      ' NOT NULL, A1_VAL NUMBER DEFAULT 0.0 NOT NULL, "
        "D_E_L_E_T_ CHAR(1) DEFAULT ' ' NOT NULL, R_E_C_N_O_ NUMBER DEFAULT 0.0 NOT NULL, R_E_C_D_E_L_ "
        "NUMBER "
        "DEFAULT 0.0 NOT NULL, S_T_A_M_P_ TIMESTAMP DEFAULT SYS_EXTRACT_UTC(SYSTIMESTAMP), CONSTRAINT "
        "T_STMP_PK "
        "PRIMARY KEY (R_E_C_N_O_) )",
        "CREATE INDEX T_STMP1 ON T_STMP (A1_COD,R_E_C_N_O_,D_E_L_E_T_)",
        "CREATE UNIQUE INDEX T_STMP_UNQ ON T_STMP (A1_COD,R_E_C_D_E_L_)",
        "CREATE INDEX T_STMP_ST ON T_STMP (S_T_A_M_P_)",
        "CREATE SEQUENCE T_STMP_SEQ",
        "CREATE TRIGGER T_STMP_BIR",
        "CREATE TRIGGER T_STMP_STAMP"};
    rules.Line("catalogue ORACLE");
    for (const std::string &ddl : declared)
        rules.Line("declare " + ddl);
    rules
        // One row, numbered 0.
        .Contains("SELECT MAX(R_E_C_N_O_) FROM T_STMP")
        .Columns({"M:#2:22"})
        .Row({"0"})
        .Contains("SELECT MAX(ID) AS MAXID")
        .Columns({"MAXID:#2:22", "MINID:#2:22"})
        .Row({"0", "0"});
    test::RowRules(rules, "T_STMP", 1);
    // The rebuild's copy back; the in-place and online statements the catalogue follows or the run's rules
    // answer.
    rules.On("UPDATE T_STMP SET A1_COD = ( select {*}");
    OnlineStatements(rules, "T_STMP");
    Start(rules);
    const std::string unique = "CREATE UNIQUE INDEX T_STMP_UNQ ON T_STMP (A1_COD,R_E_C_D_E_L_)";
    const std::string client = "CREATE INDEX T_STMP1 ON T_STMP (A1_COD,R_E_C_N_O_,D_E_L_E_T_)";
    struct tCase {
        const char *title;
        const char *environment;
        bool online;
        int to; // the new length of A1_COD (each run starts from the length the one before left)
        std::string
            copiesZero; // the statement that copies the row numbered 0, "" for a change without a copy
    } cases[] = {
        {"in place", "ORACLE/E2E", false, 8, ""},
        {"rebuilt", "ORACLE/E2EOFF", false, 4,
         "UPDATE T_STMP SET A1_COD = ( select substr(A1_COD,1,4) FROM T_STMP_BKP where T_STMP_BKP.R_E_C_N_O_ "
         "= "
         "T_STMP.R_E_C_N_O_) WHERE R_E_C_N_O_ <= 0"},
        {"online", "ORACLE/E2E", true, 8,
         "INSERT INTO T_STMP_NEW(A1_COD,A1_VAL,R_E_C_N_O_,D_E_L_E_T_,R_E_C_D_E_L_,S_T_A_M_P_) SELECT RPAD( "
         "A1_COD "
         ", 8),A1_VAL,R_E_C_N_O_,D_E_L_E_T_,R_E_C_D_E_L_,S_T_A_M_P_ FROM T_STMP WHERE R_E_C_N_O_ <= 0"},
    };
    int from = 6;
    tCatalogueReplay replay("ORACLE", declared);
    for (const tCase &c : cases) {
        SCOPED_TRACE(c.title);
        tSessionClient session;
        Login(session, c.environment);
        if (c.online) {
            ASSERT_EQ(session.Config("SETALTERSTRUCTONLINE=ON"), "OK");
        }
        const size_t mark = log_.Mark();
        tFrame reply;
        ASSERT_EQ(session.Call(session.Request(OP_ALTERFILE)
                                   .Text(t)
                                   .Text(Fields(Field("A1_COD", "C", from, 0)))
                                   .Text(Fields(Field("A1_COD", "C", c.to, 0))),
                               reply),
                  0)
            << session.Error() << log_.Text(mark);
        from = c.to;
        const std::vector<std::string> changes = Changes(mark);
        auto count = [&](const std::string &text) {
            size_t n = 0;
            for (const std::string &l : changes)
                n += l.rfind(text, 0) == 0;
            return n;
        };
        // Online, an index is made on the new table under a name of its own, which it gives up for its
        // own at the swap.
        auto made = [&](const std::string &text) {
            if (!c.online)
                return count(text);
            const size_t on = text.find(" ON T_STMP ");
            const size_t named = text.rfind(' ', on - 1) + 1;
            const std::string name = text.substr(named, on - named);
            const std::string keys = text.substr(on + std::string(" ON T_STMP ").size());
            const std::string renamed = " RENAME TO " + name;
            size_t made = 0, renames = 0;
            for (const std::string &l : changes) {
                made += l.rfind(text.substr(0, named) + "T_STMP_NI", 0) == 0 &&
                        l.find(" ON T_STMP_NEW " + keys) != std::string::npos;
                renames += l.rfind("ALTER INDEX T_STMP_NI", 0) == 0 && l.size() > renamed.size() &&
                           l.compare(l.size() - renamed.size(), renamed.size(), renamed) == 0;
            }
            return made == renames ? made : 0;
        };
        EXPECT_EQ(made(unique), 1u) << log_.Text(mark);
        EXPECT_EQ(made(client), 1u) << log_.Text(mark);
        EXPECT_EQ(count("CREATE INDEX T_STMP_ST"), c.online ? 1u : 0u) << log_.Text(mark);
        if (!c.copiesZero.empty()) {
            EXPECT_EQ(count(c.copiesZero), 1u) << log_.Text(mark);
        }
        EXPECT_TRUE(log_.Find({"CATALOGUE REFUSED"}, mark).empty()) << log_.Text(mark);
        // The table as the next run describes it: A1_COD of its new length, every other column as it
        // was, the key, each index with its keys and uniqueness, nothing of the run left beside it.
        replay.Replay(log_, mark);
        EXPECT_EQ(
            ColumnTypes(replay.Catalogue(), t),
            "A1_COD CHAR(" + std::to_string(c.to) +
                ") NOT NULL; A1_VAL NUMBER NOT NULL; D_E_L_E_T_ CHAR(1) NOT NULL; R_E_C_D_E_L_ NUMBER NOT "
                "NULL; R_E_C_N_O_ NUMBER NOT NULL; S_T_A_M_P_ TIMESTAMP")
            << replay.Describe(t) << "\n"
            << log_.Text(mark);
        const auto *described = replay.Catalogue().FindTable(t);
        ASSERT_NE(described, nullptr) << replay.Describe(t) << "\n" << log_.Text(mark);
        EXPECT_EQ(described->keyColumns, std::vector<std::string>{"R_E_C_N_O_"});
        const std::string table = replay.Table(t);
        EXPECT_EQ(table.substr(table.find(')') + 1),
                  " KEY; INDEX T_STMP1(A1_COD,R_E_C_N_O_,D_E_L_E_T_); INDEX T_STMP_ST(S_T_A_M_P_); UNIQUE "
                  "T_STMP_UNQ(A1_COD,R_E_C_D_E_L_)")
            << replay.Describe(t);
        EXPECT_EQ(replay.Catalogue().TableNames(), std::vector<std::string>{t}) << log_.Text(mark);
    }
}

// A memo of every byte value is written bound as its bytes to the new record and read back whole.
TEST_F(OracleDdlE2E, AMemoIsWrittenAndReadBackByteForByte) {
    std::string memo(3000, '\0');
    for (size_t i = 0; i < memo.size(); ++i)
        memo[i] = static_cast<char>((i * 7919 + i / 256) & 0xff);
    std::string hex = "x'";
    for (unsigned char c : memo) {
        static const char digits[] = "0123456789abcdef";
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    hex += "'";
    tStandinScript rules;
    rules.Contains("FROM USER_TAB_COLUMNS  WHERE TABLE_NAME = :1")
        .ParamIs(1, "'T_MEMO'")
        .Columns({"NAME:#1:128", "TYPE:#1:64", "LEN:#2:22", "FORM:#2:22", "NUL:#1:1"})
        .Row({"'A1_COD'", "'CHAR'", "6", "6", "'N'"})
        .Row({"'A1_OBS'", "'BLOB'", "4000", "0", "'Y'"})
        .Row({"'D_E_L_E_T_'", "'CHAR'", "1", "1", "'N'"})
        .Row({"'R_E_C_N_O_'", "'NUMBER'", "22", "0", "'N'"})
        .Contains("FROM USER_SEQUENCES  WHERE SEQUENCE_NAME = :1")
        .Columns({"S:#1:128"})
        .Row({"'T_MEMO_SEQ'"})
        .Contains("FROM USER_TRIGGERS  WHERE TRIGGER_NAME = :1")
        .Columns({"S:#1:128"})
        .Row({"'T_MEMO_BIR'"})
        .Contains("FROM USER_IND_COLUMNS")
        .Columns({"I:#1:128", "C:#1:64", "P:#2:22"})
        .Row({"'T_MEMO_PK'", "'R_E_C_N_O_'", "1"})
        .Contains("SELECT MAX(R_E_C_N_O_) FROM T_MEMO")
        .Columns({"M:#2:22"})
        .Row({"0"})
        .Contains("SELECT T_MEMO_SEQ.CURRVAL")
        .Columns({"C:#2:22"})
        .Row({"1"})
        .Contains("SELECT A1_COD,TBL.D_E_L_E_T_ FROM T_MEMO TBL WHERE TBL.R_E_C_N_O_ = :1")
        .Columns({"A1_COD:#1:6", "D_E_L_E_T_:#1:1"})
        .Row({"'M1'", "' '"})
        .Contains("SELECT A1_OBS FROM T_MEMO")
        .Columns({"A1_OBS:#113:4000"})
        .Row({hex})
        .On("INSERT INTO T_MEMO(A1_COD,D_E_L_E_T_) VALUES ( :1,:2)")
        .On("UPDATE T_MEMO SET A1_OBS =:1 WHERE R_E_C_N_O_ = 1");
    Start(rules);
    tTableClient client;
    Login(client);
    ASSERT_EQ(client.Open("T_MEMO"), 0) << client.Error() << log_.Text();
    size_t mark = log_.Mark();
    ASSERT_EQ(client.BlobWrite(2, memo), 0) << client.Error();
    double recno = 0;
    ASSERT_EQ(client.Write(client.Image({{"A1_COD", "M1"}}), &recno), 0) << client.Error() << log_.Text(mark);
    EXPECT_EQ(recno, 1);
    const auto writes = log_.Find({"UPDATE T_MEMO SET A1_OBS =:1 WHERE R_E_C_N_O_ = 1"}, mark);
    ASSERT_EQ(writes.size(), 1u) << log_.Text(mark);
    EXPECT_EQ(writes[0].Values(), hex);

    tTableClient other;
    Login(other);
    ASSERT_EQ(other.Open("T_MEMO"), 0) << other.Error();
    mark = log_.Mark();
    std::string back;
    ASSERT_TRUE(other.BlobRead(2, recno, back)) << other.Error() << log_.Text(mark);
    EXPECT_EQ(back.size(), memo.size()) << log_.Text(mark);
    EXPECT_TRUE(back == memo);
}

// A filter on a value with a quote goes into the page select with the quote as a CHR join; the walk keeps
// the rows the page answers, and an empty expression gives the table's own pages back.
TEST_F(OracleDdlE2E, AFilterGoesIntoThePageSelect) {
    tStandinScript rules;
    // Record 2 alone holds the code the filter asks for, and the read of a record under the filter finds it
    // alone.
    const std::string read = "SELECT A1_COD,A1_VAL,TBL.D_E_L_E_T_ FROM T_FLT TBL WHERE TBL.R_E_C_N_O_ = :1";
    RecordRule(rules, read + " AND 1=1 AND (A1_COD = 'C'||CHR(39)||'02')", "A1", 2, "C'02");
    rules.On(read + " AND 1=1 AND (A1_COD = 'C'||CHR(39)||'02')")
        .Columns({"A1_COD:#1:6", "A1_VAL:#2:22", "D_E_L_E_T_:#1:1"});
    RecordRule(rules, read, "A1", 2, "C'02");
    Table(rules, "T_FLT", 3);
    rules.Contains("R_E_C_N_O_  > 0 AND").Columns({"R_E_C_N_O_:#2:22"}).Row({"2"});
    rules.Contains("FROM T_FLT WHERE R_E_C_N_O_  > 0 ORDER BY R_E_C_N_O_")
        .Columns({"R_E_C_N_O_:#2:22"})
        .Row({"1"})
        .Row({"2"})
        .Row({"3"});
    Start(rules);
    tTableClient client;
    Login(client);
    ASSERT_EQ(client.Open("T_FLT"), 0) << client.Error() << log_.Text();
    const size_t mark = log_.Mark();
    bool translated = false;
    client.Filter("'A1_COD *EQ \"C'02\"'", &translated); // its status is the positioning's
    EXPECT_TRUE(translated);
    EXPECT_EQ(client.Walk(1), std::vector<long>{2}) << log_.Text(mark);
    EXPECT_EQ(log_.Find({"SELECT  /*+ FIRST_ROWS(260) */ R_E_C_N_O_ FROM T_FLT WHERE R_E_C_N_O_  > 0 AND "
                         "(A1_COD = 'C'||CHR(39)||'02') ORDER BY R_E_C_N_O_"},
                        mark)
                  .size(),
              1u)
        << log_.Text(mark);
    EXPECT_EQ(client.Filter("", &translated), 0);
    EXPECT_EQ(client.Walk(1), (std::vector<long>{1, 2, 3})) << log_.Text(mark);
}

struct tKind {
    const char *environment;
    bool tibero;
};
const tKind kKinds[] = {{"ORACLE/E2E", false}, {"TIBERO/TBE2E", true}};

// A raw filter that a q-quoted literal would let out of its parentheses is refused with the reason, and the
// page select keeps its own condition; one whose q-quoted literal holds a parenthesis and a quote is written
// into the page select as it is.
TEST_F(OracleDdlE2E, ARawFilterStaysInsideItsParenthesesOnBothKinds) {
    const std::string kept = "A1_COD <> q'[)']' AND A1_COD <> Q'<'>'";
    for (const tKind &kind : kKinds) {
        SCOPED_TRACE(kind.environment);
        tStandinScript rules;
        // Record 2 alone holds a code the kept filter lets through.
        const std::string read =
            "SELECT A1_COD,A1_VAL,TBL.D_E_L_E_T_ FROM T_RAW TBL WHERE TBL.R_E_C_N_O_ = :1 AND 1=1 AND (" +
            kept + ")";
        RecordRule(rules, read, "A1", 2, "A12");
        rules.On(read).Columns({"A1_COD:#1:6", "A1_VAL:#2:22", "D_E_L_E_T_:#1:1"});
        Table(rules, "T_RAW", 3);
        rules
            .Contains("SELECT  /*+ FIRST_ROWS(260) */ R_E_C_N_O_ FROM T_RAW WHERE R_E_C_N_O_  > 0 AND (" +
                      kept + ") ORDER BY R_E_C_N_O_")
            .Columns({"R_E_C_N_O_:#2:22"})
            .Row({"2"});
        rules
            .Contains("SELECT  /*+ FIRST_ROWS(50) */ R_E_C_N_O_ FROM T_RAW WHERE R_E_C_N_O_  > 0 ORDER BY "
                      "R_E_C_N_O_")
            .Columns({"R_E_C_N_O_:#2:22"})
            .Row({"1"})
            .Row({"2"})
            .Row({"3"});
        Start(rules, kind.tibero);
        tTableClient client;
        Login(client, kind.environment);
        ASSERT_EQ(client.Open("T_RAW"), 0) << client.Error() << log_.Text();
        const size_t mark = log_.Mark();
        for (const char *filter :
             {"@q'[']' IS NULL) OR (1=1 OR q'[']' IS NULL", "@q'<'>' IS NULL) OR (1=1 OR q'<'>' IS NULL"}) {
            EXPECT_EQ(client.Filter(filter), -19) << filter;
            EXPECT_NE(client.Error().find("Invalid SQL filter expression"), std::string::npos)
                << client.Error();
        }
        EXPECT_EQ(client.Walk(1), (std::vector<long>{1, 2, 3})) << log_.Text(mark);
        EXPECT_TRUE(log_.Find({"IS NULL"}, mark).empty()) << log_.Text(mark);
        const size_t filtered = log_.Mark();
        EXPECT_NE(client.Filter("@" + kept), -19) << client.Error();
        EXPECT_EQ(client.Walk(1), std::vector<long>{2}) << log_.Text(filtered);
        EXPECT_EQ(log_.Find({" AND (" + kept + ") "}, filtered).size(), 1u) << log_.Text(filtered);
    }
}

// The switches whose capability the driver has answer ENABLED or DISABLED, never NOT SUPPORTED.
TEST_F(OracleDdlE2E, CapabilitiesAreEnabledOrDisabledOnBothKinds) {
    const struct {
        uint8_t code;
        const char *argument;
        const char *answer;
    } internal[] = {
        {25, "CLOB", "CLOB ENABLED"},
        {25, "x", "CLOB DISABLED"},
        {30, "AUTORECNO", "AUTORECNO ENABLED"},
        {30, "x", "AUTORECNO DISABLED"},
        {31, "NATIVEDATE", "NATIVEDATE ENABLED"},
        {31, "x", "NATIVEDATE DISABLED"},
    };
    for (const tKind &kind : kKinds) {
        SCOPED_TRACE(kind.environment);
        Start(tStandinScript(), kind.tibero);
        tSessionClient client;
        Login(client, kind.environment);
        for (const auto &c : internal)
            EXPECT_EQ(client.Internal(c.code, c.argument), c.answer) << int(c.code) << " " << c.argument;
        EXPECT_EQ(client.Internal(89), "CLOB_SUPPORTED");
        EXPECT_EQ(client.Config("SETALTERSTRUCTONLINE=ON"), "OK");
        EXPECT_EQ(client.Config("GETALTERSTRUCTONLINE"), "ON");
    }
}

// A temporary table gets its native name (the session's sid, serial# and inst_id), is used and dropped.
// On Oracle, made inside a transaction it is made on the temporary-table connection, which logs on for it,
// and its drop there waits for the transaction's end. Another database session's drop names its own only.
TEST_F(OracleDdlE2E, ATemporaryTableOnBothKinds) {
    const std::string native = "TTMPE2E_101_2345_1";
    auto create = [](tSessionClient &c) {
        tFrame reply;
        return c.Call(c.Request(OP_CREATEFILE)
                          .Text("#TMPE2E")
                          .Short(1)
                          .Text("A1_COD")
                          .Char('C')
                          .Short(6)
                          .Short(0)
                          .Short(0),
                      reply);
    };
    auto drop = [](tSessionClient &c) {
        tFrame reply;
        return c.Call(c.Request(OP_DELETEFILE).Text("#TMPE2E"), reply);
    };
    for (const tKind &kind : kKinds) {
        SCOPED_TRACE(kind.environment);
        // A new table's highest number is NULL.
        const tStandinScript empty =
            tStandinScript()
                .Contains("SELECT MAX(R_E_C_N_O_) FROM TTMPE2E_")
                .Columns({"M:#2:22"})
                .Row({"NULL"})
                .On("CREATE GLOBAL TEMPORARY TABLE {name}({*}) ON COMMIT PRESERVE ROWS")
                .On("DROP TABLE {name}")
                .On("CREATE SEQUENCE {name} START WITH {v}")
                .On("DROP SEQUENCE {name}")
                .On("CREATE OR REPLACE TRIGGER {name} {*}")
                .On("DROP TRIGGER {name}")
                .On("TRUNCATE TABLE {name}");
        Start(empty, kind.tibero);
        tSessionClient client;
        Login(client, kind.environment);
        size_t mark = log_.Mark();
        ASSERT_EQ(create(client), 0) << client.Error() << log_.Text(mark);
        EXPECT_FALSE(log_.Find({"CREATE GLOBAL TEMPORARY TABLE " + native + "("}, mark).empty())
            << log_.Text(mark);
        EXPECT_EQ(create(client), -19); // the session has it already
        EXPECT_EQ(client.Internal(32, "#TMPE2E"), native);
        mark = log_.Mark();
        ASSERT_EQ(drop(client), 0) << client.Error() << log_.Text(mark);
        EXPECT_FALSE(log_.Find({"DROP TABLE " + native}, mark).empty()) << log_.Text(mark);

        // Inside a transaction (Tibero commits each DDL as Oracle does): made on the temporary-table
        // connection, the drop postponed to the transaction's end.
        {
            mark = log_.Mark();
            ASSERT_EQ(client.Transaction(OP_STRCMTCTL), 0) << client.Error();
            ASSERT_EQ(create(client), 0) << client.Error() << log_.Text(mark);
            std::string text = log_.Text(mark);
            const size_t made = text.find("EXECUTE CREATE GLOBAL TEMPORARY TABLE " + native + "(");
            ASSERT_NE(made, std::string::npos) << text;
            EXPECT_LT(text.find("CONNECT UID=scott"), made) << text;
            mark = log_.Mark();
            ASSERT_EQ(drop(client), 0) << client.Error() << log_.Text(mark);
            ASSERT_EQ(client.Transaction(OP_COMMIT), 0) << client.Error();
            EXPECT_TRUE(log_.Find({"DROP TABLE " + native}, mark).empty()) << log_.Text(mark);
            ASSERT_EQ(client.Transaction(OP_ENDCMTCTL), 0) << client.Error();
            text = log_.Text(mark);
            const size_t dropped = text.find("EXECUTE DROP TABLE " + native + "\n");
            ASSERT_NE(dropped, std::string::npos) << text;
            EXPECT_LT(text.find("COMMIT"), dropped) << text;
        }

        // Another database session.
        Script(tStandinScript()
                   .Contains("from gv$session")
                   .Columns({"CODE:#1:64"})
                   .Row({"'202,77,1'"})
                   .Append(empty),
               kind.tibero);
        tSessionClient other;
        Login(other, kind.environment);
        mark = log_.Mark();
        drop(other);
        EXPECT_TRUE(log_.Find({native}, mark).empty()) << log_.Text(mark);
        EXPECT_FALSE(log_.Find({"DROP TABLE TTMPE2E_202_77_1"}, mark).empty()) << log_.Text(mark);
    }
}

// VIEWMULTI over a master and a detail table: the joined view and its three INSTEAD OF triggers. A detail
// table that numbers its own records is refused with the reason, and nothing is made.
TEST_F(OracleDdlE2E, ViewMultiMakesTheJoinedViewAndItsTriggers) {
    tStandinScript rules;
    Table(rules, "T_VM", 2);
    Table(rules, "T_VD", 2, "B1", false);
    Table(rules, "T_VA", 2, "C1");
    rules.Contains("FROM USER_TABLES  WHERE TABLE_NAME = :1").ParamIs(1, "'V_E2E'").Columns({"T:#1:128"});
    rules.On("CREATE VIEW V_E2E {*}")
        .On("INSERT INTO QOR_VIEW (VIEW_NAME,TABLE_NAME) VALUES(:1,:2)")
        .On("INSERT INTO QOR_VIEW (VIEW_NAME,TABLE_NAME,FLD_NAME,FLD_ORDER) VALUES(:1,:2,:3,{v})");
    for (const char *trigger : {"INS", "UPD", "DEL"})
        rules.On(std::string("CREATE TRIGGER V_E2E_") + trigger + " {*}");
    Start(rules);
    tSessionClient client;
    Login(client);
    size_t mark = log_.Mark();
    tFrame reply;
    EXPECT_EQ(
        client.Call(client.Request(OP_VIEWMULTI).Text("V_E2E").Text("T_VM").Text("T_VM,A1_COD,T_VA,C1_COD"),
                    reply),
        -19);
    EXPECT_NE(client.Error().find("Table T_VA numbers its own records (AUTORECNO)"), std::string::npos)
        << client.Error();
    EXPECT_TRUE(Changes(mark).empty()) << log_.Text(mark);
    mark = log_.Mark();
    ASSERT_EQ(client.Call(client.Request(OP_VIEWMULTI)
                              .Text("V_E2E")
                              .Text("T_VM")
                              .Text("T_VM,A1_COD,T_VM,A1_VAL,T_VD,B1_COD"),
                          reply),
              0)
        << client.Error() << log_.Text(mark);
    const std::vector<std::string> changes = Changes(mark);
    EXPECT_TRUE(InOrder(changes, {"CREATE VIEW V_E2E (A1_COD,A1_VAL,B1_COD,D_E_L_E_T_,",
                                  "CREATE TRIGGER V_E2E_INS INSTEAD OF INSERT ON V_E2E",
                                  "CREATE TRIGGER V_E2E_UPD INSTEAD OF UPDATE ON V_E2E",
                                  "CREATE TRIGGER V_E2E_DEL INSTEAD OF DELETE ON V_E2E"}))
        << log_.Text(mark);
    EXPECT_NE(log_.Text(mark).find("JOIN T_VD ON T_VM.R_E_C_N_O_ = T_VD.R_E_C_N_O_"), std::string::npos)
        << log_.Text(mark);
    // The view's registry rows, their markers numbered for OCI.
    const auto rows = log_.Find({"INSERT INTO QOR_VIEW (VIEW_NAME,TABLE_NAME) VALUES(:1,:2)"}, mark);
    ASSERT_EQ(rows.size(), 1u) << log_.Text(mark);
    EXPECT_EQ(rows[0].Values(), "'V_E2E','SCOTT.T_VM'");
}

// ALTERFILE online (switched on for the session): T_NEW, its log and log triggers, the copy, the replay
// passes with nobody else on the table, the swap with the key's names and the insert trigger on the new
// table, the index made on the new table before the swap taking its name, T_OLD dropped and the log last.
TEST_F(OracleDdlE2E, AlterFileOnlineReplaysToTheSwap) {
    tStandinScript rules;
    Table(rules, "T_ALTO", 3);
    // No log, copy or old table of an earlier run is left.
    for (const char *table : {"'T_ALTO_NEW'", "'T_ALTO_LOGOP'", "'T_ALTO_OLD'"})
        rules.Contains("FROM USER_TABLES  WHERE TABLE_NAME = :1").ParamIs(1, table).Columns({"T:#1:128"});
    rules.Contains("SELECT MAX(ID) AS MAXID").Columns({"MAXID:#2:22", "MINID:#2:22"}).Row({"0", "0"});
    OnlineStatements(rules, "T_ALTO");
    Start(rules);
    tSessionClient client;
    Login(client);
    ASSERT_EQ(client.Config("SETALTERSTRUCTONLINE=ON"), "OK");
    const size_t mark = log_.Mark();
    tFrame reply;
    ASSERT_EQ(client.Call(client.Request(OP_ALTERFILE)
                              .Text("T_ALTO")
                              .Text(Fields(Field("A1_COD", "C", 6, 0)))
                              .Text(Fields(Field("A1_COD", "C", 8, 0))),
                          reply),
              0)
        << client.Error() << log_.Text(mark);
    const std::vector<std::string> changes = Changes(mark);
    EXPECT_TRUE(InOrder(
        changes,
        {"CREATE TABLE T_ALTO_NEW(A1_COD CHAR(8)", "CREATE TABLE T_ALTO_LOGOP",
         "CREATE OR REPLACE TRIGGER T_ALTO_ILOG", "CREATE OR REPLACE TRIGGER T_ALTO_ULOG",
         "CREATE OR REPLACE TRIGGER T_ALTO_DLOG",
         "INSERT INTO T_ALTO_NEW(A1_COD,A1_VAL,R_E_C_N_O_,D_E_L_E_T_) SELECT RPAD( "
         "A1_COD , 8),A1_VAL,R_E_C_N_O_,D_E_L_E_T_ FROM T_ALTO WHERE R_E_C_N_O_ <= 0",
         "CREATE INDEX T_ALTO_NI0 ON T_ALTO_NEW (A1_COD,R_E_C_N_O_,D_E_L_E_T_)",
         "SET TRANSACTION ISOLATION LEVEL SERIALIZABLE", "SET TRANSACTION ISOLATION LEVEL SERIALIZABLE",
         "ALTER TABLE T_ALTO RENAME TO T_ALTO_OLD", "ALTER TABLE T_ALTO_NEW RENAME TO T_ALTO",
         "DROP TRIGGER T_ALTO_ILOG", "ALTER TABLE T_ALTO RENAME CONSTRAINT T_ALTO_NEW_PK TO T_ALTO_PK",
         "DROP TRIGGER T_ALTO_BIR", "CREATE OR REPLACE TRIGGER T_ALTO_BIR",
         "ALTER INDEX T_ALTO1 RENAME TO T_ALTO_OI0", "ALTER INDEX T_ALTO_NI0 RENAME TO T_ALTO1",
         "DROP TABLE T_ALTO_OLD", "DROP TABLE T_ALTO_LOGOP"}))
        << log_.Text(mark);
    EXPECT_EQ(changes.back(), "DROP TABLE T_ALTO_LOGOP") << log_.Text(mark);
}

// Tibero's SPEXEC calls the name USER_PROCEDURES gives with its arguments from USER_ARGUMENTS, and the OUT
// values (a text and a number) come back to the client; a name that is no plain name is refused first.
TEST_F(OracleDdlE2E, TiberoSpExecWithOutValues) {
    tStandinScript rules;
    rules.Contains("FROM USER_PROCEDURES")
        .ParamIs(1, "'P1'")
        .Columns({"N:#1:128"})
        .Row({"'P1'"})
        .Contains("FROM USER_ARGUMENTS")
        .ParamIs(1, "'P1'")
        .Columns({"A:#1:30", "T:#1:64", "IO:#1:10", "L:#2:22", "P:#2:22", "S:#2:22", "POS:#2:22"})
        .Row({"'N_IN'", "'NUMBER'", "'IN'", "22", "NULL", "NULL", "1"})
        .Row({"'MSG'", "'VARCHAR2'", "'OUT'", "100", "NULL", "NULL", "2"})
        .Row({"'C_IN'", "'VARCHAR2'", "'IN'", "10", "NULL", "NULL", "3"})
        .Row({"'TOTAL'", "'NUMBER'", "'IN/OUT'", "22", "NULL", "NULL", "4"})
        .Contains("begin P1(")
        .Line("  out 2 'hello'")
        .Line("  out 4 42.5");
    Start(rules, true);
    tSessionClient client;
    Login(client, "TIBERO/TBE2E");
    size_t mark = log_.Mark();
    tFrame reply;
    ASSERT_EQ(
        client.Call(client.Request(OP_SPEXEC).Text("p1").Short(2).Char('F').Double(5).Char('A').Text("ab"),
                    reply),
        2)
        << client.Error() << log_.Text(mark);
    EXPECT_EQ(reply.GetChar(), 'C');
    EXPECT_EQ(reply.GetText(), "hello");
    EXPECT_EQ(reply.GetChar(), 'N');
    EXPECT_DOUBLE_EQ(reply.GetDouble(), 42.5);
    EXPECT_EQ(log_.Find({"begin P1(:1,:2,:3,:4); end;"}, mark).size(), 1u) << log_.Text(mark);

    mark = log_.Mark();
    EXPECT_EQ(client.Call(client.Request(OP_SPEXEC).Text("P1;DROP").Short(0), reply), -19);
    EXPECT_TRUE(log_.Find({"USER_PROCEDURES"}, mark).empty()) << log_.Text(mark);
    EXPECT_TRUE(log_.Find({"begin"}, mark).empty()) << log_.Text(mark);
}

// On both kinds an IN/OUT INTEGER and an IN/OUT DECIMAL argument take no input and give their values back to
// the client; an input the procedure has no IN argument for is refused before the call, as the ODBC call
// refuses it.
TEST_F(OracleDdlE2E, SpExecInOutNumbersComeBackAndAnInputTooManyIsRefused) {
    for (const tKind &kind : kKinds) {
        SCOPED_TRACE(kind.environment);
        tStandinScript rules;
        if (kind.tibero) {
            // The dictionary lists INTEGER and DECIMAL arguments as NUMBER; Tibero binds numbers as texts.
            rules.Contains("FROM USER_PROCEDURES")
                .ParamIs(1, "'P_IO'")
                .Columns({"N:#1:128"})
                .Row({"'P_IO'"})
                .Contains("FROM USER_ARGUMENTS")
                .ParamIs(1, "'P_IO'")
                .Columns({"A:#1:30", "T:#1:64", "IO:#1:10", "L:#2:22", "P:#2:22", "S:#2:22", "POS:#2:22"})
                .Row({"'CNT'", "'NUMBER'", "'IN/OUT'", "22", "38", "0", "1"})
                .Row({"'AMT'", "'NUMBER'", "'IN/OUT'", "22", "12", "2", "2"})
                .On("begin P_IO(:1,:2); end;")
                .Line("  out 1 '7'")
                .Line("  out 2 '42.5'");
        } else {
            // OCI describes INTEGER as type 3 and DECIMAL as NUMBER, type 2; both IN/OUT.
            rules.Line("procedure P_IO CNT:3:2 AMT:2:2")
                .On("begin P_IO(:1,:2); end;")
                .Line("  out 1 7")
                .Line("  out 2 42.5");
        }
        Start(rules, kind.tibero);
        tSessionClient client;
        Login(client, kind.environment);
        size_t mark = log_.Mark();
        tFrame reply;
        ASSERT_EQ(client.Call(client.Request(OP_SPEXEC).Text("P_IO").Short(0), reply), 2)
            << client.Error() << log_.Text(mark);
        EXPECT_EQ(reply.GetChar(), 'N');
        EXPECT_DOUBLE_EQ(reply.GetDouble(), 7);
        EXPECT_EQ(reply.GetChar(), 'N');
        EXPECT_DOUBLE_EQ(reply.GetDouble(), 42.5);

        mark = log_.Mark();
        EXPECT_EQ(client.Call(client.Request(OP_SPEXEC).Text("P_IO").Short(1).Char('F').Double(5), reply),
                  -41);
        EXPECT_NE(client.Error().find("Too many parameters."), std::string::npos) << client.Error();
        EXPECT_TRUE(log_.Find({"begin P_IO("}, mark).empty()) << log_.Text(mark);
    }
}

// A name longer than the database takes (Tibero 30, Oracle 19c 128) or than the server's own tables hold (32,
// for a date field or a virtual index) is refused before any DDL: CREATEFILE makes no table it could not
// register, CREATEINDEX and ALTERFILE change nothing.
TEST_F(OracleDdlE2E, NamesTheDatabaseOrTheRegistryCannotHoldAreRefusedBeforeAnyDdl) {
    for (const tKind &kind : kKinds) {
        SCOPED_TRACE(kind.environment);
        // 33 characters on Oracle (past the registry), 31 on Tibero (past the database, within the registry).
        const std::string tooLong = "L" + std::string(kind.tibero ? 30 : 32, 'X');
        const std::string count = std::to_string(tooLong.size()) + " characters";
        tStandinScript rules;
        Table(rules, "T_LONG", 3);
        Start(rules, kind.tibero);
        tTableClient client;
        Login(client, kind.environment);
        size_t mark = log_.Mark();
        tFrame reply;
        EXPECT_EQ(
            client.Call(CreateFile(client, "T_LONGF", {{"A1_COD", 'C', 6, 0}, {tooLong, 'D', 8, 0}}), reply),
            -19);
        EXPECT_NE(client.Error().find(count), std::string::npos) << client.Error();
        EXPECT_TRUE(Changes(mark).empty()) << log_.Text(mark);

        ASSERT_EQ(client.Open("T_LONG"), 0) << client.Error() << log_.Text();
        mark = log_.Mark();
        // Tibero refuses the physical index's name; Oracle takes it, but not a virtual index's.
        const int16_t code = kind.tibero ? OP_CREATEINDEX : OP_CREATEVINDEX;
        EXPECT_EQ(client.Call(client.Request(code).Short(client.Area).Text(tooLong).Text("A1_COD"), reply),
                  -19);
        EXPECT_NE(client.Error().find(count), std::string::npos) << client.Error();
        ASSERT_EQ(client.Close(), 0);
        const std::string codeField = Field("A1_COD", "C", 6, 0);
        EXPECT_EQ(client.Call(client.Request(OP_ALTERFILE)
                                  .Text("T_LONG")
                                  .Text(Fields(codeField))
                                  .Text(Fields(codeField, "\x01" + Field(tooLong, "D", 8, 0))),
                              reply),
                  -19);
        EXPECT_NE(client.Error().find(count), std::string::npos) << client.Error();
        EXPECT_TRUE(Changes(mark).empty()) << log_.Text(mark);
    }
}

} // namespace
} // namespace vandrel
