#include "lib_vandrel/drivers/informix/informixstatement.h"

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
        // The declared width; the buffer may hold more (room for multi-byte characters).
        const int32_t declared = GetDeclaredChars(c);
        const int64_t width = declared > 0 && declared < column.Size ? declared : column.Size - 1;
        int64_t length = column.LengthInd < 0 || column.NullFlag == -1 ? 0 : column.LengthInd;
        if (length > width)
            length = width;
        std::memset(column.Value.Text + length, ' ', static_cast<size_t>(width - length));
        column.Value.Text[width] = '\0';
        // The padded value is what every reader of the column sees, a NULL one included.
        column.LengthInd = width;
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
