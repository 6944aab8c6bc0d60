#include "lib_vandrel/drivers/informix/informixstatement.h"

#include <algorithm>
#include <cstring>

#include "lib_vandrel/drivers/informix/informixconnection.h"

namespace vandrel {

tInformixStmt::tInformixStmt(tInformixConnection *connection) : tODBCStatement(connection) {}

bool tInformixStmt::Fetch() {
    if (!tODBCStatement::Fetch())
        return false;
    for (int16_t c = 0; c < GetColumnCount(); ++c) {
        tColumnRecord &column = GetColumn(c);
        if (column.Kind != 'C' || column.Value.Text == nullptr || column.Size < 1)
            continue;
        // A value shorter than the declared width is padded to it; a longer one (multi-byte characters, which
        // the buffer has room for) keeps every byte it has.
        const int32_t declared = GetDeclaredChars(c);
        const int64_t room = column.Size - 1;
        const int64_t width = declared > 0 && declared < column.Size ? declared : room;
        int64_t length = column.LengthInd < 0 || column.NullFlag == -1 ? 0 : column.LengthInd;
        if (length > room) {
            // Bytes fill the buffer with no room for its NUL: more than any text of the column takes.
            tString text;
            text.sprintf("Column %s holds more bytes than its buffer of %d takes.", column.Name,
                         static_cast<int>(room));
            m_connection->SetError(-19, "tInformixStmt::Fetch", text.c_str(), true);
            SetLastError(-19);
            m_fetchFailed = true;
            return false;
        }
        if (length < width)
            std::memset(column.Value.Text + length, ' ', static_cast<size_t>(width - length));
        const int64_t end = std::max(length, width);
        column.Value.Text[end] = '\0';
        // The padded value is what every reader of the column sees, a NULL one included.
        column.LengthInd = end;
    }
    return true;
}

bool tInformixStmt::ExecTextParams(const char *sql, const std::vector<std::string> &values, const char *where,
                                   bool report) {
    tBindParamList params;
    for (const std::string &value : values) {
        auto *param =
            new tBindParam('C', const_cast<char *>(value.c_str()), static_cast<int32_t>(value.size()), false);
        if (value.empty())
            *param->GetIndicatorPtr() = 0;
        params.Add(param);
    }
    return ExecuteWithParams(sql, &params, where, report, false);
}

} // namespace vandrel
