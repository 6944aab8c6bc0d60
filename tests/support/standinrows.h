#pragma once

// What a stand-in that keeps rows ("rows on") holds, as a test looks at the database directly: the stand-in
// writes its rows beside its script (<script>.rows) after every change, and a query runs on them here with
// the stand-in's own rules for values. Read-only: a test writes through the server.

#include <fstream>
#include <sstream>
#include <string>

#include "tests/standins/common/rowstore.h"

namespace vandrel::test {

// The answer of a query on the rows of the stand-in whose script is at scriptPath, in the form tDbShell
// gives a DBMS's: one line per row, "|" between values, a NULL empty, bytes as they are held; "<failed> "
// and the reason when the query cannot run.
inline std::string StandinRowsQuery(const std::string &scriptPath, const std::string &sql) {
    std::ifstream in(scriptPath + ".rows", std::ios::binary);
    if (!in)
        return "<failed> the stand-in keeps no rows (no " + scriptPath + ".rows)";
    std::ostringstream text;
    text << in.rdbuf();
    standin::rows::Dumped dumped = standin::rows::ReadDump(text.str());
    const standin::rows::Store::Lookup lookup =
        [&dumped](const std::string &name) -> std::optional<standin::rows::TableDef> {
        auto it = dumped.tables.find(standin::rows::Up(name));
        if (it == dumped.tables.end())
            return std::nullopt;
        return it->second;
    };
    const std::function<standin::Refusal(const standin::rows::TableDef &, const std::string &)> refused =
        [](const standin::rows::TableDef &, const std::string &) { return standin::Refusal{}; };
    const std::string upper = standin::rows::Up(sql);
    if (upper.find_first_not_of(" \t\r\n") == std::string::npos ||
        upper.compare(upper.find_first_not_of(" \t\r\n"), 6, "SELECT") != 0)
        return "<failed> only queries look at the stand-in's rows";
    standin::rows::Store::Answer a = dumped.store.Run(dumped.kind, lookup, sql, {}, 0, false, refused);
    if (!a.understood)
        return "<failed> " + a.why;
    if (a.refusal)
        return "<failed> " + a.refusal->message;
    std::string out;
    for (const standin::rows::Result &r : a.results)
        for (const auto &row : r.rows) {
            if (!out.empty())
                out += "\n";
            for (size_t k = 0; k < row.size(); ++k)
                out += (k ? "|" : "") + (row[k] ? *row[k] : std::string());
        }
    return out;
}

} // namespace vandrel::test
