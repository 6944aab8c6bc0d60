#pragma once

#include "lib_base/list.h"
#include "lib_base/stringz.h"
#include "lib_vandrel/dbconn/dbmem.h"

namespace vandrel {

// One table that a client asked to be joined into the next file it opens: the table, the text naming the
// joined columns, the join text and the prefix given with the table. Plain data; the list that holds it
// (tJoinInfoList) belongs to the connection until a file-open request takes it.
class tJoinInfo {
public:
    tJoinInfo(const char *table, const char *fields, const char *join, const char *prefix)
        : Table(table), Fields(fields), Join(join), Prefix(prefix) {}
    virtual ~tJoinInfo() = default;
    VANDREL_DBCONN_MEMORY(MC_Other_Objects)

    tString Table;
    tString Fields;
    tString Join;
    tString Prefix;
};

using tJoinInfoList = tAutoArray<tJoinInfo>;

// Parses a join request "TABLE[|PREFIX];FIELDS;JOIN;..." (";" separated, empty tokens dropped) in groups of
// three and appends one entry per complete group to the list. Returns "0" when every group was complete,
// "1" when the last group had only its table, "2" when it lacked its join text; complete groups before an
// incomplete one stay in the list.
const char *ParseJoinInfo(const char *text, tJoinInfoList &list);

} // namespace vandrel
