#include "lib_vandrel/monitor/monitorconfig.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <string_view>
#include <vector>

#include "lib_base/misc.h"
#include "lib_vandrel/odbc/connstring.h"

namespace vandrel {

namespace {

std::string Upper(std::string_view text) {
    std::string out(text);
    for (char &c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

std::string MaskParts(std::string_view value) {
    return tConnString::MaskSecrets(std::string(value), kSecretMask, false);
}

// Whether two texts have the same pieces: as many, with the same keys.
bool SamePieces(const std::vector<tConnString::tPiece> &a, const std::vector<tConnString::tPiece> &b) {
    if (a.size() != b.size())
        return false;
    for (size_t k = 0; k < a.size(); ++k)
        if (a[k].key != b[k].key)
            return false;
    return true;
}

// The incoming connection string with every masked secret given back its current piece, as written: the n-th
// masked pair of a key takes the n-th pair of that key in the current text (keys compared without regard to
// case); a masked pair the current text does not have is left out with its ";". A masked logon-target
// password (tConnString::LogonPasswordSpan) takes the current text's; it is left out (its "/PWD=" staying)
// when the current text has none, or has it in braces for a place outside them or the other way round, or
// when it would change the pieces where it goes (an edit moved it).
std::string RestoreParts(std::string_view incomingView, std::string_view currentView) {
    const std::string incoming(incomingView), current(currentView);
    struct tEdit {
        size_t begin, end;
        std::string with;
    };
    std::vector<tEdit> edits;
    const std::vector<tConnString::tPiece> cur = tConnString::Scan(current);
    std::map<std::string, int> seen;
    for (const tConnString::tPiece &piece : tConnString::Scan(incoming)) {
        if (!tConnString::IsPasswordKey(piece.key))
            continue;
        const std::string key = Upper(piece.key);
        const int occurrence = seen[key]++;
        if (TrimBlanks(piece.value) != kSecretMask)
            continue;
        const tConnString::tPiece *found = nullptr;
        int n = 0;
        for (const tConnString::tPiece &c : cur)
            if (Upper(c.key) == key && n++ == occurrence) {
                found = &c;
                break;
            }
        if (found != nullptr)
            edits.push_back(
                {piece.begin, piece.end, current.substr(found->begin, found->end - found->begin)});
        else
            edits.push_back({piece.begin, piece.end < incoming.size() ? piece.end + 1 : piece.end, ""});
    }
    size_t begin = 0, end = 0, curBegin = 0, curEnd = 0;
    bool braced = false, curBraced = false;
    // Outside every pair above, so the edits do not overlap.
    // The mask ends a plain span's first piece; pieces without "=" written after it stay as written.
    const bool logon = tConnString::LogonPasswordSpan(incoming, false, begin, end, &braced);
    if (logon && !braced)
        end = std::min(end, incoming.find(';', begin));
    if (logon && TrimBlanks(std::string_view(incoming).substr(begin, end - begin)) == kSecretMask) {
        std::string with;
        if (tConnString::LogonPasswordSpan(current, false, curBegin, curEnd, &curBraced) &&
            braced == curBraced) {
            with = current.substr(curBegin, curEnd - curBegin);
            // Moved by an edit (a "{" opening a plain value it now starts), it could change the pieces.
            const std::string alone = incoming.substr(0, begin) + with + incoming.substr(end);
            if (!SamePieces(tConnString::Scan(alone), tConnString::Scan(incoming)))
                with.clear();
        }
        edits.push_back({begin, end, std::move(with)});
    }
    std::sort(edits.begin(), edits.end(), [](const tEdit &a, const tEdit &b) { return a.begin < b.begin; });
    std::string out;
    size_t at = 0;
    for (const tEdit &edit : edits) {
        out.append(incoming, at, edit.begin - at);
        out += edit.with;
        at = edit.end;
    }
    out.append(incoming, at, std::string::npos);
    return out;
}

// Keys whose readers take the stored-password form.
bool TakesStoredForm(std::string_view key) {
    std::string k = Upper(key);
    return k == "PASSWORD" || k == "GUESTPASSWORD" || k == "PASSPHRASE" || k == "LOCKSECRET";
}

// One line of a configuration text as the monitor handles it.
struct tLine {
    enum Kind { Skip, Section, Key, Other } kind = Skip;
    std::string text;  // the trimmed line
    std::string name;  // Section: the upper-cased section name; Key: the key as written
    std::string value; // Key: the trimmed value
};

tLine ParseLine(std::string_view raw) {
    tLine line;
    std::string_view s = TrimBlanks(raw);
    if (s.empty() || s.front() == ';')
        return line;
    line.text = std::string(s);
    if (s.front() == '[') {
        size_t close = s.find(']');
        line.kind = tLine::Section;
        line.name =
            Upper(TrimBlanks(s.substr(1, close == std::string_view::npos ? s.size() - 1 : close - 1)));
        return line;
    }
    size_t eq = s.find('=');
    if (eq == std::string_view::npos || eq == 0) {
        line.kind = tLine::Other;
        return line;
    }
    line.kind = tLine::Key;
    line.name = std::string(TrimBlanks(s.substr(0, eq)));
    line.value = std::string(TrimBlanks(s.substr(eq + 1)));
    return line;
}

template <class F> void ForEachLine(const std::string &text, F &&f) {
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        f(ParseLine(std::string_view(text).substr(start, end - start)));
        start = end + 1;
    }
}

std::string MapKey(const std::string &section, const std::string &key) {
    return section + '\x01' + Upper(key);
}

std::string MaskedValue(const tLine &line) {
    if (IsSecretKey(line.name.c_str()))
        return line.value.empty() ? std::string() : std::string(kSecretMask);
    return MaskParts(line.value);
}

} // namespace

bool IsSecretKey(const char *key) {
    if (key == nullptr)
        return false;
    std::string k = Upper(key);
    return k.find("PASSWORD") != std::string::npos || k.find("PASSPHRASE") != std::string::npos ||
           k.find("SECRET") != std::string::npos;
}

tString MaskConnectionSecrets(const char *value) {
    return tString(MaskParts(value != nullptr ? value : "").c_str());
}

tString MonitorIniValue(const char *key, const char *value) {
    if (IsSecretKey(key))
        return tString();
    return MaskConnectionSecrets(value);
}

std::string MonitorConfigText(const std::string &fileText) {
    std::string out;
    ForEachLine(fileText, [&](const tLine &line) {
        switch (line.kind) {
        case tLine::Skip:
            return;
        case tLine::Key:
            out += line.name + "=" + MaskedValue(line);
            break;
        default:
            out += line.text;
            break;
        }
        out += '\n';
    });
    return out;
}

bool MergeMonitorConfigText(const std::string &incoming, const std::string &currentFile,
                            const tPasswordKeys &keys, std::string &out) {
    out.clear();
    // A key may stand more than once in a section: the n-th line of a key takes the n-th current value.
    std::map<std::string, std::vector<std::string>> current;
    std::map<std::string, size_t> taken;
    std::string section;
    ForEachLine(currentFile, [&](const tLine &line) {
        if (line.kind == tLine::Section)
            section = line.name;
        else if (line.kind == tLine::Key)
            current[MapKey(section, line.name)].push_back(line.value);
    });

    section.clear();
    bool ok = true;
    ForEachLine(incoming, [&](const tLine &line) {
        if (!ok || line.kind == tLine::Skip)
            return;
        if (line.kind != tLine::Key) {
            if (line.kind == tLine::Section)
                section = line.name;
            out += line.text;
            out += '\n';
            return;
        }
        const std::string mapKey = MapKey(section, line.name);
        const size_t occurrence = taken[mapKey]++;
        auto found = current.find(mapKey);
        const std::string *was = found != current.end() && occurrence < found->second.size()
                                     ? &found->second[occurrence]
                                     : nullptr;
        std::string value = line.value;
        if (IsSecretKey(line.name.c_str())) {
            if (value == kSecretMask) {
                if (was == nullptr)
                    return;
                value = *was;
            } else if (!value.empty() && TakesStoredForm(line.name) && value.rfind(kPasswordMarker, 0) != 0) {
                tString stored;
                if (!EncodeStoredPassword(tString(value.c_str()), stored, keys)) {
                    ok = false;
                    return;
                }
                value = stored.c_str();
            }
        } else if (value.find(kSecretMask) != std::string::npos) {
            value = RestoreParts(value, was != nullptr ? std::string_view(*was) : std::string_view());
        }
        out += line.name + "=" + value + "\n";
    });
    if (!ok)
        out.clear();
    return ok;
}

bool ResolveMonitorLogName(const char *name, const tString &errorLogPath, const tString &consoleLogPath,
                           const tString &programDir, std::string &path) {
    path.clear();
    if (name == nullptr || *name == '\0' || std::strchr(name, '/') != nullptr ||
        std::strchr(name, '\\') != nullptr || std::strstr(name, "..") != nullptr)
        return false;
    auto split = [](const tString &full, std::string &dir, std::string &base) {
        std::string p = full.c_str();
        size_t slash = p.rfind('/');
        dir = slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
        base = slash == std::string::npos ? p : p.substr(slash + 1);
    };
    auto bakOf = [](const std::string &base) {
        size_t dot = base.rfind('.');
        return (dot == std::string::npos ? base : base.substr(0, dot)) + ".bak";
    };
    struct tLog {
        std::string dir, base;
    };
    std::vector<tLog> logs;
    for (const tString *full : {&errorLogPath, &consoleLogPath}) {
        tLog log;
        split(*full, log.dir, log.base);
        if (!log.base.empty())
            logs.push_back(log);
    }
    logs.push_back({programDir.c_str(), "dbsummary.log"});
    logs.push_back({programDir.c_str(), "msdiag.log"});
    for (const tLog &log : logs) {
        if (name == log.base || name == bakOf(log.base)) {
            path = log.dir + name;
            return true;
        }
    }
    if (MatchWildcard(name, "DBTraceLog_*.log") || MatchWildcard(name, "DBTraceLog_*.bak")) {
        path = std::string(programDir.c_str()) + name;
        return true;
    }
    return false;
}

} // namespace vandrel
