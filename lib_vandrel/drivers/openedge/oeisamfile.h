#pragma once

#include <cstdint>
#include <memory>

#include "lib_vandrel/isam/isamfile.h"

namespace vandrel {

class tOpenEdgeConnection;

// The ISAM file of an OpenEdge connection: the ISAM file with OpenEdge's texts. Page and seek selects start
// with TOP and the page size and end with WITH (NOLOCK); a character that cannot stand in a literal (a
// control byte, a byte above 125, a quote) is written as CHR(n) between || concatenations; the prepared
// current-record select binds its record number (" = ?"); CREATE INDEX ends with the index AREA; the
// filter's contains operator becomes LOCATE, its substrings SUBSTR and its xBase functions their OpenEdge
// names (oeisamfilter.cpp).
// Made by tOpenEdgeConnection::CreateISAMFile; like every ISAM file, used by its session's thread only.
class tOpenEdgeISAMFile : public tISAMFile {
public:
    // With PreparedStmt on, the current-record statement is made at once.
    tOpenEdgeISAMFile(tOpenEdgeConnection *connection, std::unique_ptr<tTableDefinition> definition,
                      tCommBuffer *buffer, uint32_t owner);
    ~tOpenEdgeISAMFile() override;

    bool NeedsEscape(unsigned char c) override;
    void AppendChar(tString &out, unsigned char c, bool afterEscaped, bool first, bool last) override;
    bool LiteralClosesForEscape() override { return true; }
    void AddSelectPrefix(bool limit, bool ascending) override;
    void AddSelectSuffix() override;
    void AddCurrentRecnoCond() override;
    void AddIndexStorage() override;
    bool TranslateContains(tString &out, tFilterElement *left, tFilterElement *right) override;
    bool TranslateSubstr(tString &out, tFilterElement *text, tFilterElement *start,
                         tFilterElement *length) override;
    bool TranslateFunction(tString &name, tFilterElement *arguments, tString &replacement,
                           tString &suffix) override;
};

} // namespace vandrel
