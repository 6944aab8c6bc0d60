#include "lib_vandrel/monitor/monitorconfig.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <string_view>
#include <vector>

#include "lib_base/misc.h"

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

// One part of a connection string: the text before its '=' and the rest.
struct tPart {
    std::string text;
    std::string name;  // trimmed, upper-cased; empty without '='
    std::string value; // after the '='
};

// Parts split at ';' outside braces; the separators are not kept.
std::vector<tPart> SplitParts(std::string_view value) {
    std::vector<tPart> parts;
    std::string current;
    int depth = 0;
    auto flush = [&] {
        tPart part;
        part.text = current;
        size_t eq = current.find('=');
        if (eq != std::string::npos) {
            part.name = Upper(TrimBlanks(std::string_view(current).substr(0, eq)));
            part.value = current.substr(eq + 1);
        }
        parts.push_back(std::move(part));
        current.clear();
    };
    for (char c : value) {
        if (c == '{')
            ++depth;
        else if (c == '}' && depth > 0)
            --depth;
        if (c == ';' && depth == 0) {
            flush();
            continue;
        }
        current += c;
    }
    flush();
    return parts;
}

bool IsSecretPart(const tPart &part) {
    return part.name == "PWD" || part.name == "PASSWORD";
}

std::string JoinParts(const std::vector<tPart> &parts) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            out += ';';
        out += parts[i].text;
    }
    return out;
}

std::string MaskParts(std::string_view value) {
    std::vector<tPart> parts = SplitParts(value);
    for (tPart &part : parts)
        if (IsSecretPart(part) && !part.value.empty())
            part.text = part.text.substr(0, part.text.size() - part.value.size()) + kSecretMask;
    return JoinParts(parts);
}

// The incoming connection string with every masked secret part given back its current value; a masked part
// the current text does not have is left out.
std::string RestoreParts(std::string_view incoming, std::string_view current) {
    std::vector<tPart> in = SplitParts(incoming), cur = SplitParts(current);
    std::vector<tPart> out;
    for (tPart &part : in) {
        if (!IsSecretPart(part) || TrimBlanks(part.value) != kSecretMask) {
            out.push_back(std::move(part));
            continue;
        }
        auto found =
            std::find_if(cur.begin(), cur.end(), [&](const tPart &c) { return c.name == part.name; });
        if (found != cur.end())
            out.push_back(*found);
    }
    return JoinParts(out);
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
    std::map<std::string, std::string> current;
    std::string section;
    ForEachLine(currentFile, [&](const tLine &line) {
        if (line.kind == tLine::Section)
            section = line.name;
        else if (line.kind == tLine::Key)
            current.emplace(MapKey(section, line.name), line.value);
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
        auto found = current.find(MapKey(section, line.name));
        const std::string *was = found != current.end() ? &found->second : nullptr;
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
