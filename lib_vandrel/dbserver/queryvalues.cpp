#include "lib_vandrel/dbserver/queryvalues.h"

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
    const int64_t markers =
        SqlParamMarkerCount(std::string_view(sql.c_str(), static_cast<size_t>(sql.Length())),
                            SqlReadingsOf(connection.GetDBMSType()));
    if (markers <= 0 || markers == values.Count())
        return true;
    tString text;
    text.sprintf(Translate("tDBServer", "Invalid bind parameter count %d - Expected %d"),
                 static_cast<int>(values.Count()), static_cast<int>(markers));
    connection.SetError(-19, source, text.c_str(), true);
    return false;
}

} // namespace vandrel
