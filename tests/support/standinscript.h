#pragma once

// Scripts and logs of the stand-in ODBC driver (tests/standins/odbc/README.md) from a test's code: the rules
// of a script written line by line with every value quoted or hexed, the rules a table needs from its
// definition and records, and the log read back as statements.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/standins/common/normalised.h"
#include "tests/standins/common/scriptlock.h"

namespace vandrel::test {

// The stand-in ODBC driver's file; programs built without it (the benchmarks) have no stand-in kinds.
inline std::string StandinDriverPath() {
#ifdef VANDREL_STANDIN_ODBC_PATH
    return VANDREL_STANDIN_ODBC_PATH;
#else
    return "";
#endif
}

// The login fixture of a DBMS kind (connect answers, session id, version, the check-up's queries), which the
// build copies beside the driver.
inline std::string StandinFixture(const std::string &kind) {
    return (std::filesystem::path(StandinDriverPath()).parent_path() / "fixtures" / (kind + ".script"))
        .string();
}

// A script of the stand-in driver, written from code.
class tStandinScript {
public:
    // A row value: a text in quotes ('' for a quote), or x'<hex>' when it holds a byte a script line cannot
    // carry (a line end, another control byte).
    static std::string Value(const std::string &text) {
        for (unsigned char c : text)
            if (c < 0x20 || c == 0x7f)
                return Bytes(text);
        std::string out = "'";
        for (char c : text)
            out += c == '\'' ? std::string("''") : std::string(1, c);
        return out + "'";
    }
    static std::string Bytes(const std::string &bytes) {
        std::string out = "x'";
        char two[3];
        for (unsigned char c : bytes) {
            std::snprintf(two, sizeof two, "%02x", c);
            out += two;
        }
        return out + "'";
    }
    static std::string Number(double value) {
        char text[64];
        std::snprintf(text, sizeof text, "%.17g", value);
        return text;
    }
    static std::string Number(long long value) { return std::to_string(value); }
    static std::string Null() { return "NULL"; }
    // The value of parameter n of the execution.
    static std::string Param(int n) { return "?" + std::to_string(n); }
    // A parameter as the log writes it, for `param` lines: a text, a number, bytes.
    static std::string LoggedText(const std::string &text) { return "'" + text + "'"; }
    static std::string LoggedBytes(const std::string &bytes) { return Bytes(bytes); }

    tStandinScript &Line(const std::string &line) {
        text_ += line + "\n";
        return *this;
    }
    tStandinScript &Comment(const std::string &text) { return Line("# " + text); }
    tStandinScript &Include(const std::string &file) { return Line("include " + file); }
    tStandinScript &Info(const std::string &key, const std::string &value) {
        return Line("info " + key + " " + value);
    }
    // A rule on the whole statement (blanks folded, case kept; {v} a value, {list} values parted by commas,
    // {name} a name, {*} any text), or on a subject: "connect", "catalog <function>", "trans COMMIT".
    // Runs of blanks (line ends too) are folded as the stand-in folds them, so a statement of several lines
    // stays one script line.
    tStandinScript &On(const std::string &statement) { return Line("on " + standin::Normalised(statement)); }
    // A rule on any statement that holds this text, case ignored: leniency a rule asks for.
    tStandinScript &Contains(const std::string &fragment) { return Line("contains " + fragment); }
    // A statement that no rule answers fails (state: the kind's SQLSTATE, or an OCI library's ORA code).
    tStandinScript &Strict(const std::string &state = "", int native = 0) {
        return Line("strict on" +
                    (state.empty() ? std::string() : " " + state + " " + std::to_string(native)));
    }
    tStandinScript &Times(int n) { return Line("  times " + std::to_string(n)); }
    tStandinScript &Conn(int n) { return Line("  conn " + std::to_string(n)); }
    tStandinScript &ParamIs(int n, const std::string &logged) {
        return Line("  param " + std::to_string(n) + " " + logged);
    }
    // Columns "NAME:KIND[:SIZE[:DIGITS]]" or "NAME:=TYPE:SIZE".
    tStandinScript &Columns(const std::vector<std::string> &columns) {
        std::string line = "  columns";
        for (const std::string &c : columns)
            line += " " + c;
        return Line(line);
    }
    // A row of values made by Value, Number, Null, Param.
    tStandinScript &Row(const std::vector<std::string> &values) {
        std::string line = "  row ";
        for (size_t i = 0; i < values.size(); ++i)
            line += (i > 0 ? "|" : "") + values[i];
        return Line(line);
    }
    tStandinScript &RowCount(long long n) { return Line("  rowcount " + std::to_string(n)); }
    tStandinScript &More() { return Line("  more"); }
    tStandinScript &NoTotal(const std::string &column) { return Line("  nototal " + column); }
    tStandinScript &Diag(const std::string &state, int native, const std::string &message) {
        return Line("  diag " + state + " " + std::to_string(native) + " " + message);
    }
    tStandinScript &DiagField(int id, long long value) {
        return Line("  diagfield " + std::to_string(id) + " " + std::to_string(value));
    }
    tStandinScript &StmtAttr(int attribute, unsigned long long value, bool next = false) {
        return Line("  stmtattr " + std::to_string(attribute) + (next ? " next " : " ") +
                    std::to_string(value));
    }
    tStandinScript &Result(const std::string &result) { return Line("  result " + result); }
    tStandinScript &Delay(int ms) { return Line("  delay " + std::to_string(ms)); }
    // The first `count` SQLCancels of the delay fail.
    tStandinScript &RefuseCancel(int count = 1) { return Line("  refusecancel " + std::to_string(count)); }
    tStandinScript &Append(const tStandinScript &other) {
        text_ += other.text_;
        return *this;
    }

    const std::string &Text() const { return text_; }
    // Replaces the script in one step (written beside it, then renamed), so that a connection reading it
    // meanwhile sees the old text or the new one, never a part.
    bool WriteTo(const std::string &path) const {
        const std::string temporary = path + ".new";
        return Save(temporary, std::ios::trunc) && std::rename(temporary.c_str(), path.c_str()) == 0;
    }
    // Appends to a script a connection already reads: it reads the file again before its next statement,
    // and not while the append is being written (ScriptFileLock).
    bool AppendTo(const std::string &path) const { return standin::ScriptFileLock(path, true).Append(text_); }

private:
    bool Save(const std::string &path, std::ios::openmode mode) const {
        std::ofstream out(path, std::ios::binary | std::ios::out | mode);
        out << text_;
        return static_cast<bool>(out);
    }
    std::string text_;
};

// One statement of the log: its connection, the text executed (EXEC, or EXECUTE of a prepared text) and its
// PARAM lines ("<row> <n> <value>").
struct tStandinStatement {
    int Conn = 0;
    std::string Sql;
    std::vector<std::string> Params;
    bool Prepared = false;
    // A line that ends or begins a transaction (COMMIT, ROLLBACK, CONNATTR 102 ..) in Sql, not a statement.
    bool Control = false;

    // The parameters of row 1 joined with ",": "'C001',42".
    std::string Values() const {
        std::string out;
        for (const std::string &p : Params)
            if (p.rfind("1 ", 0) == 0) {
                size_t value = p.find(' ', 2);
                out += (out.empty() ? "" : ",") + (value == std::string::npos ? "" : p.substr(value + 1));
            }
        return out;
    }
};

// The log of the stand-in driver, read from a mark on. Lines of tagged connections ("[n] ", LOGTAG=1) are
// told apart by that number; untagged lines count as connection 0. Passwords stay masked: the driver masks
// PWD and PASSWORD in its CONNECT lines and the reader masks them again in what it returns.
class tStandinLog {
public:
    explicit tStandinLog(std::string path = "") : path_(std::move(path)) {}
    const std::string &Path() const { return path_; }

    // The end of the log now: what a later read starts from.
    size_t Mark() const { return Read().size(); }

    // The lines since the mark without their tags, of one connection (or of all with conn < 0).
    std::vector<std::string> Lines(size_t since = 0, int conn = -1) const {
        std::vector<std::string> out;
        for (const auto &[tag, line] : Tagged(since))
            if (conn < 0 || tag == conn)
                out.push_back(line);
        return out;
    }

    // The statements since the mark: EXEC and EXECUTE lines with the PARAM lines after them; with `ends`,
    // the lines that begin and end transactions too, in their places (marked Control).
    std::vector<tStandinStatement> Statements(size_t since = 0, int conn = -1, bool ends = false) const {
        std::vector<tStandinStatement> out;
        std::map<int, std::string> prepared;
        std::map<int, size_t> last; // the statement of each connection that PARAM lines belong to
        for (const auto &[tag, line] : Tagged(since)) {
            if (conn >= 0 && tag != conn)
                continue;
            if (ends && (line == "COMMIT" || line == "ROLLBACK" || line.rfind("CONNATTR 102 ", 0) == 0)) {
                tStandinStatement st;
                st.Conn = tag;
                st.Sql = line;
                st.Control = true;
                out.push_back(st);
                last[tag] = 0;
            } else if (line.rfind("PREPARE ", 0) == 0) {
                prepared[tag] = line.substr(8);
            } else if (line.rfind("EXEC ", 0) == 0 || line.rfind("EXECUTE", 0) == 0) {
                tStandinStatement st;
                st.Conn = tag;
                st.Prepared = line.rfind("EXECUTE", 0) == 0;
                // Tagged connections log the prepared text with EXECUTE; untagged ones only the word.
                st.Sql = st.Prepared ? (line.size() > 8 ? line.substr(8) : prepared[tag]) : line.substr(5);
                out.push_back(st);
                last[tag] = out.size();
            } else if (line.rfind("PARAM ", 0) == 0 && last.count(tag) && last[tag] > 0) {
                out[last[tag] - 1].Params.push_back(line.substr(6));
            } else if (line.rfind("PARAM ", 0) != 0) {
                last[tag] = 0;
            }
        }
        return out;
    }

    // The statements since the mark whose text holds every fragment given.
    std::vector<tStandinStatement> Find(const std::vector<std::string> &fragments, size_t since = 0,
                                        int conn = -1) const {
        std::vector<tStandinStatement> out;
        for (const tStandinStatement &st : Statements(since, conn)) {
            bool all = true;
            for (const std::string &f : fragments)
                all = all && st.Sql.find(f) != std::string::npos;
            if (all)
                out.push_back(st);
        }
        return out;
    }

    // The lines since the mark as one text, for failure messages.
    std::string Text(size_t since = 0) const {
        std::string out;
        for (const std::string &line : Lines(since))
            out += line + "\n";
        return out;
    }

private:
    std::string Read() const {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    static std::string Masked(const std::string &line) {
        std::string out = line;
        for (const char *key : {"PWD=", "PASSWORD="}) {
            size_t at = 0;
            while ((at = out.find(key, at)) != std::string::npos) {
                size_t value = at + std::string(key).size();
                size_t end = out.find(';', value);
                if (out.compare(value, 3, "***") != 0)
                    out.replace(value, (end == std::string::npos ? out.size() : end) - value, "***");
                at = value;
            }
        }
        return out;
    }

    std::vector<std::pair<int, std::string>> Tagged(size_t since) const {
        std::vector<std::pair<int, std::string>> out;
        std::string text = Read();
        std::istringstream in(since < text.size() ? text.substr(since) : std::string());
        std::string line;
        while (std::getline(in, line)) {
            int tag = 0;
            if (line.size() > 3 && line[0] == '[') {
                size_t close = line.find("] ");
                if (close != std::string::npos && close > 1 &&
                    line.find_first_not_of("0123456789", 1) == close) {
                    tag = std::atoi(line.c_str() + 1);
                    line = line.substr(close + 2);
                }
            }
            out.emplace_back(tag, Masked(line));
        }
        return out;
    }

    std::string path_;
};

} // namespace vandrel::test
