#pragma once

#include <cstddef>
#include <cstdint>

#include "lib_base/stringz.h"
#include "lib_vandrel/dbconn/dbmem.h"

namespace vandrel {

class tDBConnection;

// One column of a table definition: type letter, lengths and flags, and its place in the record image that
// the server exchanges with clients. Owned by its tTableDefinition; a field of a shared (cached) definition
// is only read. Type letters: 'C' character, 'N' numeric (8-byte double), 'D' date (8 characters), 'L'
// logical, 'M' memo (outside the record image), 'R' record-number column (double), 'J' time stamp (8 bytes);
// 'A' counts as 'C' and 'B', 'F', 'P', 'Z' as 'N' for the empty value.
class tField {
public:
    tField(const char *name, char type, uint16_t length, uint16_t decimals, bool registered, bool realColumn);
    tField(const tField &) = default;
    tField &operator=(const tField &) = default;
    virtual ~tField() = default;
    VANDREL_DBCONN_MEMORY(MC_tField)

    // Whether the field's value in the record buffer (at BufferOffset) is empty: 'C' a NUL first byte; 'D',
    // 'J', 'L' a NUL or blank first byte; 'N', 'R' a double equal to 0; any other type never.
    bool IsEmpty(const char *record) const;
    // Bytes the field takes in the record buffer: 'D' 8, 'L' 1, 'N'/'R' 8, others their length.
    int32_t GetBufferSize() const;
    // Appends the SQL literal of the field's empty value: quoted blanks for 'A','C','D'; "0" for the numeric
    // letters; "'F'" for 'L'; nothing for the others.
    void AppendEmptyValue(tString &text) const;

    tString Name;       // column name as the DBMS reports it
    char Type;          // type letter
    tString DBTypeName; // the DBMS's own type name ("varchar")
    uint16_t Length;
    uint16_t Decimals;
    bool Registered; // part of the record image
    bool RealColumn; // column of the table itself; clear for a joined column of a work area
    bool Nullable = false;
    int32_t BufferOffset = 0; // offset in the record image
    int16_t Number = -1;      // position in its definition
    bool DefaultMismatch = false;
    // The column's default as the catalogue gave its text ("('X')"), where the driver reads it; empty when
    // the column has none or it was not read. Kept in memory only: neither a stored definition nor a client
    // gets it.
    tString Default;
};

// A typed result column of a query or procedure answer; the concrete value classes belong to the dispatcher.
class tDATAField : public tField {
public:
    tDATAField(const char *name, char type, uint16_t length, uint16_t decimals);
    ~tDATAField() override = default;
    VANDREL_DBCONN_MEMORY(MC_tDATAField)

    // Address of the column's value storage.
    virtual void *GetValuePtr() = 0;
    virtual void ClearValue() = 0;

    int32_t Extra1 = 1;
    int16_t Extra2 = 0;
};

// Replaces, in place, a result-column name that holds anything but ASCII letters, digits and '_' by
// "CFIELD<column>". The buffer holds at least `size` bytes (the 64-byte name of a column record).
void NormalizeColumnName(char *name, int32_t column, int32_t size = 64);

// Whether a text of `size` bytes goes whole into a field of `length` bytes: all of it fits, or what passes
// the field is blanks only (the padding of a fixed-width column whose characters take more bytes than one).
bool TextFitsField(const char *text, size_t size, size_t length);

// Copies a text of `size` bytes read for `field` to `target`, its place in a record image, when it goes
// whole into the field (TextFitsField), the padding left out. Otherwise nothing is copied: -19 is recorded on
// the connection under `where`, naming the field, both sizes and what it belongs to ("Table" and its name,
// "Query" and its text), and the answer is false. Table and query reads alike: a value is never served cut.
bool CopyTextToField(tDBConnection &connection, const char *where, const tField &field,
                     const char *holderKind, const char *holder, const char *text, size_t size, char *target);

} // namespace vandrel
