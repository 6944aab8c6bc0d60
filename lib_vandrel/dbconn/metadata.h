#pragma once

#include <memory>

#include "lib_vandrel/dbconn/tabledef.h"

namespace vandrel {

// The server's own tables in every database it serves. Five are built from generic column definitions that
// each driver renders with GetCreateTableSQL; QOR_PARAM is created by the driver itself (CreateQORParam).
// Their names, columns and index texts are fixed: readers and writers everywhere rely on them.
inline constexpr const char *kQorField = "QOR_FIELD";
inline constexpr const char *kQorParam = "QOR_PARAM";
inline constexpr const char *kQorIdxStats = "QOR_IDXSTATS";
inline constexpr const char *kQorVirtualIdx = "QOR_VIRTUALIDX";
inline constexpr const char *kQorSP = "QOR_SP";
inline constexpr const char *kQorView = "QOR_VIEW";

inline constexpr const char *kQorFieldIndex =
    "CREATE UNIQUE INDEX QOR_FIELDI ON QOR_FIELD(FIELD_TABLE,FIELD_NAME)";
inline constexpr const char *kQorIdxStatsIndex =
    "CREATE INDEX QOR_IDXSTATSI ON QOR_IDXSTATS(IDX_ENV,IDX_USE,IDX_TABLE,IDX_NAME)";
inline constexpr const char *kQorVirtualIdxIndex =
    "CREATE UNIQUE INDEX QOR_VIRTUALIDXI ON QOR_VIRTUALIDX(IDX_ENV,IDX_TABLE,IDX_NAME)";
inline constexpr const char *kQorViewIndexUnq =
    "CREATE UNIQUE INDEX QOR_VIEW_UNQ ON QOR_VIEW(VIEW_NAME,TABLE_NAME,FLD_NAME)";
inline constexpr const char *kQorViewIndex01 =
    "CREATE INDEX QOR_VIEW01 ON QOR_VIEW(VIEW_NAME,TABLE_NAME,FLD_ORDER)";
inline constexpr const char *kQorViewIndex02 = "CREATE INDEX QOR_VIEW02 ON QOR_VIEW(TABLE_NAME,FLD_NAME)";

// The names the server's own tables hold when it registers an object: a table's (QOR_FIELD, which CREATEFILE
// and ALTERFILE write), a date, logical, memo or number field's (QOR_FIELD, the views), and a virtual index's
// name and table (QOR_VIRTUALIDX). The index statistics only trace what was used and register nothing.
enum class tRegistryName { Table, Field, VirtualIndex, VirtualIndexTable };

// The longest name of that kind that every column holding it takes, read from the definitions the tables are
// made with (BuildMetadataTableDef); FIELD_TABLE holds the catalogue owner (ownerLength characters) in
// front of the table's name.
int32_t RegistryNameRoom(tRegistryName kind, int32_t ownerLength);

// The definition of one of the five generic metadata tables (unregistered fields in their fixed order, the
// environment as given), ready for GetCreateTableSQL; null for any other name.
std::unique_ptr<tTableDefinition> BuildMetadataTableDef(const char *table, const char *environment);

} // namespace vandrel
