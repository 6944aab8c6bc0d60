/*
 * Tracks whether a manager connection to a slave is usable and rewrites the user lists such a
 * slave sends. A connection counts as ready only while the client exists, is logged in and is
 * still connected; dropping it keeps the client object for a later reconnect. The list code works
 * on views into the caller's text and copies only when it appends to the output.
 */
#include "lib_vandrel/qorglobals/slavemonitor.h"

#include <vector>

#include "client/managerclient.h"

namespace vandrel {

namespace {

constexpr char kLineEnd = '\x01';
constexpr char kFieldEnd = '\x02';
// The field of a user line that names the server the session lives on.
constexpr size_t kServerField = 16;

} // namespace

tSlaveMonitor::tSlaveMonitor() = default;

tSlaveMonitor::~tSlaveMonitor() {
    if (Client)
        Client->Disconnect();
}

bool tSlaveMonitor::Ready() {
    return Client && LoggedIn && Client->IsConnected();
}

void tSlaveMonitor::Drop() {
    if (Client)
        Client->Disconnect();
    LoggedIn = false;
}

void AppendSlaveUserLines(std::string_view list, const char *slave, tString &out) {
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find(kLineEnd, start);
        if (end == std::string_view::npos)
            end = list.size();
        std::string_view line = list.substr(start, end - start);
        // Without a final line end this moves past the size and ends the loop, so an unfinished
        // last line is still used.
        start = end + 1;
        if (line.empty())
            continue;
        std::vector<std::string_view> fields;
        size_t from = 0;
        // A separator at the end of the line adds no extra field: two fields that are both ended
        // give exactly two entries.
        while (from < line.size()) {
            size_t sep = line.find(kFieldEnd, from);
            if (sep == std::string_view::npos)
                sep = line.size();
            fields.push_back(line.substr(from, sep - from));
            from = sep + 1;
        }
        // A line of 3 fields grows to 17, which makes index 16 valid for the server name. Longer
        // lines keep their further fields.
        while (fields.size() <= kServerField)
            fields.push_back(std::string_view());
        fields[kServerField] = slave;
        for (std::string_view field : fields) {
            if (field.empty())
                out += ' ';
            else
                out.Append(field.data(), static_cast<int>(field.size()));
            out += kFieldEnd;
        }
        out += kLineEnd;
    }
}

} // namespace vandrel
