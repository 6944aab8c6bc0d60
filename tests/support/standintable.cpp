#include "tests/support/standintable.h"

#include <cctype>
#include <regex>
#include <set>
#include <sstream>

namespace vandrel::test {
namespace {

std::string Lower(std::string s) {
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

// What the PostgreSQL driver reads when it describes a table: pg_attribute and pg_type rows of its columns
// (character fields as bpchar, numbers as float8, memos as bytea or text, dates and times as timestamp,
// the control columns; no view of the name, no record-number sequence), the index
// definitions of pg_index, and the QOR_FIELD rows that make a float8 a number of its own size and a bpchar a
// date or a logical.
void PostgresStandinCatalog(const tStandinTable &table, tStandinScript &script) {
    using S = tStandinScript;
    const std::string lower = Lower(table.Name());
    script.Comment("the catalogue of " + table.Name());
    script.Contains("from pg_attribute b, pg_type c").ParamIs(1, S::LoggedText(lower));
    script.Columns({"ATTNAME:C:64", "ATTTYPID:I", "ATTLEN:I", "ATTTYPMOD:I", "ATTNOTNULL:C:1", "TYPNAME:C:64",
                    "FLAGS:C:2"});
    auto bpchar = [&](const std::string &name, int length) {
        script.Row(
            {S::Value(Lower(name)), "1042", "-1", std::to_string(length + 4), "'t'", "'bpchar'", "'--'"});
    };
    for (const tStandinTable::tField &f : table.Fields()) {
        switch (f.Type) {
        case 'N':
            script.Row({S::Value(Lower(f.Name)), "701", "8", "-1", "'t'", "'float8'", "'--'"});
            break;
        case 'M':
            // The driver makes a memo of length 10 bytea, of length 11 text.
            if (f.Length == 10)
                script.Row({S::Value(Lower(f.Name)), "17", "-1", "-1", "'f'", "'bytea'", "'--'"});
            else
                script.Row({S::Value(Lower(f.Name)), "25", "-1", "-1", "'f'", "'text'", "'--'"});
            break;
        case 'J':
            script.Row({S::Value(Lower(f.Name)), "1114", "8", "-1", "'f'", "'timestamp'", "'--'"});
            break;
        case 'D':
            bpchar(f.Name, 8);
            break;
        case 'L':
            bpchar(f.Name, 1);
            break;
        default:
            bpchar(f.Name, f.Length);
            break;
        }
    }
    bpchar("D_E_L_E_T_", 1);
    script.Row({"'r_e_c_n_o_'", "23", "4", "-1", "'t'", "'int4'", "'--'"});
    script.Row({"'r_e_c_d_e_l_'", "23", "4", "-1", "'t'", "'int4'", "'--'"});

    script.Contains("from pg_index i, pg_class c").ParamIs(1, S::LoggedText(lower));
    script.Columns({"RELNAME:C:64", "INDEXDEF:C:2047"});
    script.Row({S::Value(lower + "_pk"), S::Value("CREATE UNIQUE INDEX " + lower + "_pk ON public." + lower +
                                                  " USING btree (r_e_c_n_o_)")});
    for (const tStandinTable::tIndex &ix : table.Indexes()) {
        std::string keys;
        for (const std::string &k : ix.Fields)
            keys += Lower(k) + ", ";
        script.Row({S::Value(Lower(ix.Name)), S::Value("CREATE INDEX " + Lower(ix.Name) + " ON public." +
                                                       lower + " USING btree (" + keys + "r_e_c_n_o_)")});
    }

    script.Contains("where object_namespace = current_schema() and object_name = lower('" + table.Name() +
                    "')");
    script.Columns({"OBJECT_TYPE:C:50"});
    script.Row({"'TABLE'"});

    script.Contains("FROM QOR_FIELD WHERE FIELD_TABLE ='" + table.Name() + "'");
    script.Columns(
        {"FIELD_TABLE:C:64", "FIELD_NAME:C:32", "FIELD_TYPE:C:2", "FIELD_PREC:C:4", "FIELD_DEC:C:4"});
    for (const tStandinTable::tField &f : table.Fields())
        if (f.Type == 'N' || f.Type == 'D' || f.Type == 'L')
            script.Row({S::Value(table.Name()), S::Value(f.Name), S::Value(std::string(1, f.Type)),
                        S::Value(std::to_string(f.Length)), S::Value(std::to_string(f.Decimals))});
}

// The table as the DB2 creation makes it: character fields, dates and logicals VARCHAR, numbers DOUBLE,
// memos of length 10 BLOB and of length 11 CLOB, date-time fields DATE, the control columns (a bigint or
// identity record number by its shape), the record-number key T_PK and its primary key; each index with the
// record number and D_E_L_E_T_ last, the unique key; a sequence with its trigger.
void Db2StandinDeclarations(const tStandinTable &table, tStandinScript &script, const std::string &owner) {
    const std::string &name = table.Name();
    const tStandinTable::tShape &shape = table.GetShape();
    std::string columns;
    auto column = [&](const std::string &text) { columns += (columns.empty() ? "" : ",") + text; };
    for (const tStandinTable::tField &f : table.Fields()) {
        const int length = f.Type == 'D' ? 8 : f.Type == 'L' ? 1 : f.Length;
        switch (f.Type) {
        case 'N':
            column(f.Name + " DOUBLE NOT NULL  DEFAULT 0.0");
            break;
        case 'M':
            column(f.Name + (f.Length == 10 ? " BLOB(52428800)" : " CLOB(52428800)"));
            break;
        case 'J':
            column(f.Name + " DATE NOT NULL");
            break;
        default:
            column(f.Name + " VARCHAR(" + std::to_string(length) + ") NOT NULL  DEFAULT ' '");
            break;
        }
    }
    column("D_E_L_E_T_ VARCHAR(1) NOT NULL  DEFAULT ' '");
    column(std::string("R_E_C_N_O_ ") + (shape.LargeRecno ? "BIGINT" : "INTEGER") + " NOT NULL" +
           (shape.Numbering == tStandinTable::tShape::Identity ? " GENERATED ALWAYS AS IDENTITY"
                                                               : "  DEFAULT 0"));
    column("R_E_C_D_E_L_ INTEGER NOT NULL  DEFAULT 0");
    script.Line("catalogue DB2");
    script.Line("declare CREATE TABLE " + owner + "." + name + "(" + columns + ")");
    script.Line("declare CREATE UNIQUE INDEX " + name + "_PK ON " + name +
                "(R_E_C_N_O_ ASC) PCTFREE 10 MINPCTUSED 10 ALLOW REVERSE SCANS");
    script.Line("declare ALTER TABLE " + owner + "." + name + " ADD PRIMARY KEY (R_E_C_N_O_)");
    for (const tStandinTable::tIndex &ix : table.Indexes()) {
        std::string keys;
        for (const std::string &k : ix.Fields)
            keys += k + ",";
        script.Line("declare CREATE INDEX " + ix.Name + " ON " + owner + "." + name + " (" + keys +
                    "R_E_C_N_O_,D_E_L_E_T_) ALLOW REVERSE SCANS");
    }
    if (!shape.UniqueKey.empty()) {
        std::string keys;
        for (const std::string &k : shape.UniqueKey)
            keys += k + ",";
        script.Line("declare CREATE UNIQUE INDEX " + name + "_UNQ ON " + name + "(" + keys +
                    "R_E_C_D_E_L_) ALLOW REVERSE SCANS");
    }
    if (shape.Numbering == tStandinTable::tShape::Sequence) {
        script.Line("declare CREATE SEQUENCE " + name + "_SEQ AS BIGINT START WITH " +
                    std::to_string(table.Records() + 1) + " ORDER");
        script.Line("declare CREATE TRIGGER " + name + "_BIR BEFORE INSERT ON " + name);
    }
}

// What the DB2 driver reads when it describes a table comes from the stand-in's catalogue, where the table
// is declared as the gateway makes it; the QOR_FIELD rows give the types VARCHAR and DOUBLE cannot tell (in
// the schema STANDIN of the servers' stand-in user).
void Db2StandinCatalog(const tStandinTable &table, tStandinScript &script) {
    using S = tStandinScript;
    const std::string &name = table.Name();
    script.Comment("the DB2 catalogue of " + name);
    Db2StandinDeclarations(table, script);

    // QOR_FIELD lives in the schema of the stand-in's user and names its tables with the owner prefix.
    const std::string owned = "STANDIN." + name;
    script.Contains(
        "SELECT FIELD_TABLE , FIELD_NAME , FIELD_TYPE , FIELD_PREC , FIELD_DEC FROM STANDIN.QOR_FIELD WHERE "
        "FIELD_TABLE ='" +
        owned + "'");
    script.Columns(
        {"FIELD_TABLE:C:64", "FIELD_NAME:C:32", "FIELD_TYPE:C:2", "FIELD_PREC:C:4", "FIELD_DEC:C:4"});
    for (const tStandinTable::tField &f : table.Fields())
        if (f.Type == 'N' || f.Type == 'D' || f.Type == 'L')
            script.Row({S::Value(owned), S::Value(f.Name), S::Value(std::string(1, f.Type)),
                        S::Value(std::to_string(f.Length)), S::Value(std::to_string(f.Decimals))});
    Db2StandinReads(table, script);
}

// The table as the Informix creation makes it: text fields, dates and logicals varchar with their default,
// numbers float, memos of length 10 byte and the others text, date-time fields date, the control columns
// with the record-number key (an integer, a bigint, or a serial when the database numbers); each index
// with the record number last (and D_E_L_E_T_ after it in that shape), the unique key over R_E_C_D_E_L_.
void InformixStandinDeclarations(const tStandinTable &table, tStandinScript &script) {
    const std::string &name = table.Name();
    const tStandinTable::tShape &shape = table.GetShape();
    std::string columns;
    auto column = [&](const std::string &text) { columns += (columns.empty() ? "" : ", ") + text; };
    for (const tStandinTable::tField &f : table.Fields()) {
        switch (f.Type) {
        case 'N':
            column(f.Name + " FLOAT DEFAULT 0.0 NOT NULL");
            break;
        case 'M':
            column(f.Name + (f.Length == 10 ? " BYTE" : " TEXT"));
            break;
        case 'J':
            column(f.Name + " DATE");
            break;
        case 'L':
            column(f.Name + " VARCHAR(1) DEFAULT 'F' NOT NULL");
            break;
        default:
            column(f.Name + " VARCHAR(" + std::to_string(f.Type == 'D' ? 8 : f.Length) + ") DEFAULT ' ' NOT NULL");
            break;
        }
    }
    column("D_E_L_E_T_ VARCHAR(1) DEFAULT ' ' NOT NULL");
    const bool serial = shape.Numbering != tStandinTable::tShape::Client;
    column(std::string("R_E_C_N_O_ ") +
           (serial ? "SERIAL NOT NULL" : shape.LargeRecno ? "BIGINT DEFAULT 0 NOT NULL" : "INTEGER DEFAULT 0 NOT NULL") +
           " PRIMARY KEY CONSTRAINT " + name + "_PK");
    column("R_E_C_D_E_L_ INTEGER DEFAULT 0 NOT NULL");
    script.Line("catalogue INFORMIX");
    script.Line("declare CREATE TABLE " + name + "(" + columns + ") LOCK MODE ROW");
    const std::string tail = shape.DeletedInKeys ? "R_E_C_N_O_, D_E_L_E_T_)" : "R_E_C_N_O_)";
    for (const tStandinTable::tIndex &ix : table.Indexes()) {
        std::string keys;
        for (const std::string &k : ix.Fields)
            keys += k + ", ";
        script.Line("declare CREATE INDEX " + ix.Name + " ON " + name + " (" + keys + tail);
    }
    if (!shape.UniqueKey.empty()) {
        std::string keys;
        for (const std::string &k : shape.UniqueKey)
            keys += k + ", ";
        script.Line("declare CREATE UNIQUE INDEX " + name + "_UNQ ON " + name + " (" + keys + "R_E_C_D_E_L_)");
    }
}

// What the Informix driver reads when it describes a table (systables, syscolumns, sysindexes, the kinds of
// a name) comes from the stand-in's catalogue, where the table is declared as the gateway makes it; then
// the QOR_FIELD rows and the reads of the ISAM layer.
void InformixStandinCatalog(const tStandinTable &table, tStandinScript &script) {
    using S = tStandinScript;
    script.Comment("the Informix catalogue of " + table.Name());
    InformixStandinDeclarations(table, script);

    // QOR_FIELD rows keyed by the table, with or without an owner in front.
    for (const std::string &match :
         {"QOR_FIELD WHERE FIELD_TABLE ='" + table.Name() + "'", "." + table.Name() + "' ORDER BY 1,2"}) {
        script.Contains(match);
        script.Columns(
            {"FIELD_TABLE:C:64", "FIELD_NAME:C:32", "FIELD_TYPE:C:2", "FIELD_PREC:C:4", "FIELD_DEC:C:4"});
        for (const tStandinTable::tField &f : table.Fields())
            if (f.Type == 'N' || f.Type == 'D' || f.Type == 'L')
                script.Row({S::Value(table.Name()), S::Value(f.Name),
                            S::Value(std::string(1, f.Type == 'N' ? 'P' : f.Type)),
                            S::Value(std::to_string(f.Length)), S::Value(std::to_string(f.Decimals))});
    }
    InformixStandinReads(table, script);
}

// The table as the OpenEdge creation makes it: text fields, dates and logicals varchar, numbers float (or
// numeric of their own precision), memos of length 10 lvarbinary and of length 11 clob, date-time fields
// date, the control columns, the record-number key; each index with the record number last.
void OpenEdgeStandinDeclarations(const tStandinTable &table, tStandinScript &script,
                                 const std::string &owner) {
    const std::string &name = table.Name();
    const tStandinTable::tShape &shape = table.GetShape();
    std::string columns;
    auto column = [&](const std::string &text) { columns += (columns.empty() ? "" : ", ") + text; };
    for (const tStandinTable::tField &f : table.Fields()) {
        switch (f.Type) {
        case 'N':
            column(f.Name +
                   (shape.Decimal
                        ? " NUMERIC(" + std::to_string(f.Length) + "," + std::to_string(f.Decimals) + ")"
                        : std::string(" FLOAT")) +
                   " DEFAULT 0.0 NOT NULL");
            break;
        case 'M':
            column(f.Name + (f.Length == 10 ? " LVARBINARY(1047552)" : " CLOB(1047552)"));
            break;
        case 'J':
            column(f.Name + " DATE");
            break;
        case 'D':
            column(f.Name + " VARCHAR(8) DEFAULT '        ' NOT NULL");
            break;
        case 'L':
            column(f.Name + " VARCHAR(1) DEFAULT 'F' NOT NULL");
            break;
        default:
            column(f.Name + " VARCHAR(" + std::to_string(f.Length) + ") DEFAULT ' ' NOT NULL");
            break;
        }
    }
    if (shape.Stamp)
        column("S_T_A_M_P_ DATE");
    if (shape.InsertDate)
        column("I_N_S_D_T_ DATE");
    column("D_E_L_E_T_ VARCHAR(1) DEFAULT ' ' NOT NULL");
    const std::string recno = shape.LargeRecno ? "BIGINT" : "INTEGER";
    column("R_E_C_N_O_ " + recno + " DEFAULT 0 NOT NULL");
    column("R_E_C_D_E_L_ INTEGER DEFAULT 0 NOT NULL");
    column("CONSTRAINT " + name + "_PK PRIMARY KEY (R_E_C_N_O_)");
    script.Line("catalogue OPENEDGE");
    script.Line("declare CREATE TABLE " + owner + "." + name + " (" + columns + ")");
    const std::string tail = shape.DeletedInKeys ? ",R_E_C_N_O_,D_E_L_E_T_)" : ",R_E_C_N_O_)";
    for (const tStandinTable::tIndex &ix : table.Indexes()) {
        std::string keys;
        for (const std::string &k : ix.Fields)
            keys += (keys.empty() ? "" : ",") + k;
        script.Line("declare CREATE INDEX " + ix.Name + " ON " + owner + "." + name + " (" + keys + tail);
    }
    if (shape.Stamp)
        script.Line("declare CREATE INDEX " + name + "_STAMP ON " + owner + "." + name + " (S_T_A_M_P_" +
                    tail);
    if (!shape.UniqueKey.empty()) {
        std::string keys;
        for (const std::string &k : shape.UniqueKey)
            keys += k + ",";
        script.Line("declare CREATE UNIQUE INDEX " + name + "_UNQ ON " + owner + "." + name + " (" + keys +
                    "R_E_C_D_E_L_)");
    }
    if (shape.Numbering != tStandinTable::tShape::Client) {
        script.Line("declare CREATE SEQUENCE PUB." + name + "_" + owner + "_SEQ");
        script.Line("declare CREATE TRIGGER " + name + "_BIR BEFORE INSERT ON " + owner + "." + name);
    }
}

// OpenEdge keeps no sizes of its own for numbers, and dates and logicals are varchar columns: the QOR_FIELD
// rows give them back, as for PostgreSQL.
void OpenEdgeStandinCatalog(const tStandinTable &table, tStandinScript &script) {
    using S = tStandinScript;
    const std::string &name = table.Name();
    script.Comment("the OpenEdge catalogue of " + name);
    OpenEdgeStandinDeclarations(table, script);

    script.Contains("SELECT MAX(R_E_C_N_O_) FROM STANDIN." + name);
    script.Columns({"M:I"});
    script.Row({table.Records() > 0 ? std::to_string(table.Records()) : S::Null()});

    script.Contains("FROM STANDIN.QOR_FIELD WHERE FIELD_TABLE ='STANDIN." + name + "'");
    script.Columns(
        {"FIELD_TABLE:C:64", "FIELD_NAME:C:32", "FIELD_TYPE:C:2", "FIELD_PREC:C:4", "FIELD_DEC:C:4"});
    for (const tStandinTable::tField &f : table.Fields())
        if (f.Type == 'N' || f.Type == 'D' || f.Type == 'L')
            script.Row({S::Value("STANDIN." + name), S::Value(f.Name), S::Value(std::string(1, f.Type)),
                        S::Value(std::to_string(f.Length)), S::Value(std::to_string(f.Decimals))});
    script.Comment("the kinds of the name " + name);
    script.Contains("SYSPROGRESS.SYSPROCEDURES SPR ) O WHERE O.OBJECT = '" + name + "'");
    script.Columns({"OBJECT:C:32", "TYPE:C:10"});
    script.Row({S::Value(name), "'TABLE'"});
    OpenEdgeStandinReads(table, script);
}

namespace {

// A column of a read as the driver describes it.
std::string ColumnOf(const tStandinTable::tField &f) {
    switch (f.Type) {
    case 'N':
        return f.Name + ":N:" + std::to_string(f.Length) + ":" + std::to_string(f.Decimals);
    case 'M':
        return f.Name + ":M:0";
    case 'D':
        return f.Name + ":C:8";
    case 'L':
        return f.Name + ":C:1";
    case 'J':
        return f.Name + ":T";
    default:
        return f.Name + ":C:" + std::to_string(f.Length);
    }
}

// A memo column of a read: a bytea memo as the bytes psqlODBC describes it as, a text memo as a long text.
std::string MemoColumnOf(const tStandinTable::tField &f) {
    return f.Name + (f.Length == 10 ? ":=-4:0" : ":M:0");
}

std::string Cell(const tStandinTable &table, int recno, const tStandinTable::tField &f) {
    const std::string v = table.ValueOf(recno, f);
    if (f.Type == 'J' && v.find_first_not_of(' ') == std::string::npos)
        return tStandinScript::Null();
    return f.Type == 'N' ? v : tStandinScript::Value(v);
}

// The columns and rows of a page: record numbers, or with each number the record's columns (pages that
// bring the record they land on).
struct tPageShape {
    std::vector<std::string> Columns{"R_E_C_N_O_:I"};
    std::function<std::vector<std::string>(int)> Row = [](int r) {
        return std::vector<std::string>{std::to_string(r)};
    };
};

// Pages of record numbers in one order: from every place a walk can start (after each record, and from the
// top), the next page-size records. With paramAfter, a page's first parameter is the record it starts after
// (0 from the top when topParam is set).
void Pages(tStandinScript &script, const tPageShape &shape, const std::vector<int> &order, int pageSize,
           const std::function<std::string(int)> &matchAfter, const std::string &matchTop,
           const std::function<std::string(int)> &paramAfter = nullptr, bool topParam = false) {
    for (size_t start = 0; start <= order.size(); ++start) {
        script.Contains(start == 0 ? matchTop : matchAfter(order[start - 1]));
        if (paramAfter && (start > 0 || topParam))
            script.ParamIs(1, paramAfter(start == 0 ? 0 : order[start - 1]));
        script.Columns(shape.Columns);
        for (size_t i = start; i < order.size() && i < start + static_cast<size_t>(pageSize); ++i)
            script.Row(shape.Row(order[i]));
    }
}

} // namespace

// The reads of the ISAM layer on a table: keyset pages, the current record, the highest record number and
// the memos. The texts are those of the SQL the layer writes, with the values written into them.
void StandinReads(const tStandinTable &table, tStandinScript &script, bool boundRecno, bool pagesWithRecord) {
    using S = tStandinScript;
    const std::string &name = table.Name();
    // The current record's columns, as its read by number and a page that brings it list them.
    std::vector<std::string> columns;
    std::vector<const tStandinTable::tField *> read;
    for (const tStandinTable::tField &f : table.Fields())
        if (f.Type != 'M') {
            columns.push_back(ColumnOf(f));
            read.push_back(&f);
        }
    columns.push_back("D_E_L_E_T_:C:1");
    auto recordRow = [&](int r) {
        std::vector<std::string> row;
        for (const tStandinTable::tField *f : read)
            row.push_back(Cell(table, r, *f));
        row.push_back(table.Deleted(r) ? "'*'" : "' '");
        return row;
    };
    tPageShape shape;
    if (pagesWithRecord) {
        shape.Columns.insert(shape.Columns.end(), columns.begin(), columns.end());
        shape.Row = [&](int r) {
            std::vector<std::string> row{std::to_string(r)};
            const std::vector<std::string> rest = recordRow(r);
            row.insert(row.end(), rest.begin(), rest.end());
            return row;
        };
    }
    const int pageSize = table.PageSize() > 0 ? table.PageSize() : 40;
    const std::string limit = " LIMIT " + std::to_string(pageSize);
    auto recno = [&](int after) { return boundRecno ? std::string("?") : std::to_string(after); };
    std::function<std::string(int)> param = nullptr;
    if (boundRecno)
        param = [](int after) { return S::LoggedText(std::to_string(after)); };

    script.Comment("keyset pages of " + name + " in record-number order, both ways");
    std::vector<int> up = table.Order(-1);
    std::vector<int> down(up.rbegin(), up.rend());
    Pages(
        script, shape, up, pageSize,
        [&](int after) {
            return "FROM " + name + " WHERE R_E_C_N_O_  > " + recno(after) + " ORDER BY R_E_C_N_O_" + limit;
        },
        "FROM " + name + " WHERE R_E_C_N_O_  > " + recno(0) + " ORDER BY R_E_C_N_O_" + limit, param, true);
    Pages(
        script, shape, down, pageSize,
        [&](int after) {
            return "FROM " + name + " WHERE R_E_C_N_O_  < " + recno(after) + " ORDER BY R_E_C_N_O_ DESC" +
                   limit;
        },
        "FROM " + name + " WHERE R_E_C_N_O_  < 4294967295 ORDER BY R_E_C_N_O_ DESC" + limit, param, false);
    // GoBottom of a file with nothing in its cache asks the last page without a condition.
    for (const std::vector<int> *rows : {&up, &down}) {
        script.Contains("FROM " + name + " ORDER BY R_E_C_N_O_" + (rows == &down ? " DESC" : "") + limit);
        script.Columns(shape.Columns);
        for (size_t i = 0; i < rows->size() && i < static_cast<size_t>(pageSize); ++i)
            script.Row(shape.Row((*rows)[i]));
    }

    // After the pages: its text is the start of the last page's with a page size of 10 or more.
    script.Comment("the highest record number of " + name);
    script.Contains("SELECT R_E_C_N_O_ FROM " + name + " ORDER BY R_E_C_N_O_ DESC LIMIT 1");
    script.Columns({"R_E_C_N_O_:I"});
    if (table.Records() > 0)
        script.Row({std::to_string(table.Records())});

    for (size_t ix = 0; ix < table.Indexes().size(); ++ix) {
        const tStandinTable::tIndex &index = table.Indexes()[ix];
        std::string keys;
        for (const std::string &k : index.Fields)
            keys += k + ",";
        script.Comment("keyset pages of " + name + " in the order of " + index.Name);
        std::vector<int> order = table.Order(static_cast<int>(ix));
        std::string descKeys;
        for (const std::string &k : index.Fields)
            descKeys += k + " DESC ,";
        // Pages on the first key field (a text) and the record number: from the top, then after a record
        // the rest of its key and the keys after it, each way.
        const tStandinTable::tField *first = table.FindField(index.Fields.empty() ? "" : index.Fields[0]);
        auto page = [&](const std::string &match, const std::vector<int> &rows, size_t from,
                        const std::function<bool(int)> &keep) {
            script.Contains(match);
            script.Columns(shape.Columns);
            int n = 0;
            for (size_t i = from; i < rows.size() && n < pageSize; ++i)
                if (keep(rows[i])) {
                    script.Row(shape.Row(rows[i]));
                    ++n;
                }
        };
        auto all = [](int) { return true; };
        const std::string ascending = " ORDER BY " + keys + "R_E_C_N_O_" + limit;
        // Backward the layer writes " DESC " after each key.
        const std::string descending = " ORDER BY " + descKeys + "R_E_C_N_O_ DESC " + limit;
        std::vector<int> reverse(order.rbegin(), order.rend());
        page("FROM " + name + ascending, order, 0, all);
        page("FROM " + name + descending, reverse, 0, all);
        if (first == nullptr || first->Type != 'C')
            continue;
        for (const std::vector<int> *rows : {&order, &reverse}) {
            const bool up = rows == &order;
            for (size_t i = 0; i < rows->size(); ++i) {
                const int r = (*rows)[i];
                const std::string key = table.ValueOf(r, *first);
                const std::string literal =
                    "CAST(('" + key + "') AS CHAR(" + std::to_string(first->Length) + "))";
                auto sameKey = [&](int other) { return table.ValueOf(other, *first) == key; };
                auto otherKey = [&](int other) { return table.ValueOf(other, *first) != key; };
                page("WHERE  " + first->Name + " = " + literal + " AND R_E_C_N_O_  " + (up ? ">" : "<") +
                         " " + std::to_string(r) + (up ? ascending : descending),
                     *rows, i + 1, sameKey);
                page("WHERE  " + first->Name + "  " + (up ? ">" : "<") + " " + literal +
                         (up ? ascending : descending),
                     *rows, i + 1, otherKey);
            }
        }
    }

    script.Comment("the current record of " + name + ", by its record number");
    for (int r = 1; r <= table.Records(); ++r) {
        // The layer binds the record number as a text.
        script.Contains("FROM " + name + " TBL WHERE TBL.R_E_C_N_O_")
            .ParamIs(1, S::LoggedText(std::to_string(r)));
        script.Columns(columns);
        script.Row(recordRow(r));
    }
    // A record number the table does not hold reads no row.
    script.Contains("FROM " + name + " TBL WHERE TBL.R_E_C_N_O_");
    script.Columns(columns);

    for (const tStandinTable::tField &f : table.Fields()) {
        if (f.Type != 'M')
            continue;
        script.Comment("the memo " + f.Name + " of " + name);
        // Highest first: the text of record 10 also holds "= 1", and the first rule that matches answers.
        for (int r = table.Records(); r >= 1; --r) {
            script.Contains("SELECT " + f.Name + " FROM " + name +
                            " WHERE R_E_C_N_O_ = " + std::to_string(r));
            script.Columns({MemoColumnOf(f)});
            script.Row({S::Value(table.ValueOf(r, f))});
        }
    }
}

namespace {

// The rules of a script, each rewritten (its match and the lines under it, comments left out), then written
// longest match first, so that a shorter text does not answer a longer one's statement.
void RewriteRules(const tStandinScript &in, tStandinScript &script,
                  const std::function<void(std::string &match, std::string &body)> &rewrite) {
    std::vector<std::pair<std::string, std::string>> rules;
    std::istringstream text(in.Text());
    std::string line;
    while (std::getline(text, line)) {
        if (line.rfind("contains ", 0) == 0)
            rules.emplace_back(line.substr(9), "");
        else if (!rules.empty() && line.rfind("#", 0) != 0)
            rules.back().second += line + "\n";
    }
    for (auto &[match, body] : rules)
        rewrite(match, body);
    std::stable_sort(rules.begin(), rules.end(),
                     [](const auto &a, const auto &b) { return a.first.size() > b.first.size(); });
    for (const auto &[match, body] : rules) {
        script.Contains(match);
        if (!body.empty())
            script.Line(body.substr(0, body.size() - 1));
    }
}

// Rules written for PostgreSQL's texts as the Informix driver writes the same reads: no LIMIT (UseHint
// off), key literals not cast, any owner prefix before the table's name; a rule whose text starts another's
// (the last page of each order, without LIMIT) after it.
void InformixForms(const std::string &tableName, const tStandinScript &in, tStandinScript &script) {
    const std::regex limit(" LIMIT [0-9]+$");
    const std::regex cast("CAST\\(\\(('(?:[^']|'')*')\\) AS CHAR\\([0-9]+\\)\\)");
    const std::string from = "FROM " + tableName;
    RewriteRules(in, script, [&](std::string &match, std::string &) {
        match = std::regex_replace(match, limit, "");
        match = std::regex_replace(match, cast, "$1");
        // The owner prefix stands between FROM and the name: the name with its dot matches both forms.
        const size_t at = match.find(from);
        if (at != std::string::npos)
            match = match.substr(at + 5);
    });
}

} // namespace

void InformixStandinReads(const tStandinTable &table, tStandinScript &script) {
    tStandinScript reads;
    StandinReads(table, reads);
    script.Comment("the reads of " + table.Name() + " as the Informix driver writes them");
    // Without an owner, and with the owner of the end-to-end servers' login.
    for (const std::string &owner : {std::string(), std::string("standin.")}) {
        script.Contains("MAX(R_E_C_N_O_) FROM " + owner + table.Name());
        script.Columns({"M:N:15:0"});
        script.Row({table.Records() > 0 ? std::to_string(table.Records()) : std::string("NULL")});
        script.Contains("UPDATE " + owner + table.Name() + " SET").RowCount(1);
        script.Contains("DELETE FROM " + owner + table.Name() + " WHERE").RowCount(1);
    }
    InformixForms(table.Name(), reads, script);
}

// Pages under a filter in record-number order, both ways: the filter's condition as the layer writes it
// after the page's own, and the records it keeps.
void StandinFilterPages(const tStandinTable &table, const std::string &condition,
                        const std::function<bool(int)> &keep, tStandinScript &script, bool boundRecno) {
    const std::string &name = table.Name();
    const int pageSize = table.FilteredPageSize();
    const std::string limit = " LIMIT " + std::to_string(pageSize);
    const std::string where = " AND (" + condition + ")";
    std::vector<int> up;
    for (int r : table.Order(-1))
        if (keep(r))
            up.push_back(r);
    std::vector<int> down(up.rbegin(), up.rend());
    script.Comment("pages of " + name + " under the filter " + condition);
    // A walk under a filter starts from any record, kept or not.
    auto pages = [&](const std::vector<int> &rows, bool ascending) {
        const std::string order = ascending ? " ORDER BY R_E_C_N_O_" : " ORDER BY R_E_C_N_O_ DESC";
        const std::string op = ascending ? "  > " : "  < ";
        for (int after = 0; after <= table.Records() + 1; ++after) {
            const long long from = !ascending && after == table.Records() + 1 ? 4294967295LL : after;
            if (!ascending && after == 0)
                continue;
            if (ascending && after == table.Records() + 1)
                continue;
            const bool bound = boundRecno && from != 4294967295LL;
            script.Contains("FROM " + name + " WHERE R_E_C_N_O_" + op +
                            (bound ? std::string("?") : std::to_string(from)) + where + order + limit);
            if (bound)
                script.ParamIs(1, tStandinScript::LoggedText(std::to_string(from)));
            script.Columns({"R_E_C_N_O_:I"});
            int n = 0;
            for (int r : rows)
                if ((ascending ? r > from : r < from) && n < pageSize) {
                    script.Row({std::to_string(r)});
                    ++n;
                }
        }
    };
    pages(up, true);
    pages(down, false);
}

// Seeks of key texts on an index whose first key field is a text. The seek binds the key, blank-padded to
// the field's length, and reads from the first row at or after it (">="), or for a key of the field's whole
// length the rows equal to it ("="): a page of rows with the record number, the deletion mark, the key field
// and the rest of the current record's columns.
void StandinSeeks(const tStandinTable &table, int index, const std::vector<std::string> &keys,
                  tStandinScript &script) {
    using S = tStandinScript;
    if (index < 0 || index >= static_cast<int>(table.Indexes().size()))
        return;
    const tStandinTable::tIndex &ix = table.Indexes()[static_cast<size_t>(index)];
    const tStandinTable::tField *first = table.FindField(ix.Fields.empty() ? "" : ix.Fields[0]);
    if (first == nullptr || first->Type != 'C')
        return;
    const int pageSize = table.PageSize() > 0 ? table.PageSize() : 40;
    std::vector<std::string> columns = {"R_E_C_N_O_:I", "D_E_L_E_T_:C:1", ColumnOf(*first)};
    std::vector<const tStandinTable::tField *> rest;
    for (const tStandinTable::tField &f : table.Fields())
        if (f.Type != 'M' && &f != first) {
            columns.push_back(ColumnOf(f));
            rest.push_back(&f);
        }
    const std::vector<int> order = table.Order(index);
    for (const std::string &key : keys) {
        std::string padded = key.substr(0, static_cast<size_t>(first->Length));
        padded.resize(static_cast<size_t>(first->Length), ' ');
        script.Comment("seeks of '" + key + "' on " + ix.Name + " of " + table.Name());
        for (const bool equal : {false, true}) {
            if (equal && key.size() < static_cast<size_t>(first->Length))
                continue;
            script.Contains("FROM " + table.Name() + " WHERE  " + first->Name + (equal ? "  = " : "  >= "))
                .ParamIs(1, S::LoggedText(padded));
            script.Columns(columns);
            int n = 0;
            for (int r : order) {
                const std::string v = table.ValueOf(r, *first);
                if ((equal ? v != padded : v < padded) || n == pageSize)
                    continue;
                std::vector<std::string> row = {std::to_string(r), table.Deleted(r) ? "'*'" : "' '",
                                                S::Value(v)};
                for (const tStandinTable::tField *f : rest)
                    row.push_back(Cell(table, r, *f));
                script.Row(row);
                ++n;
            }
        }
    }
}

void InformixStandinSeeks(const tStandinTable &table, int index, const std::vector<std::string> &keys,
                          tStandinScript &script) {
    tStandinScript seeks;
    StandinSeeks(table, index, keys, seeks);
    InformixForms(table.Name(), seeks, script);
}

void InformixStandinFilterPages(const tStandinTable &table, const std::string &condition,
                                const std::function<bool(int)> &keep, tStandinScript &script) {
    tStandinScript pages;
    StandinFilterPages(table, condition, keep, pages);
    InformixForms(table.Name(), pages, script);
}

// The writes of the ISAM layer: the stand-in keeps no data, so an update or delete finds its row.
void StandinWrites(const tStandinTable &table, tStandinScript &script) {
    script.Comment("the writes of " + table.Name() + " each reach one row");
    script.Contains("UPDATE " + table.Name() + " SET").RowCount(1);
    script.Contains("DELETE FROM " + table.Name() + " WHERE").RowCount(1);
}

void StandinInsert(const std::string &named, tStandinScript &script) {
    script.On("INSERT INTO " + named + "({*}) VALUES ( {list})").RowCount(1);
}

namespace {

// The rules of a generic script in SQL Server's dialect: "TOP n R_E_C_N_O_ FROM dbo.T ..." for "FROM T ...
// LIMIT n", plain quoted keys for PostgreSQL's CASTs. Without the LIMIT at the end an ascending text is part
// of the descending one, so the descending rules come first.
void MssqlForms(const std::string &name, const tStandinScript &generic, tStandinScript &script) {
    // Rule blocks of the generic reads, rewritten.
    std::vector<std::string> blocks;
    std::istringstream in(generic.Text());
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("contains ", 0) == 0 || blocks.empty()) {
            if (line.rfind("contains ", 0) == 0) {
                std::string match = line.substr(9);
                const std::string from = "FROM " + name;
                size_t at = match.find(from);
                if (at != std::string::npos)
                    match.replace(at, from.size(), "FROM dbo." + name);
                const size_t limit = match.rfind(" LIMIT ");
                if (limit != std::string::npos) {
                    const std::string n = match.substr(limit + 7);
                    match.erase(limit);
                    if (match.rfind("FROM ", 0) == 0)
                        match = "TOP " + n + " R_E_C_N_O_ " + match;
                    else if (match.rfind("SELECT R_E_C_N_O_ ", 0) == 0)
                        match = "TOP " + n + " R_E_C_N_O_ " + match.substr(18);
                }
                // CAST(('key') AS CHAR(n)) -> 'key'
                size_t cast;
                while ((cast = match.find("CAST(('")) != std::string::npos) {
                    const size_t end = match.find("') AS CHAR(", cast);
                    const size_t close = end == std::string::npos ? end : match.find("))", end);
                    if (close == std::string::npos)
                        break;
                    match = match.substr(0, cast) + "'" + match.substr(cast + 7, end - cast - 7) + "'" +
                            match.substr(close + 2);
                }
                line = "contains " + match;
            }
            blocks.push_back("");
        }
        blocks.back() += line + "\n";
    }
    std::stable_partition(blocks.begin(), blocks.end(), [](const std::string &b) {
        return b.substr(0, b.find('\n')).find(" DESC") != std::string::npos;
    });
    for (const std::string &b : blocks) {
        std::string text = b;
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        script.Line(text);
    }
}

} // namespace

// The table as the MSSQL creation makes it: character fields, dates and logicals VARCHAR, numbers FLOAT,
// memos of length 10 VARBINARY(MAX) and of length 11 VARCHAR(MAX), date-time fields DATETIME, each NOT NULL
// column with its named default; the control columns (a bigint or identity record number by its shape, the
// stamp and insert-date columns), the clustered key T_PK; each index with the record number and D_E_L_E_T_
// last, the stamp index, the unique key.
void MssqlStandinDeclarations(const tStandinTable &table, tStandinScript &script, const std::string &owner) {
    const std::string &name = table.Name();
    const tStandinTable::tShape &shape = table.GetShape();
    std::string columns;
    auto column = [&](const std::string &field, const std::string &type, const std::string &rest) {
        columns += (columns.empty() ? "" : ",") + ("[" + field + "] " + type + rest);
    };
    auto notNull = [&](const std::string &field, const std::string &type, const std::string &value) {
        column(field, type, " NOT NULL  CONSTRAINT [" + name + "_" + field + "_DF] DEFAULT " + value);
    };
    for (const tStandinTable::tField &f : table.Fields()) {
        const int length = f.Type == 'D' ? 8 : f.Type == 'L' ? 1 : f.Length;
        switch (f.Type) {
        case 'N':
            notNull(f.Name, "FLOAT", "0");
            break;
        case 'M':
            column(f.Name, f.Length == 10 ? "VARBINARY(MAX)" : "VARCHAR(MAX)", " NULL ");
            break;
        case 'J':
            column(f.Name, "DATETIME", " NULL ");
            break;
        default:
            notNull(f.Name, "VARCHAR(" + std::to_string(length) + ")", f.Type == 'L' ? "'F'" : "' '");
            break;
        }
    }
    notNull("D_E_L_E_T_", "VARCHAR(1)", "' '");
    const std::string recno = shape.LargeRecno ? "BIGINT" : "INT";
    if (shape.Numbering == tStandinTable::tShape::Identity)
        column("R_E_C_N_O_", recno, " NOT NULL  IDENTITY (1,1)");
    else
        notNull("R_E_C_N_O_", recno, "0");
    notNull("R_E_C_D_E_L_", "INT", "0");
    if (shape.Stamp)
        column("S_T_A_M_P_", "DATETIME",
               " NULL  CONSTRAINT [" + name + "_S_T_A_M_P__DF]  DEFAULT GETUTCDATE() ");
    if (shape.InsertDate)
        column("I_N_S_D_T_", "DATETIME",
               " NULL CONSTRAINT [" + name + "_I_N_S_D_T__DF] DEFAULT GETUTCDATE()");
    const std::string qualified = owner + ".[" + name + "]";
    script.Line("catalogue MSSQL");
    script.Line("declare CREATE TABLE " + qualified + "(" + columns + ", CONSTRAINT [" + name +
                "_PK] PRIMARY KEY CLUSTERED (R_E_C_N_O_) )");
    for (const tStandinTable::tIndex &ix : table.Indexes()) {
        std::string keys;
        for (const std::string &k : ix.Fields)
            keys += k + ",";
        script.Line("declare CREATE INDEX [" + ix.Name + "] ON " + qualified + " (" + keys +
                    "R_E_C_N_O_,D_E_L_E_T_)");
    }
    if (shape.Stamp) {
        script.Line("declare CREATE INDEX [" + name + "_ST] ON [" + name + "](S_T_A_M_P_)");
        script.Line("declare CREATE TRIGGER [" + name + "_STAMP] ON [" + name + "] FOR UPDATE AS BEGIN END");
    }
    if (!shape.UniqueKey.empty()) {
        std::string keys;
        for (const std::string &k : shape.UniqueKey)
            keys += k + ",";
        script.Line("declare CREATE UNIQUE INDEX [" + name + "_UNQ] ON " + qualified + " (" + keys +
                    "R_E_C_D_E_L_)");
    }
}

// What the MSSQL driver reads when it describes a table (syscolumns, sysindexes, sys.objects) comes from the
// stand-in's catalogue, where the table is declared as the gateway makes it; then the QOR_FIELD rows, the
// highest record number, a restructuring's counts and the reads of the ISAM layer as SQL Server's dialect
// writes them (TOP n, the owner prefix dbo., plain key literals).
void MssqlStandinCatalog(const tStandinTable &table, tStandinScript &script) {
    using S = tStandinScript;
    const std::string &name = table.Name();
    script.Comment("the MSSQL catalogue of " + name);
    MssqlStandinDeclarations(table, script);
    // A restructuring's count of the rows, and its probes: no value of the table would be lost.
    script.Contains("SELECT COUNT(*) FROM dbo.[" + name + "] WHERE").Columns({"N:I"}).Row({"0"});
    script.Contains("SELECT COUNT(*) FROM dbo.[" + name + "]")
        .Columns({"N:I"})
        .Row({std::to_string(table.Records())});
    // A rebuild's backup holds every row.
    script.On("SELECT COUNT(*) FROM dbo.[" + name + "_BKP]")
        .Columns({"N:I"})
        .Row({std::to_string(table.Records())});
    script.Contains("QOR_FIELD WHERE FIELD_TABLE =N'dbo." + name + "'");
    script.Columns(
        {"FIELD_TABLE:C:64", "FIELD_NAME:C:32", "FIELD_TYPE:C:2", "FIELD_PREC:C:4", "FIELD_DEC:C:4"});
    for (const tStandinTable::tField &f : table.Fields())
        if (f.Type == 'N' || f.Type == 'D' || f.Type == 'L')
            script.Row({S::Value("dbo." + name), S::Value(f.Name), S::Value(std::string(1, f.Type)),
                        S::Value(std::to_string(f.Length)), S::Value(std::to_string(f.Decimals))});

    script.Contains("SELECT MAX(R_E_C_N_O_) MAX_RECNO FROM dbo.[" + name + "]").Columns({"MAX_RECNO:I"});
    script.Row({std::to_string(table.Records())});

    tStandinScript generic;
    StandinReads(table, generic);
    MssqlForms(name, generic, script);
    script.Comment("the writes of dbo." + name + " each reach one row");
    script.On("INSERT INTO dbo." + name + "({*}) VALUES ( {list})").RowCount(1);
    // A restructuring's copies of the rows between the table and its backup or new table (no rows are kept).
    script.On("INSERT INTO dbo.[" + name + "{*}]({*}) {*}");
    script.Contains("UPDATE dbo." + name + " SET").RowCount(1);
    script.Contains("DELETE FROM dbo." + name + " WHERE").RowCount(1);
}

void MssqlStandinFilterPages(const tStandinTable &table, const std::string &condition,
                             const std::function<bool(int)> &keep, tStandinScript &script) {
    tStandinScript pages;
    StandinFilterPages(table, condition, keep, pages);
    MssqlForms(table.Name(), pages, script);
}

void MssqlStandinSeeks(const tStandinTable &table, int index, const std::vector<std::string> &keys,
                       tStandinScript &script) {
    tStandinScript generic;
    StandinSeeks(table, index, keys, generic);
    // The same rules with the table under its owner: "FROM dbo.T".
    const std::string from = "FROM " + table.Name() + " ";
    std::istringstream in(generic.Text());
    std::string line;
    std::string text;
    while (std::getline(in, line)) {
        const size_t at = line.rfind("contains ", 0) == 0 ? line.find(from) : std::string::npos;
        if (at != std::string::npos)
            line.replace(at, from.size(), "FROM dbo." + table.Name() + " ");
        text += line + "\n";
    }
    if (!text.empty())
        text.pop_back();
    script.Line(text);
}

namespace {

// A rule's text of StandinReads or StandinSeeks as the OpenEdge driver writes the same statement: the table
// under the owner STANDIN, the page size as "TOP n" after SELECT and " WITH (NOLOCK)" where PostgreSQL has
// its LIMIT, key literals uncast.
std::string OpenEdgeForm(const std::string &tableName, std::string match) {
    const std::string from = "FROM " + tableName;
    const size_t at = match.find(from);
    if (at != std::string::npos && (at + from.size() == match.size() || match[at + from.size()] == ' '))
        match.replace(at, from.size(), "FROM STANDIN." + tableName);
    const size_t limit = match.rfind(" LIMIT ");
    if (limit != std::string::npos && match.find_first_not_of("0123456789", limit + 7) == std::string::npos) {
        const std::string n = match.substr(limit + 7);
        match.erase(limit);
        match += " WITH (NOLOCK)";
        if (match.rfind("FROM ", 0) == 0)
            match = "TOP " + n + " R_E_C_N_O_ " + match;
        else if (match.rfind("SELECT R_E_C_N_O_ ", 0) == 0)
            match = "TOP " + n + " R_E_C_N_O_ " + match.substr(18);
    }
    static const std::regex cast("CAST\\(\\(('(?:[^']|'')*')\\) AS CHAR\\([0-9]+\\)\\)");
    return std::regex_replace(match, cast, "$1");
}

// The rules of a script with each match in OpenEdge's form, in their order.
void OpenEdgeForms(const std::string &tableName, const tStandinScript &in, tStandinScript &script) {
    std::istringstream text(in.Text());
    std::string line, out;
    while (std::getline(text, line))
        out +=
            (line.rfind("contains ", 0) == 0 ? "contains " + OpenEdgeForm(tableName, line.substr(9)) : line) +
            "\n";
    if (out.empty())
        return;
    out.pop_back();
    script.Line(out);
}

} // namespace

namespace {

// Rules written for PostgreSQL's texts as the DB2 driver writes the same statements: the table in the
// schema STANDIN, the page size as DB2's FETCH FIRST clause where PostgreSQL has its LIMIT, key literals
// uncast, and a seek's key, which DB2 writes into the text, in place of its bound parameter. The longest
// matches first, so that a shorter text does not answer a longer one's statement.
void Db2Forms(const std::string &tableName, const tStandinScript &in, tStandinScript &script) {
    const std::regex limit(" LIMIT ([0-9]+)$");
    const std::regex cast("CAST\\(\\(('(?:[^']|'')*')\\) AS CHAR\\([0-9]+\\)\\)");
    const std::regex firstUp("^(FROM STANDIN\\.\\S+) ORDER BY (\\w+),");
    const std::regex firstDown("^(FROM STANDIN\\.\\S+) ORDER BY (\\w+) DESC ,");
    const std::string from = "FROM " + tableName;
    const std::string keyParam = "  param 1 ";
    RewriteRules(in, script, [&](std::string &match, std::string &body) {
        const bool seek = match.size() > 2 && match.compare(match.size() - 2, 2, "= ") == 0 &&
                          match.find(" WHERE  ") != std::string::npos;
        if (seek && body.rfind(keyParam, 0) == 0) {
            const size_t end = body.find('\n');
            match += body.substr(keyParam.size(), end - keyParam.size());
            body.erase(0, end + 1);
        }
        match =
            std::regex_replace(match, limit, " FETCH FIRST $1 ROWS ONLY OPTIMIZE FOR $1 ROWS FOR READ ONLY");
        match = std::regex_replace(match, cast, "$1");
        const size_t at = match.find(from);
        if (at != std::string::npos && (at + from.size() == match.size() || match[at + from.size()] == ' '))
            match.replace(at, from.size(), "FROM STANDIN." + tableName);
        // The first page of an index (of a text first) starts its key at the lowest or highest character.
        match = std::regex_replace(match, firstUp, "$1 WHERE  $2 >= chr(0) ORDER BY $2,");
        match = std::regex_replace(match, firstDown, "$1 WHERE  $2 <= chr(255) ORDER BY $2 DESC ,");
    });
}

} // namespace

void Db2StandinReads(const tStandinTable &table, tStandinScript &script) {
    tStandinScript reads;
    StandinReads(table, reads);
    script.Comment("the reads of " + table.Name() + " as the DB2 driver writes them");
    script.Contains("SELECT MAX(R_E_C_N_O_) FROM STANDIN." + table.Name());
    script.Columns({"M:I"});
    script.Row({table.Records() > 0 ? std::to_string(table.Records()) : std::string("NULL")});
    script.Contains("UPDATE STANDIN." + table.Name() + " SET").RowCount(1);
    script.Contains("DELETE FROM STANDIN." + table.Name() + " WHERE").RowCount(1);
    Db2Forms(table.Name(), reads, script);
}

void Db2StandinSeeks(const tStandinTable &table, int index, const std::vector<std::string> &keys,
                     tStandinScript &script) {
    tStandinScript seeks;
    StandinSeeks(table, index, keys, seeks);
    Db2Forms(table.Name(), seeks, script);
}

void Db2StandinFilterPages(const tStandinTable &table, const std::string &condition,
                           const std::function<bool(int)> &keep, tStandinScript &script) {
    tStandinScript pages;
    StandinFilterPages(table, condition, keep, pages);
    Db2Forms(table.Name(), pages, script);
}

void OpenEdgeStandinReads(const tStandinTable &table, tStandinScript &script) {
    tStandinScript reads;
    StandinReads(table, reads);
    script.Comment("the reads of " + table.Name() + " as the OpenEdge driver writes them");
    OpenEdgeForms(table.Name(), reads, script);
    script.Comment("the writes of " + table.Name() + " each reach one row");
    script.Contains("UPDATE STANDIN." + table.Name() + " SET").RowCount(1);
    script.Contains("DELETE FROM STANDIN." + table.Name() + " WHERE").RowCount(1);
    StandinInsert("STANDIN." + table.Name(), script);
    // No view reads the table, and it has no virtual index.
    script
        .On("SELECT VIEW_NAME from STANDIN.QOR_VIEW where TABLE_NAME = ? GROUP BY VIEW_NAME ORDER BY "
            "VIEW_NAME")
        .ParamIs(1, tStandinScript::LoggedText(table.Name()))
        .Columns({"VIEW_NAME:C:32"});
    script
        .On("SELECT IDX_NAME,IDX_KEY FROM QOR_VIRTUALIDX WHERE IDX_ENV = {v} AND IDX_TABLE = '" +
            table.Name() + "' ORDER BY 1")
        .Columns({"IDX_NAME:C:32", "IDX_KEY:C:250"});
}

void OpenEdgeStandinSeeks(const tStandinTable &table, int index, const std::vector<std::string> &keys,
                          tStandinScript &script) {
    tStandinScript seeks;
    StandinSeeks(table, index, keys, seeks);
    OpenEdgeForms(table.Name(), seeks, script);
}

void OpenEdgeStandinFilterPages(const tStandinTable &table, const std::string &condition,
                                const std::function<bool(int)> &keep, tStandinScript &script) {
    tStandinScript pages;
    StandinFilterPages(table, condition, keep, pages);
    OpenEdgeForms(table.Name(), pages, script);
}

namespace {

// Rules written for PostgreSQL's texts as the Oracle driver writes the same reads: no LIMIT (its pages end
// at the fetch of a page's rows), key literals not cast. The highest record number is the driver's own
// MAX(R_E_C_N_O_) (OracleStandinCatalog): without its LIMIT the generic query's text would answer the last
// page.
// The first page of an index order from no record bounds the index's first key (not a date) as the
// Oracle file does, which writes no other condition there.
void OracleForms(const tStandinTable &table, const tStandinScript &in, tStandinScript &script) {
    const std::string &tableName = table.Name();
    const std::string top = "FROM " + tableName + " ORDER BY ";
    const std::regex limit(" LIMIT [0-9]+$");
    const std::regex cast("CAST\\(\\(('(?:[^']|'')*')\\) AS CHAR\\([0-9]+\\)\\)");
    const std::string highest = "SELECT R_E_C_N_O_ FROM " + tableName + " ORDER BY R_E_C_N_O_ DESC LIMIT 1";
    tStandinScript kept;
    std::istringstream text(in.Text());
    bool skip = false;
    for (std::string line; std::getline(text, line);) {
        if (line.rfind("contains ", 0) == 0)
            skip = line.substr(9) == highest;
        if (!skip)
            kept.Line(line);
    }
    RewriteRules(kept, script, [&](std::string &match, std::string &body) {
        match = std::regex_replace(match, limit, "");
        match = std::regex_replace(match, cast, "$1");
        // A binary memo is a BLOB.
        for (size_t at = body.find(":=-4:0"); at != std::string::npos; at = body.find(":=-4:0", at))
            body.replace(at, 6, ":#113:0");
        if (match.rfind(top, 0) != 0)
            return;
        const std::string keys = match.substr(top.size());
        const std::string first = keys.substr(0, keys.find_first_of(", "));
        const tStandinTable::tField *f = table.FindField(first);
        if (f == nullptr || f->Type == 'J')
            return;
        const bool backward = keys.find(" DESC") != std::string::npos;
        const bool text = f->Type == 'C' || f->Type == 'D' || f->Type == 'L';
        const std::string bound = text ? (backward ? " < chr(255)" : " > chr(0)")
                                       : (backward ? " < 999999999999999" : " > -999999999999999");
        match = "FROM " + tableName + " WHERE  " + first + bound + " ORDER BY " + keys;
    });
}

// The Oracle driver in ODBC mode writes "?" where the OCI statements have their ":1": the rules' texts
// with each such marker replaced.
tStandinScript OdbcMarkers(const tStandinScript &in) {
    tStandinScript out;
    std::istringstream text(in.Text());
    for (std::string line; std::getline(text, line);) {
        if (line.rfind("contains ", 0) == 0 || line.rfind("on ", 0) == 0)
            for (size_t at = line.find(":1"); at != std::string::npos; at = line.find(":1", at + 1))
                if (at + 2 == line.size() || !std::isdigit(static_cast<unsigned char>(line[at + 2])))
                    line.replace(at, 2, "?");
        out.Line(line);
    }
    return out;
}

// The first and last pages of each order as the Oracle file reads them without EnforceHint: one select that
// numbers the rows of the order with row_number() and keeps the first page size + 10 of them, records
// numbered 0 or below left out. `where` is the filter's condition as the file writes it before that bound
// (empty: none), and `keep` the records it keeps.
void OracleEndPages(const tStandinTable &table, tStandinScript &script, const std::string &where = "",
                    const std::function<bool(int)> &keep = nullptr) {
    const std::string &name = table.Name();
    const int pageSize =
        where.empty() ? (table.PageSize() > 0 ? table.PageSize() : 40) : table.FilteredPageSize();
    const int rows = pageSize + 10;
    auto page = [&](const std::string &orderBy, const std::vector<int> &order) {
        script.Contains("row_number() over (  ORDER BY " + orderBy + " ) rn from " + name +
                        (where.empty() ? " WHERE" : where + " AND") +
                        " R_E_C_N_O_ > 0  ) where rn between 1 and " + std::to_string(rows) + " order by rn");
        script.Columns({"R_E_C_N_O_:#2:22"});
        int n = 0;
        for (int r : order)
            if (r > 0 && (!keep || keep(r)) && n++ < rows)
                script.Row({std::to_string(r)});
    };
    script.Comment("the first and last pages of " + name + " in numbered rows" + where);
    for (int ix = -1; ix < static_cast<int>(table.Indexes().size()); ++ix) {
        // Filtered pages are in record-number order only.
        if (!where.empty() && ix >= 0)
            break;
        std::string keys, descKeys;
        if (ix >= 0)
            for (const std::string &k : table.Indexes()[static_cast<size_t>(ix)].Fields) {
                keys += k + ",";
                descKeys += k + " DESC ,";
            }
        std::vector<int> order = table.Order(ix);
        page(keys + "R_E_C_N_O_", order);
        page(descKeys + "R_E_C_N_O_ DESC" + (ix >= 0 ? " " : ""),
             std::vector<int>(order.rbegin(), order.rend()));
    }
}

} // namespace

namespace {

// What the Oracle driver reads when it describes a table (USER_TAB_COLUMNS, its sequence, trigger and
// indexes, the QOR_FIELD rows); with kept rows, its highest record number comes from them.
void OracleStandinDescribe(const tStandinTable &table, tStandinScript &script, bool kept) {
    using S = tStandinScript;
    const std::string &name = table.Name();
    const tStandinTable::tShape &shape = table.GetShape();
    script.Comment("the describe of " + name + " as the Oracle driver reads it: a table, not a view");
    script.Contains("FROM USER_VIEWS  WHERE VIEW_NAME = :1").ParamIs(1, S::LoggedText(name)).Columns({"V:#1:128"});
    script.Contains("FROM USER_TAB_COLUMNS  WHERE TABLE_NAME = :1")
        .ParamIs(1, S::LoggedText(name))
        .Columns({"NAME:#1:128", "TYPE:#1:64", "LEN:#2:22", "FORM:#2:22", "NUL:#1:1"});
    auto column = [&](const std::string &column, const std::string &type, int length, bool nullable) {
        script.Row({S::Value(column), S::Value(type), std::to_string(length),
                    std::to_string(type == "CHAR" || type == "VARCHAR2" ? length : 0), nullable ? "'Y'" : "'N'"});
    };
    for (const tStandinTable::tField &f : table.Fields()) {
        switch (f.Type) {
        case 'N':
            column(f.Name, "NUMBER", 22, false);
            break;
        case 'M':
            // The driver makes a memo of length 10 a BLOB, of length 11 a CLOB.
            column(f.Name, f.Length == 10 ? "BLOB" : "CLOB", 4000, true);
            break;
        case 'J':
            column(f.Name, "DATE", 7, true);
            break;
        case 'D':
            column(f.Name, "CHAR", 8, false);
            break;
        case 'L':
            column(f.Name, "CHAR", 1, false);
            break;
        default:
            column(f.Name, "CHAR", f.Length, false);
            break;
        }
    }
    column("D_E_L_E_T_", "CHAR", 1, false);
    column("R_E_C_N_O_", "NUMBER", 22, false);
    column("R_E_C_D_E_L_", "NUMBER", 22, false);
    if (shape.Stamp)
        column("S_T_A_M_P_", "TIMESTAMP(6)", 11, true);
    if (shape.InsertDate)
        column("I_N_S_D_T_", "TIMESTAMP(6)", 11, true);

    const bool sequence = shape.Numbering == tStandinTable::tShape::Sequence;
    script.Contains("FROM USER_SEQUENCES  WHERE SEQUENCE_NAME = :1")
        .ParamIs(1, S::LoggedText(name + "_SEQ"))
        .Columns({"S:#1:128"});
    if (sequence)
        script.Row({S::Value(name + "_SEQ")});
    script.Contains("FROM USER_TRIGGERS  WHERE TRIGGER_NAME = :1")
        .ParamIs(1, S::LoggedText(name + "_BIR"))
        .Columns({"S:#1:128"});
    if (sequence)
        script.Row({S::Value(name + "_BIR")});
    script.Contains("FROM USER_OBJECTS WHERE OBJECT_NAME = :1")
        .ParamIs(1, S::LoggedText(name))
        .Columns({"T:#1:23"})
        .Row({"'TABLE'"});
    // No online restructuring logs the table's deletes.
    script.Contains("FROM USER_TRIGGERS  WHERE TRIGGER_NAME = :1")
        .ParamIs(1, S::LoggedText(name + "_DLOG"))
        .Columns({"S:#1:128"});
    // The stamp column's trigger, which a drop of the table looks for.
    script.Contains("FROM USER_TRIGGERS  WHERE TRIGGER_NAME = :1")
        .ParamIs(1, S::LoggedText(name + "_STAMP"))
        .Columns({"S:#1:128"});
    if (shape.Stamp)
        script.Row({S::Value(name + "_STAMP")});

    // The record-number key, then each index with the record number (and the deletion mark) after its keys,
    // the stamp index and the unique key.
    script.Contains("FROM USER_IND_COLUMNS")
        .ParamIs(1, S::LoggedText(name))
        .Columns({"I:#1:128", "C:#1:64", "P:#2:22"})
        .Row({S::Value(name + "_PK"), "'R_E_C_N_O_'", "1"});
    auto index = [&](const std::string &index, std::vector<std::string> keys) {
        for (size_t k = 0; k < keys.size(); ++k)
            script.Row({S::Value(index), S::Value(keys[k]), std::to_string(k + 1)});
    };
    for (const tStandinTable::tIndex &ix : table.Indexes()) {
        std::vector<std::string> keys = ix.Fields;
        keys.push_back("R_E_C_N_O_");
        if (shape.DeletedInKeys)
            keys.push_back("D_E_L_E_T_");
        index(ix.Name, keys);
    }
    if (shape.Stamp)
        index(name + "_STAMP", {"S_T_A_M_P_"});
    if (!shape.UniqueKey.empty()) {
        std::vector<std::string> keys = shape.UniqueKey;
        keys.push_back("R_E_C_D_E_L_");
        index(name + "_UNQ", keys);
    }

    if (!kept) {
        script.Comment("the highest record number of " + name);
        script.Contains("SELECT MAX(R_E_C_N_O_) FROM " + name)
            .Columns({"M:#2:22"})
            .Row({table.Records() > 0 ? std::to_string(table.Records()) : S::Null()});
    }

    // The registry names a table with the login's owner.
    script.Contains("FROM QOR_FIELD WHERE FIELD_TABLE ='STANDIN." + name + "'");
    script.Columns({"T:#1:64", "N:#1:32", "Y:#1:2", "P:#1:4", "D:#1:4"});
    for (const tStandinTable::tField &f : table.Fields())
        if (f.Type == 'N' || f.Type == 'D' || f.Type == 'L')
            script.Row({S::Value("STANDIN." + name), S::Value(f.Name), S::Value(std::string(1, f.Type)),
                        S::Value(std::to_string(f.Length)), S::Value(std::to_string(f.Decimals))});
}

} // namespace

void OracleStandinCatalog(const tStandinTable &table, tStandinScript &script) {
    OracleStandinDescribe(table, script, false);
    OracleStandinReads(table, script);
}

void OracleStandinReads(const tStandinTable &table, tStandinScript &script) {
    tStandinScript reads;
    StandinReads(table, reads);
    script.Comment("the reads of " + table.Name() + " as the Oracle driver writes them");
    OracleForms(table, reads, script);
    OracleEndPages(table, script);
}

void OracleStandinSeeks(const tStandinTable &table, int index, const std::vector<std::string> &keys,
                        tStandinScript &script) {
    tStandinScript seeks;
    StandinSeeks(table, index, keys, seeks);
    OracleForms(table, seeks, script);
}

void OracleStandinFilterPages(const tStandinTable &table, const std::string &condition,
                              const std::function<bool(int)> &keep, tStandinScript &script) {
    tStandinScript pages;
    StandinFilterPages(table, condition, keep, pages);
    OracleForms(table, pages, script);
    OracleEndPages(table, script, " WHERE (" + condition + ")", keep);
}

tStandinScript StandinTableRules(const std::string &kind, const tStandinTable &table) {
    if (kind == "ORACLEODBC")
        return OdbcMarkers(StandinTableRules("ORACLE", table));
    if (kind == "TIBERO")
        return StandinTableRules("ORACLE", table);
    tStandinScript script;
    auto &catalogs = StandinCatalogs();
    if (catalogs.find("POSTGRES") == catalogs.end())
        catalogs["POSTGRES"] = &PostgresStandinCatalog;
    if (catalogs.find("DB2") == catalogs.end())
        catalogs["DB2"] = &Db2StandinCatalog;
    if (catalogs.find("INFORMIX") == catalogs.end())
        catalogs["INFORMIX"] = &InformixStandinCatalog;
    if (catalogs.find("OPENEDGE") == catalogs.end())
        catalogs["OPENEDGE"] = &OpenEdgeStandinCatalog;
    if (catalogs.find("MSSQL") == catalogs.end())
        catalogs["MSSQL"] = &MssqlStandinCatalog;
    if (catalogs.find("ORACLE") == catalogs.end())
        catalogs["ORACLE"] = &OracleStandinCatalog;
    auto it = catalogs.find(kind);
    if (it != catalogs.end())
        it->second(table, script);
    // A kind whose catalogue writes the reads in its own forms gets no reads in the generic forms (LIMIT,
    // CAST AS CHAR): a file of that kind that sent one must find no rule answering it.
    static const std::set<std::string> ownReads = {"ORACLE", "INFORMIX", "MSSQL", "DB2", "OPENEDGE"};
    if (ownReads.count(kind) == 0)
        StandinReads(table, script, kind == "POSTGRES", kind == "POSTGRES");
    StandinWrites(table, script);
    return script;
}

namespace {

// A record's value of a field as a literal of the declared INSERT that puts it into the kept rows.
std::string KeptLiteral(const tStandinTable &table, int recno, const tStandinTable::tField &f) {
    const std::string v = table.ValueOf(recno, f);
    if (f.Type == 'N')
        return v;
    if (f.Type == 'J')
        return v.find_first_not_of(' ') == std::string::npos ? std::string("NULL") : tStandinScript::Value(v);
    if (f.Type == 'M' && f.Length == 10) {
        static const char *digits = "0123456789abcdef";
        std::string hex;
        for (unsigned char c : v) {
            hex += digits[c >> 4];
            hex += digits[c & 15];
        }
        return "X'" + hex + "'";
    }
    return tStandinScript::Value(v);
}

// The table as the Oracle creation makes it, as a catalogue declaration of the stand-in (the ODBC driver's in
// ODBC mode, the OCI library's for ORACLE and TIBERO): texts CHAR, numbers NUMBER, memos BLOB or CLOB, dates
// and times DATE, the control columns and the record-number key.
void OracleStandinDeclarations(const tStandinTable &table, tStandinScript &script, const std::string &kind) {
    std::string columns;
    auto column = [&](const std::string &text) { columns += (columns.empty() ? "" : ", ") + text; };
    for (const tStandinTable::tField &f : table.Fields()) {
        const int length = f.Type == 'D' ? 8 : f.Type == 'L' ? 1 : f.Length;
        switch (f.Type) {
        case 'N':
            column(f.Name + " NUMBER DEFAULT 0 NOT NULL");
            break;
        case 'M':
            column(f.Name + (f.Length == 10 ? " BLOB" : " CLOB"));
            break;
        case 'J':
            column(f.Name + " DATE");
            break;
        default:
            column(f.Name + " CHAR(" + std::to_string(length) + ") DEFAULT ' ' NOT NULL");
            break;
        }
    }
    column("D_E_L_E_T_ CHAR(1) DEFAULT ' ' NOT NULL");
    column("R_E_C_N_O_ NUMBER DEFAULT 0 NOT NULL");
    column("R_E_C_D_E_L_ NUMBER DEFAULT 0 NOT NULL");
    column("CONSTRAINT " + table.Name() + "_PK PRIMARY KEY (R_E_C_N_O_)");
    script.Line(kind == "TIBERO" ? "catalogue TIBERO" : "catalogue ORACLE 128");
    script.Line("declare CREATE TABLE " + table.Name() + " (" + columns + ")");
}

} // namespace

tStandinScript StandinKeptTableRules(const std::string &kind, const tStandinTable &table) {
    tStandinScript script;
    std::string owner;
    if (kind == "MSSQL") {
        MssqlStandinDeclarations(table, script);
        tStandinScript catalog;
        MssqlStandinCatalog(table, catalog);
        // The QOR_FIELD rows of the types the catalogue cannot tell.
        std::istringstream lines(catalog.Text());
        bool taken = false;
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("contains ", 0) == 0 || line.rfind("on ", 0) == 0 || line.rfind("#", 0) == 0)
                taken = line.find("QOR_FIELD WHERE FIELD_TABLE") != std::string::npos;
            if (taken)
                script.Line(line);
        }
        owner = "dbo.";
    } else if (kind == "DB2" || kind == "OPENEDGE" || kind == "INFORMIX") {
        // Their catalogues answer the describe; the reads and writes are left to the kept rows.
        tStandinScript catalog;
        if (kind == "DB2")
            Db2StandinCatalog(table, catalog);
        else if (kind == "OPENEDGE")
            OpenEdgeStandinCatalog(table, catalog);
        else
            InformixStandinCatalog(table, catalog);
        std::istringstream lines(catalog.Text());
        bool taken = true;
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("contains ", 0) == 0 || line.rfind("on ", 0) == 0)
                // The QOR_FIELD reads (Informix's with the owner before the table, matched by their end)
                // and OpenEdge's kinds of a name.
                taken = line.find("QOR_FIELD") != std::string::npos ||
                        line.find("' ORDER BY 1,2") != std::string::npos ||
                        line.find("SYSPROGRESS.SYSPROCEDURES") != std::string::npos;
            if (line.rfind("#", 0) == 0)
                continue;
            if (taken || line.rfind("catalogue ", 0) == 0 || line.rfind("declare ", 0) == 0)
                script.Line(line);
        }
        owner = kind == "INFORMIX" ? "" : "STANDIN.";
    } else if (kind == "ORACLEODBC") {
        OracleStandinDeclarations(table, script, kind);
        tStandinScript describe;
        OracleStandinDescribe(table, describe, true);
        script.Append(OdbcMarkers(describe));
    } else if (kind == "ORACLE" || kind == "TIBERO") {
        OracleStandinDeclarations(table, script, kind);
        OracleStandinDescribe(table, script, true);
    }
    std::string names;
    for (const tStandinTable::tField &f : table.Fields())
        names += f.Name + ", ";
    names += "D_E_L_E_T_, R_E_C_N_O_, R_E_C_D_E_L_";
    for (int r = 1; r <= table.Records(); ++r) {
        std::string values;
        for (const tStandinTable::tField &f : table.Fields())
            values += KeptLiteral(table, r, f) + ", ";
        values += std::string(table.Deleted(r) ? "'*'" : "' '") + ", " + std::to_string(r) + ", " +
                  (table.Deleted(r) ? std::to_string(r) : "0");
        script.Line("declare INSERT INTO " + owner + table.Name() + " (" + names + ") VALUES (" + values +
                    ")");
    }
    return script;
}

} // namespace vandrel::test
