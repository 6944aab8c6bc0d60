// PostgreSQL table description: columns and indexes of the table that the session's search path sees, read
// from the catalogue into a table definition, with the repairs made on the way (sequence restart, text memo
// to bytea, stamp and insert-date columns, stamp trigger, primary key on R_E_C_N_O_).

#include <memory>
#include <string>
#include <vector>

#include "lib_base/consolelog.h"
#include "lib_base/translate.h"
#include "lib_common/errorlog.h"
#include "lib_vandrel/drivers/postgres/pgconnection.h"
#include "lib_vandrel/drivers/postgres/pgsql.h"
#include "lib_vandrel/drivers/postgres/pgstatement.h"

namespace vandrel {

namespace {

// Reads a table's columns and indexes from PostgreSQL's catalogue into a table definition and,
// unless the connection is read-only, alters the table where it falls short of the settings.
// DescribeNewTable fills a fresh definition with DescribeColumns and then DescribeIndexes, and
// turns to the base class for a view or a name without columns. DescribeTable runs only the column
// part, on a definition the caller passes in. Columns must come first, because index keys are
// stored as field numbers and the later repairs depend on flags set while the columns are read.
const char *Tr(const char *text) {
    return Translate("tPostgresConnection", text);
}

const char *const kDescribe = "tPostgresConnection::DescribeTable";
const char *const kDescribeIdx = "tPostgresConnection::DescribeIndexes";

// These columns are added to the definition unregistered. D_E_L_E_T_ is not among them and is
// registered like a data column.
bool IsControlColumn(const tString &name) {
    return name == "R_E_C_N_O_" || name == "R_E_C_D_E_L_" || name == "R_E_C_I_N_P_" || name == "S_T_A_M_P_" ||
           name == "I_N_S_D_T_";
}

// The starting values describe a column the table model cannot hold. MapColumn leaves them for an
// unknown type, and DescribeColumns goes back to them for a name it cannot use.
struct tColumnType {
    char type = 'X';
    int32_t length = 0;
    int32_t decimals = 0;
    // Set only when the length came from the column's declaration. A uuid is type C as well but
    // leaves this false, which keeps it out of the check on default lengths.
    bool character = false;
};

// Longest character column the table model holds; longer or unbounded ones are read as text memos.
constexpr int32_t kMaxCharLength = 65535;

// unbounded is only ever set here, not cleared, so the caller must pass it in as false.
tColumnType MapColumn(const tString &name, int32_t typeId, int32_t typmod, bool &largeRecno,
                      bool &unbounded) {
    tColumnType t;
    switch (typeId) {
    case 1042:
    case 1043:
    case 1024:
        // For these types the modifier is the declared length plus 4, or -1 when none was
        // declared. A varchar(10) arrives as 14 and gets length 10, while -1 fails the first test
        // and becomes a memo.
        if (typmod < 4 || typmod - 4 > kMaxCharLength) {
            unbounded = true;
            t.type = 'M';
            t.length = 11;
        } else {
            t.type = 'C';
            t.length = typmod - 4;
            t.character = true;
        }
        break;
    case 2950:
        t.type = 'C';
        t.length = 36;
        break;
    case 17:
        t.type = 'M';
        t.length = 10;
        break;
    case 25:
        t.type = 'M';
        t.length = 11;
        break;
    case 20:
    case 21:
    case 23:
    case 701:
        t.length = 15;
        // The same types serve the record number and ordinary numbers, so the name decides.
        // R_E_C_N_O_ becomes type R, and large only for type 20; another column becomes a number
        // with six decimals.
        if (name == "R_E_C_N_O_") {
            t.type = 'R';
            largeRecno = typeId == 20;
        } else {
            t.type = 'N';
            t.decimals = 6;
        }
        break;
    case 1082:
    case 1114:
        t.type = 'J';
        t.length = 8;
        break;
    default:
        break;
    }
    return t;
}

} // namespace

// Called once the sequence is known to exist, which is enough to mark the table as numbering its
// own records, even on a read-only connection. A sequence that cannot be read is left alone and
// still gives true; false means that its value was refused or that the restart failed.
bool tPostgresConnection::AdjustRecnoSequence(tTableDefinition *definition, const tString &master,
                                              const tString &sequence, bool autoAdjust) {
    definition->SetAutoRecno(true);
    if (GetConfigBool("General", "", "ThreadInfo", false))
        ConsoleLogPrintf(Tr("[INFO] Table [%s] using AUTORECNO SEQUENCE .\n"), definition->GetName());
    if (!autoAdjust || IsReadOnly())
        return true;
    // This is -1 when the query fails. A sequence starting at 1 never reads below 0 here, so a
    // failed query moves nothing.
    int64_t highest = GetRecCount(master.c_str(), false);
    // A sequence not used yet hands out last_value itself next.
    tString sql("select case when is_called then last_value else last_value - 1 end from ");
    sql += sequence;
    std::unique_ptr<tPostgresStmt> stmt(NewStmt());
    if (stmt && stmt->ExecDirect(sql.c_str(), kDescribe, true, false) && stmt->GetColumnCount() > 0 &&
        stmt->Fetch()) {
        int64_t last = 0;
        if (!TakeWholeNumber(stmt->FieldAsDouble(0), -kDbMaxRecno, kDbMaxRecno, last, kDescribe,
                             definition->GetName(), "the sequence's last value"))
            return false;
        stmt->Close();
        // A sequence behind the table would hand out numbers already in use. With last 100 and
        // highest 120 it restarts at 121. An unused sequence at 1 counts as 0, so a table that
        // already holds record 1 makes it restart at 2.
        if (last < highest) {
            ConsoleLogPrintf(Tr("[WARN] Table [%s] Adjusting SEQUENCE from %lld to %lld.\n"),
                             definition->GetName(), static_cast<long long>(last),
                             static_cast<long long>(highest + 1));
            sql.sprintf("ALTER SEQUENCE %s RESTART WITH %lld", sequence.c_str(),
                        static_cast<long long>(highest + 1));
            if (!Exec(sql.c_str(), kDescribe))
                return false;
        }
    }
    return true;
}

// Returns null when the columns or indexes cannot be read. For a view or a name without columns
// the definition made here is discarded and the base class starts again from the name.
std::unique_ptr<tTableDefinition> tPostgresConnection::DescribeNewTable(const char *table,
                                                                        const char *environment) {
    auto definition = std::make_unique<tTableDefinition>(table, environment);
    switch (DescribeColumns(definition.get(), true)) {
    case tColumnsRead::Described:
        if (!DescribeIndexes(definition.get()))
            return nullptr;
        return definition;
    case tColumnsRead::Failed:
        return nullptr;
    case tColumnsRead::View:
    case tColumnsRead::NoColumns:
        break;
    }
    return tDBConnection::DescribeNewTable(table, environment);
}

// With askView false a view is read through its columns like a table. Indexes are not read here,
// and a name without columns gives false.
bool tPostgresConnection::DescribeTable(tTableDefinition *definition) {
    return DescribeColumns(definition, false) == tColumnsRead::Described;
}

// Reads the columns, then sees to the sequence, the default lengths, the memo conversions and the
// stamp columns, in that order. Failed can come back after fields were added or the table was
// altered, so the definition must not be taken as complete then.
tPostgresConnection::tColumnsRead tPostgresConnection::DescribeColumns(tTableDefinition *definition,
                                                                       bool askView) {
    if (definition == nullptr)
        return tColumnsRead::Failed;
    const char *db = GetDBMSName();
    const char *env = GetAlias();
    tString table(definition->GetName());
    // A view has no record-number sequence of its own, so its master table, if named, supplies the
    // sequence and the highest number. The columns still come from the view itself.
    tString master(definition->IsView() && *definition->GetMasterName() ? definition->GetMasterName()
                                                                        : definition->GetName());
    if (!CheckName(table.c_str(), kDescribe) || !CheckName(master.c_str(), kDescribe))
        return tColumnsRead::Failed;
    const bool memoAdjust = GetConfigBool(db, env, "MEMOADJUSTTYPE", false);
    const bool autoAdjust = GetConfigBool(db, env, "AUTOADJUSTSEQUENCE", true);
    const bool repairs = !IsReadOnly();
    const std::string lowTable = PgLower(table.c_str()).c_str();
    // Sequence of a serial R_E_C_N_O_, as the search path resolves it.
    tString sequence(PgLower(master.c_str()));
    sequence += "_r_e_c_n_o__seq";

    // Columns; dropped ones stay in pg_attribute and are skipped. Each row also tells, in one short text the
    // server works out once, whether the name is a view the search path finds ('v' first, as isView asks it)
    // and whether the record number's sequence exists ('S' second): one round trip where three were sent.
    std::vector<std::string> notNullChars;
    // The statements wait here until the loop is over, because an ALTER TABLE sent earlier would
    // run while the catalogue rows are still being fetched.
    std::vector<tString> conversions;
    bool gotRows = false;
    bool hasSequence = false;
    bool failed = false;
    {
        std::unique_ptr<tPostgresStmt> stmt(NewStmt());
        // to_regclass yields null for an unknown name where a cast would raise an error, so a
        // missing table gives no rows, not a failed statement.
        if (!stmt ||
            !stmt->ExecTextParams(
                "select b.attname, b.atttypid, b.attlen, b.atttypmod, cast(b.attnotnull as char(1)), "
                "c.typname, cast((select case when count(*) > 0 then 'v' else '-' end from pg_class where "
                "relname = ? and relkind = 'v' and pg_table_is_visible(oid)) || (select case when count(*) > "
                "0 then 'S' else '-' end from pg_class where oid = to_regclass(?) and relkind = 'S') as "
                "char(2)) from pg_attribute b, pg_type c where b.attrelid = to_regclass(?) and b.atttypid = "
                "c.oid and b.attnum > 0 and not b.attisdropped order by b.attnum",
                {lowTable, sequence.c_str(), lowTable}, kDescribe) ||
            stmt->GetColumnCount() < 7)
            return tColumnsRead::Failed;
        while (stmt->Fetch()) {
            // Each row carries the same flags, so the first is enough. With askView set, 'v-'
            // returns before anything is added to the definition; '-S' is a table whose sequence
            // exists.
            if (!gotRows) {
                const tString flags = stmt->FieldText(6);
                if (askView && flags.Length() > 0 && flags[0] == 'v')
                    return tColumnsRead::View;
                hasSequence = flags.Length() > 1 && flags[1] == 'S';
            }
            gotRows = true;
            tString name = stmt->FieldText(0);
            name.TrimRight();
            // PostgreSQL folds unquoted names to lower case, while the name comparisons below and
            // in DescribeIndexes expect upper case.
            name.Upper();
            // atttypid is an oid (unsigned: one past INT32_MAX is no built-in type), atttypmod an int4.
            int64_t oid = 0;
            int32_t typmod = 0;
            if (!TakeWholeNumber(stmt->FieldAsDouble(1), 0, UINT32_MAX, oid, kDescribe, table.c_str(),
                                 (tString("column [") + name + "] atttypid").c_str()) ||
                !TakeWholeNumber(stmt->FieldAsDouble(3), INT32_MIN, INT32_MAX, typmod, kDescribe,
                                 table.c_str(), (tString("column [") + name + "] atttypmod").c_str()))
                return tColumnsRead::Failed;
            // An oid that does not fit becomes 0, which has no case in MapColumn, so the column is
            // reported as unsupported.
            const int32_t typeId = oid <= INT32_MAX ? static_cast<int32_t>(oid) : 0;
            tString notNull = stmt->FieldText(4);
            notNull.Upper();
            // The catalogue flag says "not null", so F marks a column that takes nulls.
            bool nullable = notNull == "F";
            tString typeName = stmt->FieldText(5);
            typeName.TrimRight();

            // These flags keep the repairs below from adding a column that is already there, and
            // the stamp flag also leads to the check of its trigger.
            if (name == "S_T_A_M_P_")
                definition->SetRowStamp(true);
            else if (name == "I_N_S_D_T_")
                definition->SetRowInsDt(true);

            bool largeRecno = false;
            bool unbounded = false;
            tColumnType t = MapColumn(name, typeId, typmod, largeRecno, unbounded);
            if (!PgIsIdentifier(name.c_str())) {
                // A name the driver could not write into SQL unquoted: kept out of the record image.
                ConsoleLogPrintf(
                    Tr("[WARN] [WARNING] (tPostgresConnection::DescribeTable) Table [%s] field [%s] "
                       "name not supported.\n"),
                    table.c_str(), name.c_str());
                t = tColumnType();
            } else if (t.type == 'X') {
                ConsoleLogPrintf(
                    Tr("[WARN] [WARNING] (tPostgresConnection::DescribeTable) Table [%s] unsupported "
                       "field [%s] type [%.0f].\n"),
                    table.c_str(), name.c_str(), static_cast<double>(typeId));
            } else if (unbounded) {
                ConsoleLogPrintf(
                    Tr("[WARN] [WARNING] (tPostgresConnection::DescribeTable) Table [%s] field [%s] "
                       "without a usable length read as a text memo.\n"),
                    table.c_str(), name.c_str());
            }
            if (largeRecno)
                definition->SetLargeRecno(true);
            // Control columns and those of type 'X' are still added, only unregistered, so
            // DescribeIndexes can find R_E_C_N_O_ by name.
            bool registered = t.type != 'X' && !IsControlColumn(name);
            tField *field =
                definition->AddField(name.c_str(), t.type, t.length, t.decimals, registered, true);
            if (field == nullptr) {
                tString text;
                text.sprintf(Tr("Table [%s] field [%s]: %s"), table.c_str(), name.c_str(),
                             definition->GetLastError());
                SetError(-19, kDescribe, text.c_str(), true);
                // This only ends the loop. The sequence step below still runs before the failure
                // is returned.
                failed = true;
                break;
            }
            // The database fills the two stamp columns itself, so they count as nullable whatever
            // the catalogue says.
            field->Nullable = nullable || name == "S_T_A_M_P_" || name == "I_N_S_D_T_";
            field->DBTypeName = typeName;
            // A required column waits for the check of its default's length below. A nullable one
            // is marked straight away from TrimRightSpace, without a look at its default. A
            // required D_E_L_E_T_ gets neither.
            if (t.character) {
                if (!field->Nullable && name != "D_E_L_E_T_")
                    notNullChars.push_back(PgLower(name.c_str()).c_str());
                else if (field->Nullable)
                    field->DefaultMismatch = GetSettings().TrimRightSpace;
            }
            // The column is converted only if the connection keeps memos as bytes, MEMOADJUSTTYPE
            // is on and the connection may write.
            if (typeId == 25 && m_memoAsByte && memoAdjust && repairs) {
                tString text;
                text.sprintf(Tr("[WARNING] Postgres - Env %s Table %s MEMO Field %s using TEXT type.\n"), env,
                             table.c_str(), name.c_str());
                text += "-- Field type will be automatically adjusted to BYTEA --\n";
                LogError(text.c_str(), false, 0, 1);
                // convert_to keeps the text's bytes; a cast to bytea would parse backslashes in it.
                tString sql;
                sql.sprintf("ALTER TABLE %s ALTER COLUMN %s TYPE bytea USING convert_to( %s, "
                            "getdatabaseencoding() )",
                            table.c_str(), name.c_str(), name.c_str());
                conversions.push_back(PgLower(sql.c_str()));
            }
        }
    }
    // The sequence flag travels on the column rows, so without rows it has to be asked for
    // separately. DescribeNewTable needs no answer, as it goes on to the base class.
    if (!gotRows) {
        if (askView)
            return tColumnsRead::NoColumns;
        hasSequence = QueryHasRow("select 1 from pg_class where oid = to_regclass(?) and relkind = 'S'",
                                  {sequence.c_str()}, kDescribe);
    }
    if (hasSequence && !AdjustRecnoSequence(definition, master, sequence, autoAdjust))
        return tColumnsRead::Failed;
    if (failed || !gotRows)
        return tColumnsRead::Failed;

    if (!notNullChars.empty() && GetSettings().TrimRightSpace) {
        // The stored default reads like 'abc'::bpchar. The text before the :: is measured and 2 is
        // taken off for the quotes, so ten blanks measure 12 and give 10. That matches a column of
        // length 10 and marks one of length 15 as a mismatch.
        tString sql(
            "select pat.attname, length( substring( pg_get_expr( pad.adbin, pad.adrelid ) for position( "
            "'::' in pg_get_expr( pad.adbin, pad.adrelid ) ) - 1 ) ) - 2 as len from pg_attrdef pad, "
            "pg_attribute pat where pat.attrelid = to_regclass(?) and pat.attname in ( ");
        for (size_t i = 0; i < notNullChars.size(); ++i) {
            if (i > 0)
                sql += ", ";
            // The number of names varies from table to table, so they go in as quoted literals,
            // while the table name stays a parameter.
            PgAppendLiteral(sql, notNullChars[i].c_str());
        }
        sql += " ) and pat.attrelid = pad.adrelid and pat.attnum = pad.adnum";
        std::unique_ptr<tPostgresStmt> stmt(NewStmt());
        if (stmt && stmt->ExecTextParams(sql.c_str(), {PgLower(table.c_str()).c_str()}, kDescribe) &&
            stmt->GetColumnCount() >= 2) {
            while (stmt->Fetch()) {
                tString name = stmt->FieldText(0);
                name.TrimRight();
                name.Upper();
                // A column without a default has no row in pg_attrdef, so it does not turn up here
                // and keeps its mark unchanged.
                tField *field = definition->FindField(name.c_str());
                int32_t length = 0;
                if (field != nullptr && DbWholeNumber(stmt->FieldAsDouble(1), INT32_MIN, INT32_MAX, length))
                    field->DefaultMismatch = field->Length != length;
            }
        }
    }

    // The results are not tested, so a column that cannot be converted does not make the
    // description fail.
    if (memoAdjust)
        for (const tString &sql : conversions)
            Exec(sql.c_str(), kDescribe);

    // From here on the table itself may be altered, so a read-only connection stops with the
    // columns described as they are.
    if (!repairs)
        return tColumnsRead::Described;
    // Temporary tables, views and tables without a record number do not get the stamp columns
    // added.
    const bool canAdd = !definition->IsTemporary() && !definition->IsView() && definition->GetRecnoPos() >= 0;
    if (GetSettings().UseRowStamp && !definition->HasRowStamp() && canAdd && GetAutoStampAdjust()) {
        // ALTER TABLE would hold its exclusive lock until the transaction ended. The column is
        // skipped with a warning, the description still succeeds, and a later one outside a
        // transaction can add it.
        if (IsInTransaction()) {
            tString text;
            text.sprintf(Tr("WARNING - POSTGRES - Env %s Table %s - Unable to ADD STAMP COLUMN WITHIN A "
                            "TRANSACION.\n"),
                         env, table.c_str());
            LogWarning(kDescribe, text.c_str());
        } else {
            tString text;
            text.sprintf(Tr("[INFO] POSTGRES - Env %s Table %s - Add STAMP Column.\n"), env, table.c_str());
            LogError(text.c_str());
            tString sql;
            // The column is added without a default and the default is set afterwards. Rows
            // already in the table therefore keep null, where a default given in the ADD would
            // stamp them all with the current time.
            sql.sprintf("ALTER TABLE %s ADD %s TIMESTAMP ", table.c_str(), "S_T_A_M_P_");
            if (!Exec(PgLower(sql.c_str()).c_str(), kDescribe))
                return tColumnsRead::Failed;
            sql.sprintf("ALTER TABLE %s ALTER COLUMN %s SET DEFAULT timezone('utc', now()) ", table.c_str(),
                        "S_T_A_M_P_");
            if (!Exec(PgLower(sql.c_str()).c_str(), kDescribe))
                return tColumnsRead::Failed;
            // The columns were read before this one existed, so it is entered by hand, with the
            // type and length MapColumn gives a timestamp.
            tField *field = definition->AddField("S_T_A_M_P_", 'J', 8, 0, false, true);
            if (field != nullptr)
                field->Nullable = true;
            // Must be set before the trigger check below, so that the new column gets its trigger
            // in the same pass.
            definition->SetRowStamp(true);
            CreateStampIndex(sql, table.c_str());
            if (!sql.IsEmpty() && !Exec(sql.c_str(), kDescribe))
                return tColumnsRead::Failed;
        }
    }
    // Does not depend on UseRowStamp: a table that has the stamp column but has lost its trigger
    // gets it back.
    if (definition->HasRowStamp() && definition->GetRecnoPos() >= 0 && !definition->IsView()) {
        tString trigger(table);
        trigger += "_STAMP";
        if (!isTrigger(trigger.c_str()) && CreateStampTriggerStatus(table.c_str()) != 0)
            return tColumnsRead::Failed;
    }
    // This column needs neither trigger nor index, since its default writes it once at the insert
    // and updates leave it alone. Here too the default comes second, so older rows keep null.
    if (GetSettings().UseRowInsDt && !definition->HasRowInsDt() && canAdd && GetAutoInsDtAdjust()) {
        tString text;
        text.sprintf(Tr("[INFO] POSTGRES - Env %s Table %s - Add INSDT Column.\n"), env, table.c_str());
        LogError(text.c_str());
        tString sql;
        sql.sprintf("ALTER TABLE %s ADD %s TIMESTAMP ", table.c_str(), "I_N_S_D_T_");
        bool ok = Exec(PgLower(sql.c_str()).c_str(), kDescribe);
        if (ok) {
            sql.sprintf("ALTER TABLE %s ALTER COLUMN %s SET DEFAULT timezone('utc', now()) ", table.c_str(),
                        "I_N_S_D_T_");
            ok = Exec(PgLower(sql.c_str()).c_str(), kDescribe);
        }
        if (!ok)
            return tColumnsRead::Failed;
        tField *field = definition->AddField("I_N_S_D_T_", 'J', 8, 0, false, true);
        if (field != nullptr)
            field->Nullable = true;
        definition->SetRowInsDt(true);
    }
    return tColumnsRead::Described;
}

// Needs the columns in the definition already, because each key is stored as a field number. The
// keys are parsed from the index's CREATE INDEX text. An index that cannot be represented is
// logged and passed over, and the method still returns true.
bool tPostgresConnection::DescribeIndexes(tTableDefinition *definition) {
    if (definition == nullptr || !CheckName(definition->GetName(), kDescribeIdx))
        return false;
    const char *table = definition->GetName();
    bool recnoIndex = false;
    {
        std::unique_ptr<tPostgresStmt> stmt(NewStmt());
        if (!stmt)
            return false;
        stmt->SetLongAsChar(true);
        if (!stmt->ExecTextParams(
                "select c.relname, cast( pg_get_indexdef( i.indexrelid ) as varchar(2047) ) "
                "from pg_index i, pg_class c where c.oid = i.indexrelid and i.indrelid = "
                "to_regclass(?) order by i.indexrelid",
                {PgLower(table).c_str()}, kDescribeIdx))
            return false;
        while (stmt->GetColumnCount() >= 2 && stmt->Fetch()) {
            tString name = stmt->FieldText(0);
            name.TrimRight();
            name.Upper();
            tString text = stmt->FieldText(1);
            tString keys;
            int open = text.FindChar('(');
            // Takes the text after the first opening parenthesis and removes the last closing one,
            // so "USING btree (code, branch)" ends up as "CODE,BRANCH". The search runs backwards
            // so that the parentheses of an expression key are left in place.
            if (open >= 0) {
                keys = text.Copy(open + 1);
                int close = -1;
                for (int i = keys.Length() - 1; i >= 0; --i)
                    if (keys[i] == ')') {
                        close = i;
                        break;
                    }
                if (close >= 0)
                    keys.Delete(close, 1);
            }
            keys.Trim();
            keys.Upper();
            keys.ReplaceAll(", ", ",");
            auto index = std::make_unique<tIndexDefinition>(name.c_str(), false);
            // An index whose name cannot be written unquoted could never be dropped or rebuilt by name.
            bool invalid = !PgIsIdentifier(name.c_str());
            tTokList parts(keys.c_str(), ",");
            for (tIterator<tString> it(parts); !it.AtEnd(); it.Next()) {
                tString part(*it.Get());
                part.Trim();
                // PostgreSQL puts quotes around a name that needs them, such as a reserved word,
                // and the definition holds the name without them.
                if (part.Length() >= 2 && part[0] == '"' && part[part.Length() - 1] == '"')
                    part = part.Copy(1, part.Length() - 2);
                // Left out without spoiling the index: one on CODE and D_E_L_E_T_ is described as
                // CODE alone. An index on D_E_L_E_T_ only has no key left and is ignored.
                if (part.CompareNoCase("D_E_L_E_T_") == 0)
                    continue;
                uint16_t number = definition->GetFieldNo(part.c_str());
                // The part is looked up whole, so an expression or a key followed by DESC is not
                // found either. One such key rules out the entire index, but the loop goes on so
                // that the others are logged too.
                if (number == 0xFFFF) {
                    ConsoleLogPrintf(
                        Tr("[POSTGRES] Index Field %s IGNORED / NOT FOUND on index %s of table %s\n"),
                        part.c_str(), name.c_str(), table);
                    invalid = true;
                    continue;
                }
                index->AddKey(static_cast<int16_t>(number));
            }
            // An index on the record number alone is not listed in the definition. It only shows
            // that the primary key below is not needed.
            if (!invalid && index->GetKeyCount() == 1 &&
                definition->GetField(index->GetKey(0))->Name == "R_E_C_N_O_") {
                recnoIndex = true;
                continue;
            }
            if (index->GetKeyCount() > 0 && !invalid)
                definition->AddIndex(std::move(index));
            else
                ConsoleLogPrintf(
                    Tr("[POSTGRES] Index Definition IGNORED / INVALID -- Index %s of table %s\n"),
                    name.c_str(), table);
        }
    }
    // GetRecnoIndex gives empty text in the modes that number records automatically, and then
    // nothing runs. The result is not tested, so a key that cannot be added, for instance because
    // of duplicate record numbers, does not spoil the description.
    if (!recnoIndex && definition->GetRecnoPos() >= 0 && !IsReadOnly() && !definition->IsView()) {
        tString sql;
        GetRecnoIndex(table, sql, false);
        if (!sql.IsEmpty())
            Exec(sql.c_str(), kDescribeIdx);
    }
    return true;
}

} // namespace vandrel
