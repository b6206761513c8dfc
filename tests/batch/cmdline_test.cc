// The pieces of the operator command: its option reader and value checks,
// its JSON writer (output parsed back by an independent reader), and the
// progress line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "batch/cmdline.h"
#include "batch/jsonwriter.h"
#include "batch/progress.h"
#include "platform/env.h"
#include "support/acclogrun.h"
#include "support/fault_env.h"
#include "support/json.h"
#include "support/testutil.h"

namespace {

// Each entry gives the long name, the short letter (0 for none), the value placeholder and the key
// that value() and has() look it up by. A null placeholder marks a flag: "--json=yes" is refused
// for it, and the placeholder text appears in "needs a value" errors such as "(DIR)".
const std::vector<CXCmdOption> kOptions = {
    {"base", 'b', "DIR", "base"},
    {"wait", 0, "SECONDS", "wait"},
    {"json", 0, nullptr, "json"},
    {"help", 'h', nullptr, "help"},
};

// Parses the arguments (after a program name) against kOptions.
bool Parse(std::vector<std::string> args, CXCmdLine& cl, std::string& error,
           bool stopAtArgument = false) {
    // The program name fills argv[0] and parse() is told to start at index 1, so next() counts it.
    // For example, three arguments read to the end give next() == 4.
    args.insert(args.begin(), "prog");
    std::vector<char*> argv;
    // The pointers point into this function's own copy of the arguments, and the list ends with a
    // null entry as a real argv does.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return cl.parse(static_cast<int>(args.size()), argv.data(), 1, kOptions, stopAtArgument,
                    error);
}

// A null base means the option must be absent. This is not the same as "--base=", which gives an
// empty value. The cases also show that options and arguments may be mixed, that a lone "-" is an
// argument, and that "--" makes every later word an argument.
TEST(CmdLineTest, ReadsOptionsInEveryForm) {
    const struct {
        std::vector<std::string> args;
        const char* base;  // null: not given
        const char* wait;
        bool json;
        std::vector<std::string> rest;
    } cases[] = {
        {{"-b", "/srv/gw", "x"}, "/srv/gw", nullptr, false, {"x"}},
        {{"-b/srv/gw"}, "/srv/gw", nullptr, false, {}},
        {{"--base", "/a", "--base=/b"}, "/b", nullptr, false, {}},  // the last one counts
        {{"x", "--wait=0", "y", "--json"}, nullptr, "0", true, {"x", "y"}},
        {{"--wait", "-5"}, nullptr, "-5", false, {}},  // a value is taken whatever it is
        {{"--", "--json", "-b"}, nullptr, nullptr, false, {"--json", "-b"}},
        {{"-", "--base="}, "", nullptr, false, {"-"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        CXCmdLine cl;
        std::string error;
        ASSERT_TRUE(Parse(c.args, cl, error)) << error;
        // Presence is compared on its own because EXPECT_STREQ cannot tell an absent value from a
        // mismatch.
        EXPECT_EQ(cl.value("base") != nullptr, c.base != nullptr);
        if (c.base) {
            EXPECT_STREQ(cl.value("base"), c.base);
        }
        // Wait is compared only where a case gives it. No case checks that it is absent.
        if (c.wait) {
            EXPECT_STREQ(cl.value("wait"), c.wait);
        }
        EXPECT_EQ(cl.has("json"), c.json);
        EXPECT_EQ(cl.args(), c.rest);
        // After a full parse, next() points one past the last word. For {"-b", "/srv/gw", "x"}
        // that is 3 + 1 = 4.
        EXPECT_EQ(cl.next(), static_cast<int>(c.args.size()) + 1);
    }
}

// Errors name the option as it was written, but without any "=value" part, so "--bogus=1" is
// reported as '--bogus'. A control byte in the name is shown as '?'.
TEST(CmdLineTest, FaultsNameTheOption) {
    const struct {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"-x"}, "unknown option '-x'"},
        {{"--json=yes"}, "option --json takes no value"},
        {{"-b"}, "option -b needs a value (DIR)"},
        {{"--wait"}, "option --wait needs a value (SECONDS)"},
        {{"--bogus=1"}, "unknown option '--bogus'"},
        // Control bytes of an argument cannot break the message into lines.
        {{"--bo\ngus\x1b[2J"}, "unknown option '--bo?gus?[2J'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        CXCmdLine cl;
        std::string error;
        EXPECT_FALSE(Parse(c.args, cl, error));
        EXPECT_EQ(error, c.error);
    }
}

TEST(CmdLineTest, StopsAtTheFirstArgumentWhenAsked) {
    CXCmdLine cl;
    std::string error;
    // The argv is prog, -b, /x, status, --json. Reading stops at "status", so the "--json" after
    // it is not taken as an option.
    ASSERT_TRUE(Parse({"-b", "/x", "status", "--json"}, cl, error, true));
    EXPECT_STREQ(cl.value("base"), "/x");
    EXPECT_FALSE(cl.has("json"));
    EXPECT_EQ(cl.next(), 3);  // argv[3] is "status"
}

// Only plain decimal digits whose value fits in an int are accepted, so 2147483647 passes and
// 2147483648 fails. Signs, spaces, fractions, suffixes and the empty string are all refused.
TEST(CmdValueTest, Seconds) {
    const struct {
        const char* text;
        bool ok;
        int value;
    } cases[] = {
        {"0", true, 0},          {"30", true, 30},   {"2147483647", true, 2147483647},
        {"2147483648", false, 0}, {"99999999999", false, 0}, {"-1", false, 0},
        {"1.5", false, 0},       {"", false, 0},     {" 5", false, 0},
        {"5s", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // It starts at a value that no case expects. A success that wrote nothing would therefore
        // show up, and a refusal may leave any value.
        int v = -7;
        std::string error;
        EXPECT_EQ(CmdParseSeconds(c.text, &v, error), c.ok);
        if (c.ok) {
            EXPECT_EQ(v, c.value);
        } else {
            EXPECT_EQ(error, "'" + std::string(c.text) + "' is no whole number of seconds");
        }
    }
}

// The end flag fills in the missing parts of a date with the last second of the day: "2024-05-20"
// gives 20240520235959. A time without seconds still gets :00 even with the end flag, so
// "2024-05-20 09:30" gives 093000. Leap years are checked, which makes 2024-02-29 valid and
// 2023-02-29 not.
TEST(CmdValueTest, DatesAndTimes) {
    const struct {
        const char* text;
        bool end;
        const char* out;  // null: refused
    } cases[] = {
        {"2024-05-20", false, "20240520000000"},
        {"2024-05-20", true, "20240520235959"},
        {"20240520", true, "20240520235959"},
        {"2024-05-20 09:30", true, "20240520093000"},
        {"2024-05-20T09:30:15", false, "20240520093015"},
        {"202405200930", false, "20240520093000"},
        {"20240520093015", false, "20240520093015"},
        {"2024-02-29", false, "20240229000000"},
        {"2023-02-29", false, nullptr},
        {"2024-02-30", false, nullptr},
        {"2024-13-01", false, nullptr},
        {"2024-05-20 24:00", false, nullptr},
        {"2024-05-20 09:60", false, nullptr},
        {"2024-05-20 09:30:60", false, nullptr},
        {"2024-05-20 9:30", false, nullptr},
        {"2024-05-20x09:30", false, nullptr},
        {"2024-5-20", false, nullptr},
        {"2024052", false, nullptr},
        {"tomorrow", false, nullptr},
        {"-2", false, nullptr},
        {"-h", false, nullptr},
        {"-1y", false, nullptr},
        {"+2h", false, nullptr},
        {"-1234567d", false, nullptr},
        {"", false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // out is preset so that the check below can show that a refusal leaves it unchanged.
        std::string out = "kept", error;
        EXPECT_EQ(CmdParseDateTime(c.text, c.end, out, error), c.out != nullptr);
        if (c.out) {
            EXPECT_EQ(out, c.out);
            EXPECT_EQ(error, "");
        } else {
            EXPECT_EQ(out, "kept");
            // All refused texts get the same message. It quotes the text and lists every accepted
            // form.
            EXPECT_EQ(error, "'" + std::string(c.text) +
                                 "' is no date (YYYY-MM-DD), date-time (YYYY-MM-DD hh:mm[:ss]), "
                                 "now, today, yesterday or time ago (-30m, -2h, -7d)");
        }
    }
}

// Times relative to the platform's clock, in local time.
TEST(CmdValueTest, RelativeDatesAndTimesFromTheClock) {
    // With UTC0, local time equals UTC, so the expected stamps are fixed whatever zone the machine
    // is in.
    acctest::ScopedTZ tz("UTC0");
    acctest::FaultEnv env;
    env.SetNow(1717032645);  // 2024-05-30 01:30:45 UTC
    acctest::ScopedEnv installed(&env);
    // Relative forms subtract from the clock and ignore the end flag. For example, "-45s" from
    // 01:30:45 gives 01:30:00, "-2h" crosses midnight into 20240529 23:30:45, and "-1w" equals
    // "-7d".
    const struct {
        const char* text;
        bool end;
        const char* out;
    } cases[] = {
        {"now", false, "20240530013045"},
        {"now", true, "20240530013045"},
        {"today", false, "20240530000000"},
        {"today", true, "20240530235959"},
        {"yesterday", false, "20240529000000"},
        {"yesterday", true, "20240529235959"},
        {"-45s", false, "20240530013000"},
        {"-30m", true, "20240530010045"},
        {"-2h", false, "20240529233045"},
        {"-7d", false, "20240523013045"},
        {"-1w", false, "20240523013045"},
        {"-0h", false, "20240530013045"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string out, error;
        EXPECT_TRUE(CmdParseDateTime(c.text, c.end, out, error)) << error;
        EXPECT_EQ(out, c.out);
    }
    // Over a month's end and a year's.
    env.SetNow(1704067200);  // 2024-01-01 00:00:00 UTC
    std::string out, error;
    // Going back one day from the first second of 2024 crosses both a month and a year, giving
    // 20231231.
    ASSERT_TRUE(CmdParseDateTime("yesterday", false, out, error));
    EXPECT_EQ(out, "20231231000000");
}

// ---------------------------------------------------------------------------

// Writes a document with every kind of value; the texts are the awkward ones.
void WriteSample(FILE* f, CXJsonWriter::Style style) {
    // The keys and values are written in turn. The writer itself has to supply every comma, colon
    // and, in the indented style, every line break.
    CXJsonWriter j(f, style);
    j.beginObject();
    j.key("quote\"key");
    // The quote, backslash, control bytes, DEL and slash must all come back byte for byte after
    // escaping.
    j.text("a \"b\" \\ c\nd\te\r\x01\x1f\x7f/");
    j.key("broken");
    // The explicit length of 12 covers the whole literal. Its byte runs are invalid UTF-8, and the
    // check below expects each of them to be replaced in the output.
    j.text(std::string("x\xff" "y\xc3" "z\xed\xa0\x80" "w\xe0\x80\xaf", 12));
    j.key("sjis");
    j.sjisText("\x93\xfa\x96\x7b \xb1 \x82\xa0\x81");  // "日本 ｱ あ" and a cut character
    j.key("utf8");
    j.text("\xe7\x94\xb0\xe4\xb8\xad \xf0\x9f\x98\x80");
    j.key("numbers");
    j.beginArray();
    j.number(0);
    // The minimum 64-bit value is written as an expression because 9223372036854775808 does not
    // fit a long long literal. The check below compares it as text.
    j.number(-9223372036854775807LL - 1);
    j.number(1234567890123LL);
    j.endArray();
    j.key("empty");
    j.beginObject();
    j.endObject();
    j.key("none");
    j.beginArray();
    j.endArray();
    j.key("flags");
    j.beginArray();
    j.boolean(true);
    j.boolean(false);
    j.null();
    j.endArray();
    j.endObject();
}

// Both styles must parse back to the same values. Only the compact style must also be a single
// line.
TEST(JsonWriterTest, OutputParsesBackAsValidUtf8InBothStyles) {
    for (auto style : {CXJsonWriter::kCompact, CXJsonWriter::kIndented}) {
        SCOPED_TRACE(style == CXJsonWriter::kCompact ? "compact" : "indented");
        acctest::MemStream s;
        WriteSample(s.file(), style);
        const std::string text = s.text();
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n');
        if (style == CXJsonWriter::kCompact) {
            // The first newline is the last character, so the whole document is one line.
            EXPECT_EQ(text.find('\n'), text.size() - 1);  // one line: JSON Lines
        }
        acctest::Json doc;
        std::string error;
        ASSERT_TRUE(acctest::ParseJson(text, &doc, &error)) << error << "\n" << text;
        EXPECT_EQ(doc["quote\"key"].text, "a \"b\" \\ c\nd\te\r\x01\x1f\x7f/");
        EXPECT_EQ(doc["broken"].text,
                  "x\xef\xbf\xbdy\xef\xbf\xbdz\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdw"
                  "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
        EXPECT_EQ(doc["sjis"].text, "\xe6\x97\xa5\xe6\x9c\xac \xef\xbd\xb1 \xe3\x81\x82");
        EXPECT_EQ(doc["utf8"].text, "\xe7\x94\xb0\xe4\xb8\xad \xf0\x9f\x98\x80");
        ASSERT_EQ(doc["numbers"].items.size(), 3u);
        EXPECT_EQ(doc["numbers"][1].text, "-9223372036854775808");
        EXPECT_EQ(doc["numbers"][2].integer(), 1234567890123LL);
        EXPECT_EQ(doc["empty"].kind, acctest::Json::kObject);
        EXPECT_TRUE(doc["none"].items.empty());
        EXPECT_TRUE(doc["flags"][0].b);
        EXPECT_FALSE(doc["flags"][1].b);
        EXPECT_TRUE(doc["flags"][2].isNull());
        // order keeps the keys as they were read, so the first and last keys show that the writer
        // kept the order it was given.
        EXPECT_EQ(doc.order.front(), "quote\"key");
        EXPECT_EQ(doc.order.back(), "flags");
    }
}

// Each top-level value closes its own line, so several documents written one after another form
// JSON Lines with no separator between them.
TEST(JsonWriterTest, TopLevelValuesEachEndALine) {
    acctest::MemStream s;
    CXJsonWriter j(s.file(), CXJsonWriter::kCompact);
    for (int i = 0; i < 3; ++i) {
        j.beginObject();
        j.key("n");
        j.number(i);
        j.endObject();
    }
    EXPECT_EQ(s.text(), "{\"n\":0}\n{\"n\":1}\n{\"n\":2}\n");
}

// The reader the tests use refuses what the writer must never produce.
TEST(JsonReaderTest, RefusesInvalidDocuments) {
    // The list covers empty input, an unclosed object, a trailing comma, a missing comma, a raw
    // control byte, invalid bytes, a leading zero, a bare fraction point, a duplicate key, a lone
    // surrogate escape, a cut literal and trailing text.
    for (const char* bad : {"", "{", "{\"a\":1,}", "[1 2]", "\"\x01\"", "\"\xff\"", "01", "1.",
                            "{\"a\":1,\"a\":2}", "\"\\ud800\"", "nul", "[] x", "\"\xc0\xaf\""}) {
        SCOPED_TRACE(bad);
        acctest::Json doc;
        std::string error;
        EXPECT_FALSE(acctest::ParseJson(bad, &doc, &error));
        EXPECT_FALSE(error.empty());
    }
    acctest::Json doc;
    std::string error;
    // The accepted document has spaces around its tokens, an exponent, and a surrogate pair escape
    // that the reader must join into a single character.
    ASSERT_TRUE(acctest::ParseJson(" {\"a\" : [1, -2.5e3, \"\\u00e9\\ud83d\\ude00\"]} ", &doc,
                                   &error))
        << error;
    EXPECT_EQ(doc["a"][1].number, -2500);
    EXPECT_EQ(doc["a"][2].text, "\xc3\xa9\xf0\x9f\x98\x80");
}

// ---------------------------------------------------------------------------

// A clock whose milliseconds the test moves.
class TickEnv : public ComEnvWrapper {
  public:
    // It wraps the default env and overrides only the tick counter, so everything else behaves as
    // usual.
    TickEnv() : ComEnvWrapper(comEnvDefault()) {}
    uint32_t TickCount() override { return tick; }
    uint32_t tick = 0xFFFFFF00u;  // the counter wraps during the test
};

// The tick starts 256 below the wrap, so adding 10000 wraps it to 9744. The delay checks must
// therefore work across the wrap.
TEST(ProgressTest, DrawsOnlyWhenEnabledAfterTheDelayAndWipesItsLine) {
    TickEnv env;
    acctest::ScopedEnv use(&env);
    acctest::MemStream s;
    {
        CXProgress off(s.file(), false, "reading");
        env.tick += 10000;
        off.update(1, 2);
        EXPECT_FALSE(off.drawn());
    }
    EXPECT_EQ(s.text(), "");

    CXProgress p(s.file(), true, "reading");
    // One tick short of kDelayMs after creation, nothing is drawn. The next tick reaches the
    // delay.
    env.tick += CXProgress::kDelayMs - 1;
    p.update(1, 40);  // too early: a quick operation shows nothing
    EXPECT_EQ(s.text(), "");
    env.tick += 1;
    p.update(2, 40);
    // Each drawing starts with \r, so it writes over the previous one on the same line.
    EXPECT_EQ(s.text(), "\rreading 2/40");
    env.tick += CXProgress::kIntervalMs - 1;
    p.update(3, 40);  // within the interval: not drawn again
    EXPECT_EQ(s.text(), "\rreading 2/40");
    env.tick += 1;
    // A total of 0 shows the count alone. "reading 10" is 10 characters against the 12 of the old
    // line, so 2 spaces are added to cover the rest.
    p.update(10, 0);  // shorter line: the rest of the old one is blanked
    EXPECT_EQ(s.text(), "\rreading 2/40\rreading 10  ");
    p.finish();
    // finish() blanks as many columns as the longest line drawn (12) and goes back to the line
    // start.
    EXPECT_EQ(s.text(), "\rreading 2/40\rreading 10  \r            \r");
    env.tick += 10000;
    p.update(11, 40);  // finished: nothing more
    // drawn() still reports true after finish(), while the update after finish writes nothing.
    EXPECT_TRUE(p.drawn());
    EXPECT_EQ(s.text(), "\rreading 2/40\rreading 10  \r            \r");
}

}  // namespace
