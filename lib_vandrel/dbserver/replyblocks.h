#pragma once

#include <cstdint>

#include "lib_base/stringz.h"

namespace vandrel {

class tCommBuffer;
class tDBConnection;
class tGenericFile;

// The blocks a positioning reply may carry after its status word, written by the open file: the record
// block (record number and image), the status block (BOF, EOF, FOUND and the last record number) and the
// memo block (query files with memo fields only; other files write nothing for it).
enum tReplyBlocks : unsigned {
    kRecordBlock = 1u,
    kStatusBlock = 2u,
    kMemoBlock = 4u,
};

// A record number as decimal text, for trace and log lines.
tString RecnoText(int64_t recno);

// Writes the status word, then the named blocks in the order record, status, memo.
void PutFileReply(tCommBuffer &reply, tGenericFile &file, int16_t status, unsigned blocks);

// The status of a move that found no record, read after the move from the connection whose last error was
// cleared before it: -25 only when the DBMS answered without rows; a failure the DBMS reported answers -35
// (NO_DB_CONNECTION) when the connection is lost and -19 otherwise, its text kept for OP_GETERROR.
int16_t MissStatus(tDBConnection *connection);
// The same for a move of file, read from the connection the file moves on (a shared temporary table has a
// connection of its own); that connection's error is copied to the session's, where OP_GETERROR reads it.
int16_t MissStatus(tDBConnection *session, tGenericFile &file);
// A seek's or a filter's own status after the errors were cleared before it: a -19 or -25 behind which the
// DBMS reported a failure answers as MissStatus tells it (-35 for a lost connection), any other as it is.
int16_t MoveStatus(tDBConnection *session, tGenericFile &file, int16_t status);

// Entries of a skip-ahead reply stop once the entry data reaches this many bytes.
inline constexpr int32_t kSkipAheadLimit = 65535;

// The skip-ahead reply: skips one record at a time and writes for each skip an entry (int16 0, record,
// status and memo blocks; or the MissStatus and the status block after which it stops), until the entry data
// holds kSkipAheadLimit bytes. Entries and their lengths are written little-endian whatever the peer's byte
// order; the three leading int32 (entry count, data length, 0) follow the reply buffer's order. Returns the
// number of entries.
int32_t PutSkipAheadReply(tCommBuffer &reply, tGenericFile &file, tDBConnection *connection = nullptr);

} // namespace vandrel
