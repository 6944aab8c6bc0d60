#include "lib_vandrel/dbserver/queryvalues.h"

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

} // namespace vandrel
