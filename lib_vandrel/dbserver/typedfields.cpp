/*
 * Turns the typed values at a request's read position into value fields for the session's
 * statements. The member function passes the session's buffer and DBMS type to the free function,
 * which bounds the count and then builds one value at a time. A field is held by a unique_ptr
 * until the list takes it over, so a value refused halfway frees its own field. The first
 * malformed value empties the whole list, including fields it held before the call, and the read
 * position is not put back.
 */
#include "lib_vandrel/dbserver/typedfields.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "lib_common/commbuffer.h"
#include "lib_vandrel/dbconn/datafields.h"
#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/dbserver/dbserver.h"

namespace vandrel {

namespace {

// Field lengths of date and date-time values: at least 24, else the text's own.
uint16_t DateLength(int32_t textLength) {
    // A 10-character text gives 24, a 30-character one gives 30. The cast loses nothing because
    // ReadOneValue has already refused texts above 65535.
    return static_cast<uint16_t>(std::max<int32_t>(24, textLength));
}

// Builds the field of one typed value; null with `ok` false when the value is malformed, null with `ok`
// true for a letter outside the table.
std::unique_ptr<tDATAField> ReadOneValue(tCommBuffer &request, DBMSType dbms, bool &ok) {
    ok = true;
    char letter = request.GetChar();
    if (request.Overrun()) {
        ok = false;
        return nullptr;
    }
    tString text;
    switch (letter) {
    case 'A':
    case 'B':
    case 'D':
    case 'T': {
        request.GetString(text);
        // The limit is checked before the length is narrowed to 16 bits: 65536 would otherwise
        // become a field of length 0.
        if (request.Overrun() || text.Length() > kMaxTypedTextLength) {
            ok = false;
            return nullptr;
        }
        if (letter == 'A' || letter == 'B') {
            auto field = std::make_unique<tCharField>("", letter, static_cast<uint16_t>(text.Length()));
            field->SetText(text.c_str(), text.Length());
            return field;
        }
        // On MSSQL a 'D' value takes the date-time path too, but the field keeps its letter 'D'.
        bool dateTime = letter == 'T' || dbms == DBMS_MSSQL;
        if (!dateTime) {
            auto field = std::make_unique<tDateField>("", 'D', DateLength(text.Length()));
            field->SetText(text.c_str(), text.Length());
            return field;
        }
        // The date-time value holds at most 15 characters and its NUL.
        if (text.Length() > 15) {
            ok = false;
            return nullptr;
        }
        auto field = std::make_unique<tDateTimeField>("", letter, DateLength(text.Length()));
        field->SetText(text.c_str());
        // Only 'T' has two integers after its text. Reading them for a 'D' on MSSQL would swallow
        // the start of the next value.
        if (letter == 'T') {
            field->Extra3 = request.GetInt();
            field->Extra4 = request.GetInt();
            if (request.Overrun()) {
                ok = false;
                return nullptr;
            }
        }
        return field;
    }
    case 'E':
    case 'R': {
        int32_t value = request.GetInt();
        if (request.Overrun()) {
            ok = false;
            return nullptr;
        }
        auto field = std::make_unique<tNumericField>("", letter, 4);
        field->SetInt32(value);
        return field;
    }
    case 'F':
    case 'G': { // the client library sends both as an 8-byte double
        double value = request.GetDouble();
        if (request.Overrun()) {
            ok = false;
            return nullptr;
        }
        auto field = std::make_unique<tNumericField>("", 'N', 15);
        field->SetDouble(value);
        return field;
    }
    case 'I': {
        int32_t size = request.GetInt();
        // The size is held against the bytes left before the vector is made, so a claimed
        // 2000000000 with 10 bytes unread allocates nothing.
        if (request.Overrun() || size < 0 || size > request.GetUnread()) {
            ok = false;
            return nullptr;
        }
        std::vector<char> bytes(static_cast<size_t>(size));
        request.GetBytes(bytes.data(), static_cast<uint32_t>(size));
        auto field = std::make_unique<tImageField>("", 'I', 0);
        field->SetData(bytes.data(), size);
        return field;
    }
    case 'L':
    case 'X': {
        char value = request.GetChar();
        if (request.Overrun()) {
            ok = false;
            return nullptr;
        }
        // An 'L' value is stored under the letter 'C'; 'X' keeps its own.
        auto field = std::make_unique<tCharField>("", letter == 'L' ? 'C' : 'X', 1);
        field->SetText(&value, 1);
        return field;
    }
    default:
        return nullptr;
    }
}

} // namespace

bool ReadTypedFields(tCommBuffer &request, DBMSType dbms, int32_t count, tDATAFieldList &fields) {
    // The count is 16-bit on the wire, and every value takes at least its letter's byte.
    if (count < 0 || count > 32767 || count > request.GetUnread()) {
        fields.Clear();
        return false;
    }
    fields.SetCapacity(fields.Count() + count);
    for (int32_t i = 0; i < count; ++i) {
        bool ok = true;
        std::unique_ptr<tDATAField> field = ReadOneValue(request, dbms, ok);
        if (!ok) {
            fields.Clear();
            return false;
        }
        // A value with an unknown letter still uses up one turn of the loop: a count of 3 with one
        // such letter adds two fields and returns true.
        if (field)
            fields.Add(field.release());
    }
    return true;
}

bool tDBServer::ReadTypedFields(tDATAFieldList &fields, int32_t count) {
    const DBMSType dbms = GetConnection() ? GetConnection()->GetDBMSType() : DBMS_NONE;
    // The qualifier is needed: inside the member, the plain name would find the member itself and
    // not the free function.
    return vandrel::ReadTypedFields(Buffer(), dbms, count, fields);
}

} // namespace vandrel
