/*
 * Checks how command lines become the fields of CAppCommandLineInfo, once from an argument array
 * and once from a single string that the parser has to split itself. Two tables of named cases
 * feed two parameterised tests, and both hand the parsed object to Check. Each case states just
 * the fields that differ from the defaults in Expect, yet Check compares the others too, so an
 * option that spills into a neighbouring field also fails. Every case parses into a fresh object.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AppCommandLineInfo.h"

namespace {
// Expected fields; has-flags follow from the texts given here.
struct Expect {
    bool error = false;
    const char* profile = nullptr;  // nullptr: no profile stored
    bool retrieve = false;
    // Expected name after lower-casing and without the colon; nullptr means that no plug-in was
    // stored.
    const char* plugin = nullptr;
    const char* options = "";
    // A line without a valid -time keeps this range.
    int range = DR_ALL;
    // Differs from "": nullptr expects the has-flag unset, while an empty address given on the
    // line expects it set with an empty text.
    const char* email = nullptr;
    // Has no flag of its own, so an empty text is the one sign that no server was given.
    const char* smtp = "";
};

struct ArgsCase {
    const char* name;
    std::vector<const char*> args;  // after the program name
    Expect expect;
};

// Keeps the test names short.
void PrintTo(const ArgsCase& c, std::ostream* os) {
    *os << c.name;
}

// One pointer drives two checks: a null one expects the flag FALSE and the text empty, any other
// expects TRUE and that text.
void Check(const CAppCommandLineInfo& info, const Expect& e) {
    EXPECT_EQ(info.m_bError, e.error ? TRUE : FALSE);
    EXPECT_EQ(info.m_bHasProfile, e.profile ? TRUE : FALSE);
    EXPECT_EQ(info.m_strProfile, e.profile ? e.profile : "");
    EXPECT_EQ(info.m_bRetrieve, e.retrieve ? TRUE : FALSE);
    EXPECT_EQ(info.m_bHasPlugin, e.plugin ? TRUE : FALSE);
    EXPECT_EQ(info.m_strPluginName, e.plugin ? e.plugin : "");
    EXPECT_EQ(info.m_strPluginOptions, e.options);
    EXPECT_EQ(info.m_nDateRange, e.range);
    EXPECT_EQ(info.m_bHasEmail, e.email ? TRUE : FALSE);
    EXPECT_EQ(info.m_strEmail, e.email ? e.email : "");
    EXPECT_EQ(info.m_strSmtpServer, e.smtp);
    // Nothing is ever left pending.
    EXPECT_FALSE(info.m_bExpectProfile || info.m_bExpectPlugin || info.m_bExpectEmail || info.m_bExpectTime ||
                 info.m_bExpectSmtp);
}

class CommandLineArgs : public ::testing::TestWithParam<ArgsCase> {};

TEST_P(CommandLineArgs, Parses) {
    const ArgsCase& c = GetParam();
    // The parser gets a program name first, as main does, so even the case without arguments
    // passes a count of 1.
    std::vector<const char*> argv{"vantrel"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    CAppCommandLineInfo info;
    info.ParseArgs(static_cast<int>(argv.size()), argv.data());
    Check(info, c.expect);
}

// The plug-in value is split at its first colon and lower-cased ("a:b:c" gives "a" and "b:c"),
// while profile, address and server keep their case. A value is taken even if it looks like a
// keyword, less one leading dash. An error does not stop the parse: after "-bogus" a later
// -retrieve still counts. Of a repeated option the last one holds.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineArgs,
    ::testing::Values(
        ArgsCase{"NoArguments", {}, {}},
        ArgsCase{"FullUnattendedRun",
                 {"-profile", "/home/Ann/Sites/My Site.kpv", "-retrieve", "-plugin", "Basics:Daily Graph;",
                  "-time", "Week", "-email", "Ann@Example.ORG;bob@x.test", "-smtp", "Mail.Example.org"},
                 {.profile = "/home/Ann/Sites/My Site.kpv",
                  .retrieve = true,
                  .plugin = "basics",
                  .options = "daily graph;",
                  .range = DR_WEEK,
                  .email = "Ann@Example.ORG;bob@x.test",
                  .smtp = "Mail.Example.org"}},
        ArgsCase{"KeywordsInAnyCaseAndWithoutDash",
                 {"PROFILE", "a.kpv", "-Retrieve"},
                 {.profile = "a.kpv", .retrieve = true}},
        // "/" starts an absolute path, not a switch.
        ArgsCase{"AbsolutePathKept", {"-profile", "/var/lib/Site.kpv"}, {.profile = "/var/lib/Site.kpv"}},
        ArgsCase{"SlashIsNoSwitch", {"/retrieve"}, {.error = true}},
        ArgsCase{"DashValueLosesDash", {"-profile", "-x.kpv"}, {.profile = "x.kpv"}},
        ArgsCase{"ProfileLast", {"-profile"}, {.error = true}},
        ArgsCase{"RetrieveLast", {"-time", "day", "-retrieve"}, {.retrieve = true, .range = DR_TODAY}},
        ArgsCase{"KeywordTakenAsValue", {"-profile", "-retrieve"}, {.profile = "retrieve"}},
        ArgsCase{"PluginEndingInColon", {"-plugin", "Dump:"}, {.plugin = "dump"}},
        ArgsCase{"PluginTwoColons", {"-plugin", "a:b:c"}, {.plugin = "a", .options = "b:c"}},
        ArgsCase{"PluginWithoutColon", {"-plugin", "Basics", "-retrieve"}, {.error = true, .retrieve = true}},
        ArgsCase{"TimeKeywords", {"-time", "DAY", "-time", "month"}, {.range = DR_MONTH}},
        ArgsCase{"TimeYear", {"-time", "year"}, {.range = DR_YEAR}},
        ArgsCase{"TimeUnknown", {"-time", "weeks"}, {.error = true}},
        ArgsCase{
            "ErrorNotCleared", {"-bogus", "-time", "all", "-retrieve"}, {.error = true, .retrieve = true}},
        ArgsCase{"EmptyParameter", {""}, {.error = true}},
        ArgsCase{"SecondSmtpReplaces", {"-smtp", "a.test", "-smtp", "B.test"}, {.smtp = "B.test"}},
        ArgsCase{"DoubleDash", {"--profile", "x"}, {.error = true}},
        ArgsCase{"EmailLast", {"-retrieve", "-email"}, {.error = true, .retrieve = true}}),
    [](const auto& info) { return std::string(info.param.name); });

struct StringCase {
    const char* name;
    const char* text;
    // Options only, without a program name in front.
    Expect expect;
};

// Keeps the test names short.
void PrintTo(const StringCase& c, std::ostream* os) {
    *os << c.name;
}

class CommandLineString : public ::testing::TestWithParam<StringCase> {};

TEST_P(CommandLineString, Parses) {
    const StringCase& c = GetParam();
    CAppCommandLineInfo info;
    info.ParseString(c.text);
    Check(info, c.expect);
}

// A quote opens a quoted value only at the start of a word; inside one, as in a"b, it is an
// ordinary character. The closing quote ends the value even without a blank, so "a"retrieve gives
// a profile and a keyword. Without a closing quote the value runs to the end of the text. Blanks
// separate words and tabs do not, which makes "-time\tday" one unknown word.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineString,
    ::testing::Values(
        StringCase{"QuotedPath",
                   R"(-profile "/home/ann/My Sites/a.kpv" -time all -retrieve)",
                   {.profile = "/home/ann/My Sites/a.kpv", .retrieve = true}},
        StringCase{"EmptyQuotedEmail", R"(-email "")", {.email = ""}},
        StringCase{"QuotedWordThenWord", R"(-profile "a"retrieve)", {.profile = "a", .retrieve = true}},
        StringCase{"ExtraBlanks", "   -retrieve    -time   day  ", {.retrieve = true, .range = DR_TODAY}},
        StringCase{"TabIsOrdinary", "-time\tday", {.error = true}},
        StringCase{"UnterminatedQuote", R"(-profile "/tmp/a b)", {.profile = "/tmp/a b"}},
        StringCase{"OpeningQuoteLast", R"(-email ")", {.email = ""}},
        StringCase{"QuoteInsideWord", R"(-profile a"b)", {.profile = "a\"b"}},
        StringCase{"SlashPathKeptInString",
                   "-profile /srv/x.kpv -smtp Mail.Test",
                   {.profile = "/srv/x.kpv", .smtp = "Mail.Test"}},
        StringCase{"Empty", "", {}}),
    [](const auto& info) { return std::string(info.param.name); });
}  // namespace
