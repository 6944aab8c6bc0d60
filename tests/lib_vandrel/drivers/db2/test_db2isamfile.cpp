// The DB2 ISAM file over the stand-in ODBC driver: the page selects of its dialect (FETCH FIRST, FOR READ
// ONLY, the range condition of a first index page), literals of hostile values as CHR() joins, the filter
// translations and the date expressions.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib_common/commbuffer.h"
#include "lib_vandrel/drivers/db2/db2isamfile.h"
#include "lib_vandrel/isam/filter/filterengine.h"
#include "tests/lib_vandrel/drivers/db2/db2testenv.h"
#include "tests/support/standinstrict.h"

namespace vandrel::test {
namespace {

using Lines = std::vector<std::string>;

class tDb2Session : public tDBSessionServices {
public:
    explicit tDb2Session(tRecordLockEngine *engine) : engine_(engine) {}
    bool IsTraceActive() override { return false; }
    void TraceLog(const char *, double, const char *, bool) override {}
    void AppendThreadStatus(tString &) override {}
    tRecordLockEngine *GetLockEngine() override { return engine_; }
    bool IsRecnoAsDouble() override { return true; }

private:
    tRecordLockEngine *engine_;
};

class Db2IsamFile : public Db2Test {
protected:
    void TearDown() override {
        files_.clear();
        conn_.reset();
        SetGlobalTableCache(nullptr);
    }

    // The table T of a code, a name, a value, a date and a logical, with an index on the code, whose rows
    // `recnos` the stand-in gives for every page; its connection on `alias`.
    tDB2ISAMFile *Open(const char *alias, const std::vector<int> &recnos,
                       tStandinScript rules = tStandinScript()) {
        rules.Contains("SELECT R_E_C_N_O_ FROM APP.T").Columns({"R_E_C_N_O_:I"});
        for (int r : recnos)
            rules.Row({std::to_string(r)});
        rules.Contains("FROM APP.T TBL WHERE TBL.R_E_C_N_O_")
            .Columns({"CODE:C:6", "NAME:C:20", "VAL:N:12:2", "DAY:C:8", "FLAG:C:1", "D_E_L_E_T_:C:1"});
        rules.Row({"'C001  '", "'NAME'", "1.5", "'20240101'", "'T'", "' '"});
        Rules(rules);
        conn_ = tDb2TestEnv::Connect(alias);
        EXPECT_TRUE(conn_);
        if (!conn_)
            return nullptr;
        cache_ = std::make_unique<tTableCache>();
        SetGlobalTableCache(cache_.get());
        conn_->SetDBServer(&session_);
        tTableDefinition def("T", conn_->GetAlias());
        def.AddField("CODE", 'C', 6, 0, true, true);
        def.AddField("NAME", 'C', 20, 0, true, true);
        def.AddField("VAL", 'N', 12, 2, true, true)->Nullable = true;
        def.AddField("DAY", 'D', 8, 0, true, true);
        def.AddField("FLAG", 'L', 1, 0, true, true);
        def.AddField("WHEN_", 'J', 8, 0, true, true);
        def.AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
        def.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
        auto byCode = std::make_unique<tIndexDefinition>("T1", true);
        byCode->AddKey(0);
        byCode->AddKey(7);
        def.AddIndex(std::move(byCode));
        auto byVal = std::make_unique<tIndexDefinition>("T2", true);
        byVal->AddKey(2);
        byVal->AddKey(7);
        def.AddIndex(std::move(byVal));
        auto byWhen = std::make_unique<tIndexDefinition>("T3", true);
        byWhen->AddKey(5);
        byWhen->AddKey(7);
        def.AddIndex(std::move(byWhen));
        engine_.SetRecCount(def.GetHashId(), def.GetFullName(), recnos.empty() ? 0 : recnos.back());
        tCommBuffer buffer;
        std::unique_ptr<tISAMFile> file(conn_->CreateISAMFile(&buffer, &def, 101));
        if (!file || file->Open(buffer, 1) != 0)
            return nullptr;
        files_.push_back(std::move(file));
        Mark();
        return static_cast<tDB2ISAMFile *>(files_.back().get());
    }

    // The page selects sent since the mark.
    Lines Pages() const {
        Lines out;
        for (const std::string &s : Sent())
            if (s.rfind("SELECT R_E_C_N_O_ FROM", 0) == 0)
                out.push_back(s);
        return out;
    }

    std::unique_ptr<tDB2Connection> conn_;
    std::unique_ptr<tTableCache> cache_;
    tRecordLockServer engine_;
    tDb2Session session_{&engine_};
    std::vector<std::unique_ptr<tISAMFile>> files_;
};

// The suffix of a page select by the page size, the file's own field.
struct tSuffixProbe : tDB2ISAMFile {
    using tDB2ISAMFile::tDB2ISAMFile;
    std::string Suffix(int pageSize) {
        m_pageSize = pageSize;
        m_sql.Clear();
        AddSelectSuffix();
        return m_sql.c_str();
    }
};

TEST_F(Db2IsamFile, PageSelectsEndWithFetchFirstAndForReadOnly) {
    // A full page every time: the file never knows it holds the whole table.
    std::vector<int> recnos;
    for (int r = 1; r <= 40; ++r)
        recnos.push_back(r);
    tDB2ISAMFile *file = Open("DB2T", recnos);
    ASSERT_TRUE(file);
    const char *suffix = " FETCH FIRST 40 ROWS ONLY OPTIMIZE FOR 40 ROWS FOR READ ONLY";
    ASSERT_TRUE(file->GoTop());
    ASSERT_FALSE(Pages().empty()) << env_->Log().Text(mark_);
    EXPECT_EQ(Pages()[0],
              std::string("SELECT R_E_C_N_O_ FROM APP.T WHERE R_E_C_N_O_  > 0 ORDER BY R_E_C_N_O_") + suffix);
    // A first page on an index bounds its first key field, by the field's type and the direction.
    const struct {
        int16_t order;
        bool backward;
        std::string page;
    } cases[] = {
        {1, false,
         std::string("SELECT R_E_C_N_O_ FROM APP.T WHERE  CODE >= chr(0) ORDER BY CODE,R_E_C_N_O_") + suffix},
        {1, true,
         std::string(
             "SELECT R_E_C_N_O_ FROM APP.T WHERE  CODE <= chr(255) ORDER BY CODE DESC ,R_E_C_N_O_ DESC ") +
             suffix},
        {2, false,
         std::string("SELECT R_E_C_N_O_ FROM APP.T WHERE  VAL >= -999999999999999 ORDER BY VAL,R_E_C_N_O_") +
             suffix},
        {2, true,
         std::string("SELECT R_E_C_N_O_ FROM APP.T WHERE  VAL <= 999999999999999 ORDER BY VAL DESC "
                     ",R_E_C_N_O_ DESC ") +
             suffix},
        // A native date has no range literal DB2 compares with a DATE, and empty dates are NULL: no bound.
        {3, false,
         std::string("SELECT R_E_C_N_O_ FROM APP.T ORDER BY  ( CASE WHEN WHEN_ IS NULL THEN 0 ELSE 1 END) , "
                     "WHEN_,R_E_C_N_O_") +
             suffix},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.order) + (c.backward ? " backward" : ""));
        ASSERT_EQ(file->SetOrder(0), 0);
        ASSERT_EQ(file->SetOrder(c.order), 0);
        Mark();
        ASSERT_TRUE(c.backward ? file->GoBottom() : file->GoTop());
        EXPECT_EQ(Pages(), Lines{c.page}) << env_->Log().Text(mark_);
    }
    tDB2Connection *conn = conn_.get();
    tSuffixProbe probe(conn, std::make_unique<tTableDefinition>("T", conn->GetAlias()), nullptr, 102);
    EXPECT_EQ(probe.Suffix(40), suffix);
    EXPECT_EQ(probe.Suffix(0), " FOR READ ONLY");
}

// A walk over 100 and over 1,000 records in record-number order sends only its pages and one read of each
// record it lands on: every statement is one of the path's, and their counts are the path's.
TEST_F(Db2IsamFile, AWalkSendsOnlyItsPagesAndRecordReads) {
    const std::string suffix = " FETCH FIRST 40 ROWS ONLY OPTIMIZE FOR 40 ROWS FOR READ ONLY";
    const struct {
        int records;
        int pagesForward;
        int pagesBack;
        int reads;
    } cases[] = {{100, 3, 0, 200}, {1000, 26, 13, 2000}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.records);
        files_.clear();
        const int n = c.records;
        tStandinScript rules;
        auto page = [&](const std::string &match, int first, int step) {
            rules.Contains(match).Columns({"R_E_C_N_O_:I"});
            for (int r = first, k = 0; r >= 1 && r <= n && k < 40; r += step, ++k)
                rules.Row({std::to_string(r)});
        };
        for (int after = 0; after <= n; ++after)
            page("SELECT R_E_C_N_O_ FROM APP.T WHERE R_E_C_N_O_  > " + std::to_string(after) +
                     " ORDER BY R_E_C_N_O_" + suffix,
                 after + 1, 1);
        for (int before = 1; before <= n; ++before)
            page("SELECT R_E_C_N_O_ FROM APP.T WHERE R_E_C_N_O_  < " + std::to_string(before) +
                     " ORDER BY R_E_C_N_O_ DESC" + suffix,
                 before - 1, -1);
        std::vector<int> all;
        for (int r = 1; r <= n; ++r)
            all.push_back(r);
        tDB2ISAMFile *file = Open("DB2T", all, rules);
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->GoTop());
        int forward = 1;
        while (file->Skip(1))
            ++forward;
        const Lines forwardPages = Pages();
        int backward = 0;
        while (file->Skip(-1))
            ++backward;
        EXPECT_EQ(forward, n);
        // From the end of the file back to record 1.
        EXPECT_EQ(backward, n);
        int pages = 0, reads = 0;
        Lines other;
        for (const std::string &st : Sent()) {
            if (st.rfind("SELECT R_E_C_N_O_ FROM APP.T WHERE R_E_C_N_O_  ", 0) == 0)
                ++pages;
            else if (st.rfind("SELECT CODE,NAME,VAL,DAY,FLAG,WHEN_,TBL.D_E_L_E_T_ FROM APP.T TBL WHERE "
                              "TBL.R_E_C_N_O_ = ?",
                              0) == 0)
                ++reads;
            else
                other.push_back(st);
        }
        EXPECT_TRUE(other.empty()) << other[0];
        // The pages forward (the last one, short or empty, ends the table); back those that left the cached
        // window; one read per record landed on, both ways: the step back from the end lands on the last
        // record through GoBottom, which reads it as committed now.
        EXPECT_EQ(static_cast<int>(forwardPages.size()), c.pagesForward);
        EXPECT_EQ(pages, c.pagesForward + c.pagesBack);
        EXPECT_EQ(reads, c.reads);
    }
}

TEST_F(Db2IsamFile, LiteralsWriteQuotesAndOddBytesAsChrJoins) {
    tDB2ISAMFile *file = Open("DB2T", {1});
    ASSERT_TRUE(file);
    const tField *name = file->FindField("NAME");
    ASSERT_TRUE(name);
    std::vector<char> image(static_cast<size_t>(file->GetRecordLength()) + 1, '\0');
    const struct {
        std::string value;
        bool pad;
        std::string literal;
    } cases[] = {
        {"O'Brien", true, "'O' || CHR(39) || 'Brien" + std::string(13, ' ') + "'"},
        {"O'Brien", false, "'O' || CHR(39) || 'Brien'"},
        {"x'", false, "'x' || CHR(39)"},
        {"'", true, "CHR(39) || '" + std::string(19, ' ') + "'"},
        {"a\x01\x1f"
         "b",
         false, "'a' || CHR(1) || CHR(31) || 'b'"},
        {"caf\xe9~}", false, "'caf' || CHR(233) || CHR(126) || '}'"},
        {"x' OR 1=1 --", false, "'x' || CHR(39) || ' OR 1=1 --'"},
        {"plain", false, "'plain'"},
    };
    for (const auto &c : cases) {
        std::fill(image.begin(), image.end(), '\0');
        std::copy(c.value.begin(), c.value.end(), image.begin() + name->BufferOffset);
        tString out;
        ASSERT_TRUE(file->GetFieldData(name->Number, out, image.data(), c.pad, true, true));
        EXPECT_EQ(std::string(out.c_str()), c.literal) << c.value;
    }
}

// Every byte from 1 to 255 between two letters: a quote and the bytes below 32 or above 125 go out as CHR()
// pieces, every other byte inside the quoted runs; no literal holds a stray quote or a raw control byte.
TEST_F(Db2IsamFile, EveryOddByteOfALiteralIsAChrPiece) {
    tDB2ISAMFile *file = Open("DB2T", {1});
    ASSERT_TRUE(file);
    const tField *name = file->FindField("NAME");
    ASSERT_TRUE(name);
    std::vector<char> image(static_cast<size_t>(file->GetRecordLength()) + 1, '\0');
    for (int b = 1; b <= 255; ++b) {
        SCOPED_TRACE(b);
        const std::string value = std::string("a") + static_cast<char>(b) + "z";
        std::fill(image.begin(), image.end(), '\0');
        std::copy(value.begin(), value.end(), image.begin() + name->BufferOffset);
        tString out;
        ASSERT_TRUE(file->GetFieldData(name->Number, out, image.data(), false, true, true));
        const bool odd = b < 32 || b > 125 || b == '\'';
        EXPECT_EQ(std::string(out.c_str()),
                  odd ? "'a' || CHR(" + std::to_string(b) + ") || 'z'" : "'" + value + "'");
    }
}

// A number's image is its 8 bytes, whatever its field's length: as the image's last field, its literal reads
// nothing past them. The image ends at a page no access is allowed to, so that a read past it faults.
TEST_F(Db2IsamFile, ANumberAtTheEndOfTheImageIsReadWithinItsBytes) {
    tDB2ISAMFile *file = Open("DB2T", {1});
    ASSERT_TRUE(file);
    const tField *val = file->FindField("VAL");
    ASSERT_TRUE(val);
    ASSERT_GT(val->Length, 8);
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    void *pages = ::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    ASSERT_EQ(::mprotect(static_cast<char *>(pages) + page, page, PROT_NONE), 0);
    char *image = static_cast<char *>(pages) + page - (val->BufferOffset + 8);
    const struct {
        double value;
        const char *literal;
    } cases[] = {{123.45, "123.45"}, {-98765.4321, "-98765.43"}, {7.77, "7.77"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.literal);
        // No byte of the value is 0, where a scan for a NUL would stop.
        std::memcpy(image + val->BufferOffset, &c.value, 8);
        ASSERT_EQ(std::memchr(image + val->BufferOffset, 0, 8), nullptr);
        for (bool pad : {true, false}) {
            tString out;
            EXPECT_TRUE(file->GetFieldData(val->Number, out, image, pad, true, true));
            EXPECT_STREQ(out.c_str(), c.literal);
        }
    }
    ::munmap(pages, 2 * page);
}

TEST_F(Db2IsamFile, FiltersTranslateToDb2Functions) {
    tDB2ISAMFile *file = Open("DB2T", {1});
    ASSERT_TRUE(file);
    const struct {
        const char *filter;
        const char *condition;
        bool translated;
    } cases[] = {
        {"TRIM(NAME) *EQ 'X'", "RTRIM(LTRIM(NAME)) = 'X'", true},
        {"UPPER(NAME) *EQ 'X'", "UCASE(NAME) = 'X'", true},
        {"EMPTY(CODE)", "CODE = '      '", true},
        {"EMPTY(VAL)", "ROUND(VAL,2) = 0.0 ", true},
        {"EMPTY(WHEN_)", "WHEN_ IS NULL", true},
        {"EMPTY(FLAG)", "FLAG = 'F'", true},
        {"NAME *CT 'AB'", "LOCATE('AB',NAME)>0", true},
        {"TRIM(NAME) *CT 'AB'", "LOCATE('AB',RTRIM(LTRIM(NAME)))>0 AND LENGTH(RTRIM(LTRIM(NAME)))>0", true},
        {"%SST(NAME 3) *EQ 'X'", " SUBSTR(NAME,3,18) = 'X'", true},
        {"%SST(NAME 3 2) *EQ 'X'", " SUBSTR(NAME,3,2) = 'X'", true},
        {"%SST(NAME 0) *EQ 'X'", "1=1", false},
        {"%SST(NAME 0 2) *EQ 'X'", "1=1", false},
        {"%SST(NAME 99) *EQ 'X'", "1=1", false},
        {"NAME *EQ \"O'B\"", "NAME = 'O''B'", true},
        {"CHR(65) *EQ NAME", "1=1", false},
    };
    for (const auto &c : cases) {
        tFilterEngine engine(file, std::string("'") + c.filter + "'");
        tString sql;
        engine.Translate(sql);
        EXPECT_EQ(std::string(sql.c_str()), c.condition) << c.filter;
        EXPECT_EQ(engine.IsFullyTranslated(), c.translated) << c.filter;
    }
}

TEST_F(Db2IsamFile, DateExpressions) {
    Rules();
    auto conn = tDb2TestEnv::Make("DB2T");
    tString out;
    conn->DateToCharExpr(out, "D");
    EXPECT_STREQ(out.c_str(),
                 "coalesce(rtrim(char(year( D ))) || substr( digits (month( D )),9) ||  substr( digits "
                 "(day( D )),9), '        ')");
    for (const auto &[literal, expr] : std::vector<std::pair<const char *, const char *>>{
             {"'20240131'", "'2024-01-31'"}, {"NULL", "NULL"}, {" ", "NULL"}, {"", "NULL"}}) {
        out.Clear();
        conn->CharToDateExpr(out, literal);
        EXPECT_STREQ(out.c_str(), expr) << literal;
    }
}

} // namespace
} // namespace vandrel::test
