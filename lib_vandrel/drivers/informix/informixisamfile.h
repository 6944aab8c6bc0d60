#pragma once

#include <cstdint>
#include <memory>

#include "lib_vandrel/isam/isamfile.h"

namespace vandrel {

class tInformixConnection;

// The ISAM file of an Informix connection: the ISAM file with Informix's texts. Character literals keep
// every byte inside the quotes, a quote written twice; page selects take " FIRST <page size> " after SELECT
// when UseHint is on, and list the current index's key columns after the record number; the record number
// of the current-record select is always bound (" = ?"); CREATE INDEX takes the table's index dbspace; the
// filter's contains operator becomes CHARINDEX (or the MSCHARINDEX procedure with MSCharIndex), its
// substrings SUBSTR, and LEN, STRTRAN and EMPTY their Informix forms (informixfilter.cpp).
// Made by tInformixConnection::CreateISAMFile; like every ISAM file, used by its session's thread only.
class tInformixISAMFile : public tISAMFile {
public:
    // With PreparedStmt on, the current-record statement is made at once.
    tInformixISAMFile(tInformixConnection *connection, std::unique_ptr<tTableDefinition> definition,
                      tCommBuffer *buffer, uint32_t owner);
    ~tInformixISAMFile() override;

    bool EscapeQuotes(tString &out, const char *value, int32_t length, int32_t &pos) override;
    bool NeedsEscape(unsigned char c) override;
    bool GetFieldData(int32_t fieldNo, tString &out, const char *image, bool pad, bool quote,
                      bool escape) override;
    void AddSelectPrefix(bool limit, bool ascending) override;
    void AddSelectHint(int32_t start) override;
    bool AddRecnoEquals(int64_t recno) override;
    void AddCurrentRecnoCond() override;
    void AddIndexStorage() override;
    bool TranslateContains(tString &out, tFilterElement *left, tFilterElement *right) override;
    bool TranslateSubstr(tString &out, tFilterElement *text, tFilterElement *start,
                         tFilterElement *length) override;
    bool TranslateFunction(tString &name, tFilterElement *arguments, tString &replacement,
                           tString &suffix) override;

    bool UsesHint() const { return m_useHint; }
    bool UsesMSCharIndex() const { return m_msCharIndex; }

private:
    tInformixConnection *InfConn() const;

    bool m_useHint = false;
    bool m_msCharIndex = false;
};

} // namespace vandrel
