// The generic first-login check-up of an environment: the settings report and the metadata tables.
#include <cstdlib>
#include <functional>

#include "lib_base/translate.h"
#include "lib_common/errorlog.h"
#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/dbconn/metadata.h"

namespace vandrel {

namespace {

// Fixes the translation context, so all texts of the check-up are looked up under the same one.
const char *Tr(const char *text) {
    return Translate("tDBConnection", text);
}

const char *kOrigin = "tDBConnection::InitialCheckUp";
const char *kClosing = "-----------------------------------------------------------\n\n";

} // namespace

// Works in two parts: it first describes the settings in the report, then, for a writable
// connection with ISAM enabled, creates missing metadata tables and resets or prepares the index
// statistics. True is also the answer of the early exits, where no table was looked at. False
// means that a required table, index or statistics step failed, and the report then goes to the
// error log as well. Missing grants or another collation only add a warning line and do not change
// the result.
bool tDBConnection::InitialCheckUp(tString &report) {
    const tConnectionSettings &s = GetSettings();
    const char *db = GetDBMSName();
    const char *env = GetAlias();
    auto line = [&report](const char *label, const char *value) {
        report += Tr(label);
        report += value;
        report += "\n";
    };
    // Returns the text by value: in line(..., number(x).c_str()) the temporary lives until the
    // whole call has ended, so the pointer stays valid that long.
    auto number = [](long long value) {
        tString text;
        text.sprintf("%lld", value);
        return text;
    };
    auto enabled = [](bool on) { return Tr(on ? "ENABLED" : "DISABLED"); };
    auto yesNo = [](bool on) { return Tr(on ? "YES" : "NO"); };
    // The default marker is fixed text and is not compared with any setting's real default. This
    // helper marks NO as the default and the next one marks YES, so a line must use the one that
    // fits its setting.
    auto yesNoDefault = [](bool on) { return Tr(on ? "YES" : "NO (DEFAULT)"); };
    auto yesDefaultNo = [](bool on) { return Tr(on ? "YES (DEFAULT)" : "NO"); };

    report += Tr("------------- Generic Connection Check-Up -----------------\n");
    line("Prepared Stmt Cache .......: ", enabled(s.PreparedStmt));
    line("Index Trace ...............: ", enabled(s.TraceIndex));
    line("ISAM Compatibility Mode ...: ", enabled(s.IsamConnection));
    line("Row Stamp Column ..........: ", enabled(s.UseRowStamp));
    line("Automatic Stamp Adjust ....: ", enabled(GetAutoStampAdjust()));
    line("Row InsDt Column ..........: ", enabled(s.UseRowInsDt));
    line("Automatic InsDt Adjust ....: ", enabled(GetAutoInsDtAdjust()));
    line("View Implementation Type ..: ", number(GetViewType()).c_str());
    line("Connection Access Mode ....: ", Tr(s.ReadOnly ? "READONLY" : "FULL (DEFAULT)"));
    line("Accept Outdated KVAPI .....: ", yesNo(GetConfigBool(db, env, "CanAcceptKVAPIOutdated", false)));
    line("ThreadMin .................: ", number(GetConfigInt(db, env, "ThreadMin", 10)).c_str());
    line("ThreadInc .................: ", number(GetConfigInt(db, env, "ThreadInc", 5)).c_str());
    line("ThreadMax .................: ", number(GetConfigInt(db, env, "ThreadMax", 0)).c_str());
    line("Table Access Mode .........: ", Tr(s.DataReadOnly ? "READONLY" : "READWRITE (DEFAULT)"));
    {
        static const char *const levels[] = {"DBMS Default", "Read UNCOMMITTED", "Read COMMITTED",
                                             "Repeatable Read", "Serializable"};
        tString value;
        // The check guards the array index. Level 2 prints "Read COMMITTED"; a level outside 0..4
        // prints only what GetIsolationNote adds.
        if (s.IsolationLevel >= 0 && s.IsolationLevel <= 4)
            value = Tr(levels[s.IsolationLevel]);
        value += GetIsolationNote();
        line("Set Isolation Level .......: ", value.c_str());
    }
    line("ISAM DefaultRowCount ......: ", number(GetConfigInt(db, env, "DefaultRowCount", 40)).c_str());
    line("ISAM FilteredRowCount .....: ", number(GetConfigInt(db, env, "FilteredRowCount", 250)).c_str());
    {
        static const char *const modes[] = {"NOT SUPPORTED", "DISABLED (LEGACY)", "ENABLED (DB-UNIFIED)"};
        int32_t mode = GetUnifiedMode();
        // A mode outside 0..2 leaves the value blank, and the next line then names VANDREL as
        // owner, since only mode 2 gives DBMS.
        line("DB Unified Connection .....: ", mode >= 0 && mode <= 2 ? Tr(modes[mode]) : "");
        line("Record Sequence Owner .....: ", Tr(mode == 2 ? "DBMS" : "VANDREL (DEFAULT)"));
    }
    line("Delete Operations .........: ",
         Tr(s.RealDelete ? "Using PHYSICAL DELETE" : "Using D_E_L_E_T_ (DEFAULT)"));
    line("Use Bind Operations .......: ", yesNo(s.UseBind));
    line("Seek with Bind Operations .: ", yesNo(s.SeekBind));
    line("LOG Warning Messages ......: ", yesNo(s.MsgWarnings));
    line("DB Warning Messages .......: ", yesNo(s.DBWarnings));
    line("Trim Right Spaces  ........: ", yesNo(s.TrimRightSpace));
    line("String Fields Unicode .....: ", yesNoDefault(s.UnicodeCharFields));
    line("Fields Accept Null ........: ", yesNoDefault(s.AcceptNullContent));
    line("Use Large RECNO ...........: ", yesDefaultNo(s.UseLargeRecno));
    line("Use Lock in DB ............: ", yesDefaultNo(s.UseLockInDB));
    // Zero and negative values both read as unlimited; 30 prints as "30 s.".
    if (s.LockTimeout < 1) {
        line("DB LockTimeOut ............: ", Tr("UNLIMITED"));
    } else {
        tString value = number(s.LockTimeout);
        value += " s.";
        line("DB LockTimeOut ............: ", value.c_str());
    }
    line("DEADLOCK EXIT .............: ", yesNoDefault(s.DeadLockExit));
    // Without a server session these lines are left out of the report.
    if (tDBSessionServices *session = GetDBServer()) {
        tString value;
        value.sprintf("%.3f s.", session->GetMaxOperationTimer());
        line("Operation Time Limit ......: ", value.c_str());
        line("Trace Temporary Tables ....: ", yesNoDefault(session->GetTraceTempTables()));
        line("MEMO Fields in Query ......: ", yesNo(session->GetMemoInQuery()));
    }
    line("All Errors Diagnostic .....: ", yesNoDefault(s.ShowAllErrors));
    line("String Field Type .........: ", GetStringTypeName());
    {
        tString charType;
        GetCharTypeName(charType, 1);
        line("Character Field Type ......: ", charType.c_str());
    }
    {
        tString value;
        value.sprintf("%.0f", s.MaxLockTimer);
        line("Maximum Record Lock Timer .: ", value.c_str());
    }
    line("Use Large RECNO field .....: ", yesDefaultNo(s.UseLargeRecno));
    {
        tString release;
        GetConfigStr(db, env, "ReleaseInactiveConn", "0", release);
        // Only the leading number counts, so a text without digits reads as 0 and prints DISABLED.
        // Otherwise the configured text itself is shown: 60 becomes "60 s.".
        if (std::strtol(release.c_str(), nullptr, 10) < 1) {
            line("Inactive DBConn Release ...: ", Tr("DISABLED"));
        } else {
            release += " s.";
            line("Inactive DBConn Release ...: ", release.c_str());
        }
    }
    line("DB Connection Serialized...: ", yesNo(GetConfigBool(db, env, "DBConnSerialize", false)));
    if (s.ReadOnly) {
        line("Has Minimal Grants ........: ", Tr("NOT CHECKED"));
    } else if (CheckGrants()) {
        line("Has Minimal Grants ........: ", Tr("YES"));
    } else {
        tString value;
        // The translated text is itself the format string, so a translation must keep exactly one
        // %s for the user.
        value.sprintf(Tr("NO - WARNING: User [%s] does not have the minimal grants to use Vandrel."),
                      GetUser());
        line("Has Minimal Grants ........: ", value.c_str());
    }
    if (CheckCodePage()) {
        line("Using Recommended Collation: ", Tr("YES"));
    } else {
        tString value;
        // Also a format string: a translation must keep both %s, with the DBMS name before the
        // environment.
        value.sprintf(Tr("NO - WARNING: Environment %s/%s is not using the recommended collation."), db, env);
        line("Using Recommended Collation: ", value.c_str());
    }

    if (!SupportsISAM()) {
        report += Tr("[INFO] Initial CheckUp - ISAM OPERATIONS NOT SUPPORTED.\n");
        report += kClosing;
        return true;
    }
    // Tested after SupportsISAM, so a connection that cannot do ISAM at all is reported as
    // unsupported and not as disabled.
    if (!s.IsamConnection) {
        LogWarning(kOrigin, Tr("ISAM Operations DISABLED\n"));
        report += Tr("Initial CheckUp - ISAM Operations DISABLED.\n");
        return true;
    }
    if (s.TraceIndex) {
        const char *alert = Tr("LOW Performance Alert : TRACEINDEX is active.\n");
        report += alert;
        LogError(alert, false, 0, 1);
    }
    // Leaves before the table creation and the statistics cleanup below. The trace alert comes
    // earlier, so a read-only connection gets it too.
    if (s.ReadOnly) {
        report += Tr("*** PARTIAL CHECKUP COMPLETED ON READ ONLY CONNECTION ***\n");
        report += kClosing;
        return true;
    }

    // From here to BeginImplicitTran the implicit transaction is ended. Every path must reach that
    // call, which is why the failures below set result and do not return.
    EndImplicitTran();
    // A table is created only when missing, and its indexes only together with it. The first `logged`
    // indexes do not decide the outcome: their failure is only logged.
    // Another server on the same database may make a table between the look and the CREATE: a table that
    // is there after a failed CREATE counts as present (its maker makes its indexes).
    auto present = [this](const char *table, const std::function<bool()> &make) {
        if (make())
            return true;
        if (!CanOpen(table))
            return false;
        // Drops the error of the failed CREATE, which no longer matters once the table can be
        // opened.
        ClearLastError();
        return true;
    };
    auto create = [this, env, &present](const char *table, std::initializer_list<const char *> indexes,
                                        size_t logged = 0) {
        std::unique_ptr<tTableDefinition> definition = BuildMetadataTableDef(table, env);
        tString sql(1024, '\0');
        GetCreateTableSQL(sql, definition.get());
        // Without a CREATE statement there is nothing to run, and the table counts as failed.
        if (sql.IsEmpty())
            return false;
        // Tells a table created here from one another server made first. Both satisfy present, but
        // only the first kind goes on to the indexes.
        bool ours = false;
        if (!present(table, [&] { return ours = ExecOwnStatement(sql.c_str(), kOrigin); }))
            return false;
        if (!ours)
            return true;
        bool ok = true;
        size_t n = 0;
        for (const char *index : indexes) {
            bool created = ExecOwnStatement(index, kOrigin);
            // n counts every index, created or not. With logged = 2 and three indexes, failures at
            // n = 0 and 1 are only logged, and the third decides ok. A failure does not stop the
            // loop, so the remaining indexes are still tried.
            if (n++ >= logged) {
                ok = created && ok;
            } else if (!created) {
                tString text(Tr("Initial CheckUp - index not created: "));
                text += index;
                text += "\n";
                LogError(text.c_str(), false, 0, 1);
            }
        }
        return ok;
    };
    auto made = [&](const char *table, std::initializer_list<const char *> indexes, size_t logged = 0) {
        // A table that opens is accepted as it is: its indexes are neither checked nor added.
        return CanOpen(table) || create(table, indexes, logged);
    };
    bool result = true;
    // The one-pass loop lets a break skip the remaining tables of this block and still arrive at
    // the QOR_VIEW step and at BeginImplicitTran.
    do {
        if (!made(kQorField, {kQorFieldIndex})) {
            result = false;
            break;
        }
        // This table has its own creating method, so it goes through present directly instead of
        // create.
        if (!CanOpen(kQorParam) && !present(kQorParam, [this] { return CreateQORParam(); })) {
            result = false;
            break;
        }
        // A failed check is logged but leaves result alone. Both this and CleanQorParam come after
        // the step above because they work on QOR_PARAM, which must be there first.
        if (!CheckQORParam())
            LogError(Tr("Table QOR_PARAM field PARAM_SESSION check failed.\n"), false, 0, 1);
        CleanQorParam();
        if (!made(kQorIdxStats, {kQorIdxStatsIndex})) {
            result = false;
            break;
        }
        if (!made(kQorVirtualIdx, {kQorVirtualIdxIndex})) {
            result = false;
            break;
        }
        // With an empty index list only the table itself decides; as the last step of the block it
        // needs no break.
        if (!made(kQorSP, {}))
            result = false;
    } while (false);
    // QOR_VIEW is seen to even after an earlier failure; a failure stays a failure. Of its indexes only
    // QOR_VIEW02 decides.
    if (!made(kQorView, {kQorViewIndexUnq, kQorViewIndex01, kQorViewIndex02}, 2))
        result = false;

    // Reached with true only when all tables are present, so the DELETE below can count on
    // QOR_IDXSTATS.
    if (result) {
        if (!s.TraceIndex) {
            // Only this environment's statistics: other environments may share the database.
            tString sql("DELETE FROM QOR_IDXSTATS WHERE IDX_ENV = ");
            // The name is upper-cased for the comparison, so "demo" looks for DEMO, and an empty
            // name is replaced by one blank.
            tString value(*env ? env : " ");
            value.Upper();
            AppendLiteral(sql, value.c_str());
            // A failed cleanup fails the whole check-up, even though every table is there.
            if (!ExecOwnStatement(sql.c_str(), kOrigin))
                result = false;
        } else if (!PrepareIndexStats()) {
            LogError(Tr("[ERROR] (TRACEINDEX) Create Index Trace Definition Failed."), false, 0, 1);
            result = false;
        }
    }
    // Pairs with EndImplicitTran above and runs on success and failure alike, before any failure
    // is logged.
    BeginImplicitTran();
    if (!result) {
        tString entry;
        entry.sprintf(Tr("[ERROR] Initial CheckUp FAILED - Environment [%s]"), env);
        entry += "\n";
        entry += Tr("Environment Information : \n");
        // The log entry takes the report as it stands here; the closing line is appended only
        // afterwards, for the caller's copy.
        entry += report;
        entry += "\n";
        LogError(entry.c_str(), false, 0, 1);
    }
    report += kClosing;
    return result;
}

} // namespace vandrel
