// labels: pg
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "lib_common/commbuffer.h"
#include "tests/lib_vandrel/isam/isampgtest.h"
#include "tests/support/standintable.h"

namespace vandrel::test {
namespace {

// One table of every field kind the driver's tables take, made on the real PostgreSQL and written as rules
// of the stand-in ODBC driver from what the database holds; the ISAM file of each connection must describe,
// walk and seek it alike. UUID columns are left out: the driver makes them only for names its settings list,
// and they come back as character fields of length 36, which the text field covers.
class PgStandinFile : public IsamPgTest {
protected:
    static constexpr int kRecords = 1000;

    // Codes of six letters in an order of their own, the first four shared by about seven records and
    // the whole code by two at the most, so that the index walks meet equal keys; names, numbers, dates,
    // logicals, memos and times vary, blanks and NULLs among them; every 11th record is marked deleted.
    std::string MakeTable(tStandinTable &standin) {
        const std::string t = Name("every");
        tTableDefinition def(t.c_str(), db_->GetAlias());
        def.AddField("CODE", 'C', 6, 0, true, true);
        def.AddField("NAME", 'C', 30, 0, true, true);
        def.AddField("VAL", 'N', 14, 2, true, true);
        def.AddField("DAY", 'D', 8, 0, true, true);
        def.AddField("FLAG", 'L', 1, 0, true, true);
        def.AddField("NOTES", 'M', 10, 0, true, true);
        def.AddField("WHEN_", 'J', 8, 0, true, true);
        def.AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
        def.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
        def.AddField("R_E_C_D_E_L_", 'R', 15, 0, false, true);
        tString sql;
        db_->GetCreateTableSQL(sql, &def);
        EXPECT_TRUE(Exec(sql.c_str())) << sql.c_str();
        tables_.push_back(t);
        // As the server does when it creates a table: the types the catalogue cannot tell.
        EXPECT_TRUE(db_->RegisterFields(def));
        EXPECT_TRUE(Exec("create index " + t + "_1 on " + t + " (code, r_e_c_n_o_)"));
        const std::string values =
            "'K' || lpad(((g * 37) % 143)::text, 3, '0') || chr(65 + g % 2) || chr(65 + g % 3), "
            "case when g % 50 = 0 then '' else 'Name ' || g || ' ' || repeat('x', g % 17) end, "
            "g * 1.005 - 500, "
            "case when g % 10 = 0 then ' ' else to_char(date '2020-01-01' + g * 3, 'YYYYMMDD') end, "
            "case g % 3 when 0 then 'T' when 1 then 'F' else ' ' end, "
            "case when g % 4 = 0 then null else convert_to('note ' || g || repeat(' and more', g % 5), "
            "'UTF8') end, "
            "case when g % 5 = 0 then null else timestamp '2024-01-01 00:00:00' + g * interval '7 hours "
            "3 minutes 5 seconds' end, "
            "case when g % 11 = 0 then '*' else ' ' end, g";
        EXPECT_TRUE(Exec("insert into " + t +
                         " (code, name, val, day, flag, notes, when_, d_e_l_e_t_, r_e_c_n_o_) select " +
                         values + " from generate_series(1, " + std::to_string(kRecords) + ") g"));

        // The same table for the stand-in, its records read back from the database.
        standin = tStandinTable(t);
        standin.Field("CODE", 'C', 6)
            .Field("NAME", 'C', 30)
            .Field("VAL", 'N', 14, 2)
            .Field("DAY", 'D', 8)
            .Field("FLAG", 'L', 1)
            .Field("NOTES", 'M', 10)
            .Field("WHEN_", 'J', 8);
        standin.Index(t + "_1", {"CODE"});
        std::unique_ptr<tPostgresStmt> stmt(db_->NewStmt());
        EXPECT_TRUE(
            stmt->ExecDirect(("select code, name, val::text, day, flag, coalesce(encode(notes, "
                              "'escape'), ''), coalesce(to_char(when_, 'YYYY-MM-DD HH24:MI:SS'), ''), "
                              "d_e_l_e_t_, r_e_c_n_o_ from " +
                              t + " order by r_e_c_n_o_")
                                 .c_str(),
                             "test", true, false));
        const char *names[] = {"CODE", "NAME", "VAL", "DAY", "FLAG", "NOTES", "WHEN_"};
        while (stmt->Fetch()) {
            tStandinTable::tRecord record;
            for (int i = 0; i < 7; ++i)
                record[names[i]] = stmt->FieldText(i).c_str();
            standin.Record(record, std::string(stmt->FieldText(7).c_str()) == "*");
        }
        EXPECT_EQ(standin.Records(), kRecords);
        return t;
    }

    static std::string Printable(const char *bytes, size_t n) {
        std::string out;
        char hex[8];
        for (size_t i = 0; i < n; ++i) {
            const unsigned char c = static_cast<unsigned char>(bytes[i]);
            if (c >= 0x20 && c < 0x7f && c != '\\') {
                out += static_cast<char>(c);
            } else {
                std::snprintf(hex, sizeof hex, "\\x%02x", c);
                out += hex;
            }
        }
        return out;
    }
    static std::string Bytes(const tCommBuffer &buffer) {
        return Printable(buffer.GetMessage() + 4, static_cast<size_t>(buffer.GetWriteLength()));
    }

    // What a client learns of the file after a request: its answer, the record number, the flags, the
    // highest record number and the record image.
    static std::string State(tISAMFile &file, const std::string &request, int answer) {
        return request + " -> " + std::to_string(answer) + " recno " + std::to_string(file.GetRecno()) +
               (file.IsBof() ? " bof" : "") + (file.IsEof() ? " eof" : "") +
               (file.IsFound() ? " found" : "") + " last " + std::to_string(file.GetLastRecno()) + " [" +
               Printable(file.GetCurrentImage(), static_cast<size_t>(file.GetRecordLength())) + "]";
    }

    // One way through an order: GoTop and Skip(1) until a skip fails, or GoBottom and Skip(-1).
    static std::vector<std::string> Walk(tISAMFile &file, int16_t order, int step) {
        std::vector<std::string> out;
        EXPECT_EQ(file.SetOrder(order), 0);
        bool ok = step > 0 ? file.GoTop() : file.GoBottom();
        out.push_back(State(file, step > 0 ? "GoTop" : "GoBottom", ok));
        for (int n = 0; ok && n <= kRecords; ++n) {
            ok = file.Skip(step);
            out.push_back(State(file, "Skip(" + std::to_string(step) + ")", ok));
        }
        return out;
    }

    // Seeks by key text, exact and soft, each followed by a skip ahead.
    static std::vector<std::string> Seeks(tISAMFile &file, const std::vector<std::string> &keys) {
        std::vector<std::string> out;
        for (const std::string &key : keys)
            for (const bool soft : {false, true}) {
                const std::string request = "Seek('" + key + "'" + (soft ? ", soft)" : ")");
                out.push_back(State(file, request,
                                    file.KeyToRecord(key.data(), static_cast<int32_t>(key.size()), soft)));
                out.push_back(State(file, request + " Skip(1)", file.Skip(1)));
            }
        return out;
    }

    // The stand-in's last log lines, for a failure message.
    static std::string LogTail() {
        const std::vector<std::string> lines = tStandinLog(tPgTestEnv::Get().StandinLog()).Lines();
        std::string out = "the stand-in's last log lines:\n";
        for (size_t i = lines.size() > 20 ? lines.size() - 20 : 0; i < lines.size(); ++i)
            out += lines[i] + "\n";
        return out;
    }

    // The first few places where the stand-in's answers differ from the database's.
    static std::string Differences(const std::vector<std::string> &real,
                                   const std::vector<std::string> &standin) {
        std::string out;
        int shown = 0;
        for (size_t i = 0; i < real.size() || i < standin.size(); ++i) {
            const std::string a = i < real.size() ? real[i] : "<none>";
            const std::string b = i < standin.size() ? standin[i] : "<none>";
            if (a != b && shown++ < 3)
                out += "#" + std::to_string(i) + "\n  postgres: " + a + "\n  stand-in: " + b + "\n";
        }
        if (real.size() != standin.size())
            out += std::to_string(real.size()) + " answers against " + std::to_string(standin.size()) + "\n";
        return out;
    }
};

TEST_F(PgStandinFile, DescribesWalksAndSeeksLikeThePostgresTable) {
    tStandinTable standin("");
    const std::string t = MakeTable(standin);
    ASSERT_FALSE(HasFailure());
    // Keys present whole and in part, absent between two keys, before the first and past the last.
    const std::vector<std::string> keys = {"K005AB", "K005", "K07", "K005ZZ", "K0055", "A", "K142", "Z"};
    tStandinScript script;
    script.Include(StandinFixture("POSTGRES")).Append(StandinTableRules("POSTGRES", standin));
    StandinSeeks(standin, 0, keys, script);
    tPgTestEnv &env = tPgTestEnv::Get();
    ASSERT_TRUE(script.WriteTo(env.StandinScript()));
    tPostgresConnection *standinDb = Connection("PGSTANDIN");
    ASSERT_TRUE(standinDb) << tStandinLog(env.StandinLog()).Text();

    tCommBuffer realOpen, standinOpen;
    tISAMFile *real = OpenFile(t, &realOpen);
    tISAMFile *file = OpenFile(t, &standinOpen, standinDb);
    ASSERT_TRUE(real);
    ASSERT_TRUE(file) << standinDb->GetLastErrorText();
    EXPECT_EQ(DefinitionShape(*file->GetTableDef(), true), DefinitionShape(*real->GetTableDef(), true));
    EXPECT_EQ(Bytes(standinOpen), Bytes(realOpen));

    // Each walk on files of their own, so that no page comes from an earlier walk's cache.
    for (const int16_t order : {0, 1})
        for (const int step : {1, -1}) {
            SCOPED_TRACE(std::to_string(order) + (step > 0 ? " forward" : " backward"));
            tISAMFile *realWalk = OpenFile(t);
            tISAMFile *standinWalk = OpenFile(t, nullptr, standinDb);
            ASSERT_TRUE(realWalk && standinWalk);
            const std::vector<std::string> walked = Walk(*realWalk, order, step);
            EXPECT_EQ(walked.size(), kRecords + 1u);
            EXPECT_EQ(Differences(walked, Walk(*standinWalk, order, step)), "") << LogTail();
        }
    EXPECT_EQ(Differences(Seeks(*real, keys), Seeks(*file, keys)), "") << LogTail();

    // Memos, empty and not, by record number.
    ASSERT_EQ(file->GetBlobCount(), 1);
    const int16_t ordinal = file->GetBlobAt(0)->Ordinal;
    for (const int64_t recno : {1, 4, 7, 999, 1000}) {
        SCOPED_TRACE(recno);
        tCommBuffer fromReal, fromStandin;
        real->BlobRead2(fromReal, ordinal, recno);
        file->BlobRead2(fromStandin, ordinal, recno);
        EXPECT_EQ(Bytes(fromStandin), Bytes(fromReal));
    }
}

} // namespace
} // namespace vandrel::test
