#pragma once

// The actions of a restructuring as a test writes them: one line a field, turned into the list the driver
// takes (which owns the fields); the stand-in's answers to the row count and the lossy-change probes.

#include <cstdint>
#include <string>
#include <vector>

#include "lib_vandrel/dbconn/actionfield.h"
#include "tests/support/standinscript.h"

namespace vandrel::test {

struct tAction {
    const char *name;
    char type, oldType;
    int length, oldLength;
    uint16_t flags;
    int oldDecimals = 0;
};

inline void Fill(tActionFieldList &list, const std::vector<tAction> &actions) {
    for (const tAction &a : actions) {
        auto *f = new tActionField(a.name, a.type, static_cast<uint16_t>(a.length), 0);
        f->OldType = a.oldType;
        f->OldLength = static_cast<uint16_t>(a.oldLength);
        f->OldDecimals = static_cast<uint16_t>(a.oldDecimals);
        f->Flags = a.flags;
        list.Add(f);
    }
}

constexpr uint16_t kAdd = tActionField::ADDED, kDrop = tActionField::DROPPED,
                   kType = tActionField::TYPE_CHANGED, kLen = tActionField::LENGTH_CHANGED;

// The table has `rows` rows, and the probes for lossy changes find nothing (rules given before win); so do
// the names an online run gives it and its copy before the swap, and a rebuild's backup.
inline tStandinScript &RowRules(tStandinScript &script, const std::string &table, long long rows) {
    // The driver's count, and the shared one ("AS TOTAL") a rebuild counts its backup with against the table.
    for (const char *count : {"SELECT COUNT(*) FROM ", "SELECT COUNT(*) AS TOTAL FROM "})
        for (const std::string &name : {table, table + "_OLD", table + "_NEW", table + "_BKP"})
            script.Contains(count + name + " WHERE")
                .Columns({"N:#2:22"})
                .Row({"0"})
                .On(count + name)
                .Columns({"N:#2:22"})
                .Row({std::to_string(rows)});
    return script;
}

// The lines, each ended by a newline: a list a failure message shows whole.
inline std::string Joined(const std::vector<std::string> &lines) {
    std::string out;
    for (const std::string &l : lines)
        out += l + "\n";
    return out;
}

} // namespace vandrel::test
