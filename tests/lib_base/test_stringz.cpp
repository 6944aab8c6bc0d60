/*
 * Checks the buffer sharing, capacities, size limit, editing and formatting of tString, and the
 * bounds checks of tAutoChar. Strings share a buffer until one of them changes, which the tests
 * see by comparing c_str() pointers. Misuse raises an assertion as a thrown pointer; CatchAssert
 * turns that into a plain value, so a test can compare the message and then check that the text
 * survived.
 */
#include "lib_base/stringz.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "lib_base/assertexp.h"
#include "lib_base/memalloc.h"

namespace vandrel {
namespace {

struct tAssertSeen {
    bool raised = false;
    std::string file;
    int line = 0;
    std::string text;
};

// The exception is thrown as a pointer and must be deleted here, so its texts are copied first,
// with null turned into an empty string. Exceptions of other types pass through.
tAssertSeen CatchAssert(const std::function<void()> &fn) {
    tAssertSeen seen;
    try {
        fn();
    } catch (tAssertException *e) {
        seen.raised = true;
        seen.file = e->GetSourceFile() ? e->GetSourceFile() : "";
        seen.line = e->GetLine();
        seen.text = e->GetExtraText() ? e->GetExtraText() : "";
        delete e;
    }
    return seen;
}

// Uses Length rather than the terminator, so characters behind an embedded NUL are compared too.
std::string Str(const tString &s) {
    return std::string(s.c_str(), static_cast<std::size_t>(s.Length()));
}

TEST(StringTest, EmptyStringsShareOneBufferAndNeverAllocate) {
    tString a;
    // Read after the first empty string exists, so the count covers just the strings and edits
    // that follow.
    int64_t before = GetThreadAllocated();
    tString b;
    tString c(a);
    tString d(nullptr);
    tString e("");
    tString f(0, 'x');
    c = b;
    // Each of these calls leaves an empty text empty, so none has a reason to leave the shared
    // buffer.
    c.Append(nullptr).Append("").Append(tString());
    c.Insert(0, "").Delete(0).Trim().Upper().ReplaceChar('a', 'b').ReplaceAll("x", "y");
    d = "";
    EXPECT_EQ(GetThreadAllocated(), before);
    for (const tString *s : {&b, &c, &d, &e, &f}) {
        EXPECT_EQ(s->c_str(), a.c_str());
        EXPECT_STREQ(s->c_str(), "");
        EXPECT_EQ(s->Length(), 0);
    }
}

TEST(StringTest, ConstructionCapacities) {
    struct tCase {
        tString s;
        const char *text;
        int capacity;
    };
    // Capacity is the text plus its terminator in steps of 16: 15 characters need 16 bytes, 16
    // characters need 17 and so get 32. The constructor with a count and a character yields one
    // character fewer than the count, so 5 gives xxxx; there a count of 14 still fits in 16, while
    // 15 takes 32.
    const tCase cases[] = {
        {tString("a"), "a", 16},
        {tString("123456789012345"), "123456789012345", 16},
        {tString("1234567890123456"), "1234567890123456", 32},
        {tString(5, 'x'), "xxxx", 16},
        {tString(15, '\0'), "", 32},
        {tString(14, '-'), "-------------", 16},
        {tString(-42), "-42", 16},
        {tString("abcdef", 3), "abc", 16},
    };
    for (const tCase &c : cases) {
        EXPECT_EQ(Str(c.s), c.text);
        EXPECT_EQ(c.s.Capacity(), c.capacity) << c.text;
    }
    tString longText("0123456789abcdefghij");
    EXPECT_EQ(longText.Copy(3).Capacity(), 32); // 17 bytes: ((17+2) div 16) x 16 + 16
    EXPECT_EQ(longText.Copy(0, 16).Capacity(), 32);
}

TEST(StringTest, ChangingACopyLeavesTheOriginal) {
    const char *original = "  Hello world, hello  ";
    const std::vector<std::pair<const char *, std::function<void(tString &)>>> changes = {
        {"append", [](tString &s) { s.Append("!"); }},
        {"append char", [](tString &s) { s += 'x'; }},
        {"insert", [](tString &s) { s.Insert(3, "__"); }},
        {"delete", [](tString &s) { s.Delete(2, 3); }},
        {"replace all", [](tString &s) { s.ReplaceAll("l", "L"); }},
        {"replace char", [](tString &s) { s.ReplaceChar('o', '0'); }},
        {"upper", [](tString &s) { s.Upper(); }},
        {"lower", [](tString &s) { s.Lower(); }},
        {"trim", [](tString &s) { s.Trim(); }},
        {"set length", [](tString &s) { s.SetLength(4); }},
        {"sprintf", [](tString &s) { s.sprintf("%d", 7); }},
        {"xml", [](tString &s) { s.XmlEscape("<"); }},
        {"substring", [](tString &s) { s.GetSubStr(s, 2, 5); }},
        {"data", [](tString &s) { s.Data()[0] = '#'; }},
    };
    {
        tString a(original);
        tString b(a);
        // Nothing here matches or adds anything: the appended and inserted texts are empty,
        // position 100 is past the end, and the text holds no #.
        b.Append(nullptr).Append("").Append(tString()).Insert(0, "").Delete(100).ReplaceChar('#', '$');
        b.ReplaceAll("#", "$");
        EXPECT_EQ(b.c_str(), a.c_str()); // nothing changed, so nothing was unshared
    }
    for (const auto &[name, change] : changes) {
        tString a(original);
        tString b(a);
        // Without this shared start, the different pointers after the change would prove nothing.
        ASSERT_EQ(b.c_str(), a.c_str());
        change(b);
        EXPECT_EQ(Str(a), original) << name;
        EXPECT_NE(b.c_str(), a.c_str()) << name;
    }
}

TEST(StringTest, ArgumentsTakenFromTheStringItself) {
    tString s("abcdefghijklmno"); // 15 bytes: most of these must grow the buffer
    s.Append(s);
    EXPECT_EQ(Str(s), "abcdefghijklmnoabcdefghijklmno");
    s = "abcdefghijklmno";
    // The argument points at klmno inside the buffer that must grow, so it has to be read before
    // the old buffer is given up.
    s.Append(s.c_str() + 10);
    EXPECT_EQ(Str(s), "abcdefghijklmnoklmno");
    s = "abcdefghijklmno";
    // From position 12 the text is mno, which goes in behind the a. Moving the tail first would
    // overwrite the characters still to be copied.
    s.Insert(1, s.c_str() + 12);
    EXPECT_EQ(Str(s), "amnobcdefghijklmno");
    s = "abcdefghijklmno";
    s.Insert(2, s);
    EXPECT_EQ(Str(s), "ababcdefghijklmnocdefghijklmno");
    s = "a<b";
    // XmlEscape appends: the old a<b stays as it is, and its escaped copy a&lt;b follows.
    s.XmlEscape(s);
    EXPECT_EQ(Str(s), "a<ba&lt;b");
    s = "abcdef";
    s = s.c_str() + 2;
    EXPECT_EQ(Str(s), "cdef");
    s = "abcdef";
    s.GetSubStr(s, 1, 3);
    EXPECT_EQ(Str(s), "bcd");
    s = "xaxbx";
    // Both arguments lie in the text being rewritten. Each of the three x becomes axbx, with the a
    // and b between them kept: axbx a axbx b axbx.
    s.ReplaceAll(s.c_str() + 4, s.c_str() + 1); // "x" by "axbx"
    EXPECT_EQ(Str(s), "axbxaaxbxbaxbx");
    s = "0123456789";
    // The arguments are the string's own old text, which must stay readable until the result is
    // complete.
    s.sprintf("%s-%s", s.c_str(), s.c_str());
    EXPECT_EQ(Str(s), "0123456789-0123456789");
    // The same with a result of 6001 characters, twice the old text and the plus sign.
    tString big(std::string(3000, 'z'));
    big.sprintf("%s+%s", big.c_str(), big.c_str());
    EXPECT_EQ(Str(big), std::string(3000, 'z') + "+" + std::string(3000, 'z'));
}

TEST(StringTest, PositionsAndEdits) {
    tString s("hello");
    EXPECT_EQ(s.Find("l"), 2);
    EXPECT_EQ(s.Find("l", 3), 3);
    EXPECT_EQ(s.Find("lo", 5), -1);
    EXPECT_EQ(s.Find("x"), -1);
    EXPECT_EQ(s.FindChar('o'), 4);
    EXPECT_EQ(s.FindChar('h', 1), -1);
    EXPECT_EQ(s[1], 'e');
    // A start equal to the length is allowed and gives an empty string; a length past the end is
    // cut, so Copy(1, 100) returns the last 4 characters.
    EXPECT_EQ(Str(s.Copy(5)), "");
    EXPECT_EQ(Str(s.Copy(1, 100)), "ello");

    struct tCase {
        const char *name;
        const char *before;
        std::function<void(tString &)> change;
        const char *after;
    };
    // Some rules the cases fix: Delete with a count of 0 removes everything from the position on,
    // Insert past the length does nothing, and trimming removes blanks but not tabs. ReplaceAll
    // scans once: in aab the match at 1 becomes b, giving ab, and the new ab is not matched again.
    const tCase cases[] = {
        {"insert at the length appends", "abc", [](tString &t) { t.Insert(3, "d"); }, "abcd"},
        {"insert past the length", "abc", [](tString &t) { t.Insert(4, "d"); }, "abc"},
        {"insert in the middle", "abc", [](tString &t) { t.Insert(1, "XY"); }, "aXYbc"},
        {"delete to the end", "abcdef", [](tString &t) { t.Delete(2, 0); }, "ab"},
        {"delete at the length", "abc", [](tString &t) { t.Delete(3, 0); }, "abc"},
        {"delete a middle part", "abcdef", [](tString &t) { t.Delete(1, 2); }, "adef"},
        {"delete past the end", "abcdef", [](tString &t) { t.Delete(4, 10); }, "abcd"},
        {"replacement is not searched again", "aab", [](tString &t) { t.ReplaceAll("ab", "b"); }, "ab"},
        {"replacement holding the pattern", "aXa", [](tString &t) { t.ReplaceAll("a", "aa"); }, "aaXaa"},
        {"replace by nothing", "a--b--", [](tString &t) { t.ReplaceAll("--", ""); }, "ab"},
        {"trim blanks only", "  \ta b\t  ", [](tString &t) { t.Trim(); }, "\ta b\t"},
        {"trim three blanks", "   ", [](tString &t) { t.Trim(); }, ""},
        {"trim right", "  ab  ", [](tString &t) { t.TrimRight(); }, "  ab"},
        {"trim left", "  ab  ", [](tString &t) { t.TrimLeft(); }, "ab  "},
        {"upper", "abc-Z9", [](tString &t) { t.Upper(); }, "ABC-Z9"},
        {"lower", "ABC-z9", [](tString &t) { t.Lower(); }, "abc-z9"},
        {"xml", "", [](tString &t) { t.XmlEscape("a<b&c"); }, "a&lt;b&amp;c"},
        {"xml quotes", "x", [](tString &t) { t.XmlEscape("'\">"); }, "x&apos;&quot;&gt;"},
        {"xml of an entity", "", [](tString &t) { t.XmlEscape(tString("&lt;")); }, "&amp;lt;"},
        {"update length", "abcdef", [](tString &t) { t.Data()[2] = '\0', t.UpdateLength(); }, "ab"},
    };
    for (const tCase &c : cases) {
        tString t(c.before);
        c.change(t);
        EXPECT_EQ(Str(t), c.after) << c.name;
        // The stored length must agree with the terminator after each edit; this holds because no
        // case leaves a NUL inside the text.
        EXPECT_EQ(std::strlen(t.c_str()), static_cast<std::size_t>(t.Length())) << c.name;
    }

    // An appended NUL counts as a character, and both searches go past it to find the b at 2.
    tString withNul("a");
    withNul += '\0';
    withNul += 'b';
    EXPECT_EQ(withNul.Length(), 3);
    EXPECT_EQ(withNul.FindChar('b'), 2);
    EXPECT_EQ(withNul.Find("b"), 2);
}

TEST(StringTest, ProgrammingErrorsAssertAndKeepTheText) {
    struct tCase {
        const char *message;
        std::function<void(tString &)> call;
    };
    // All run on hello, length 5. Index 5, the terminator, is already out of bounds, while Copy
    // takes 5 as a start and rejects 6. With two arguments, a start past the end is reported as an
    // invalid len, not as an invalid apos.
    const tCase cases[] = {
        {"string index out of bounds", [](tString &s) { (void)s[5]; }},
        {"string index out of bounds", [](tString &s) { (void)s[-1]; }},
        {"invalid apos on tString::Copy()", [](tString &s) { s.Copy(-1); }},
        {"invalid nb on tString::Copy()", [](tString &s) { s.Copy(6); }},
        {"invalid apos on tString::Copy()", [](tString &s) { s.Copy(-1, 2); }},
        {"invalid len on tString::Copy()", [](tString &s) { s.Copy(7, 1); }},
        {"invalid len on tString::Copy()", [](tString &s) { s.Copy(1, -3); }},
        {"invalid pos on tString::GetSubStr()", [](tString &s) { s.GetSubStr(tString("abc"), -1, 1); }},
        {"invalid len on tString::GetSubStr()", [](tString &s) { s.GetSubStr(tString("abc"), 4, 1); }},
        {"String size overflow!", [](tString &s) { s.Reserve(-1); }},
    };
    for (const tCase &c : cases) {
        tString s("hello");
        tAssertSeen seen = CatchAssert([&] { c.call(s); });
        EXPECT_TRUE(seen.raised) << c.message;
        EXPECT_EQ(seen.file, "stringz");
        EXPECT_EQ(seen.text, c.message);
        // The check must come before any change, so the text is still whole after the assertion.
        EXPECT_EQ(Str(s), "hello");
    }
}

TEST(StringTest, SizeLimitIsPerThreadAndBoundsEveryGrowth) {
    // Runs in a thread of its own because the limit belongs to the thread; the raised value below
    // ends with it and cannot reach other tests.
    std::thread([] {
        EXPECT_EQ(GetStringSizeLimit(), 1049600);
        tString s("keep");
        s.Reserve(1049600);
        EXPECT_EQ(s.Capacity(), 1049600);
        tString t("keep");
        // The limit itself was accepted above; one byte more is refused, and both text and
        // capacity stay as they were.
        tAssertSeen seen = CatchAssert([&] { t.Reserve(1049601); });
        EXPECT_EQ(seen.text, "String size overflow!");
        EXPECT_EQ(Str(t), "keep");
        EXPECT_EQ(t.Capacity(), 16);
        seen = CatchAssert([&] { t.Append(std::string(1049600, 'x').c_str()); });
        EXPECT_EQ(seen.text, "String size overflow!");
        EXPECT_EQ(Str(t), "keep");

        // Fifty chunks of 1048576 bytes make 52428800; the extra 1024 leave room for the
        // terminator and the rounding.
        SetStringSizeLimit(50 * 1048576 + 1024);
        tString big;
        std::string chunk(1048576, 'y');
        for (int i = 0; i < 50; ++i)
            big.Append(chunk.c_str());
        EXPECT_EQ(big.Length(), 50 * 1048576);
        // A thread started from here still begins with the default, so the limit is not inherited.
        std::thread([] { EXPECT_EQ(GetStringSizeLimit(), 1049600); }).join();
    }).join();
}

TEST(StringTest, CapacityFollowsTheSizeAskedForWhileAppending) {
    tString s;
    std::string expect;
    for (int i = 0; i < 5000; ++i) {
        s += static_cast<char>('a' + i % 26);
        expect += static_cast<char>('a' + i % 26);
        // Growth follows the need and does not double: length 15 gives 31 / 16 = 1 step, 16 bytes,
        // and length 16 gives 2 steps, 32 bytes.
        ASSERT_EQ(s.Capacity(), (s.Length() + 1 + 15) / 16 * 16) << i;
    }
    EXPECT_EQ(Str(s), expect);
    tString copy(s);
    copy.Append("!");
    // For 5001 characters, 5017 / 16 is 313 in whole steps, and 313 x 16 = 5008.
    EXPECT_EQ(copy.Capacity(), 5008);
    EXPECT_EQ(Str(s), expect);
}

TEST(StringTest, SprintfBoundaryAndLongResults) {
    for (int n : {10238, 10239, 100000}) {
        tString s("old");
        std::string text(static_cast<std::size_t>(n), 'q');
        s.sprintf("%s", text.c_str());
        EXPECT_EQ(s.Length(), n);
        EXPECT_EQ(Str(s), text);
    }
    tString s("old");
    s.sprintf("%s", "");
    // An empty result goes back to the buffer shared by all empty strings.
    EXPECT_EQ(s.c_str(), tString().c_str());
    s = "old";
    // The width of 2000000 exceeds the default limit of 1049600, so the call asserts and the old
    // text remains.
    tAssertSeen seen = CatchAssert([&] { s.sprintf("%2000000d", 1); });
    EXPECT_EQ(seen.text, "String size overflow!");
    EXPECT_EQ(Str(s), "old");
    s.sprintf("%s=%d, %.2f", "x", 42, 1.5);
    EXPECT_EQ(Str(s), "x=42, 1.50");
}

// Eight threads copy, assign and drop the same string at once, which strains the count of its
// users. A lost update could free the buffer early or let a write reach the others.
TEST(StringTest, CopiesCrossThreads) {
    const tString shared(std::string(100, 's'));
    std::vector<std::thread> threads;
    std::atomic<int> bad{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                tString copy(shared);
                tString other;
                other = copy;
                // Now and then a copy is changed, which must give it a buffer of its own; the
                // length check on its sibling would notice a write to the shared one.
                if (i % 100 == 0)
                    other += 'x';
                if (copy.Length() != 100)
                    ++bad;
            }
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(Str(shared), std::string(100, 's'));
}

TEST(StringTest, ComparisonsAndConcatenation) {
    tString a("abc");
    EXPECT_TRUE(a == "abc");
    EXPECT_TRUE("abc" == a);
    EXPECT_TRUE(a != tString("abd"));
    EXPECT_TRUE(a < tString("abd"));
    EXPECT_TRUE(tString("ab") < a);
    EXPECT_EQ(a.CompareNoCase("ABC"), 0);
    // Ignoring case still gives an order: abc comes before ABD.
    EXPECT_LT(a.CompareNoCase("ABD"), 0);
    EXPECT_EQ(Str(a + "d" + tString("e")), "abcde");
    EXPECT_EQ(Str("<" + a), "<abc");
}

TEST(AutoCharTest, OverrunsNameTheCreator) {
    // Must stay directly above the declaration of buf, since it computes that line's number for
    // the comparisons below.
    const int line = __LINE__ + 1;
    tAutoChar buf(8, "creator.cpp", line);
    buf = "1234567";
    EXPECT_STREQ(buf.Get(), "1234567");
    // Eight characters need 9 bytes with the terminator, one more than the buffer has. The
    // assertion carries the file and line given to the constructor, not the place of the
    // assignment.
    tAssertSeen seen = CatchAssert([&] { buf = "12345678"; });
    EXPECT_EQ(seen.text, "tAutoChar Overrun on assignment");
    EXPECT_EQ(seen.file, "creator.cpp");
    EXPECT_EQ(seen.line, line);
    EXPECT_STREQ(buf.Get(), "1234567");

    buf = "abc";
    // 3 + 4 characters and the terminator fill the 8 bytes exactly, so one further character must
    // assert.
    EXPECT_STREQ(buf.strcat("defg"), "abcdefg");
    seen = CatchAssert([&] { buf += "h"; });
    EXPECT_EQ(seen.text, "tAutoChar Overrun on strcat");
    EXPECT_EQ(seen.line, line);

    buf.Resize(4);
    EXPECT_EQ(buf.Size(), 4);
    // Shrinking keeps the first four bytes and leaves no room for a terminator, hence the
    // comparison by bytes.
    EXPECT_EQ(std::memcmp(buf.Get(), "abcd", 4), 0);
    buf.Resize(16);
    // Growing keeps those four bytes and the ones behind them read as zero, so the text is
    // terminated again.
    EXPECT_EQ(std::memcmp(buf.Get(), "abcd\0\0\0\0", 8), 0);
    seen = CatchAssert([&] { buf.Resize(0); });
    EXPECT_EQ(seen.text, "invalid AutoChar size");
    // This assertion names assertexp instead of the creator, and the size stays 16.
    EXPECT_EQ(seen.file, "assertexp");
    EXPECT_EQ(buf.Size(), 16);
}

} // namespace
} // namespace vandrel
