/*
 * Builds the column definitions of five of the server's own tables and derives name limits from
 * them. BuildMetadataTableDef picks a column list by the table's exact name; RegistryNameRoom
 * builds the same definitions again and reads the column lengths back. The limits thus follow the
 * definitions by themselves when a length changes there, and the two cannot drift apart.
 */
#include "lib_vandrel/dbconn/metadata.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace vandrel {

namespace {

struct tColumn {
    const char *name;
    char type;
    int32_t length;
};

// Character columns pass their length as the decimals too; numeric ones pass 0.
void AddColumns(tTableDefinition &definition, std::initializer_list<tColumn> columns) {
    for (const tColumn &column : columns)
        definition.AddField(column.name, column.type, column.length, column.type == 'C' ? column.length : 0,
                            false, true);
}

} // namespace

std::unique_ptr<tTableDefinition> BuildMetadataTableDef(const char *table, const char *environment) {
    // Tested first because the strcmp calls below cannot take a null pointer; the caller gets the
    // same null as for an unknown name.
    if (!table)
        return nullptr;
    auto definition = std::make_unique<tTableDefinition>(table, environment);
    if (std::strcmp(table, kQorField) == 0) {
        AddColumns(*definition, {{"FIELD_TABLE", 'C', 64},
                                 {"FIELD_NAME", 'C', 32},
                                 {"FIELD_TYPE", 'C', 2},
                                 {"FIELD_PREC", 'C', 4},
                                 {"FIELD_DEC", 'C', 4}});
    } else if (std::strcmp(table, kQorIdxStats) == 0) {
        AddColumns(*definition, {{"IDX_ENV", 'C', 32},
                                 {"IDX_TABLE", 'C', 32},
                                 {"IDX_NAME", 'C', 32},
                                 {"IDX_KEY", 'C', 255},
                                 {"IDX_USE", 'N', 8},
                                 {"R_E_C_N_O_", 'R', 15}});
    } else if (std::strcmp(table, kQorVirtualIdx) == 0) {
        AddColumns(
            *definition,
            {{"IDX_ENV", 'C', 32}, {"IDX_TABLE", 'C', 32}, {"IDX_NAME", 'C', 32}, {"IDX_KEY", 'C', 255}});
    } else if (std::strcmp(table, kQorSP) == 0) {
        AddColumns(*definition, {{"SP_NOME", 'C', 20},
                                 {"SP_VERSAO", 'C', 20},
                                 {"SP_DATA", 'C', 8},
                                 {"SP_HORA", 'C', 8},
                                 {"SP_ASSINAT", 'C', 3}});
    } else if (std::strcmp(table, kQorView) == 0) {
        AddColumns(
            *definition,
            {{"VIEW_NAME", 'C', 32}, {"TABLE_NAME", 'C', 32}, {"FLD_NAME", 'C', 32}, {"FLD_ORDER", 'N', 4}});
    } else {
        return nullptr;
    }
    return definition;
}

int32_t RegistryNameRoom(tRegistryName kind, int32_t ownerLength) {
    struct tHolder {
        tRegistryName kind;
        const char *table;
        const char *column;
        bool owned; // the catalogue owner stands in front of the name
    };
    // One row for each column that stores a kind of name. A kind may stand in several rows, as
    // Field does, and then has to fit the narrowest of them; a new column that stores such names
    // needs a row here.
    static const tHolder holders[] = {
        {tRegistryName::Table, kQorField, "FIELD_TABLE", true},
        {tRegistryName::Field, kQorField, "FIELD_NAME", false},
        {tRegistryName::Field, kQorView, "FLD_NAME", false},
        {tRegistryName::VirtualIndex, kQorVirtualIdx, "IDX_NAME", false},
        {tRegistryName::VirtualIndexTable, kQorVirtualIdx, "IDX_TABLE", false},
    };
    // Start value of the minimum, and the answer for a kind no row names: no limit.
    int32_t room = INT32_MAX;
    for (const tHolder &h : holders) {
        if (h.kind != kind)
            continue;
        const std::unique_ptr<tTableDefinition> definition = BuildMetadataTableDef(h.table, "");
        const tField *field = definition ? definition->FindField(h.column) : nullptr;
        // FIELD_TABLE is 64 long, so an owner of 10 characters leaves 54 for the table's name;
        // FIELD_NAME and FLD_NAME leave 32 whatever the owner.
        if (field != nullptr)
            room = std::min(room, field->Length - (h.owned ? ownerLength : 0));
    }
    return room;
}

} // namespace vandrel
