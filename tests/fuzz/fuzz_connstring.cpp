// Connection strings of any content through the parser that hands them to the driver and through the
// maskers of the monitor (requests 73, 131 and 132) and of the data port (internal command 37). Invariant:
// the masked text, read by the same parser, has the same pairs with every password the parser found replaced
// by the mask and the password of Oracle's logon-target form masked as far as it lies in its own pair, so no
// secret the driver gets is shown; and the monitor's text written back restores every password it masked.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib_common/passwords.h"
#include "lib_vandrel/dbserver/sessionconfig.h"
#include "lib_vandrel/monitor/monitorconfig.h"
#include "lib_vandrel/odbc/connstring.h"

using namespace vandrel;

namespace {

void Fail(const char *what, const std::string &text, const std::string &masked) {
    std::fprintf(stderr, "%s\n  text:   [%s]\n  masked: [%s]\n", what, text.c_str(), masked.c_str());
    std::abort();
}

bool EqualNoCase(const std::string &s, size_t at, const char *word) {
    for (size_t k = 0; word[k] != '\0'; ++k)
        if (at + k >= s.size() || std::toupper(static_cast<unsigned char>(s[at + k])) != word[k])
            return false;
    return true;
}

// A value masked where a logon-target password (Oracle's ".../UID=<user>/PWD=<password>") stands in it:
// what follows a "/PWD=" (or the whole value, when the key ends in "/PWD") up to a "/UID=" or the value's
// end replaced by the mask, the rest as it was.
bool LogonMasked(const std::string &key, const std::string &was, const std::string &now,
                 const std::string &mask) {
    for (size_t i = 0; i <= was.size() && i + mask.size() <= now.size(); ++i) {
        const bool start = (i >= 5 && EqualNoCase(was, i - 5, "/PWD=")) ||
                           (i == 0 && key.size() >= 4 && EqualNoCase(key, key.size() - 4, "/PWD"));
        if (!start || now.compare(0, i, was, 0, i) != 0 || now.compare(i, mask.size(), mask) != 0)
            continue;
        const std::string rest = now.substr(i + mask.size());
        if (rest.size() <= was.size() - i && was.compare(was.size() - rest.size(), rest.size(), rest) == 0 &&
            (rest.empty() || EqualNoCase(rest, 0, "/UID=")))
            return true;
    }
    return false;
}

// The masked text has the pairs of the text, each password that has a value replaced by the mask, and at most
// one pair with its logon-target password masked. Where the Oracle driver reads that password (after the
// first "/PWD="), the mask stands: after the blanks and the brace that open a braced value, if any; an
// empty password is masked only with maskEmpty.
void CheckMasked(const std::string &text, const std::string &masked, const std::string &mask,
                 bool maskEmpty) {
    const tConnString original(text), shown(masked);
    if (original.Pairs().size() != shown.Pairs().size())
        Fail("the masked text has other pairs", text, masked);
    bool logon = false;
    for (size_t k = 0; k < original.Pairs().size(); ++k) {
        const tConnString::tPair &o = original.Pairs()[k], &s = shown.Pairs()[k];
        const bool secret = tConnString::IsPasswordKey(o.key) && (maskEmpty || !o.value.empty());
        if (s.key != o.key)
            Fail("a pair changed by the masker", text, masked);
        if (secret) {
            if (s.value != mask)
                Fail("a password in the masked text", text, masked);
        } else if (s.value != o.value) {
            if (logon || !LogonMasked(o.key, o.value, s.value, mask))
                Fail("a pair changed by the masker", text, masked);
            logon = true;
        }
    }
    size_t at = 0;
    while (at + 5 <= masked.size() && !EqualNoCase(masked, at, "/PWD="))
        ++at;
    if (at + 5 <= masked.size()) {
        size_t r = at + 5;
        while (r < masked.size() && masked[r] == ' ')
            ++r;
        if (r < masked.size() && masked[r] == '{')
            ++r;
        const bool hidden = masked.compare(r, mask.size(), mask) == 0;
        const bool empty =
            r == masked.size() || masked[r] == ';' || masked[r] == '}' || EqualNoCase(masked, r, "/UID=");
        if (!hidden && (maskEmpty || !empty))
            Fail("a logon-target password in the masked text", text, masked);
    }
}

std::string Trimmed(const std::string &s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return "";
    return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    text.resize(std::min(text.find('\0'), text.size()));
    // Both maskers see one line; the ini file holds no line breaks in a value.
    for (char &c : text)
        if (c == '\n')
            c = ' ';

    // The text the driver is sent, rebuilt from the parsed pairs, reads back as the same pairs.
    const tConnString parsed(text), sent(parsed.ToString());
    if (parsed.Pairs().size() != sent.Pairs().size())
        Fail("the driver's text has other pairs", text, parsed.ToString());
    for (size_t k = 0; k < parsed.Pairs().size(); ++k)
        if (parsed.Pairs()[k].key != sent.Pairs()[k].key || parsed.Pairs()[k].value != sent.Pairs()[k].value)
            Fail("a pair of the driver's text reads back otherwise", text, parsed.ToString());

    CheckMasked(text, MaskConnectionSecrets(text.c_str()).c_str(), kSecretMask, false);
    tString dataPort(text.c_str());
    MaskConnectionSecrets(dataPort);
    CheckMasked(text, dataPort.c_str(), "*****", true);

    // The monitor's text of a file holding the string, written back, gives the file's string again.
    const std::string file = "[POSTGRES/FUZZ]\nConnectionString=" + text + "\n";
    const std::string shown = MonitorConfigText(file);
    std::string merged;
    if (!MergeMonitorConfigText(shown, file, BuiltInPasswordKeys(), merged))
        Fail("the monitor's text could not be written back", text, shown);
    const std::string value = Trimmed(text);
    const std::string back =
        merged.substr(0, merged.size() - 1).substr(merged.find('=', merged.find('\n')) + 1);
    const tConnString want(value), got(back);
    if (want.Pairs().size() != got.Pairs().size())
        Fail("written back with other pairs", value, back);
    for (size_t k = 0; k < want.Pairs().size(); ++k)
        if (want.Pairs()[k].key != got.Pairs()[k].key || want.Pairs()[k].value != got.Pairs()[k].value)
            Fail("a pair written back changed", value, back);
    return 0;
}
