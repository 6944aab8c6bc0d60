#include "lib_vandrel/dbserver/queryvalues.h"

namespace vandrel {

std::unique_ptr<tBindParamList> SplitQueryValues(const tString &values) {
    if (values.IsEmpty())
        return nullptr;
    auto list = std::make_unique<tBindParamList>();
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

int32_t CountParamMarkers(const char *sql) {
    int32_t count = 0;
    char quote = 0;
    for (const char *p = sql ? sql : ""; *p; ++p) {
        if (quote != 0) {
            if (*p == quote)
                quote = 0;
        } else if (*p == '\'' || *p == '"') {
            quote = *p;
        } else if (*p == '?') {
            ++count;
        }
    }
    return count;
}

} // namespace vandrel
