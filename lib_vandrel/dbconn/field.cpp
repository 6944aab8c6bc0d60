/*
 * Interprets column values in a raw record image and guards text copied into it. The type letter
 * chooses how a value is tested for emptiness, how many bytes it takes and which SQL literal
 * stands for empty, while BufferOffset locates it for the emptiness test. CopyTextToField relies
 * on TextFitsField, so a text that is too long becomes a connection error instead of a cut value.
 */
#include "lib_vandrel/dbconn/field.h"

#include <cstdio>
#include <cstring>

#include "lib_base/translate.h"
#include "lib_vandrel/dbconn/dbconnection.h"

namespace vandrel {

tField::tField(const char *name, char type, uint16_t length, uint16_t decimals, bool registered,
               bool realColumn)
    : Name(name), Type(type), Length(length), Decimals(decimals), Registered(registered),
      RealColumn(realColumn) {}

bool tField::IsEmpty(const char *record) const {
    const char *value = record + BufferOffset;
    switch (Type) {
    case 'C':
        return value[0] == '\0';
    case 'D':
    case 'J':
    case 'L':
        return value[0] == '\0' || value[0] == ' ';
    case 'N':
    case 'R': {
        // The value may sit at an unaligned offset, hence the copy into a double; -0.0 also
        // compares as empty, a NaN does not.
        double number;
        std::memcpy(&number, value, sizeof number);
        return number == 0.0;
    }
    default:
        return false;
    }
}

int32_t tField::GetBufferSize() const {
    switch (Type) {
    case 'D':
    case 'N':
    case 'R':
        return 8;
    case 'L':
        return 1;
    default:
        return Length;
    }
}

void tField::AppendEmptyValue(tString &text) const {
    switch (Type) {
    case 'A':
    case 'C':
    case 'D':
        text += '\'';
        for (uint16_t i = 0; i < Length; ++i)
            text += ' ';
        text += '\'';
        break;
    case 'B':
    case 'F':
    case 'N':
    case 'P':
    case 'R':
    case 'Z':
        text += "0";
        break;
    case 'L':
        text += "'F'";
        break;
    default:
        break;
    }
}

tDATAField::tDATAField(const char *name, char type, uint16_t length, uint16_t decimals)
    : tField(name, type, length, decimals, false, true) {}

void NormalizeColumnName(char *name, int32_t column, int32_t size) {
    if (!name || size <= 0)
        return;
    for (int32_t i = 0; i < size && name[i] != '\0'; ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        bool usable = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!usable) {
            // For column 2, "COUNT(*)" becomes "CFIELD2"; snprintf keeps the result within size,
            // terminator included. An empty name never gets here and stays empty.
            std::snprintf(name, static_cast<size_t>(size), "CFIELD%i", column);
            return;
        }
    }
}

bool TextFitsField(const char *text, size_t size, size_t length) {
    // With length 10, a text of 12 bytes fits if bytes 10 and 11 are blanks; when size is not
    // above length the loop does not run.
    for (size_t i = length; i < size; ++i)
        if (text[i] != ' ')
            return false;
    return true;
}

bool CopyTextToField(tDBConnection &connection, const char *where, const tField &field,
                     const char *holderKind, const char *holder, const char *text, size_t size,
                     char *target) {
    if (!TextFitsField(text, size, field.Length)) {
        tString message;
        message.sprintf(
            Translate("tField", "Field %s holds %lld bytes, more than its length %d takes. %s: %s\n"),
            field.Name.c_str(), static_cast<long long>(size), static_cast<int>(field.Length),
            Translate("tField", holderKind), holder);
        connection.SetError(-19, where, message.c_str(), true);
        return false;
    }
    // At most Length bytes are written, with no terminator and no padding: "AB" for a field of 5
    // leaves the last three target bytes as they were.
    std::memcpy(target, text, size < field.Length ? size : field.Length);
    return true;
}

} // namespace vandrel
