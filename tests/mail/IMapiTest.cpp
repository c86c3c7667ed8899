/*
 * Sends mail through CIMapi to stub scripts and inspects what reached them. StubMailSystem writes
 * the scripts to a temporary folder and makes that folder the whole PATH; a test then fills a
 * CIMapi, calls Send and reads the recorded arguments and input back. Send(0) hands the complete
 * message to sendmail on its input, while Send(MAPI_DIALOG) passes the parts to the composer as
 * arguments. PATH keeps its changed value after a test, so each test builds its own stub before it
 * sends.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "IMapi.h"
#include "MailTestSupport.h"
#include "TestDirs.h"

namespace {

// A folder put first in PATH holding stubs of sendmail and xdg-email that record their arguments (one
// a line) and their input, and exit with the status in <dir>/status (0 when absent).
class StubMailSystem {
public:
    explicit StubMailSystem(bool sendmail = true, bool composer = true) {
        for (const char* name : {"sendmail", "xdg-email"}) {
            // A program whose flag is off gets no script, so a search of PATH does not find it.
            if ((std::string(name) == "sendmail" && !sendmail) ||
                (std::string(name) == "xdg-email" && !composer))
                continue;
            const std::string path = dir_ / name;
            // The script sets its own PATH first, because it inherits one that holds only the
            // stubs and would not find cat. It records its arguments before reading the input to
            // the end. With no status file the test fails, the exit after && is skipped and the
            // script ends with 0.
            WriteTextFile(path, "#!/bin/sh\nPATH=/usr/bin:/bin\nd=" + dir_.path() +
                                    "\nprintf '%s\\n' \"$@\" > \"$d/args\"\ncat > \"$d/input\"\n"
                                    "[ -f \"$d/status\" ] && exit \"$(cat \"$d/status\")\"\nexit 0\n");
            chmod(path.c_str(), 0755);
        }
        setenv("PATH", dir_.path().c_str(), 1);  // only the stubs: no real mail system is reached
    }
    std::string Args() const { return ReadTextFile(dir_ / "args"); }
    std::string Input() const { return ReadTextFile(dir_ / "input"); }
    // Either script writes the arguments file as soon as it starts, so its presence means that a
    // program was launched. Both use the same file names, and a later run replaces the record of
    // an earlier one.
    bool Ran() const { return mailtest::Exists(dir_ / "args"); }
    // The scripts read the status on each run, so it can be set after the stub has been built.
    void FailWith(int status) { WriteTextFile(dir_ / "status", std::to_string(status)); }
    std::string operator/(const std::string& name) const { return dir_ / name; }

private:
    TempDir dir_;
};

}  // namespace

TEST(IMapi, SendmailGetsTheWholeMessageOnItsInput) {
    StubMailSystem stub;
    std::string picture;
    // The value wraps after 255, so the picture holds every byte value and then the first 44
    // again. It thus contains zeros and line ends, which must come through the mail unchanged.
    for (int k = 0; k < 300; ++k) picture.push_back(static_cast<char>(k));
    WriteTextFile(stub / "chart.gif", picture);
    CIMapi mapi;
    EXPECT_EQ(0u, mapi.Error());
    EXPECT_TRUE(CIMapi::HasEmail());
    mapi.From("me@x.org");
    mapi.To("Ann <ann@x.org>");
    mapi.Cc("bob@x.org");
    mapi.Subject("Weekly report");
    // A line with a single dot ends the input of sendmail by default; the -oi option expected
    // below prevents that. The accented letter checks that text beyond ASCII arrives intact.
    mapi.Text("Hello,\n.\nthe report: caf\xc3\xa9");
    mapi.Attach((stub / "chart.gif").c_str(), "report.gif");
    ASSERT_EQ(SUCCESS_SUCCESS, mapi.Send(0)) << mapi.GetSendError();
    // With -t sendmail takes the recipients from the message headers, so no address appears among
    // the arguments.
    EXPECT_EQ("-t\n-oi\n", stub.Args());
    const std::string input = stub.Input();
    EXPECT_EQ(std::string::npos, input.find('\r'));
    WriteTextFile(stub / "mail.eml", input);
    // Python's mail parser judges the message independently of the library. Unpacking into text
    // and att fails unless there are exactly two parts, and the attachment must equal the picture
    // byte for byte. The expected text ends in a space that was not given to Text().
    const std::string check =
        "import sys\n"
        "from email import policy\n"
        "from email.parser import BytesParser\n"
        "m = BytesParser(policy=policy.default).parse(open(sys.argv[1], 'rb'))\n"
        "assert not m.defects, m.defects\n"
        "assert m['From'] == 'me@x.org' and m['To'] == 'Ann <ann@x.org>' and m['Cc'] == 'bob@x.org', "
        "dict(m)\n"
        "assert m['Subject'] == 'Weekly report'\n"
        "text, att = m.iter_parts()\n"
        "assert text.get_content() == 'Hello,\\n.\\nthe report: caf\\u00e9 ', repr(text.get_content())\n"
        "assert att.get_filename() == 'report.gif'\n"
        "assert att.get_payload(decode=True) == open(sys.argv[2], 'rb').read()\n";
    WriteTextFile(stub / "check.py", check);
    std::string errors;
    EXPECT_EQ(0,
              RunAndWait({mailtest::SystemPython(), stub / "check.py", stub / "mail.eml", stub / "chart.gif"},
                         &errors))
        << errors;
}

// The originator gives a valid From line, or as a name alone the agent's full name for the line it
// writes; display names of recipients are quoted or encoded. What could pass for an option, end a
// line or leave an address open is refused before anything runs.
TEST(IMapi, OriginatorsAndDisplayNamesMakeValidHeaders) {
    const std::string recipients =
        R"("To": [["Doe, John", "john@x.test"], ["José Pérez", "jose@x.test"]], "Subject": "Café")";
    // Each case pairs an originator with the expected arguments, one a line, and the expected From
    // header as name and address pairs. The value null marks the cases where the agent is left to
    // write that line. In the third case the outer blanks are dropped, while the comma stays
    // inside the name.
    struct Case {
        const char* from;
        const char* args;
        const char* fromJson;
    } cases[] = {
        {"me@x.org", "-t\n-oi\n", R"([["", "me@x.org"]])"},
        {"Ann Example <ann@x.org>", "-t\n-oi\n", R"([["Ann Example", "ann@x.org"]])"},
        {" Doe, J\xc3\xb6hn <john@x.org> ", "-t\n-oi\n", R"([["Doe, Jöhn", "john@x.org"]])"},
        {"John Smith", "-t\n-oi\n-F\nJohn Smith\n", "null"},
        {"", "-t\n-oi\n", "null"},
    };
    for (const Case& c : cases) {
        // A new stub for each case, so a send that launched nothing cannot be judged by the
        // previous case's record.
        StubMailSystem stub;
        CIMapi mapi;
        mapi.From(c.from);
        // Recipients are separated by a semicolon, since the comma belongs to the name "Doe,
        // John".
        mapi.To("Doe, John <john@x.test>; Jos\xc3\xa9 P\xc3\xa9rez <jose@x.test>");
        mapi.Subject("Caf\xc3\xa9");
        ASSERT_EQ(SUCCESS_SUCCESS, mapi.Send(0)) << c.from << ": " << mapi.GetSendError();
        EXPECT_EQ(c.args, stub.Args()) << c.from;
        WriteTextFile(stub / "mail.eml", stub.Input());
        EXPECT_EQ("", mailtest::CheckHeaders(stub / "mail.eml", "{\"From\": " + std::string(c.fromJson) +
                                                                    ", " + recipients + "}"))
            << c.from;
    }
    // One stub serves all the refused originators, as none of them may launch it. " -F" shows that
    // a leading blank does not hide the dash, and the last one would add a Bcc line of its own.
    StubMailSystem stub;
    for (const char* from :
         {"-oQ/tmp/evil", " -F", "Ann <ann@x.org", "Ann <an n@x.org>", "John\nBcc: evil@z.org"}) {
        CIMapi mapi;
        mapi.From(from);
        mapi.To("ann@x.org");
        EXPECT_EQ(MAPI_E_FAILURE, mapi.Send(0)) << from;
        EXPECT_FALSE(stub.Ran()) << from;
    }
}

TEST(IMapi, DialogGoesToTheComposerAsArguments) {
    StubMailSystem stub;
    CIMapi mapi;
    mapi.To("ann@x.org");
    mapi.Cc("bob@x.org");
    // The characters special to a shell must arrive literally, which shows that no shell expands
    // the arguments on the way to the composer.
    mapi.Subject("Report; rm -rf ~");
    mapi.Text("body $(id)");
    mapi.Attach("/etc/hostname", nullptr);
    ASSERT_EQ(SUCCESS_SUCCESS, mapi.Send(MAPI_DIALOG)) << mapi.GetSendError();
    // The options come first and the To address last, as a bare argument. The body again gains a
    // trailing space.
    EXPECT_EQ(
        "--subject\nReport; rm -rf ~\n--body\nbody $(id) "
        "\n--cc\nbob@x.org\n--attach\n/etc/hostname\nann@x.org\n",
        stub.Args());
}

TEST(IMapi, RefusesRecipientsThatCouldInjectAndReportsFailures) {
    StubMailSystem stub;
    // The flags vary because the danger does: a line break could add a header to sendmail's
    // message, while a leading dash could be read as an option where the composer takes a bare
    // address.
    struct Case {
        const char* to;
        unsigned long flags;
    } cases[] = {
        {"ann@x.org\nBcc: evil@z.org", 0},
        {"-oQ/tmp/evil", MAPI_DIALOG},
        {"", 0},
    };
    for (const Case& c : cases) {
        CIMapi mapi;
        mapi.To(c.to);
        EXPECT_EQ(MAPI_E_INVALID_RECIPS, mapi.Send(c.flags)) << c.to;
        EXPECT_FALSE(stub.Ran()) << c.to;
    }
    // Never calling To() counts the same as giving it an empty string.
    CIMapi none;
    EXPECT_EQ(MAPI_E_INVALID_RECIPS, none.Send(0));
    EXPECT_EQ("No mail recipient given.", none.GetSendError());

    CIMapi missing;
    missing.To("ann@x.org");
    missing.Attach((stub / "nothing.gif").c_str(), "x.gif");
    // The recipient is valid here, so the attachment alone causes the refusal, again before any
    // program runs.
    EXPECT_EQ(MAPI_E_ATTACHMENT_NOT_FOUND, missing.Send(0));
    EXPECT_FALSE(stub.Ran());

    // Set only after the last Ran() check, because this send does launch the stub. Its exit status
    // must appear in the error text.
    stub.FailWith(75);
    CIMapi failing;
    failing.To("ann@x.org");
    EXPECT_EQ(MAPI_E_FAILURE, failing.Send(0));
    EXPECT_EQ("sendmail failed with status 75", failing.GetSendError());
}

TEST(IMapi, WithoutAMailSystem) {
    // Changing PATH does not hide programs at these fixed places, so on a machine that has one the
    // test proves nothing and is skipped.
    if (mailtest::Exists("/usr/sbin/sendmail") || mailtest::Exists("/usr/lib/sendmail"))
        GTEST_SKIP() << "a mail transfer agent is installed";
    StubMailSystem stub(false, false);
    EXPECT_FALSE(CIMapi::HasEmail());
    CIMapi mapi;
    // Reading the error also clears it, so the second call returns 0. Sending still fails
    // afterwards, as the checks below show.
    EXPECT_EQ(unsigned(CIMapi::IMAPI_LOADFAILED), mapi.Error());
    EXPECT_EQ(0u, mapi.Error());
    EXPECT_STREQ("Unable to load mail system support.", CIMapi::ErrorText(CIMapi::IMAPI_LOADFAILED));
    mapi.To("ann@x.org");
    EXPECT_EQ(MAPI_E_FAILURE, mapi.Send(0));
    EXPECT_EQ("mail system not available", mapi.GetSendError());
}

TEST(IMapi, ComposerAloneDoesNotSendWithoutTheDialog) {
    StubMailSystem stub(false, true);
    if (mailtest::Exists("/usr/sbin/sendmail")) GTEST_SKIP() << "a mail transfer agent is installed";
    CIMapi mapi;
    mapi.To("ann@x.org");
    EXPECT_EQ(MAPI_E_FAILURE, mapi.Send(0));
    EXPECT_EQ("mail system not available", mapi.GetSendError());
    // The same object succeeds once the dialog is asked for, so the failed send before it leaves
    // nothing behind that blocks a later one.
    EXPECT_EQ(SUCCESS_SUCCESS, mapi.Send(MAPI_DIALOG));
}
