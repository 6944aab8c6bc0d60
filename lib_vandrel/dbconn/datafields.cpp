/*
 * Stores single field values in a layout a driver can bind and converts them between text, int32
 * and double. Character and binary fields keep their bytes in heap buffers that the constructors
 * allocate and the destructors free, while numbers, integers and date-times live inside the
 * object. The free functions at the end find the concrete class by dynamic_cast; the two
 * converters try the numeric classes first and parse the text from DataFieldText otherwise.
 */
#include "lib_vandrel/dbconn/datafields.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "lib_base/memalloc.h"
#include "lib_vandrel/dbconn/bindparam.h"

namespace vandrel {

namespace {

char *AllocValue(int32_t size) {
    char *buffer =
        static_cast<char *>(MemAlloc(static_cast<uint64_t>(size), MC_DATAField, "datafields", __LINE__));
    // Zeroed at once, so a new character field reads as an empty text before its first SetText.
    std::memset(buffer, 0, static_cast<size_t>(size));
    return buffer;
}

void FreeValue(char *buffer) {
    if (buffer)
        MemFree(buffer, MC_DATAField, "datafields", __LINE__);
}

} // namespace

tCharField::tCharField(const char *name, char type, uint16_t length, uint16_t decimals)
    : tDATAField(name ? name : "", type, length, decimals) {
    // The length is widened before 1 is added, so 65535 gives 65536 and does not wrap. A length of
    // 10 gives 11 bytes, and 0 gives 2.
    m_size = length < 1 ? 2 : static_cast<int32_t>(length) + 1;
    m_buffer = AllocValue(m_size);
}

tCharField::~tCharField() {
    FreeValue(m_buffer);
}

void tCharField::ClearValue() {
    std::memset(m_buffer, 0, static_cast<size_t>(m_size - 1));
}

void tCharField::SetText(const char *text, int32_t count) {
    // The whole buffer is zeroed before the text is read, so the text must not point into this
    // field's own buffer. A null text leaves the value empty.
    std::memset(m_buffer, 0, static_cast<size_t>(m_size));
    if (!text)
        return;
    size_t room = static_cast<size_t>(m_size - 1);
    // The last byte is never copied over and stays the NUL. With length 5, "ABCDEFG" is stored as
    // "ABCDE"; strnlen stops at the room, so a longer text is not read past it.
    size_t n = count < 0 ? strnlen(text, room) : std::min<size_t>(static_cast<size_t>(count), room);
    std::memcpy(m_buffer, text, n);
}

tNumericField::tNumericField(const char *name, char type, uint16_t length, uint16_t decimals)
    : tDATAField(name ? name : "", type, length, decimals) {
    std::memset(&m_value, 0, sizeof m_value);
}

void tNumericField::ClearValue() {
    // m_holdsInt32 keeps its state, which does no harm: eight zero bytes read as 0 in either form.
    std::memset(&m_value, 0, sizeof m_value);
}

void tNumericField::SetDouble(double value) {
    m_value.Double = value;
    m_holdsInt32 = false;
}

void tNumericField::SetInt32(int32_t value) {
    // An int32 fills only half of the union; clearing first keeps bytes of an earlier double out
    // of the other half.
    std::memset(&m_value, 0, sizeof m_value);
    m_value.Int32 = value;
    m_holdsInt32 = true;
}

bool tNumericField::GetInt32(int32_t &out) const {
    if (m_holdsInt32) {
        out = m_value.Int32;
        return true;
    }
    double d = m_value.Double;
    // The range test must come before the cast, which is undefined for a double outside int32. 7.0
    // gives 7; 7.5 and 2147483648.0 give false and leave out untouched.
    if (!std::isfinite(d) || d != std::trunc(d) || d < INT32_MIN || d > INT32_MAX)
        return false;
    out = static_cast<int32_t>(d);
    return true;
}

tIntegerField::tIntegerField(const char *name, char type, uint16_t length, uint16_t decimals)
    : tDATAField(name ? name : "", type, length, decimals) {}

tDateTimeField::tDateTimeField(const char *name, char type, uint16_t length, uint16_t decimals)
    : tDATAField(name ? name : "", type, length, decimals) {
    std::memset(&m_value, 0, sizeof m_value);
}

void tDateTimeField::ClearValue() {
    std::memset(&m_value, 0, sizeof m_value);
}

void tDateTimeField::SetText(const char *text) {
    std::memset(&m_value, 0, sizeof m_value);
    if (text)
        std::memcpy(m_value.Text, text, strnlen(text, sizeof m_value.Text - 1));
}

// Cuts the text by position: "20240315" gives year 2024, month 3, day 15, while "2024" gives month
// 0 and day 0. A null text gives zeros throughout, and the time parts stay 0.
void tDateTimeField::SetStampFromText(const char *text) {
    auto piece = [text](size_t from, size_t count) {
        char digits[8] = {};
        size_t length = text ? strnlen(text, 8) : 0;
        for (size_t i = 0; i < count && from + i < length; ++i)
            digits[i] = text[from + i];
        return std::atoi(digits);
    };
    tODBCTimestamp stamp{};
    stamp.year = static_cast<int16_t>(piece(0, 4));
    stamp.month = static_cast<uint16_t>(piece(4, 2));
    stamp.day = static_cast<uint16_t>(piece(6, 2));
    m_value.Stamp = stamp;
}

tImageField::tImageField(const char *name, char type, uint16_t length, uint16_t decimals)
    : tDATAField(name ? name : "", type, length, decimals) {
    m_buffer = AllocValue(1);
}

tImageField::~tImageField() {
    FreeValue(m_buffer);
}

void tImageField::ClearValue() {
    std::memset(m_buffer, 0, static_cast<size_t>(m_size));
}

void tImageField::SetData(const void *bytes, int32_t size) {
    if (size < 0 || !bytes)
        size = 0;
    char *buffer = AllocValue(size + 1);
    if (size > 0)
        std::memcpy(buffer, bytes, static_cast<size_t>(size));
    // The old buffer goes only after the copy, so the bytes may come from this field's own current
    // value.
    FreeValue(m_buffer);
    m_buffer = buffer;
    m_size = size;
}

const char *DataFieldText(tDATAField *field) {
    // This cast also catches tDateField, which derives from tCharField. A null field fails both
    // casts and gives null.
    if (auto *c = dynamic_cast<tCharField *>(field))
        return c->GetText();
    if (auto *t = dynamic_cast<tDateTimeField *>(field))
        return t->GetText();
    return nullptr;
}

int32_t DataFieldDataLength(tDATAField *field) {
    if (auto *image = dynamic_cast<tImageField *>(field))
        return image->GetDataLength();
    return 0;
}

bool DataFieldToInt32(tDATAField *field, int32_t &out) {
    if (auto *n = dynamic_cast<tNumericField *>(field))
        return n->GetInt32(out);
    if (auto *i = dynamic_cast<tIntegerField *>(field)) {
        out = i->GetValue();
        return true;
    }
    const char *text = DataFieldText(field);
    return text && BindTextToInt32(text, static_cast<int32_t>(std::strlen(text)), out);
}

bool DataFieldToDouble(tDATAField *field, double &out) {
    if (auto *n = dynamic_cast<tNumericField *>(field)) {
        // An infinity or NaN is still written to out, so callers must test the result before using
        // it.
        out = n->GetDouble();
        return std::isfinite(out);
    }
    if (auto *i = dynamic_cast<tIntegerField *>(field)) {
        out = i->GetValue();
        return true;
    }
    const char *text = DataFieldText(field);
    return text && BindTextToDouble(text, static_cast<int32_t>(std::strlen(text)), out);
}

} // namespace vandrel
