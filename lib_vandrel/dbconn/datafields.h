#pragma once

#include <cstdint>

#include "lib_vandrel/dbconn/dbtypes.h"
#include "lib_vandrel/dbconn/field.h"

namespace vandrel {

// The typed value fields: one value each, held in the form a driver binds, for the parameters of prepared
// queries and stored procedures and for procedure results. Every class owns its storage (the buffers come
// from the tracked allocator) and GetValuePtr answers its address, which stays fixed for the field's life so
// that it can be bound. A field is owned by its list (tDATAFieldList) and used by one session thread.
// Texts that do not fit their storage are cut at the storage size; nothing is written past it.

// Character value ('A', 'B', 'C', 'X', ...): a buffer of the field length + 1 bytes (2 at least), NUL-ended.
class tCharField : public tDATAField {
public:
    tCharField(const char *name, char type, uint16_t length, uint16_t decimals = 0);
    ~tCharField() override;
    void *GetValuePtr() override { return m_buffer; }
    // Zeroes the field-length bytes.
    void ClearValue() override;

    const char *GetText() const { return m_buffer; }
    // Copies at most the field length of bytes (count -1: up to the text's NUL) and ends them with a NUL.
    void SetText(const char *text, int32_t count = -1);
    int32_t GetBufferSize() const { return m_size; }

private:
    char *m_buffer;
    int32_t m_size;
};

// Date text ('D' of a prepared query's parameters): stored like a character value.
class tDateField : public tCharField {
public:
    tDateField(const char *name, char type, uint16_t length, uint16_t decimals = 0)
        : tCharField(name, type, length, decimals) {}
};

// Number: 8 bytes inside the object, holding a double or, for the 32-bit kinds ('E', 'R' of a request), an
// int32 in the first 4 bytes. GetValuePtr points at whichever was set last.
class tNumericField : public tDATAField {
public:
    tNumericField(const char *name, char type, uint16_t length, uint16_t decimals = 0);
    void *GetValuePtr() override { return &m_value; }
    void ClearValue() override;

    void SetDouble(double value);
    void SetInt32(int32_t value);
    bool HoldsInt32() const { return m_holdsInt32; }
    double GetDouble() const { return m_holdsInt32 ? static_cast<double>(m_value.Int32) : m_value.Double; }
    // The value as a 32-bit integer; false when a double is not a whole number in range.
    bool GetInt32(int32_t &out) const;

private:
    union {
        double Double;
        int32_t Int32;
        unsigned char Raw[8];
    } m_value;
    bool m_holdsInt32 = false;
};

// 32-bit integer (the integer output parameters of a procedure, bound as SQL_C_LONG).
class tIntegerField : public tDATAField {
public:
    tIntegerField(const char *name, char type = 'I', uint16_t length = 4, uint16_t decimals = 0);
    void *GetValuePtr() override { return &m_value; }
    void ClearValue() override { m_value = 0; }

    int32_t GetValue() const { return m_value; }
    void SetValue(int32_t value) { m_value = value; }

private:
    int32_t m_value = 0;
};

// Date-time: 16 bytes inside the object that hold either a short text (up to 15 characters and a NUL) or
// the ODBC timestamp structure, followed by two 32-bit numbers a request may carry along.
class tDateTimeField : public tDATAField {
public:
    tDateTimeField(const char *name, char type, uint16_t length, uint16_t decimals = 0);
    void *GetValuePtr() override { return &m_value; }
    // Zeroes the 16 bytes (not the two numbers).
    void ClearValue() override;

    const char *GetText() const { return m_value.Text; }
    void SetText(const char *text);
    const tODBCTimestamp &GetStamp() const { return m_value.Stamp; }
    void SetStamp(const tODBCTimestamp &stamp) { m_value.Stamp = stamp; }
    // The date of a "YYYYMMDD" text at midnight; missing digits count as 0.
    void SetStampFromText(const char *text);

    int32_t Extra3 = 0;
    int32_t Extra4 = 0;

private:
    union {
        char Text[16];
        tODBCTimestamp Stamp;
    } m_value;
};
static_assert(sizeof(tODBCTimestamp) == 16, "the timestamp fills the 16 value bytes");

// Binary value ('I'): a buffer of size + 1 bytes and its size.
class tImageField : public tDATAField {
public:
    tImageField(const char *name, char type, uint16_t length, uint16_t decimals = 0);
    ~tImageField() override;
    void *GetValuePtr() override { return m_buffer; }
    void ClearValue() override;

    // Replaces the value by a copy of `size` bytes (a negative size counts as 0).
    void SetData(const void *bytes, int32_t size);
    int32_t GetDataLength() const { return m_size; }
    const char *GetData() const { return m_buffer; }

private:
    char *m_buffer = nullptr;
    int32_t m_size = 0;
};

// The text of a field that carries one (character, date and date-time fields), or null.
const char *DataFieldText(tDATAField *field);
// The bytes of an 'I' value: its data length, 0 for fields that are not binary.
int32_t DataFieldDataLength(tDATAField *field);
// A field's value converted to the C types statements bind. Numbers convert between them (a double to an
// int32 only when whole and in range); texts are read with BindTextToInt32 / BindTextToDouble. False when
// the value is not a number of that type.
bool DataFieldToInt32(tDATAField *field, int32_t &out);
bool DataFieldToDouble(tDATAField *field, double &out);

} // namespace vandrel
