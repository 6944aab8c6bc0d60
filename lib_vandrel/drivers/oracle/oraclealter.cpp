// Oracle table alteration in place (ALTER TABLE with temporary TMPC columns) and the rebuild through a
// backup table T_BKP. Oracle commits every DDL statement, so no transaction can take a half-done change
// back: each step that can be undone runs before the drops that cannot, and records how to undo itself; a
// failure undoes the steps before it in reverse order and answers its own error. The shared plan decides
// before any DDL: a change that would lose or alter values is refused, and the indexes over the changed
// columns are read from the dictionary, dropped first and made again as they were when all their columns
// survive.

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib_base/consolelog.h"
#include "lib_base/translate.h"
#include "lib_vandrel/dbconn/actionfield.h"
#include "lib_vandrel/dbconn/alterstatus.h"
#include "lib_vandrel/dbconn/bindparam.h"
#include "lib_vandrel/dbconn/onlineexclusive.h"
#include "lib_vandrel/dbconn/rebuildcolumns.h"
#include "lib_vandrel/dbconn/restructure.h"
#include "lib_vandrel/dbconn/sessionservices.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/drivers/oracle/oracleconnection.h"
#include "lib_vandrel/drivers/oracle/oraclestatement.h"

namespace vandrel {

namespace {

const char *Tr(const char *text) {
    return Translate("tOracleConnection", text);
}

constexpr const char *kAlter0 = "tOracleConnection::AlterTable(0)";
constexpr const char *kAlter1 = "tOracleConnection::AlterTable(1)";
constexpr const char *kAlter2a = "tOracleConnection::AlterTable(2a)";
constexpr const char *kAlter3 = "tOracleConnection::AlterTable(3)";
constexpr const char *kAlter4 = "tOracleConnection::AlterTable(4)";
constexpr const char *kAddFields = "tOracleConnection::AlterTableAddFields";
constexpr const char *kStructure = "tOracleConnection::AlterStructure";
// Said of a rebuild whose undo did not go through: its guard and backup stay for the next settling.
constexpr const char *kWritesStayRefused =
    " Writes to the table stay refused until the next ALTERFILE of it, or the server's next start, settles "
    "the change from its backup.";

// Plan codes of AlterTable.
constexpr uint16_t kConvert = 0x200;  // through a temporary column, values copied back
constexpr uint16_t kRecreate = 0x400; // through a temporary column, nothing to copy (empty or lossless)
constexpr uint16_t kWiden = 0x800;    // MODIFY in place

constexpr uint16_t kSized = tActionField::LENGTH_CHANGED | tActionField::DECIMALS_CHANGED;

// ORA-00904, a column the dictionary view lacks.
constexpr int32_t kInvalidIdentifier = 904;

// Whether a DATA_DEFAULT is an identity column's: the next value of the sequence Oracle made for it,
// "<owner>"."ISEQ$$_<n>".nextval (the owner's part may be left out).
bool IsIdentitySequence(const std::string &text) {
    size_t at = 0;
    if (text.size() > 1 && text[0] == '"') {
        const size_t close = text.find('"', 1);
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != '.')
            return false;
        at = close + 2;
    }
    constexpr const char *kHead = "\"ISEQ$$_";
    const size_t head = std::strlen(kHead);
    if (text.compare(at, head, kHead) != 0)
        return false;
    at += head;
    const size_t digits = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9')
        ++at;
    constexpr const char *kTail = "\".nextval";
    return at > digits && text.size() - at == std::strlen(kTail) && strcasecmp(text.c_str() + at, kTail) == 0;
}

void AppendNumber(tString &out, int64_t n) {
    char text[32];
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(n));
    out += text;
}

tString Tmpc(int32_t position) {
    tString name("TMPC");
    AppendNumber(name, position);
    return name;
}

bool IsNumericType(char type) {
    return std::strchr("BFNPRZ", type) != nullptr && type != '\0';
}

// A type change whose values the driver carries over: to 'C' from a number, a date or logical text, or
// text ('A' is stored as 'C').
bool Convertible(const tActionField &a) {
    return a.Type == 'C' &&
           (a.OldType == 'N' || a.OldType == 'D' || a.OldType == 'L' || a.OldType == 'C' || a.OldType == 'A');
}

// The most digits a number's text has before its point: the precision of NUMBER.
constexpr int kNumberDigits = 38;

// A number with decimals as text: TO_CHAR with a format of its decimals and a zero before the point, its
// digits exact (NUMBER is decimal). The plan refuses a value with more decimals, or more digits, first.
// (A field without decimals keeps TO_CHAR(CAST(.. AS INTEGER)), exact for the whole numbers the plan
// lets through.)
tString DecimalsText(const char *column, const tActionField &a) {
    const int room = static_cast<int>(a.Length) - static_cast<int>(a.OldDecimals) - 1;
    const int digits = room < 1 ? 1 : room > kNumberDigits ? kNumberDigits : room;
    tString out("TO_CHAR(");
    out += column;
    out += ",'FM";
    out += std::string(static_cast<size_t>(digits - 1), '9').c_str();
    out += "0.";
    out += std::string(a.OldDecimals, '0').c_str();
    out += "')";
    return out;
}

// "ALTER TABLE T DROP COLUMN A" or "ALTER TABLE T DROP ( A,B )".
tString DropColumns(const char *owner, const char *table, const std::vector<tString> &names) {
    tString sql("ALTER TABLE ");
    sql += owner;
    sql += table;
    if (names.size() == 1) {
        sql += " DROP COLUMN ";
        sql += names[0];
        return sql;
    }
    sql += " DROP ( ";
    for (size_t i = 0; i < names.size(); ++i) {
        if (i)
            sql += ",";
        sql += names[i];
    }
    sql += " )";
    return sql;
}

// Refuses, before any DDL, a change that would have to make again an index the driver could not make as the
// dictionary gives it: one with a key that is no column (a function-based index), or one whose name is no
// plain upper-case name within the room of names (a quoted name: written plain it names another index).
bool RefuseIndexesNotMadeAgain(tOracleConnection &conn, const std::vector<const tRestructIndex *> &indexes,
                               const char *table, const char *where) {
    for (const tRestructIndex *index : indexes) {
        tString upper(index->Name);
        upper.Upper();
        const char *format = nullptr;
        if (index->Expression)
            format =
                "Table [%s]: index %s has a key that is no column and could not be made again; refused.\n";
        else if (!conn.IsSafeName(index->Name.c_str(), false) || !(upper == index->Name) ||
                 static_cast<int32_t>(index->Name.Length()) > conn.MaxIdentifierLength())
            format = "Table [%s]: index %s has a name that could not be written again; refused.\n";
        if (format == nullptr)
            continue;
        tString text;
        text.sprintf(Tr(format), table, index->Name.c_str());
        conn.SetError(-19, where, text.c_str(), true);
        return false;
    }
    return true;
}

// Refuses, before any DDL, a change that would make again (or alter) an identity or a virtual column: the
// driver makes a column again as a plain one, and what DATA_DEFAULT holds for such a column (the identity's
// sequence, the expression) is no default of a plain column: the identity's sequence goes with the old
// table, and a virtual column would become one that holds values of its own. `untouched` lists the columns
// made again that the change itself leaves as they are (the online copy makes every column again): their
// refusal says that the change in place leaves them so.
bool RefuseGeneratedColumns(tOracleConnection &conn, const tOracleColumnTraits &traits,
                            const std::vector<tString> &columns, const char *table, const char *where,
                            const std::vector<tString> &untouched = {}) {
    for (const tString &column : columns) {
        const char *format = nullptr;
        const char *kind = nullptr;
        if (tOracleColumnTraits::Holds(traits.Identity, column.c_str())) {
            format = "Table [%s]: column %s is an identity column, which this change would make again as a "
                     "plain column without its numbering; refused.\n";
            kind = "an identity column";
        } else if (tOracleColumnTraits::Holds(traits.Virtual, column.c_str())) {
            format = "Table [%s]: column %s is a virtual column, which this change would make again or alter "
                     "as a plain column holding values of its own; refused.\n";
            kind = "a virtual column";
        }
        if (format == nullptr)
            continue;
        tString text;
        text.sprintf(Tr(format), table, column.c_str());
        if (std::find(untouched.begin(), untouched.end(), column) != untouched.end()) {
            tString advice;
            advice.sprintf(Tr("The change in place (ALTERSTRUCTONLINE off) leaves %s it does not change as "
                              "it is.\n"),
                           Tr(kind));
            text += advice;
        }
        conn.SetError(-19, where, text.c_str(), true);
        return false;
    }
    return true;
}

// The table as the dictionary has it now; false when it cannot be described or still holds the temporary
// columns of a failed alteration.
bool ReadTable(tOracleConnection &conn, const char *table, std::unique_ptr<tTableDefinition> &out,
               const char *where) {
    out = std::make_unique<tTableDefinition>(table, conn.GetAlias());
    if (!conn.DescribeTable(out.get()))
        return false;
    for (int32_t i = 0; i < out->GetFieldCount(); ++i) {
        const char *name = out->GetField(i)->Name.c_str();
        if (std::strncmp(name, "TMPC", 4) == 0 && name[4] >= '0' && name[4] <= '9') {
            tString text;
            text.sprintf(Tr("Table [%s] holds the column %s of an alteration that failed; refused.\n"), table,
                         name);
            conn.SetError(-19, where, text.c_str(), true);
            return false;
        }
    }
    return true;
}

// Whether a default's text is NULL alone (any case, in parentheses or not).
bool IsNullDefault(std::string text) {
    for (;;) {
        const size_t first = text.find_first_not_of(" \t\r\n");
        if (first == std::string::npos)
            return false;
        text.erase(text.find_last_not_of(" \t\r\n") + 1);
        text.erase(0, first);
        if (text.size() < 2 || text.front() != '(' || text.back() != ')')
            break;
        text = text.substr(1, text.size() - 2);
    }
    return strcasecmp(text.c_str(), "NULL") == 0;
}

// The indexes of the plan over a column whose action (in the driver's own flags) `touches` answers true for:
// dropped before the change and made again after it.
template <typename Touches>
std::vector<const tRestructIndex *> AffectedIndexes(const tRestructurePlan &plan,
                                                    const tActionFieldList &actions, Touches touches) {
    std::vector<const tRestructIndex *> out;
    for (const tRestructIndex &index : plan.Indexes())
        for (int32_t i = 0; i < actions.Count(); ++i)
            if (touches(actions[i]->Flags) && index.Uses(actions[i]->Name.c_str())) {
                out.push_back(&index);
                break;
            }
    return out;
}

} // namespace

bool tOracleConnection::ExecAllBlocks(const char *sql, const char *where, int64_t highest, bool hasWhere,
                                      tStatusAbs *status) {
    tString low(sql);
    low += hasWhere ? " AND " : " WHERE ";
    low += kRowsBelowNumbering;
    tOracleStmt stmt(this);
    if (!stmt.ExecDirect(low.c_str(), where, true, false))
        return false;
    return ExecInBlocks(sql, where, highest, hasWhere, 0, status);
}

double tOracleConnection::CountRows(const char *table, const char *condition, const char *where) {
    tString sql("SELECT COUNT(*) FROM ");
    sql += GetOwner();
    sql += table;
    if (condition != nullptr && *condition != '\0') {
        sql += " WHERE ";
        sql += condition;
    }
    tOracleStmt stmt(this);
    if (!stmt.ExecDirect(sql.c_str(), where, true, false))
        return -1;
    int64_t count = -1;
    if (!stmt.Fetch() || !stmt.RowHasShape("N"))
        RefuseAnswerShape(where, table);
    else if (!TakeWholeNumber(stmt.FieldAsDouble(0), int64_t{0}, INT64_MAX, count, where, table, "COUNT(*)"))
        count = -1;
    stmt.Close();
    return static_cast<double>(count);
}

bool tOracleConnection::ReadRestructIndexes(const char *table, const tTableDefinition *columns,
                                            std::vector<tRestructIndex> &out, const char *where) {
    out.clear();
    tString upper(table);
    upper.Upper();
    tString sql(
        "SELECT I.INDEX_NAME, I.UNIQUENESS, I.TABLESPACE_NAME, CAST ( C.COLUMN_NAME AS VARCHAR(64) ) , "
        "C.DESCEND FROM USER_INDEXES I, USER_IND_COLUMNS C WHERE I.TABLE_NAME = ");
    sql += GetParamMarker(0);
    sql += " AND C.TABLE_NAME = I.TABLE_NAME AND C.INDEX_NAME = I.INDEX_NAME ORDER BY I.INDEX_NAME, "
           "C.COLUMN_POSITION";
    tBindParamList params;
    params.Add(new tBindParam('C', const_cast<char *>(upper.c_str()), upper.Length(), true));
    tOracleStmt stmt(this);
    if (!stmt.ExecuteWithParams(sql.c_str(), &params, where, true, false))
        return false;
    auto text = [&stmt](int16_t column) {
        tString value = stmt.FieldAsString(column);
        value.TrimRight();
        return value;
    };
    while (stmt.Fetch()) {
        if (!stmt.RowHasShape("CCcCc")) {
            RefuseAnswerShape(where, table);
            return false;
        }
        const tString name = text(0), column = text(3);
        if (!IsSafeName(name.c_str(), false)) {
            tString refusal;
            refusal.sprintf(Tr("Invalid index name [%.128s] in table [%s].\n"), name.c_str(), table);
            SetError(-19, where, refusal.c_str(), true);
            return false;
        }
        if (out.empty() || !(out.back().Name == name)) {
            tRestructIndex entry;
            entry.Name = name;
            entry.Unique = text(1) == "UNIQUE";
            // The index's own tablespace; one the dictionary gives none of (or no plain name) goes to
            // IndexSpace.
            const tString space = text(2);
            if (IsSafeName(space.c_str(), false))
                entry.Storage = " TABLESPACE " + space;
            else
                GetIndexStorageClause(entry.Storage);
            out.push_back(std::move(entry));
        }
        tRestructIndex &entry = out.back();
        // A function-based index names a hidden column: no column of the table.
        if (!IsSafeName(column.c_str(), false) ||
            (columns != nullptr && columns->FindField(column.c_str()) == nullptr))
            entry.Expression = true;
        entry.Keys.push_back(column);
        entry.Descending.push_back(text(4) == "DESC");
    }
    // A fetch that failed is no end of the list: an index left out would not be made again.
    if (stmt.FetchFailed())
        return false;
    stmt.Close();
    // The record-number key is the table's own and stays with it.
    auto recnoKey = [](const tRestructIndex &index) {
        const std::vector<tString> &k = index.Keys;
        return (k.size() == 1 || (k.size() == 2 && k[1] == "D_E_L_E_T_")) && k[0] == "R_E_C_N_O_";
    };
    out.erase(std::remove_if(out.begin(), out.end(), recnoKey), out.end());
    return true;
}

bool tOracleConnection::ReadColumnTraits(const char *table, tOracleColumnTraits &out, const char *where) {
    out = tOracleColumnTraits();
    // Virtual columns came with Oracle 11g, DEFAULT ON NULL and identity columns with 12c, DEFAULT ON NULL
    // FOR INSERT AND UPDATE (DEFAULT_ON_NULL_UPD) with 23; Tibero's dictionary has none of these columns,
    // and refuses a query that names one. GetVersion reads the release again where it could not before; a
    // banner without one (1) tells no release either.
    const int32_t version = GetVersion();
    const bool known = version > 1;
    // A failed read of the release is logged: the traits' read decides now.
    if (version == 0)
        ClearLastError();
    if (m_tibero || (known && version < 11))
        return true;
    tString upper(table);
    upper.Upper();
    // The form of the release's dictionary (23, 12 or 11): a release not known is asked the newest, and a
    // refusal of a column it names (ORA-00904) takes it for an older release, down to one without traits.
    int32_t form = !known || version >= 23 ? 23 : version >= 12 ? 12 : 11;
    for (;;) {
        tString sql(form == 23 ? "SELECT COLUMN_NAME, DEFAULT_ON_NULL, IDENTITY_COLUMN, VIRTUAL_COLUMN, "
                                 "DEFAULT_ON_NULL_UPD FROM USER_TAB_COLS WHERE TABLE_NAME = "
                    : form == 12
                        ? "SELECT COLUMN_NAME, DEFAULT_ON_NULL, IDENTITY_COLUMN, VIRTUAL_COLUMN FROM "
                          "USER_TAB_COLS WHERE TABLE_NAME = "
                        : "SELECT COLUMN_NAME, 'NO', 'NO', VIRTUAL_COLUMN FROM USER_TAB_COLS WHERE "
                          "TABLE_NAME = ");
        sql += GetParamMarker(0);
        sql += form == 23
                   ? " AND ( DEFAULT_ON_NULL = 'YES' OR DEFAULT_ON_NULL_UPD = 'YES' OR IDENTITY_COLUMN = "
                     "'YES' OR VIRTUAL_COLUMN = 'YES' )"
               : form == 12
                   ? " AND ( DEFAULT_ON_NULL = 'YES' OR IDENTITY_COLUMN = 'YES' OR VIRTUAL_COLUMN = 'YES' )"
                   : " AND VIRTUAL_COLUMN = 'YES'";
        tBindParamList params;
        params.Add(new tBindParam('C', const_cast<char *>(upper.c_str()), upper.Length(), true));
        tOracleStmt stmt(this);
        if (!stmt.ExecuteWithParams(sql.c_str(), &params, where, known, false)) {
            if (known)
                return false;
            if (GetLastErrorCode() != kInvalidIdentifier) {
                // ShowAllErrors has logged it already.
                if (!GetSettings().ShowAllErrors)
                    LogLastError();
                return false;
            }
            ClearLastError();
            // None of the forms: a release before 11g, which has none of the traits.
            if (form == 11)
                return true;
            form = form == 23 ? 12 : 11;
            continue;
        }
        auto yes = [&stmt](int16_t column) {
            tString value = stmt.FieldAsString(column);
            value.TrimRight();
            return value == "YES";
        };
        while (stmt.Fetch()) {
            if (!stmt.RowHasShape(form == 23 ? "Ccccc" : "Cccc")) {
                RefuseAnswerShape(where, table);
                return false;
            }
            tString name = stmt.FieldAsString(0);
            name.TrimRight();
            const std::string column(name.c_str());
            if (yes(1))
                out.OnNull.insert(column);
            // ON NULL in an UPDATE as well, whatever DEFAULT_ON_NULL says beside it (Oracle's documentation
            // has it YES there too; not checked against a server).
            if (form == 23 && yes(4)) {
                out.OnNull.insert(column);
                out.OnNullUpdate.insert(column);
            }
            if (yes(2))
                out.Identity.insert(column);
            if (yes(3))
                out.Virtual.insert(column);
        }
        // A fetch that failed is no end of the rows: a column after it would be made again as a plain one.
        if (stmt.FetchFailed())
            return false;
        stmt.Close();
        return true;
    }
}

bool tOracleConnection::ReadColumnDefaults(const char *table, std::vector<std::pair<tString, tString>> &out,
                                           const char *where, tOracleColumnTraits *traits) {
    out.clear();
    tString upper(table);
    upper.Upper();
    std::vector<tString> sequenced;
    // DATA_DEFAULT is a LONG: it is selected as it is (no function or condition takes one), the columns
    // without a default are left out here.
    tString sql("SELECT C.COLUMN_NAME, C.DATA_DEFAULT FROM USER_TAB_COLUMNS C WHERE C.TABLE_NAME = ");
    sql += GetParamMarker(0);
    sql += " ORDER BY C.COLUMN_ID";
    tBindParamList params;
    params.Add(new tBindParam('C', const_cast<char *>(upper.c_str()), upper.Length(), true));
    tOracleStmt stmt(this);
    // Over ODBC the LONG is a long text column, read apart; OCI reads it as a text, and a default longer than
    // its buffer is told below.
    stmt.SetMemoInQuery(true);
    stmt.SetCutValuesRead(true);
    if (!stmt.ExecuteWithParams(sql.c_str(), &params, where, true, false))
        return false;
    while (stmt.Fetch()) {
        const char kind = stmt.RowHasShape("C?") ? stmt.GetColumn(1).Kind : 'X';
        if (kind != 'C' && kind != 'M') {
            RefuseAnswerShape(where, table);
            return false;
        }
        tString name = stmt.FieldAsString(0);
        name.TrimRight();
        tString value;
        if (kind == 'C')
            value = stmt.FieldAsString(1);
        else if (!stmt.GetBlobData(stmt.GetSourceColumn(1), value))
            return false;
        if (kind == 'C' && stmt.FieldWasCut(1)) {
            // The text reached past the room a LONG is read into: the column's own default stays unknown
            // (a column made again takes the gateway's empty value; one left as it is keeps Oracle's).
            tString warning;
            warning.sprintf(Tr("Table [%s]: the default of column %s is longer than can be read; a column "
                               "made again takes the empty value.\n"),
                            table, name.c_str());
            LogWarning(where, warning.c_str());
            out.emplace_back(name, tString());
            continue;
        }
        // Oracle keeps the text as the DDL wrote it, up to the clause after it: the blank or line end
        // before NOT NULL is part of it.
        std::string text(value.c_str());
        const size_t first = text.find_first_not_of(" \t\r\n");
        if (first == std::string::npos)
            continue;
        text.erase(text.find_last_not_of(" \t\r\n") + 1);
        text.erase(0, first);
        // DEFAULT NULL is how Oracle keeps a default that was taken away: the column has none.
        if (IsNullDefault(text))
            continue;
        // An identity column's sequence is told by its text on every release, whether its traits can be
        // read or not: it is never a plain column's default.
        if (IsIdentitySequence(text)) {
            sequenced.push_back(name);
            continue;
        }
        out.emplace_back(name, tString(text.c_str()));
    }
    // A fetch that failed is no end of the rows: the columns after it would lose their defaults.
    if (stmt.FetchFailed())
        return false;
    stmt.Close();
    if (traits == nullptr)
        return true;
    if (!ReadColumnTraits(table, *traits, where))
        return false;
    for (const tString &column : sequenced)
        traits->Identity.insert(column.c_str());
    // The sequence of an identity column and the expression of a virtual one are no default of their own.
    out.erase(std::remove_if(out.begin(), out.end(),
                             [traits](const std::pair<tString, tString> &d) {
                                 return tOracleColumnTraits::Holds(traits->Identity, d.first.c_str()) ||
                                        tOracleColumnTraits::Holds(traits->Virtual, d.first.c_str());
                             }),
              out.end());
    return true;
}

tString tOracleConnection::CreateIndexText(const tRestructIndex &index, const char *owner,
                                           const char *table) {
    tString sql(index.Unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ");
    sql += index.Name;
    sql += " ON ";
    sql += owner;
    sql += table;
    sql += " (";
    for (size_t k = 0; k < index.Keys.size(); ++k) {
        if (k)
            sql += ",";
        sql += index.Keys[k];
        if (index.IsDescending(k))
            sql += " DESC";
    }
    sql += ")";
    sql += index.Storage;
    return sql;
}

tRestructureTexts tOracleConnection::RestructureTexts(const char *where, const tTableDefinition *columns,
                                                      bool owned, tOracleColumnTraits *traits) {
    tRestructureTexts texts;
    texts.ReadIndexes = [this, where, columns](const char *table, std::vector<tRestructIndex> &out) {
        return ReadRestructIndexes(table, columns, out, where);
    };
    texts.ReadDefaults = [this, where, traits](const char *table,
                                               std::vector<std::pair<tString, tString>> &out) {
        return ReadColumnDefaults(table, out, where, traits);
    };
    texts.CreateIndex = [this, owned](const tRestructIndex &index, const char *table) {
        return CreateIndexText(index, owned ? GetOwner() : "", table);
    };
    texts.CountRows = [this, where](const char *table, const char *condition) {
        return CountRows(table, condition, where);
    };
    // A LOB has no text to trim: it holds a value when it is there and not empty. NUMBER has no scale: a
    // field without decimals may hold a fraction, which CAST AS INTEGER would round, and one with decimals
    // more of them than its text writes (DecimalsText).
    texts.LossCondition = [](tLossTest test, const tActionField &a) -> std::optional<tString> {
        if (test == tLossTest::Filled && a.OldType == 'M')
            return a.Name + " IS NOT NULL AND DBMS_LOB.GETLENGTH(" + a.Name + ") > 0";
        if (test == tLossTest::Fraction)
            return a.OldDecimals == 0 ? a.Name + " <> FLOOR(" + a.Name + ")"
                                      : RebuildLossCondition(test, a, "", true, tString());
        if (test == tLossTest::TooManyDigits && a.OldDecimals > 0)
            return DigitsLossCondition(a, nullptr, kNumberDigits);
        return std::nullopt;
    };
    return texts;
}

bool tOracleConnection::AlterTable(tTableDefinition *definition, tActionFieldList &actions) {
    if (definition == nullptr || !CheckOracleName(definition->GetName(), kAlter0))
        return false;
    for (int32_t i = 0; i < actions.Count(); ++i)
        if (!CheckOracleName(actions[i]->Name.c_str(), kAlter0))
            return false;
    const char *table = definition->GetName();
    const char *owner = GetOwner();
    // What a rebuild cut short left is settled before the table is read.
    if (!SettleLeftovers(table, kAlter0))
        return false;
    const bool force = GetConfigBool(GetDBMSName(), GetAlias(), "ForceAlterTable", true);
    if (!force) {
        for (int32_t i = 0; i < actions.Count(); ++i) {
            const tActionField &a = *actions[i];
            if ((a.Flags & tActionField::TYPE_CHANGED) ||
                (a.Type == 'C' && (a.Flags & tActionField::LENGTH_CHANGED)))
                return AlterStructure(definition, actions);
        }
    }
    std::unique_ptr<tTableDefinition> current;
    if (!ReadTable(*this, table, current, kAlter0))
        return false;
    tOracleColumnTraits traits;
    tRestructurePlan plan(*this, RestructureTexts(kAlter0, current.get(), true, &traits), kAlter0);
    if (!plan.Prepare(*definition, actions))
        return false;
    const int64_t highest = plan.Highest();

    for (int32_t i = 0; i < actions.Count(); ++i) {
        tActionField &a = *actions[i];
        if (a.Flags & tActionField::TYPE_CHANGED) {
            a.Flags = Convertible(a) ? kConvert : kRecreate;
        } else if (a.Flags & kSized) {
            if (a.Type == 'C')
                a.Flags = a.OldLength > a.Length ? kConvert : kWiden;
            else if (a.Type == 'N')
                a.Flags = 0;
        }
        // Nothing to copy in a table without rows (rows numbered 0 or below count).
        if (!plan.HasRows() && a.Flags == kConvert)
            a.Flags = kRecreate;
    }
    auto touches = [](uint16_t flags) {
        return flags == tActionField::DROPPED || flags == kConvert || flags == kRecreate || flags == kWiden;
    };
    std::vector<tString> altered;
    for (int32_t i = 0; i < actions.Count(); ++i)
        if (actions[i]->Flags == kConvert || actions[i]->Flags == kRecreate || actions[i]->Flags == kWiden)
            altered.push_back(actions[i]->Name);
    if (!RefuseGeneratedColumns(*this, traits, altered, table, kAlter0))
        return false;
    // A column converted or made again is a new column: the old one goes with its constraints.
    std::vector<tString> remade;
    for (int32_t i = 0; i < actions.Count(); ++i)
        if (actions[i]->Flags == kConvert || actions[i]->Flags == kRecreate)
            remade.push_back(actions[i]->Name);
    if (!remade.empty() && !RefuseObjectsNotMadeAgain(table, &remade, kAlter0))
        return false;
    const std::vector<const tRestructIndex *> affected = AffectedIndexes(plan, actions, touches);
    if (!RefuseIndexesNotMadeAgain(*this, affected, table, kAlter0))
        return false;

    tUndoList undo;
    auto exec = [&](const tString &sql, const char *where) {
        tOracleStmt stmt(this);
        return stmt.ExecDirect(sql.c_str(), where, true, false);
    };
    // The answer (and the server log) name the failed step and say whether its undo completed; the code
    // stays the failed statement's own.
    const char *step = "";
    auto fail = [&]() {
        const int32_t code = GetLastErrorCode();
        const std::string text = GetLastErrorText();
        const bool undone = undo.Run();
        RefuseFailedChange(*this, kAlter0, table, step, text, undone);
        SetLastErrorCode(code != 0 ? code : -19);
        return false;
    };
    auto createIndex = [&](const tRestructIndex &index, const char *where) {
        return exec(plan.CreateIndexText(index), where);
    };
    auto dropIndex = [&](const tRestructIndex &index, const char *where) {
        tString sql;
        DropIndex(sql, table, index.Name.c_str());
        return !sql.IsEmpty() && exec(sql, where);
    };
    tString prefix("ALTER TABLE ");
    prefix += owner;
    prefix += table;

    // Indexes over the changed columns.
    step = "drop the indexes over the changed columns";
    for (const tRestructIndex *index : affected) {
        if (!dropIndex(*index, kAlter0))
            return fail();
        undo.Push([&, index]() { return createIndex(*index, kAlter0); });
    }
    // Columns that change through a temporary one.
    step = "rename the changed columns";
    for (int32_t i = 0; i < actions.Count(); ++i) {
        const tActionField &a = *actions[i];
        if (a.Flags != kConvert && a.Flags != kRecreate)
            continue;
        tString sql(prefix);
        sql += " RENAME COLUMN ";
        sql += a.Name;
        sql += " TO ";
        sql += Tmpc(i);
        if (!exec(sql, kAlter0))
            return fail();
        undo.Push([&, i]() {
            tString back(prefix);
            back += " RENAME COLUMN ";
            back += Tmpc(i);
            back += " TO ";
            back += actions[i]->Name;
            return exec(back, kAlter0);
        });
    }
    // New columns.
    tString adds;
    std::vector<tString> added;
    for (int32_t i = 0; i < actions.Count(); ++i) {
        const tActionField &a = *actions[i];
        if (a.Flags != tActionField::ADDED && a.Flags != kConvert && a.Flags != kRecreate)
            continue;
        if (!adds.IsEmpty())
            adds += ",";
        // A column made again through a temporary one keeps its own default where the plan keeps it.
        AppendColumnAsItWas(adds, a.Name.c_str(), a.Type, a.Length, current.get(), nullptr,
                            KeptColumnDefault(&plan, &traits, a.Name.c_str(), a.Type, a.Length));
        added.push_back(a.Name);
    }
    if (!adds.IsEmpty()) {
        step = "add the columns";
        if (!exec(prefix + " ADD ( " + adds + " )", kAlter2a))
            return fail();
        undo.Push([&]() { return exec(DropColumns(owner, table, added), kAlter2a); });
    }
    // Values carried over.
    tString copies;
    for (int32_t i = 0; i < actions.Count(); ++i) {
        const tActionField &a = *actions[i];
        if (a.Flags != kConvert)
            continue;
        if (!copies.IsEmpty())
            copies += ",";
        copies += a.Name;
        if (a.OldType == 'N' && a.OldDecimals > 0) {
            copies += " = ";
            copies += DecimalsText(Tmpc(i).c_str(), a);
        } else if (a.OldType == 'N') {
            copies += " = TO_CHAR( CAST ( ";
            copies += Tmpc(i);
            copies += " AS INTEGER ) )";
        } else {
            copies += " =  substr(";
            copies += Tmpc(i);
            copies += ",1,";
            AppendNumber(copies, a.Length);
            copies += ")";
        }
    }
    if (!copies.IsEmpty()) {
        tString update("UPDATE ");
        update += owner;
        update += table;
        update += " SET ";
        update += copies;
        step = "carry the values";
        if (!ExecAllBlocks(update.c_str(), kAlter4, highest, false, nullptr))
            return fail();
    }
    // Widening in place.
    tString widen;
    tString narrow;
    int32_t widened = 0;
    for (int32_t i = 0; i < actions.Count(); ++i) {
        const tActionField &a = *actions[i];
        if (a.Flags != kWiden)
            continue;
        if (widened++) {
            widen += ",";
            narrow += ",";
        }
        // MODIFY keeps the default it does not name (ON NULL with it): a column's own default stays as it
        // is, the one whose text the plan would not write back as well, and so does the lack of one where
        // the column takes NULLs (a rebuild makes it so). The gateway's empty value takes the one of the new
        // length, ON NULL where it was so, and a NOT NULL column without a default gets it, as a rebuild
        // gives it one.
        const tField *had = current->FindField(a.Name.c_str());
        const bool restated = !plan.OwnDefaultRead(a.Name.c_str(), a.OldType) &&
                              (plan.HasDefault(a.Name.c_str()) || had == nullptr || !had->Nullable);
        const tOracleOnNull onNull = restated ? traits.OnNullOf(a.Name.c_str()) : tOracleOnNull::No;
        widen += a.Name;
        widen += " ";
        AppendColumnType(widen, a.Type, a.Length, nullptr);
        narrow += a.Name;
        narrow += " ";
        AppendColumnType(narrow, a.OldType, a.OldLength, nullptr);
        if (restated) {
            AppendDefaultValue(widen, a.Type, a.Length, onNull);
            AppendDefaultValue(narrow, a.OldType, a.OldLength, onNull);
        }
    }
    if (widened > 0) {
        auto modify = [&, widened](const tString &items) {
            return exec(prefix + " MODIFY " + (widened > 1 ? " ( " + items + " )" : items), kAlter4);
        };
        step = "widen the columns";
        if (!modify(widen))
            return fail();
        undo.Push([&, modify]() { return modify(narrow); });
    }
    // The indexes again, where all their columns stay.
    step = "make the indexes again";
    for (const tRestructIndex *index : affected) {
        if (!plan.Survives(*index, nullptr))
            continue;
        if (!createIndex(*index, kAlter0))
            return fail();
        undo.Push([&, index]() { return dropIndex(*index, kAlter0); });
    }
    // Last, what cannot be undone, in one statement: the temporary and the dropped columns.
    std::vector<tString> drops;
    const char *dropLabel = kAlter1;
    for (int32_t i = 0; i < actions.Count(); ++i) {
        const tActionField &a = *actions[i];
        if (a.Flags == kConvert || a.Flags == kRecreate) {
            drops.push_back(Tmpc(i));
            dropLabel = kAlter3;
        } else if (a.Flags == tActionField::DROPPED) {
            drops.push_back(a.Name);
        }
    }
    step = "drop the work and dropped columns";
    if (!drops.empty() && !exec(DropColumns(owner, table, drops), dropLabel))
        return fail();
    return true;
}

bool tOracleConnection::AlterTableAddFields(tTableDefinition *definition, tActionFieldList &actions,
                                            tTableDefinition *newDefinition, tStatusAbs *status) {
    if (definition == nullptr || !CheckOracleName(definition->GetName(), kAddFields))
        return false;
    for (int32_t i = 0; i < actions.Count(); ++i)
        if (!CheckOracleName(actions[i]->Name.c_str(), kAddFields))
            return false;
    const char *table = definition->GetName();
    const char *owner = GetOwner();
    if (!SettleLeftovers(table, kAddFields))
        return false;
    auto setStatus = [&](const char *text) {
        if (status)
            status->SetStatus(text);
    };
    auto exec = [&](const tString &sql) {
        tOracleStmt stmt(this);
        return stmt.ExecDirect(sql.c_str(), kAddFields, true, false);
    };
    setStatus("PREPARE");
    const bool acceptNull = GetSettings().AcceptNullContent;
    Settings().AcceptNullContent = true;
    tString columns;
    std::vector<tString> added;
    bool register_ = false;
    for (int32_t i = 0; i < actions.Count(); ++i) {
        const tActionField &a = *actions[i];
        if (!(a.Flags & tActionField::ADDED))
            continue;
        if (!columns.IsEmpty())
            columns += " , ";
        AppendColumnDefinition(columns, a.Name.c_str(), a.Type, a.Length, nullptr);
        added.push_back(a.Name);
        register_ = register_ || a.Type == 'D' || a.Type == 'N' || a.Type == 'L';
    }
    Settings().AcceptNullContent = acceptNull;
    if (added.empty())
        return true;
    tString prefix("ALTER TABLE ");
    prefix += owner;
    prefix += table;
    // A failure after the columns exist drops them again and then deletes their field metadata rows (only
    // once they are gone), so the table stays as it was; the answer names the step and says whether that
    // worked. Only the added fields are registered, in one transaction: the other fields' rows stay.
    tUndoList undo;
    const char *step = "add the columns";
    auto fail = [&]() {
        const int32_t code = GetLastErrorCode();
        const std::string text = GetLastErrorText();
        const bool undone = undo.Run();
        RefuseFailedChange(*this, kAddFields, table, step, text, undone, true);
        SetLastErrorCode(code != 0 ? code : -19);
        return false;
    };
    setStatus("ADDCOLUMNS");
    if (!exec(prefix + " ADD ( " + columns + " )"))
        return fail();
    bool written = false;
    undo.Push([&]() { return exec(DropColumns(owner, table, added)) && (!written || UnregisterFields(table, added)); });
    if (register_ && newDefinition != nullptr) {
        step = "register the fields";
        if (!RegisterFields(*newDefinition, &added))
            return fail();
        written = true;
    }
    tString items;
    tString sets;
    tString where;
    int32_t count = 0;
    for (int32_t i = 0; i < actions.Count(); ++i) {
        const tActionField &a = *actions[i];
        if (!(a.Flags & tActionField::ADDED) || a.Type == 'J' || a.Type == 'M')
            continue;
        if (count++) {
            items += ",";
            sets += " , ";
            where += " AND ";
        }
        items += a.Name;
        items += " ";
        AppendColumnType(items, a.Type, a.Length, nullptr);
        AppendDefaultValue(items, a.Type, a.Length);
        sets += a.Name;
        sets += " = ";
        if (a.Type == 'L')
            sets += "'F'";
        else if (IsNumericType(a.Type))
            sets += "0.0";
        else {
            sets += "'";
            sets += tString(static_cast<int>(a.Length) + 1, ' ');
            sets += "'";
        }
        where += a.Name;
        where += " IS NULL ";
    }
    if (count == 0)
        return true;
    setStatus("ADDCONSTRAINTS");
    step = "add the defaults";
    if (!exec(prefix + " MODIFY " + (count > 1 ? " ( " + items + " )" : items)))
        return fail();
    tString update("UPDATE ");
    update += owner;
    update += table;
    update += " SET ";
    update += sets;
    update += " WHERE ";
    update += where;
    step = "fill the rows";
    const int64_t highest = GetRecCount(table, false);
    if (highest < 0)
        return fail();
    if (status)
        status->SetPhase("ADJUSTDEFAULT");
    const bool ok = ExecAllBlocks(update.c_str(), kAddFields, highest, true, status);
    if (status)
        status->SetPhase(nullptr);
    return ok ? true : fail();
}

bool tOracleConnection::AlterStructure(tTableDefinition *definition, tActionFieldList &actions) {
    if (definition == nullptr || !CheckOracleName(definition->GetName(), kStructure, 7))
        return false;
    for (int32_t i = 0; i < actions.Count(); ++i)
        if (!CheckOracleName(actions[i]->Name.c_str(), kStructure))
            return false;
    const char *table = definition->GetName();
    const char *owner = GetOwner();
    tString backup(table);
    backup += "_BKP";
    if (!SettleLeftovers(table, kStructure))
        return false;
    std::unique_ptr<tTableDefinition> current;
    if (!ReadTable(*this, table, current, kStructure))
        return false;
    tOracleColumnTraits traits;
    tRestructurePlan plan(*this, RestructureTexts(kStructure, current.get(), true, &traits), kStructure);
    if (!plan.Prepare(*definition, actions))
        return false;
    constexpr uint16_t changedBits = tActionField::TYPE_CHANGED | tActionField::LENGTH_CHANGED;
    std::vector<int32_t> changed;
    std::vector<tString> remade;
    for (int32_t i = 0; i < actions.Count(); ++i)
        if (actions[i]->Flags & changedBits) {
            changed.push_back(i);
            remade.push_back(actions[i]->Name);
        }
    if (!RefuseGeneratedColumns(*this, traits, remade, table, kStructure) ||
        !RefuseObjectsNotMadeAgain(table, &remade, kStructure))
        return false;
    auto touches = [](uint16_t flags) { return (flags & (changedBits | tActionField::DROPPED)) != 0; };
    const std::vector<const tRestructIndex *> affected = AffectedIndexes(plan, actions, touches);
    if (!RefuseIndexesNotMadeAgain(*this, affected, table, kStructure))
        return false;
    // The record the backup carries, for a change cut short to be taken back at the next ALTERFILE of the
    // table or the server's next start: each changed column as it was, the fields added and dropped, the
    // indexes dropped over the changed columns.
    std::vector<tString> addedFields, droppedFields, indexTexts;
    std::vector<std::pair<tString, tString>> asItWas;
    for (int32_t i = 0; i < actions.Count(); ++i) {
        const tActionField &a = *actions[i];
        if (a.Flags & tActionField::ADDED)
            addedFields.push_back(a.Name);
        else if (a.Flags == tActionField::DROPPED)
            droppedFields.push_back(a.Name);
    }
    for (int32_t i : changed) {
        const tActionField &old = *actions[i];
        tString definition;
        AppendColumnAsItWas(definition, old.Name.c_str(), old.OldType, old.OldLength, current.get(), nullptr,
                            KeptColumnDefault(&plan, &traits, old.Name.c_str(), old.OldType, old.OldLength));
        asItWas.emplace_back(old.Name, definition);
    }
    for (const tRestructIndex *index : affected)
        indexTexts.push_back(plan.CreateIndexText(*index));
    if (!RecordRebuild(backup.c_str(), addedFields, droppedFields, indexTexts, asItWas, kStructure, false))
        return false;
    // Every other session's writes are kept off the table from here on, and a value written before that the
    // change would lose refuses it.
    if (!GuardTable(table, kStructure))
        return false;
    if (!plan.ProbeAgain()) {
        const int32_t code = GetLastErrorCode();
        const tString text(GetLastErrorText());
        DropGuard(table, kStructure);
        SetError(code != 0 ? code : -19, kStructure, text.c_str(), true);
        return false;
    }

    tUndoList undo;
    bool backupNeeded = false; // set when a column could not be given its values back: the backup stays
    bool backupMade = false, fromRecord = false;
    auto exec = [&](const tString &sql) {
        tOracleStmt stmt(this);
        return stmt.ExecDirect(sql.c_str(), kStructure, true, false);
    };
    // The answer (and the server log) name the failed step and say whether its undo completed, and where
    // the old values wait when a column could not be given them back; the code stays the failed
    // statement's own.
    const char *step = "";
    auto fail = [&]() {
        const int32_t code = GetLastErrorCode();
        const std::string text = GetLastErrorText();
        bool finished = false;
        const bool undone =
            TakeBackRebuild(table, kStructure, undo, backupNeeded, backupMade, fromRecord, finished);
        if (undone && finished) {
            tString done;
            done.sprintf(Tr("Table [%s] was rebuilt, but the connection to the database was lost at its last "
                            "step \"%s\"; a fresh one found every step done. %s"),
                         table, step, text.c_str());
            SetError(-19, kStructure, done.c_str(), true);
            return false;
        }
        // What stays (the backup with its record, the guard) is settled by the next ALTERFILE of the table
        // or the server's next start.
        RefuseFailedRebuild(*this, kStructure, table, step,
                            backupNeeded || !undone ? backup.c_str() : nullptr,
                            undone ? text : text + Tr(kWritesStayRefused), undone);
        SetLastErrorCode(code != 0 ? code : -19);
        return false;
    };
    auto createIndex = [&](const tRestructIndex &index) { return exec(plan.CreateIndexText(index)); };
    auto dropIndex = [&](const tRestructIndex &index) {
        tString sql;
        DropIndex(sql, table, index.Name.c_str());
        return !sql.IsEmpty() && exec(sql);
    };
    // Copies the backup's values of the columns into the table: "c = ( select <expr> FROM T_BKP where ...)".
    auto copyBack = [&](const std::vector<tString> &assignments) {
        if (assignments.empty())
            return true;
        tString update("UPDATE ");
        update += table;
        update += " SET ";
        for (size_t k = 0; k < assignments.size(); ++k) {
            if (k)
                update += ", ";
            update += assignments[k];
            update += " FROM ";
            update += backup;
            update += " where ";
            update += backup;
            update += ".R_E_C_N_O_ = ";
            update += table;
            update += ".R_E_C_N_O_)";
        }
        tString max("select max(R_E_C_N_O_) from ");
        max += backup;
        tOracleStmt stmt(this);
        if (!stmt.ExecDirect(max.c_str(), kStructure, true, false) || !stmt.Fetch())
            return false;
        int64_t highest = 0;
        if (!stmt.RowHasShape("n")) {
            RefuseAnswerShape(kStructure, backup.c_str());
            return false;
        }
        if (!TakeHighestRecno(stmt.FieldAsDouble(0), highest, kStructure, backup.c_str(), "MAX(R_E_C_N_O_)"))
            return false;
        stmt.Close();
        return ExecAllBlocks(update.c_str(), kStructure, highest, false, nullptr);
    };

    // The backup carries the record of the change, with the changed columns' values where there are any:
    // it is made (and dropped) whatever the change.
    {
        tString sql("create table ");
        sql += backup;
        sql += " as ( select ";
        for (int32_t i : changed) {
            sql += actions[i]->Name;
            sql += ",";
        }
        sql += "R_E_C_N_O_ from ";
        sql += table;
        sql += ")";
        step = "copy the changed columns into the backup";
        if (!exec(sql))
            return fail();
        backupMade = true;
    }
    if (!changed.empty()) {
        tString sql = "CREATE INDEX ";
        sql += backup;
        sql += "IDX ON ";
        sql += backup;
        sql += " (R_E_C_N_O_)";
        GetIndexStorageClause(sql);
        step = "index the backup";
        if (!exec(sql))
            return fail();
    }
    step = "record the change on the backup";
    if (!RecordRebuild(backup.c_str(), addedFields, droppedFields, indexTexts, asItWas, kStructure, true))
        return fail();
    step = "drop the indexes over the changed columns";
    for (const tRestructIndex *index : affected) {
        if (!dropIndex(*index))
            return fail();
        undo.Push([&, index]() { return createIndex(*index); });
    }
    // The changed columns go; undone by adding each again as it was and copying its values back.
    step = "drop the changed columns";
    for (int32_t i : changed) {
        const tActionField &a = *actions[i];
        tString sql("ALTER TABLE ");
        sql += owner;
        sql += table;
        sql += " DROP COLUMN ";
        sql += a.Name;
        if (!exec(sql))
            return fail();
        undo.Push([&, i]() {
            const tActionField &old = *actions[i];
            tString add("ALTER TABLE ");
            add += owner;
            add += table;
            add += " ADD ( ";
            AppendColumnAsItWas(
                add, old.Name.c_str(), old.OldType, old.OldLength, current.get(), nullptr,
                KeptColumnDefault(&plan, &traits, old.Name.c_str(), old.OldType, old.OldLength));
            add += " )";
            tString assignment(old.Name);
            assignment += " = ( select ";
            assignment += old.Name;
            const bool back = exec(add) && copyBack({assignment});
            backupNeeded = backupNeeded || !back;
            return back;
        });
    }
    // The new and the changed columns.
    tString items;
    std::vector<tString> added;
    for (int32_t i = 0; i < actions.Count(); ++i) {
        const tActionField &a = *actions[i];
        if (!(a.Flags & (tActionField::ADDED | changedBits)))
            continue;
        items += items.IsEmpty() ? "ADD (" : ", ";
        // Nullable columns keep the NULLs the backup gives back; a changed column keeps the NULL rule the
        // table had for it.
        const uint16_t at = current->GetFieldNo(a.Name.c_str());
        const bool nullable = (a.Flags & tActionField::ADDED) || at == 0xFFFF ? GetSettings().AcceptNullContent
                                                                              : current->GetField(at)->Nullable;
        // A changed column keeps its own default where the plan keeps it, ON NULL where it was so.
        const tOracleColumnDefault kept = KeptColumnDefault(&plan, &traits, a.Name.c_str(), a.Type, a.Length);
        if (nullable) {
            AppendColumnAsItWas(items, a.Name.c_str(), a.Type, a.Length, current.get(), nullptr, kept);
            items += " ";
            added.push_back(a.Name);
            continue;
        }
        const tString &own = kept.Own;
        const char *defaultKeyword = OracleDefaultKeyword(kept.OnNull);
        items += a.Name;
        items += " ";
        AppendColumnType(items, a.Type, a.Length, nullptr);
        if (!own.IsEmpty()) {
            items += defaultKeyword;
            items += own;
            if (a.Type != 'M' && a.Type != 'J')
                items += " NOT NULL ";
        } else if (IsNumericType(a.Type)) {
            items += defaultKeyword;
            items += "0 NOT NULL ";
        } else if (a.Type != 'M' && a.Type != 'J') {
            items += defaultKeyword;
            items += "'";
            if (GetSettings().TrimRightSpace)
                items += " ";
            else
                items += tString(static_cast<int>(a.Length) + 1, ' ');
            items += "' NOT NULL ";
        }
        added.push_back(a.Name);
    }
    if (!items.IsEmpty()) {
        tString sql("ALTER TABLE ");
        sql += owner;
        sql += table;
        sql += " ";
        sql += items;
        sql += ")";
        step = "add the columns";
        if (!exec(sql))
            return fail();
        undo.Push([&]() { return exec(DropColumns(owner, table, added)); });
    }
    // The values back from the backup.
    std::vector<tString> assignments;
    for (int32_t i : changed) {
        const tActionField &a = *actions[i];
        tString assignment(a.Name);
        if (a.Flags & tActionField::TYPE_CHANGED) {
            if (!Convertible(a))
                continue;
            assignment += " = ( SELECT ";
            if (a.OldType == 'N' && a.OldDecimals > 0) {
                assignment += DecimalsText(a.Name.c_str(), a);
            } else if (a.OldType == 'N') {
                assignment += "TO_CHAR(CAST( ";
                assignment += a.Name;
                assignment += " AS INTEGER ))";
            } else {
                assignment += "substr(";
                assignment += a.Name;
                assignment += ",1,";
                AppendNumber(assignment, a.Length);
                assignment += ")";
            }
        } else {
            assignment += " = ( select ";
            if (a.Type == 'C' && a.Length < a.OldLength) {
                assignment += "substr(";
                assignment += a.Name;
                assignment += ",1,";
                AppendNumber(assignment, a.Length);
                assignment += ")";
            } else {
                assignment += a.Name;
            }
        }
        assignments.push_back(assignment);
    }
    step = "copy the values back";
    if (!copyBack(assignments))
        return fail();
    // The backup goes only once every row of it has its row in the table to take its values: one the table
    // lacks (deleted meanwhile, or a short count) would leave its values in the backup alone, which is kept.
    step = "count the rows of the backup against the table";
    if (!changed.empty() && !BackupHoldsEveryRow(table, backup.c_str(), kStructure, true)) {
        backupNeeded = true;
        return fail();
    }
    step = "make the indexes again";
    for (const tRestructIndex *index : affected) {
        if (!plan.Survives(*index, nullptr))
            continue;
        if (!createIndex(*index))
            return fail();
        undo.Push([&, index]() { return dropIndex(*index); });
    }
    // Last, the dropped columns in one statement, then the backup, whose values are all back.
    std::vector<tString> drops;
    for (int32_t i = 0; i < actions.Count(); ++i)
        if (actions[i]->Flags == tActionField::DROPPED)
            drops.push_back(actions[i]->Name);
    step = "drop the dropped columns";
    if (!drops.empty() && !exec(DropColumns(owner, table, drops)))
        return fail();
    // Done: the record says so first, so that a backup or a guard that stays is settled as a change made by
    // the next ALTERFILE of the table or the server's next start.
    // Where neither the mark nor the backup's drop goes through, the record would take the change back at a
    // later settling: it is taken back now, from the record, and refused.
    step = "mark the change done on the backup";
    const bool marked = MarkRebuildDone(backup.c_str(), kStructure);
    if (!DropTable(backup.c_str(), kStructure) && !marked) {
        fromRecord = true;
        return fail();
    }
    if (!DropGuard(table, kStructure) || CanOpen(backup.c_str())) {
        // Marked done, what stays is dropped by a fresh connection where this one is lost, else by the next
        // settling.
        bool finished = false;
        std::unique_ptr<tOracleConnection> fresh =
            IsConnectionLost() ? TakeOverChange(table, kStructure) : nullptr;
        if (!fresh || !fresh->SettleLeftovers(table, kStructure, &finished))
            ConsoleLogPrintf(
                Tr("[WARN] Table [%s]: rebuilt, but its backup %s or its guard could not be dropped: "
                   "writes to it are refused until the next ALTERFILE of it or the server's next "
                   "start.\n"),
                table, backup.c_str());
        if (fresh)
            fresh->Disconnect();
    }
    ClearLastError();
    return true;
}

} // namespace vandrel

namespace vandrel {

namespace {

constexpr const char *kOnline = "tOracleConnection::AlterStructOnline";
const auto &kLogTriggers = kOracleLogTriggers;
// ORA-08177: a serializable transaction met a row another transaction changed since it began.
constexpr int32_t kSerializationFailure = 8177;
// Tries of one replay pass that keeps meeting serialization failures before the run ends.
constexpr int kPassTries = 5;

tString Whole(double value) {
    tString text;
    text.sprintf("%.0f", value);
    return text;
}

} // namespace

bool tOracleConnection::AlterStructOnline(tTableDefinition *definition, tActionFieldList &actions,
                                          tTableDefinition *newDefinition, tStatusAbs *status) {
    auto report = [status](const char *text) {
        if (status != nullptr)
            status->SetStatus(text);
    };
    report("PREPARE");
    if (definition == nullptr || newDefinition == nullptr)
        return false;
    const char *table = definition->GetName();
    if (IsNativeTempName(table)) {
        SetError(-19, kOnline, Tr("Unable to Alter Temporary Table Structure"), true);
        return false;
    }
    // T_NEW_PK and T_OLD_PK are the longest names the run derives.
    if (!CheckOracleName(table, kOnline, 7))
        return false;
    for (int32_t i = 0; i < actions.Count(); ++i)
        if (!CheckOracleName(actions[i]->Name.c_str(), kOnline))
            return false;
    if (!NotInTransaction(*this, kOnline, table) || !SettleLeftovers(table, kOnline))
        return false;
    std::unique_ptr<tTableDefinition> current;
    if (!ReadTable(*this, table, current, kOnline))
        return false;
    // The new table is made from the table model and the fields of the change: any other column but the
    // control columns (one the model cannot carry, or one outside the client's fields), in the definition
    // or in the table as the dictionary has it, would be lost.
    for (const tTableDefinition *columns : {static_cast<const tTableDefinition *>(definition),
                                            static_cast<const tTableDefinition *>(current.get())})
        for (int32_t i = 0; i < columns->GetFieldCount(); ++i) {
            const tField *f = columns->GetField(i);
            const char *name = f->Name.c_str();
            if (f->Type != 'X' &&
                (IsRecordControl(name) || IsCarriedControl(name) || HasAction(actions, name)))
                continue;
            tString text;
            text.sprintf(
                Tr("Table [%s]: column %s has a type the online restructuring cannot carry; refused.\n"),
                table, f->Name.c_str());
            SetError(-19, kOnline, text.c_str(), true);
            return false;
        }
    // The new table keeps every control column the table has, whether the new definition names it or not.
    for (const char *name : KeptControls(*definition, *current))
        if (current->FindField(name) != nullptr && newDefinition->FindField(name) == nullptr)
            AddControlColumn(*newDefinition, name, 15);
    // The swap gives the new T its stamp trigger and index when it has the column.
    MarkStampColumns(*newDefinition);
    // The plan refuses, before any DDL, a highest number it cannot read (the copy reads it again once the
    // log triggers are there), a change that would lose values and an index it could not make again.
    tOracleColumnTraits traits;
    tRestructurePlan plan(*this, RestructureTexts(kOnline, current.get(), false, &traits), kOnline);
    if (!plan.Prepare(*definition, actions) || !plan.KeepsIndexes(*newDefinition))
        return false;
    // The copy makes every column again but those the change drops.
    std::vector<tString> remade, untouched;
    for (int32_t i = 0; i < actions.Count(); ++i) {
        const uint16_t flags = actions[i]->Flags;
        if (flags & (tActionField::ADDED | tActionField::DROPPED))
            continue;
        remade.push_back(actions[i]->Name);
        if (!(flags & (tActionField::TYPE_CHANGED | kSized)))
            untouched.push_back(actions[i]->Name);
    }
    if (!RefuseGeneratedColumns(*this, traits, remade, table, kOnline, untouched))
        return false;
    const std::vector<const tRestructIndex *> indexes = plan.AllIndexes();
    if (!RefuseIndexesNotMadeAgain(*this, indexes, table, kOnline))
        return false;
    // The new table gets the comments of the table and of the columns it keeps; a trigger of another's
    // would not come along.
    tString tableComment;
    std::vector<std::pair<tString, tString>> columnComments;
    if (!RefuseOthersTriggers(table, kOnline) || !RefuseObjectsNotMadeAgain(table, nullptr, kOnline) ||
        !ReadComments(table, tableComment, columnComments, kOnline))
        return false;

    // The copied columns, their expressions over T and the same with "O." before the column.
    tString names, sources, refreshed;
    for (int32_t i = 0; i < actions.Count(); ++i) {
        const tActionField &a = *actions[i];
        if (a.Flags & (tActionField::ADDED | tActionField::DROPPED))
            continue;
        const bool typeChanged = (a.Flags & tActionField::TYPE_CHANGED) != 0;
        if (typeChanged && (a.Type != 'C' || a.OldType == 'M'))
            continue;
        const char *format = "%s%s";
        if (typeChanged && a.OldType == 'N')
            format = "TO_CHAR(CAST( %s%s AS INTEGER ))";
        else if (typeChanged || ((a.Flags & tActionField::LENGTH_CHANGED) && a.Type == 'C'))
            format = a.Length < a.OldLength || typeChanged ? "substr(%s%s,1,%d)" : "rpad( %s%s , %d)";
        tString plain, prefixed;
        if (typeChanged && a.OldType == 'N' && a.OldDecimals > 0) {
            plain = DecimalsText(a.Name.c_str(), a);
            prefixed = DecimalsText(("O." + a.Name).c_str(), a);
        } else {
            plain.sprintf(format, "", a.Name.c_str(), a.Length);
            prefixed.sprintf(format, "O.", a.Name.c_str(), a.Length);
        }
        names += a.Name + ",";
        sources += plain + ",";
        refreshed += prefixed + ",";
    }
    // Every control column both tables have goes along, and a row's refresh sets them all but its number:
    // a record deleted, recalled or stamped during the run keeps that in the new table.
    tString control("R_E_C_N_O_"), refreshedNames(names), refreshedValues(refreshed);
    bool firstControl = true;
    for (const char *column : {"D_E_L_E_T_", "R_E_C_D_E_L_", "S_T_A_M_P_", "I_N_S_D_T_", "R_E_C_I_N_P_"}) {
        if (current->FindField(column) == nullptr || newDefinition->FindField(column) == nullptr)
            continue;
        control += ",";
        control += column;
        if (!firstControl) {
            refreshedNames += ",";
            refreshedValues += ",";
        }
        firstControl = false;
        refreshedNames += column;
        refreshedValues += "O.";
        refreshedValues += column;
    }

    const tString fresh = tString(table) + "_NEW";
    const tString old = tString(table) + "_OLD";
    const tString log = tString(table) + "_LOGOP";
    bool lockTimeout = false;   // the last failed statement waited too long for a lock
    bool serialization = false; // the last failed statement met ORA-08177
    auto failed = [&](tOracleStmt &stmt) {
        lockTimeout = stmt.IsLockTimeout();
        serialization = stmt.GetLastError() == kSerializationFailure;
        return false;
    };
    auto exec = [&](tString sql, bool upper = true) {
        if (upper)
            sql.Upper();
        tOracleStmt stmt(this);
        return stmt.ExecDirect(sql.c_str(), kOnline, true, false) || failed(stmt);
    };
    // A log trigger whose drop failed writes into T_LOGOP: the log stays while one is left, or every write
    // on T would fail. false: a trigger is left.
    auto dropObjects = [&]() {
        bool triggerLeft = false;
        for (const char *suffix : kLogTriggers) {
            const tString trigger = tString(table) + suffix;
            if (isTrigger(trigger.c_str()) && !exec("DROP TRIGGER " + trigger))
                triggerLeft = true;
        }
        if (!triggerLeft && CanOpen(log.c_str()))
            exec("DROP TABLE " + log);
        if (CanOpen(fresh.c_str()))
            exec("DROP TABLE " + fresh);
        return !triggerLeft;
    };
    // What an earlier run left is looked at before anything is made. T_OLD holds the old rows of a run that
    // failed after its swap: it is never dropped here, and the rename onto it would fail after the whole
    // copy. T_LOGOP is a run's only with the log's own columns, and T_NEW only beside such a log or T's log
    // triggers; a table of those names that no run left is the user's, and is not dropped either.
    // Whose such a table is cannot be told from here: it may hold rows someone needs, so the text asks for
    // a rename, never a drop.
    auto refuseLeftover = [&](const tString &name, const char *what) {
        tString text;
        text.sprintf(Tr("Table [%s]: a table [%s] is there (%s); this run cannot tell whose it is. Rename it "
                        "(do not drop it: its rows may be needed) and run again. Refused.\n"),
                     table, name.c_str(), what);
        SetError(-19, kOnline, text.c_str(), true);
        return false;
    };
    if (CanOpen(old.c_str()))
        return refuseLeftover(old, Tr("the name this run gives the old rows"));
    const bool logLeft = CanOpen(log.c_str());
    if (logLeft && std::strcmp(ColumnNames(log.c_str()).c_str(), "RECNO,OP,ID") != 0)
        return refuseLeftover(log, Tr("the name of this run's log, without the log's columns"));
    bool triggersLeft = false;
    for (const char *suffix : kLogTriggers)
        triggersLeft = triggersLeft || isTrigger((tString(table) + suffix).c_str());
    if (!logLeft && !triggersLeft && CanOpen(fresh.c_str()))
        return refuseLeftover(fresh, Tr("the name of this run's copy, with no log beside it"));
    if (!dropObjects())
        return false;

    tString sql;
    newDefinition->SetName(fresh.c_str());
    // T_NEW makes no name of its own but its key's (T_NEW_PK); T's triggers and stamp index are made on the
    // new T after the swap.
    GetCreateTableSQL(sql, newDefinition, 3, current.get(), &plan, &traits);
    newDefinition->SetName(table);
    // Released, once granted, on every way out. AlterOnlineTimeout bounds the wait for it, which begins after
    // the copy.
    tOnlineExclusive exclusive(*this, *definition);
    bool waiting = false;
    bool stranded = false; // T_OLD could not get T's name back: it holds the table's rows under its own
    auto finish = [&](bool result) {
        if (!result) {
            const int32_t code = GetLastErrorCode();
            const tString text(GetLastErrorText());
            // Where T_OLD holds T's rows, its log triggers and the log show it to be the run's: they stay,
            // so that the next change of the table gives it its name back.
            if (!stranded)
                dropObjects();
            SetLastErrorCode(code != 0 ? code : -19);
            SetLastErrorTextOnly(text.c_str());
            // A stop (or, in the wait, the time-out) that cut a step short ends the run as one in the wait
            // does; any other failure is answered with its own error. Where T's rows wait under another
            // name, the answer says so whatever ended the run.
            tDBSessionServices *session = GetDBServer();
            if (!stranded && (waiting || (session != nullptr && session->IsTerminated())))
                exclusive.ReportStop(kOnline);
        }
        return result;
    };
    if (sql.IsEmpty() || !exec(sql, false) ||
        !WriteComments(fresh.c_str(), tableComment, columnComments, *newDefinition, kOnline))
        return finish(false);
    if (!exec("CREATE TABLE " + log +
              " ( RECNO NUMBER , OP CHAR(1) , ID NUMBER GENERATED ALWAYS AS IDENTITY )"))
        return finish(false);
    // The log is known as the run's by its record from the first: written at once, filled in below.
    if (!exec("COMMENT ON TABLE " + log + " IS 'ONLINE'", false))
        return finish(false);
    const char *events[] = {"INSERT", "UPDATE", "DELETE"};
    const char *rows[] = {":new", ":new", ":old"};
    const char *ops[] = {"I", "U", "D"};
    for (int i = 0; i < 3; ++i) {
        // An update that changes a record number logs the number it left as well.
        const tString left = i != 1 ? tString()
                                    : "  IF :old.R_E_C_N_O_ <> :new.R_E_C_N_O_ THEN\n    INSERT INTO " + log +
                                          "( RECNO , OP ) VALUES ( :old.R_E_C_N_O_ , 'D' );\n  END IF;\n";
        sql = "CREATE OR REPLACE TRIGGER " + tString(table) + kLogTriggers[i] + " \nAFTER " + events[i] +
              " ON " + table + "\nFOR EACH ROW\nBEGIN\n" + left + "  INSERT INTO " + log +
              "( RECNO , OP ) VALUES ( " + rows[i] + ".R_E_C_N_O_ , '" + ops[i] + "' );\nEND;\n";
        if (!exec(sql))
            return finish(false);
    }
    // The replay reads T, and in the last pass after the rename T_OLD.
    tString source(table);
    auto copyFrom = [&](const tString &from) {
        tString text = "INSERT INTO " + fresh + "(" + names + control + ") SELECT " + sources + control +
                       " FROM " + from;
        text.Upper();
        return text;
    };
    const tString copy = copyFrom(source);
    const int64_t highest = GetRecCount(table, false);
    if (highest < 0)
        return finish(false);
    if (status)
        status->SetPhase("COPYTABLE");
    const bool copied = ExecAllBlocks(copy.c_str(), kOnline, highest, false, status);
    if (status)
        status->SetPhase(nullptr);
    if (!copied)
        return finish(false);
    // The indexes are made on the new table under names of their own (T_NI0 ...), before the swap: one
    // that fails (a unique index over duplicates) leaves T as it was. The stamp index comes with the swap.
    tString stampIndexText;
    if (newDefinition->HasRowStamp())
        CreateStampIndex(stampIndexText, table);
    std::vector<std::pair<tString, const tRestructIndex *>> made;
    for (const tRestructIndex *index : indexes) {
        if ((!stampIndexText.IsEmpty() && index->IsStampIndex()) || !plan.Survives(*index, newDefinition))
            continue;
        const tString name = tString(table) + "_NI" + Whole(static_cast<double>(made.size()));
        if (!exec(plan.CreateIndexText(*index, name.c_str(), fresh.c_str()), false))
            return finish(false);
        made.emplace_back(name, index);
    }
    // The record on the log, from which a run cut short is settled: the names the indexes take at the swap.
    tString record("ONLINE");
    for (const auto &[name, index] : made)
        record += "\nINDEX " + name + " " + index->Name;
    auto writeRecord = [&](const tString &text) {
        std::string quoted = "'";
        for (const char *p = text.c_str(); *p; ++p)
            quoted += *p == '\'' ? std::string("''") : std::string(1, *p);
        return exec("COMMENT ON TABLE " + log + " IS " + tString(quoted.c_str()) + "'", false);
    };
    if (!writeRecord(record))
        return finish(false);

    // One pass: a serializable transaction reads the log's bounds, replays up to the highest and trims what
    // it replayed, so a change logged meanwhile waits for the next pass.
    double highestId = 0;
    bool lastPass = false; // the pass after the rename of T, which the status does not show
    auto pass = [&]() {
        serialization = false;
        if (!StrCmtCtl())
            return false;
        auto run = [&]() {
            if (!exec("SET TRANSACTION ISOLATION LEVEL SERIALIZABLE"))
                return false;
            double lowestId = 0;
            {
                tOracleStmt stmt(this);
                if (!stmt.ExecDirect(("SELECT MAX(ID) AS MAXID , MIN(ID) AS MINID FROM " + log).c_str(),
                                     kOnline, true, false))
                    return failed(stmt);
                highestId = lowestId = 0;
                if (stmt.Fetch()) {
                    highestId = stmt.FieldAsDouble(0);
                    lowestId = stmt.FieldAsDouble(1);
                }
            }
            const tString shown = "LOGSYNC," + Whole(lowestId) + "," + Whole(highestId) +
                                  (exclusive.Granted() ? ",EXCLUSIVE" : ",SHARED");
            if (!lastPass)
                report(shown.c_str());
            if (highestId <= 0)
                return true;
            const tString upTo = Whole(highestId);
            auto retried = [&](const tString &statement, bool upper) {
                return exec(statement, upper) || (lockTimeout && exec(statement, upper));
            };
            // Whatever was logged for a number, T decides: the row leaves T_NEW when T lost it, is copied
            // when T has it and T_NEW not, and takes T's values when both have it (a row deleted and written
            // again under its number, a number changed by an update).
            const tString logged = " IN ( SELECT RECNO FROM " + log + " WHERE ID <= " + upTo + " )";
            if (!retried("DELETE FROM " + fresh + " D WHERE D.R_E_C_N_O_" + logged +
                             " AND NOT EXISTS ( SELECT 1 FROM " + source +
                             " O WHERE O.R_E_C_N_O_ = D.R_E_C_N_O_ )",
                         true) ||
                !retried(copyFrom(source) + " WHERE R_E_C_N_O_" + logged +
                             " AND R_E_C_N_O_ NOT IN ( SELECT R_E_C_N_O_ FROM " + fresh + " )",
                         true))
                return false;
            std::vector<tString> updated;
            {
                tOracleStmt stmt(this);
                if (!stmt.ExecDirect(("SELECT DISTINCT RECNO FROM " + log + " WHERE ID <= " + upTo).c_str(),
                                     kOnline, true, false))
                    return failed(stmt);
                while (stmt.Fetch())
                    updated.push_back(Whole(stmt.FieldAsDouble(0)));
            }
            const tString refresh = "UPDATE " + fresh + " D SET ( " + refreshedNames + " ) = ( SELECT " +
                                    refreshedValues + "  FROM " + source + " O  WHERE  O.R_E_C_N_O_  = ";
            for (const tString &r : updated)
                if (!retried(refresh + r + ")  WHERE D.R_E_C_N_O_ = " + r + " AND EXISTS ( SELECT 1 FROM " +
                                 source + " WHERE R_E_C_N_O_ = " + r + ") ",
                             false))
                    return false;
            return retried("DELETE FROM " + log + " WHERE ID <= " + upTo, true);
        };
        bool ok = run() && Commit();
        if (!ok) {
            const int32_t code = GetLastErrorCode();
            const tString text(GetLastErrorText());
            Rollback();
            SetLastErrorCode(code);
            SetLastErrorTextOnly(text.c_str());
        }
        EndCmtCtl();
        return ok;
    };
    // A pass that meets a serialization failure is rolled back whole and run again (the log rows it read
    // are still there); one that keeps meeting it ends the run.
    auto replay = [&]() {
        for (int tries = 1;; ++tries) {
            if (pass())
                return true;
            if (!serialization)
                return false;
            // A stop is not kept waiting for the tries left.
            if (exclusive.ReportStop(kOnline))
                return false;
            if (tries == kPassTries) {
                tString text;
                text.sprintf(Tr("Table [%s]: the log replay met a serialization failure %d times.\n"), table,
                             kPassTries);
                SetError(-19, kOnline, text.c_str(), true);
                return false;
            }
            ConsoleLogPrintf(
                Tr("[INFO] Table [%s]: log replay pass run again after a serialization failure.\n"), table);
        }
    };
    // Shared passes until the lock engine grants the exclusive open (a stop or AlterOnlineTimeout ends the
    // wait), then passes until the log is empty.
    exclusive.StartWait();
    waiting = true;
    while (!exclusive.Granted())
        if (!replay() || !exclusive.TryOpen(kOnline))
            return finish(false);
    do {
        if (exclusive.ReportStop(kOnline) || !replay())
            return finish(false);
    } while (highestId > 0);

    report("SWAPTABLE");
    if (!exec("ALTER TABLE " + tString(table) + " RENAME TO " + old))
        return finish(false);
    // Gives T its name back after a failure at a step, answering that failure with the step and whether T
    // has its name again (or waits as T_OLD).
    auto renameBack = [&](const char *step) {
        const int32_t code = GetLastErrorCode();
        std::string text = GetLastErrorText();
        if (exec("ALTER TABLE " + old + " RENAME TO " + table)) {
            RefuseFailedRebuild(*this, kOnline, table, step, nullptr, text, true);
        } else {
            // T is not there by its name: T_OLD holds every row of it (the copy missed what the failed pass
            // had still to bring). The clean-up drops only the copy and the log, never T_OLD.
            stranded = true;
            if (exclusive.Stopped())
                text = std::string(Tr("The run was stopped. ")) + text;
            tString where;
            where.sprintf(Tr("The online restructuring of table [%s] failed at the step \"%s\", and giving "
                             "the table its name back failed too: table [%s] is not there by its name, and "
                             "every row of it is in table [%s]. Rename [%s] to [%s] (do not drop it) before "
                             "the table is used again. %s"),
                          table, step, table, old.c_str(), old.c_str(), table, text.c_str());
            SetError(-19, kOnline, where.c_str(), true);
        }
        SetLastErrorCode(code != 0 ? code : -19);
        return finish(false);
    };
    // The rename waits for no transaction to hold T, and from then on no session reaches the table by its
    // name: one more pass from T_OLD takes what was committed between the last pass and the rename.
    source = old;
    lastPass = true;
    if (!replay())
        return renameBack("replay the log from the old table");
    // No writer reaches T_OLD: a value written since the plan that the copy's expressions would cut refuses
    // the change, and rows the log cannot show (a TRUNCATE fires no trigger) leave the two tables unequal.
    if (!plan.ProbeAgain(old.c_str()))
        return renameBack("probe the values again");
    const double kept = CountRows(old.c_str(), "", kOnline);
    if (!AllRowsCarried(*this, kOnline, table, kept, CountRows(fresh.c_str(), "", kOnline)))
        return renameBack("count the rows of the copy");
    if (!exec("ALTER TABLE " + fresh + " RENAME TO " + table))
        return renameBack("give the copy the table's name");
    // A settling tells this state by the copy's key too, where the record is not written.
    writeRecord("SWAPPED" + record.Copy(6, record.Length() - 6));
    // The new T holds every row from here on: a later failure keeps it and T_OLD, and the first error is
    // answered with its step. The field metadata follows the new T all the same.
    int32_t firstCode = 0;
    tString firstText;
    const char *firstStep = nullptr;
    auto step = [&](bool ok, const char *name) {
        if (!ok && firstCode == 0) {
            firstCode = GetLastErrorCode() != 0 ? GetLastErrorCode() : -19;
            firstText = GetLastErrorText();
            firstStep = name;
        }
        return ok;
    };
    for (const char *suffix : kLogTriggers)
        step(exec("DROP TRIGGER " + tString(table) + suffix), "drop the log triggers");
    // The key's names move from T_OLD to T; the insert and stamp triggers and the stamp index of T_OLD make
    // way for those of the new T (the sequence stays: numbers go on).
    const char *keyStep = "give the key its names";
    const bool keyed =
        step(exec("ALTER INDEX " + tString(table) + "_PK RENAME TO " + old + "_PK"), keyStep) &&
        step(exec("ALTER TABLE " + old + " RENAME CONSTRAINT " + table + "_PK TO " + old + "_PK"), keyStep) &&
        step(exec("ALTER INDEX " + fresh + "_PK RENAME TO " + table + "_PK"), keyStep) &&
        step(exec("ALTER TABLE " + tString(table) + " RENAME CONSTRAINT " + fresh + "_PK TO " + table + "_PK"),
             keyStep);
    // The triggers go to the new T even when the key kept its old names, so that T numbers and stamps the
    // rows written to it from here on.
    if (definition->IsAutoRecno()) {
        DropInsertTrigger(table, kOnline);
        step(RepairAutoRecno(table, true, false) == 0, "make the insert trigger");
    }
    // The stamp index is made on the new T with its trigger (its name freed on T_OLD first).
    if (newDefinition->HasRowStamp()) {
        DropStampTrigger(table, kOnline);
        if (!stampIndexText.IsEmpty()) {
            exec("DROP INDEX " + tString(table) + "_ST");
            step(exec(stampIndexText), "make the stamp index");
        }
        step(CreateStampTrigger(table), "make the stamp trigger");
    }
    // The indexes made before the swap take their names, which T_OLD's give up first.
    for (size_t i = 0; i < made.size(); ++i) {
        const tString &name = made[i].second->Name;
        step(exec("ALTER INDEX " + name + " RENAME TO " + tString(table) + "_OI" + Whole(static_cast<double>(i)),
                  false),
             "give the indexes their names");
        step(exec("ALTER INDEX " + made[i].first + " RENAME TO " + name, false), "give the indexes their names");
    }
    // T_OLD goes only when every step so far worked.
    if (keyed && firstCode == 0)
        step(exec("DROP TABLE " + old), "drop the old table");
    // The log and its record stay with T_OLD, from which the next change of the table finishes the swap.
    if (firstCode == 0)
        exec("DROP TABLE " + log);
    if (firstCode != 0) {
        const bool registered = newDefinition == nullptr || RegisterNewStructure(table, *newDefinition);
        tString text;
        text.sprintf(Tr("Table [%s] has its new structure, but the step \"%s\" after the swap failed; "
                        "the old rows are kept in table [%s]%s. %s"),
                     table, firstStep, old.c_str(),
                     registered ? "" : Tr(", and its field metadata could not be written"),
                     firstText.c_str());
        SetError(-19, kOnline, text.c_str(), true);
        SetLastErrorCode(firstCode);
        return false;
    }
    return true;
}

} // namespace vandrel
