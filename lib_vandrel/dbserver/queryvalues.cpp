#include "lib_vandrel/dbserver/queryvalues.h"

#include <string_view>
#include <vector>

#include "lib_base/translate.h"
#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/dbconn/sqllexer.h"

namespace vandrel {

std::unique_ptr<tBindParamList> SplitQueryValues(const tString &values) {
    auto list = std::make_unique<tBindParamList>();
    if (values.IsEmpty())
        return list;
    const char *text = values.c_str();
    const int length = values.Length();
    int start = 0;
    for (int i = 0; i <= length; ++i) {
        if (i < length && text[i] != '\x02')
            continue;
        tString value(text + start, i - start);
        list->Add(new tBindParam('C', const_cast<char *>(value.c_str()), value.Length(), true));
        start = i + 1;
    }
    return list;
}

bool QueryValuesFit(tDBConnection &connection, const tString &sql, const tBindParamList &values,
                    const char *source) {
    const std::string_view text(sql.c_str(), static_cast<size_t>(sql.Length()));
    const DBMSType kind = connection.GetDBMSType();
    const std::vector<tSqlDialect> readings = SqlReadingsOf(kind);
    const int64_t markers = SqlParamMarkerCount(text, readings);
    if (markers < 0 || markers == values.Count())
        return true;
    // A text without "?" markers may have its DBMS's own, which the driver counts. Oracle's library binds
    // values by place without counting them: there a text with no :name marker either takes no values.
    if (markers == 0 &&
        ((kind != DBMS_ORACLE && kind != DBMS_TIBERO) || SqlBindNameCount(text, readings) != 0))
        return true;
    tString message;
    message.sprintf(Translate("tDBServer", "Invalid bind parameter count %d - Expected %d"),
                    static_cast<int>(values.Count()), static_cast<int>(markers));
    connection.SetError(-19, source, message.c_str(), true);
    return false;
}

} // namespace vandrel
