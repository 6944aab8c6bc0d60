#pragma once

#include <cstdint>
#include <memory>

#include "lib_vandrel/isam/isamfile.h"

namespace vandrel {

class tPostgresConnection;

// The ISAM file of a PostgreSQL connection: the ISAM file with PostgreSQL's texts. A quote or a backslash in
// a character value is written as a CHR(n) piece joined to the literal with ||, every other byte stays inside
// the quotes; page selects end with LIMIT and the page size; the prepared current-record select binds its
// record number (" = ?"); CREATE INDEX takes the connection's index table space; row locks in the database
// are SELECT ... FOR UPDATE; the filter functions and operators PostgreSQL can evaluate are translated;
// inside a transaction the page selects, the current-record read and a seek whose text the server is sure to
// take run in one step, psqlODBC's savepoint sent in the same exchange.
// Made by tPostgresConnection::CreateISAMFile; like every ISAM file, used by its session's thread only.
class tPostgresISAMFile : public tISAMFile {
public:
    // With PreparedStmt on, the current-record statement is made at once.
    tPostgresISAMFile(tPostgresConnection *connection, std::unique_ptr<tTableDefinition> definition,
                      tCommBuffer *buffer, uint32_t owner);
    ~tPostgresISAMFile() override;

    bool NeedsEscape(unsigned char c) override;
    void AppendChar(tString &out, unsigned char c, bool afterEscaped, bool first, bool last) override;
    void AddLimit() override;
    void AddCurrentRecnoCond() override;
    void AddIndexStorage() override;
    bool TranslateContains(tString &out, tFilterElement *left, tFilterElement *right) override;
    bool TranslateSubstr(tString &out, tFilterElement *text, tFilterElement *start,
                         tFilterElement *length) override;
    bool TranslateFunction(tString &name, tFilterElement *arguments, tString &replacement,
                           tString &suffix) override;
    bool GetDBLockQuery(tString &out, int64_t recno) override;
    bool LiteralClosesForEscape() override { return true; }
    // In a transaction where psqlODBC sets its savepoints (tPostgresConnection::ReadsInOneStep).
    bool ReadsInOneStep() const override;
    // The page's columns after R_E_C_N_O_ cost less than the exchange of the landing's own read.
    bool PagesCarryRecord() const override { return true; }
    // Unless PostgreSQL converts the values into another client encoding (tPostgresConnection::SendsRowsAsHeld).
    bool SendsRowsAsHeld() const override;
    // And the text surely reaches PostgreSQL's parser (tPostgresConnection::TakesInOneStep).
    bool RunsInOneStep(const tString &sql) const override;
    // Parsed by PostgreSQL now (tPostgresConnection::ParsesCondition).
    bool ParsesFilter(const tString &condition) override;

private:
    tPostgresConnection *m_postgres;
};

} // namespace vandrel
