/*
 * Turns the column records of an executed statement into a table definition in one pass. Each
 * column's kind picks the length and decimals, and a kind without a case is logged through the
 * connection and skipped.
 */
#include "lib_vandrel/dbconn/resultdef.h"

#include "lib_base/translate.h"
#include "lib_vandrel/dbconn/dbconnection.h"

namespace vandrel {

std::unique_ptr<tTableDefinition> BuildResultDefinition(tDBConnection &connection, tStatement &statement,
                                                        const char *origin) {
    const int16_t count = statement.GetColumnCount();
    if (count <= 0)
        return nullptr;
    auto definition = std::make_unique<tTableDefinition>("", connection.GetAlias());
    // Counts skipped columns too, so it is an upper bound on the fields added below.
    definition->SetFieldCapacity(count);
    for (int16_t i = 0; i < count; ++i) {
        const tColumnRecord &column = statement.GetColumn(i);
        char type = column.Kind;
        int32_t length = 0;
        int32_t decimals = 0;
        switch (type) {
        case 'C': {
            // The field is as long as the column the DBMS declares; its buffer may hold more bytes, and a
            // value that needs them is refused as it is read.
            const int32_t declared = statement.GetDeclaredChars(i);
            // With no declared length, a buffer of 31 bytes gives a field of 30 characters.
            length = declared > 0 ? declared : column.Size - 1;
            break;
        }
        case 'J':
        case 'K':
            length = column.Size;
            break;
        case 'M':
            length = 10;
            break;
        case 'N':
            length = 15;
            decimals = 8;
            break;
        case 'R':
            length = 15;
            break;
        default: {
            tString text;
            // A zero kind is shown as '?', since a NUL inside the text would end it early for a
            // reader of c_str().
            text.sprintf(Translate("tDBConnection", "Column %i Unsupported field Type %c on field %s\n"),
                         static_cast<int>(i), type ? type : '?', column.Name);
            connection.LogWarning(origin, text.c_str());
            // Continues the column loop, not the switch, so AddField is not reached and later
            // fields move up: if column 1 is skipped, column 2 becomes the second field.
            continue;
        }
        }
        definition->AddField(column.Name, type, length, decimals, true, true);
    }
    return definition;
}

} // namespace vandrel
