#pragma once

#include <cstdint>

#include "lib_base/list.h"
#include "lib_base/stringz.h"
#include "lib_vandrel/dbconn/dbmem.h"
#include "lib_vandrel/dbconn/dbtypes.h"

namespace vandrel {

// One value for one "?" marker of a statement. Types: 'C' character, 'M' memo, 'D' date text YYYYMMDD,
// 'J' time stamp, 'L' logical, 'N' numeric and 'R' record number (8-byte doubles). The value is the caller's
// buffer (which must outlive the parameter, and which an empty date or a logical other than 'T' rewrites in
// place) or, with copy set, a NUL-terminated copy the parameter owns. Immutable once built; lives in the
// owning list (tBindParamList) of one execution. The indicator -1 means SQL NULL.
class tBindParam {
public:
    // The SQL type hint for a record number of a table with 64-bit record numbers (ODBC BIGINT).
    static constexpr int32_t kBigIntHint = -5;

    tBindParam(char type, char *value, int32_t length, bool copy, int32_t sqlTypeHint = 0);
    tBindParam(const tBindParam &) = delete;
    tBindParam &operator=(const tBindParam &) = delete;
    virtual ~tBindParam();
    VANDREL_DBCONN_MEMORY(MC_tBindParam)

    // What the binder passes to the DBMS: the value, or the converted structure of the date classes.
    virtual void *GetValue();

    char GetType() const { return m_type; }
    int32_t GetLength() const { return m_length; }
    int64_t GetIndicator() const { return m_indicator; }
    int64_t *GetIndicatorPtr() { return &m_indicator; }
    bool IsNull() const { return m_indicator == -1; }
    bool OwnsCopy() const { return m_ownsCopy; }
    int32_t GetSqlTypeHint() const { return m_sqlTypeHint; }
    // The value bytes as given or copied (not the converted structure).
    const char *GetRawValue() const { return m_value; }

protected:
    char *m_value;
    char m_type;
    int32_t m_length;
    int64_t m_indicator;
    bool m_ownsCopy;
    int32_t m_sqlTypeHint;
};

// A date text bound as the ODBC date structure (null while the value is NULL or empty). No range check:
// the DBMS refuses impossible dates.
class tBindParamDate : public tBindParam {
public:
    tBindParamDate(char type, char *value, int32_t length);
    ~tBindParamDate() override;
    void *GetValue() override { return m_date; }

private:
    tODBCDate *m_date = nullptr;
};

// A date text bound as the ODBC timestamp structure at midnight.
class tBindParamDateTime : public tBindParam {
public:
    tBindParamDateTime(char type, char *value, int32_t length);
    ~tBindParamDateTime() override;
    void *GetValue() override { return m_stamp; }

private:
    tODBCTimestamp *m_stamp = nullptr;
};

using tBindParamList = tAutoArray<tBindParam>;

// Appends the dump of a parameter list that statements add to their error and trace texts; nothing for an
// empty list.
void DumpBindParams(tBindParamList &list, tString &text);

// Conversions of a text value to the C type a statement binds (SQL_C_LONG, SQL_C_DOUBLE): blanks around the
// number are allowed, anything else in the text, or a value out of range, answers false.
bool BindTextToInt32(const char *text, int32_t length, int32_t &out);
bool BindTextToDouble(const char *text, int32_t length, double &out);

} // namespace vandrel
