#pragma once

// A table of the stand-in ODBC driver: its definition, indexes and records, and the rules that answer what
// the server's driver reads of it (the catalogue, keyset pages, the current record, the highest record
// number, memos). The catalogue rows depend on the DBMS kind: each kind registers a function that writes
// them; POSTGRES's is here.

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/standinscript.h"

namespace vandrel::test {

class tStandinTable {
public:
    struct tField {
        std::string Name;
        // C text, N number, D date (YYYYMMDD text), L logical, M memo (length 10 binary, else text),
        // J date and time ("YYYY-MM-DD HH:MM:SS" text, blank for none)
        char Type = 'C';
        int Length = 0;
        int Decimals = 0;
    };
    struct tIndex {
        std::string Name;
        std::vector<std::string> Fields; // the record number ends every index
    };
    using tRecord = std::map<std::string, std::string>; // field name to value; memos too
    // How the gateway made the table: what a kind's catalogue then describes besides the fields.
    struct tShape {
        bool LargeRecno = false; // the record number a bigint (else an integer)
        bool Decimal = false;    // numbers of their own precision (EnableDecimal), else floats
        enum tNumbering { Client, Sequence, Identity } Numbering = Client; // who gives record numbers
        bool Stamp = false;                 // a stamp column S_T_A_M_P_ with its index <table>_STAMP
        bool InsertDate = false;            // an insert-date column I_N_S_D_T_
        bool DeletedInKeys = false;         // every index ends in D_E_L_E_T_ after the record number
        std::vector<std::string> UniqueKey; // the fields of the unique key <table>_UNQ (with R_E_C_D_E_L_)
    };

    explicit tStandinTable(std::string name) : name_(std::move(name)) {}

    tStandinTable &Field(const std::string &name, char type, int length, int decimals = 0) {
        fields_.push_back({name, type, length, decimals});
        return *this;
    }
    tStandinTable &Index(const std::string &name, const std::vector<std::string> &fields) {
        indexes_.push_back({name, fields});
        return *this;
    }
    // The next record, numbered 1, 2, ...; fields left out are blank (numbers 0).
    tStandinTable &Record(const tRecord &values, bool deleted = false) {
        records_.push_back(values);
        deleted_.push_back(deleted);
        return *this;
    }
    tStandinTable &Shape(const tShape &shape) {
        shape_ = shape;
        return *this;
    }
    const tShape &GetShape() const { return shape_; }
    // How many records one keyset page holds (the driver's page size).
    tStandinTable &PageSize(int n) {
        pageSize_ = n;
        return *this;
    }

    // How many records one page under a filter holds (the driver's filtered page size).
    tStandinTable &FilteredPageSize(int n) {
        filteredPageSize_ = n;
        return *this;
    }

    const std::string &Name() const { return name_; }
    const std::vector<tField> &Fields() const { return fields_; }
    const std::vector<tIndex> &Indexes() const { return indexes_; }
    int Records() const { return static_cast<int>(records_.size()); }
    int PageSize() const { return pageSize_; }
    int FilteredPageSize() const { return filteredPageSize_; }
    const tField *FindField(const std::string &name) const {
        for (const tField &f : fields_)
            if (f.Name == name)
                return &f;
        return nullptr;
    }
    bool Deleted(int recno) const { return deleted_[static_cast<size_t>(recno - 1)]; }

    // A field's value in a record as the database holds it: a text padded to its length, a number as
    // written (0 when left out), a memo or a date and time as given.
    std::string ValueOf(int recno, const tField &field) const {
        const tRecord &r = records_[static_cast<size_t>(recno - 1)];
        auto it = r.find(field.Name);
        std::string v = it == r.end() ? std::string() : it->second;
        switch (field.Type) {
        case 'N':
            return v.empty() ? "0" : v;
        case 'M':
        case 'J':
            return v;
        case 'L':
            return v.empty() ? " " : v.substr(0, 1);
        case 'D':
            v.resize(8, ' ');
            return v;
        default:
            v.resize(static_cast<size_t>(field.Length), ' ');
            return v;
        }
    }

    // The record numbers in the order of an index (-1: record-number order).
    std::vector<int> Order(int index) const {
        std::vector<int> recnos;
        for (int r = 1; r <= Records(); ++r)
            recnos.push_back(r);
        if (index < 0)
            return recnos;
        const tIndex &ix = indexes_[static_cast<size_t>(index)];
        std::stable_sort(recnos.begin(), recnos.end(), [&](int a, int b) {
            for (const std::string &name : ix.Fields) {
                const tField *f = FindField(name);
                if (f == nullptr)
                    continue;
                std::string va = ValueOf(a, *f), vb = ValueOf(b, *f);
                if (f->Type == 'N') {
                    double da = std::stod(va), db = std::stod(vb);
                    if (da != db)
                        return da < db;
                } else if (va != vb) {
                    return va < vb;
                }
            }
            return a < b;
        });
        return recnos;
    }

private:
    std::string name_;
    std::vector<tField> fields_;
    std::vector<tIndex> indexes_;
    std::vector<tRecord> records_;
    std::vector<bool> deleted_;
    int pageSize_ = 0;
    int filteredPageSize_ = 250;
    tShape shape_;
};

// The catalogue rules of a DBMS kind for a table: what its driver reads when it opens the table.
using tStandinCatalog = std::function<void(const tStandinTable &, tStandinScript &)>;

inline std::map<std::string, tStandinCatalog> &StandinCatalogs() {
    static std::map<std::string, tStandinCatalog> catalogs;
    return catalogs;
}
// Each driver's tests register their kind's catalogue (a static object in their test file does).
struct tStandinCatalogRegistration {
    tStandinCatalogRegistration(const std::string &kind, tStandinCatalog catalog) {
        StandinCatalogs()[kind] = std::move(catalog);
    }
};

void PostgresStandinCatalog(const tStandinTable &table, tStandinScript &script);
// DB2's: the table declared to the stand-in's catalogue as the gateway makes it in its shape, which answers
// the SYSCAT reads (columns, indexes and their keys, the table, its sequence and trigger, its kind), and the
// QOR_FIELD rows of the types the catalogue cannot tell.
void Db2StandinCatalog(const tStandinTable &table, tStandinScript &script);
// The DDL that made the table on DB2, in its shape, as catalogue declarations.
void Db2StandinDeclarations(const tStandinTable &table, tStandinScript &script,
                            const std::string &owner = "STANDIN");
// The reads and writes of the ISAM layer on a table as the DB2 driver writes them: the texts of StandinReads
// in the schema STANDIN, DB2's FETCH FIRST clause where PostgreSQL has its LIMIT, key literals uncast, the
// highest record number from MAX(R_E_C_N_O_); an update or delete reaches one row. Db2StandinCatalog ends
// with them.
void Db2StandinReads(const tStandinTable &table, tStandinScript &script);
// The seeks of StandinSeeks as the DB2 driver writes them: the key a literal of the text.
void Db2StandinSeeks(const tStandinTable &table, int index, const std::vector<std::string> &keys,
                     tStandinScript &script);
// The pages of StandinFilterPages as the DB2 driver writes them.
void Db2StandinFilterPages(const tStandinTable &table, const std::string &condition,
                           const std::function<bool(int)> &keep, tStandinScript &script);
// Informix's: the table declared to the stand-in's catalogue as the gateway makes it in its shape, which
// answers the describe (systables, syscolumns, sysindexes, the kinds of a name); the QOR_FIELD rows, under
// any owner, and the reads of the ISAM layer.
void InformixStandinCatalog(const tStandinTable &table, tStandinScript &script);
// The DDL that made the table on Informix, in its shape, as catalogue declarations.
void InformixStandinDeclarations(const tStandinTable &table, tStandinScript &script);
// The reads of the ISAM layer on a table as the Informix driver writes them: those of StandinReads without
// LIMIT (UseHint off), with key literals uncast, under any owner prefix, and the highest record number
// from MAX(R_E_C_N_O_). InformixStandinCatalog ends with them.
void InformixStandinReads(const tStandinTable &table, tStandinScript &script);
// The seeks of StandinSeeks as the Informix driver writes them (any owner prefix before the table's name).
void InformixStandinSeeks(const tStandinTable &table, int index, const std::vector<std::string> &keys,
                          tStandinScript &script);
// The pages of StandinFilterPages as the Informix driver writes them.
void InformixStandinFilterPages(const tStandinTable &table, const std::string &condition,
                                const std::function<bool(int)> &keep, tStandinScript &script);
// What the OpenEdge driver reads when it opens a table of the user STANDIN: the table as the stand-in's
// catalogue holds it (declared as the gateway makes it in its shape: the record-number key, the indexes, a
// sequence with its trigger, the stamp index, the unique key), which answers the SYSPROGRESS queries; the
// QOR_FIELD rows of the types the catalogue cannot tell and its highest record number.
void OpenEdgeStandinCatalog(const tStandinTable &table, tStandinScript &script);
// The DDL that made the table on OpenEdge, in its shape, as catalogue declarations.
void OpenEdgeStandinDeclarations(const tStandinTable &table, tStandinScript &script,
                                 const std::string &owner = "STANDIN");
// The reads and writes of the ISAM layer on a table as the OpenEdge driver writes them: the texts of
// StandinReads under the owner STANDIN, a page's "TOP n" after SELECT and " WITH (NOLOCK)" where PostgreSQL
// has its LIMIT, key literals uncast; an update or delete reaches one row. OpenEdgeStandinCatalog ends with
// them.
void OpenEdgeStandinReads(const tStandinTable &table, tStandinScript &script);
// The seeks of StandinSeeks as the OpenEdge driver writes them (the table under the owner STANDIN).
void OpenEdgeStandinSeeks(const tStandinTable &table, int index, const std::vector<std::string> &keys,
                          tStandinScript &script);
// The pages of StandinFilterPages as the OpenEdge driver writes them.
void OpenEdgeStandinFilterPages(const tStandinTable &table, const std::string &condition,
                                const std::function<bool(int)> &keep, tStandinScript &script);
// MSSQL's: the table declared to the stand-in's catalogue as the gateway makes it in its shape, which answers
// the describe (syscolumns, sysindexes, sys.objects); the QOR_FIELD rows, the highest record number, a
// restructuring's row counts, and the reads of the ISAM layer as SQL Server's dialect writes them (TOP n,
// the owner prefix dbo., plain key literals).
void MssqlStandinCatalog(const tStandinTable &table, tStandinScript &script);
// The DDL that made the table on MSSQL, in its shape, as catalogue declarations.
void MssqlStandinDeclarations(const tStandinTable &table, tStandinScript &script,
                              const std::string &owner = "dbo");
// What the Oracle driver reads when it opens a table (ORACLE and TIBERO over OCI; ORACLEODBC gets the same
// rules with "?" markers): USER_TAB_COLUMNS (texts CHAR, numbers NUMBER, memos BLOB or CLOB, dates and times
// DATE), no view of the name, the sequence and insert trigger of a table whose records the database numbers,
// USER_IND_COLUMNS (the record-number key, each index with the record number after its keys, the stamp
// index, the unique key), the highest record number by MAX(R_E_C_N_O_) and the QOR_FIELD rows; then its
// reads (OracleStandinReads).
void OracleStandinCatalog(const tStandinTable &table, tStandinScript &script);
// The reads of StandinReads as the Oracle driver writes them: no LIMIT, key literals uncast.
void OracleStandinReads(const tStandinTable &table, tStandinScript &script);
// The seeks of StandinSeeks and the pages of StandinFilterPages as the Oracle driver writes them; the reads
// and the filtered pages include the first and last pages that number the rows (EnforceHint off).
void OracleStandinSeeks(const tStandinTable &table, int index, const std::vector<std::string> &keys,
                        tStandinScript &script);
void OracleStandinFilterPages(const tStandinTable &table, const std::string &condition,
                              const std::function<bool(int)> &keep, tStandinScript &script);
// The reads of the ISAM layer on a table, the same for every kind. With boundRecno the pages in
// record-number order bind the record they start after (before) as PostgreSQL's file does with PreparedStmt
// on; a backward page from no record keeps its literal. With pagesWithRecord each page row carries the
// record's columns after its number, as PostgreSQL's file asks them (the record a move lands on comes with
// its page).
void StandinReads(const tStandinTable &table, tStandinScript &script, bool boundRecno = false,
                  bool pagesWithRecord = false);
// Pages of record-number order under a filter: its condition as the layer writes it into a page's SQL and
// the records it keeps; the pages are of the table's filtered page size. boundRecno as for StandinReads.
void StandinFilterPages(const tStandinTable &table, const std::string &condition,
                        const std::function<bool(int)> &keep, tStandinScript &script,
                        bool boundRecno = false);
// Seeks of these key texts on an index (its number in Indexes()) whose first key field is a text: a seek's
// key is the client's, so a test names the keys it seeks.
void StandinSeeks(const tStandinTable &table, int index, const std::vector<std::string> &keys,
                  tStandinScript &script);
// The seeks of StandinSeeks in SQL Server's form, the table under its owner.
void MssqlStandinSeeks(const tStandinTable &table, int index, const std::vector<std::string> &keys,
                       tStandinScript &script);
// The pages of StandinFilterPages in SQL Server's form (TOP n, the table under its owner).
void MssqlStandinFilterPages(const tStandinTable &table, const std::string &condition,
                             const std::function<bool(int)> &keep, tStandinScript &script);
// The writes: an update or delete of the table reaches one row.
void StandinWrites(const tStandinTable &table, tStandinScript &script);
// An insert into the table as the driver names it (its owner before it), of any columns and values, reaches
// one row: a whole statement. A test whose insert must fail gives its own rule instead.
void StandinInsert(const std::string &named, tStandinScript &script);

// Every rule of a table for a DBMS kind: its catalogue, then its reads.
tStandinScript StandinTableRules(const std::string &kind, const tStandinTable &table);
// A table whose rows the stand-in keeps (its script says "rows on"; MSSQL, DB2, INFORMIX, OPENEDGE,
// ORACLEODBC, ORACLE, TIBERO): declared to the catalogue as the gateway makes it on the kind, its records
// declared as the rows the database holds, and the rules of what the catalogue cannot tell (the QOR_FIELD
// rows; Oracle's describe). Every other read and write of it runs on the kept rows.
tStandinScript StandinKeptTableRules(const std::string &kind, const tStandinTable &table);

} // namespace vandrel::test
