// The job store behind scheduled tasks: job files, crontab lines (real crontab in a private mount
// namespace), the due check and what `--run-job` makes of a job.
#include <gtest/gtest.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "AtomicFile.h"
#include "Crontab.h"
#include "JobRunner.h"
#include "PrivateCrontab.h"
#include "ScheduledTask.h"
#include "ScopedEnv.h"
#include "ShellQuote.h"
#include "TaskJob.h"
#include "TaskScheduler.h"
#include "TestDirs.h"

// Handed to the children that Output starts, so they see the variables the tests have set in this
// process.
extern char** environ;

namespace {

// Standard output of argv (no shell of ours in between).
std::string Output(const std::vector<std::string>& argv, int* status = nullptr) {
    int fds[2];
    // Without a pipe the result is empty and the caller's status keeps the value it had, which is
    // why RunAsCron sets its own to -1 first.
    if (pipe(fds) != 0) return "";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child writes into the pipe as its standard output. Its error output is not captured and
    // goes where this process's own goes.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> args;
    // These pointers lead into the caller's strings, which outlive the call to posix_spawn.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn takes a path and does not search PATH, so the first argument must name the
    // program's file.
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end has to go before the loop below, or read would never
    // report the end of the output.
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while (rc == 0 && (n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    // This start value does not count as a normal exit, so a program that could not be started
    // gives -1, as one ended by a signal does.
    int st = -1;
    // Waiting comes after reading to the end: a child with more output than the pipe holds would
    // otherwise block while this process waits for it.
    if (rc == 0) waitpid(pid, &st, 0);
    if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

// What cron makes of a command before /bin/sh sees it: an unescaped "%" ends the command, "\%"
// becomes "%", a backslash before any other character stays with that character.
std::string CronCommand(const std::string& command) {
    std::string out;
    for (size_t i = 0; i < command.size(); ++i) {
        const char c = command[i];
        if (c == '\\' && i + 1 < command.size()) {
            // The backslash and the next character are handled as a pair, so that one is not
            // looked at again. "a\%b" becomes "a%b", but in "\\%x" the two backslashes form the
            // pair and the "%" then ends the command.
            if (command[i + 1] != '%') out += c;
            out += command[++i];
        } else if (c == '%') {
            break;
        } else {
            out += c;
        }
    }
    return out;
}

// The argument list /bin/sh builds from the command part of a crontab line.
std::vector<std::string> ArgsOfCommand(const std::string& command, bool throughCron = true) {
    // "set --" turns the words into positional parameters without running them, and the "--" keeps
    // a first word such as "-n" from being read as an option. printf ends each word with a NUL, so
    // empty words and words with blanks come back apart. An empty command reads as one empty
    // argument.
    const std::string out = Output(
        {"/bin/sh", "-c", "set -- " + (throughCron ? CronCommand(command) : command) + "\nprintf '%s\\0' \"$@\""});
    std::vector<std::string> args;
    size_t start = 0, nul;
    while ((nul = out.find('\0', start)) != std::string::npos) {
        args.push_back(out.substr(start, nul - start));
        start = nul + 1;
    }
    return args;
}

// The command part of a crontab line (after the five time fields).
std::string CommandOf(const std::string& line) {
    size_t pos = 0;
    // Expects exactly one blank after each field. For "30 9 * * * " the position moves through 3,
    // 5, 7, 9 and 11. With no blank at all it wraps round to 0 and the text comes back whole.
    for (int field = 0; field < 5; ++field) pos = line.find(' ', pos) + 1;
    return line.substr(pos);
}

// Interval 0 means a single run, 1440 a daily one and 10080 a weekly one. End date, duration and
// flags are left for the caller to set.
TASK_TRIGGER Trigger(int y, int mo, int d, int h, int mi, DWORD interval) {
    TASK_TRIGGER t;
    t.cbTriggerSize = sizeof(TASK_TRIGGER);
    t.wBeginYear = WORD(y), t.wBeginMonth = WORD(mo), t.wBeginDay = WORD(d);
    t.wStartHour = WORD(h), t.wStartMinute = WORD(mi);
    t.MinutesInterval = interval;
    return t;
}

// Depends on the zone in force, so a test that needs a certain zone has to set it first.
time_t Local(int y, int mo, int d, int h, int mi, int s = 0) {
    std::tm tm{};
    tm.tm_year = y - 1900, tm.tm_mon = mo - 1, tm.tm_mday = d;
    tm.tm_hour = h, tm.tm_min = mi, tm.tm_sec = s;
    // Lets mktime find out whether daylight-saving time applies on that date.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

// One cron time field ("*", "n", "a-b/s") against a value.
bool FieldMatches(const std::string& field, int value) {
    if (field == "*") return true;
    int a, b, s;
    // "2-59/15" accepts 2, 17, 32 and 47: for 47 the distance from the start is 45, which 15
    // divides. A bare number fills just one of the three values and falls through to the
    // comparison below. Lists with commas are not understood.
    if (std::sscanf(field.c_str(), "%d-%d/%d", &a, &b, &s) == 3)
        return value >= a && value <= b && (value - a) % s == 0;
    return std::stoi(field) == value;
}

// All five fields have to match. Cron itself accepts either day field when both day of month and
// day of week are restricted, so this check fits schedules that restrict one of them at most.
bool CronFires(const std::string& schedule, time_t t) {
    std::istringstream in(schedule);
    std::string f[5];
    // Crontab order: minute, hour, day of month, month, weekday. Months count from 1 there and
    // from 0 in tm; Sunday is 0 in both.
    for (auto& x : f) in >> x;
    std::tm tm{};
    localtime_r(&t, &tm);
    return FieldMatches(f[0], tm.tm_min) && FieldMatches(f[1], tm.tm_hour) &&
           FieldMatches(f[2], tm.tm_mday) && FieldMatches(f[3], tm.tm_mon + 1) &&
           FieldMatches(f[4], tm.tm_wday);
}

}  // namespace

// Both ways of quoting: a crontab line as cron runs it, and a command shown to be typed.
TEST(CrontabText, HostileArgumentsReachTheProgramUnchanged) {
    // Each special value holds something that the shell, cron or an option parser would act on:
    // quotes, percent signs, backslashes, substitutions, separators, wildcards, a leading dash, a
    // tab, or nothing at all.
    const std::vector<std::string> values = {
        "plain", "two words", "it's",      "100%",  "\\%",     "x\\", "\\'",   "$(touch /tmp/vantrel-pwned)",
        "`id`",  "a;b|c&d",   "--run-job", "\"q\"", "%%\\\\%", "*",   "~root", "tab\there",
        "",      "-n",        "/home/u/.config/Kestrine/Trafalyx.ini",
    };
    for (const std::string& v : values) {
        // The value appears twice so that quoting which runs on into the next word, or drops an
        // empty one, changes the number of arguments.
        EXPECT_EQ(ArgsOfCommand(ShellQuote(v, ShellQuoting::Crontab) + " " + ShellQuote(v, ShellQuoting::Crontab)),
                  (std::vector<std::string>{v, v}))
            << v;
        EXPECT_EQ(ArgsOfCommand(ShellQuote(v, ShellQuoting::Typed) + " " + ShellQuote(v, ShellQuoting::Typed), false),
                  (std::vector<std::string>{v, v}))
            << v;
    }
    // What a person reads: a plain path as it is; the program's own lines always quoted.
    EXPECT_EQ(ShellQuote("/home/u/.config", ShellQuoting::Typed), "/home/u/.config");
    EXPECT_EQ(ShellQuote("/home/u/my files", ShellQuoting::Typed), "'/home/u/my files'");
    EXPECT_EQ(ShellQuote("J", ShellQuoting::Crontab), "'J'");
    // The $(touch ...) value would create this file if a shell ever ran it instead of passing it
    // on as text.
    EXPECT_NE(access("/tmp/vantrel-pwned", F_OK), 0);
    // Line ends and NUL never reach a line.
    EXPECT_EQ(CCrontab::MakeJobLine(nullptr, "/bin/vantrel\n* * * * * evil", "/c", "id"), "");
    // The explicit length of 8 keeps the NUL and the "y" after it; built from the literal alone,
    // the string would end at "/bin/x".
    EXPECT_EQ(CCrontab::MakeJobLine(nullptr, std::string("/bin/x\0y", 8), "/c", "id"), "");
    EXPECT_EQ(CCrontab::MakeJobLine(nullptr, "/bin/vantrel", "/c\r* * * * * evil", "id"), "");
}

TEST(CrontabText, OtherLinesAreKeptByteForByte) {
    // Holds a carriage return, an empty line, a tab, and a commented-out line that ends just like
    // the job's own and still must not be taken for it.
    const std::string other =
        "# mine\r\nMAILTO=\"\"\n\n*/5 * * * *\techo  hi \\% x\n#0 * * * * 'x' --run-job 'J'\n";
    const std::string line = "0 9 * * * '/bin/v' --run-job 'J'";
    struct Case {
        std::string before, after;
    } cases[] = {
        {"", line + "\n"},
        {other, other + line + "\n"},
        {"no newline at end", "no newline at end\n" + line + "\n"},
        {other + "1 1 * * * '/old' --run-job 'J'\n" + "tail\n", other + line + "\ntail\n"},
        // Another job whose id ends the same way stays.
        {"1 1 * * * '/old' --run-job 'XJ'\n", "1 1 * * * '/old' --run-job 'XJ'\n" + line + "\n"},
        // Two lines of the job (edited by hand): one is left.
        {"a\n1 1 * * * 'o' --run-job 'J'\nb\n2 2 * * * 'o' --run-job 'J'\n", "a\n" + line + "\nb\n"},
    };
    for (const Case& c : cases) {
        // A line of the job is replaced where it stands, and a new one goes at the end, after a
        // line end is added if the text lacks one.
        EXPECT_EQ(CCrontab::SetJobLine(c.before, "J", line), c.after) << c.before;
        // Removing the line again gives back every other byte.
        std::string without = c.after;
        // The extra 1 takes the line's own newline along. The one added after "no newline at end"
        // stays, so removal does not bring back that missing line end.
        without.erase(without.find(line), line.size() + 1);
        EXPECT_EQ(CCrontab::SetJobLine(c.after, "J", ""), without);
    }
}

TEST(CrontabText, ScheduleFiresAtEveryDueMinute) {
    // Across a daylight-saving change: cron and the due check both count wall-clock minutes.
    ScopedTimeZone tz("Europe/Berlin");
    // Includes intervals that do not divide an hour (7), a day (300) or a week (20160), where
    // repeating crontab fields cannot express the rhythm exactly.
    const DWORD intervals[] = {0, 1, 5, 7, 15, 60, 90, 120, 300, 360, 1440, 2880, 10080, 20160};
    const time_t begin = Local(2026, 3, 28, 22, 0);
    for (DWORD interval : intervals) {
        const TASK_TRIGGER t = Trigger(2026, 3, 28, 22, 47, interval);
        const std::string schedule = CCrontab::Schedule(&t);
        int due = 0;
        // 22 days are enough for the longest interval to come round again: two weeks after 28
        // March is 11 April. Steps are real minutes, so the walk passes through the hour skipped
        // on 29 March.
        for (time_t now = begin; now < begin + 22 * 86400; now += 60) {
            if (!IsTriggerDue(t, now)) continue;
            ++due;
            // Checked in one direction only. Cron may also fire at minutes when the job is not
            // due, since a started job makes the due check itself; a due minute that cron misses
            // would be lost.
            ASSERT_TRUE(CronFires(schedule, now)) << interval << " " << schedule << " at " << now;
        }
        // Without a single due minute the loop above would pass without having checked anything.
        EXPECT_GT(due, 0) << interval;
    }
    // The narrow forms.
    TASK_TRIGGER quarter = Trigger(2026, 3, 28, 22, 47, 15);
    // 47 leaves 2 when divided by 15, so the minutes are 2, 17, 32 and 47.
    EXPECT_EQ(CCrontab::Schedule(&quarter), "2-59/15 * * * *");
    TASK_TRIGGER weekly = Trigger(2026, 3, 28, 22, 47, 10080);  // a Saturday
    EXPECT_EQ(CCrontab::Schedule(&weekly), "47 22 * * 6");
    TASK_TRIGGER hours = Trigger(2026, 3, 28, 22, 47, 360);
    // 360 minutes are 6 hours, and 22 leaves 4 when divided by 6: the job starts at 4:47, 10:47,
    // 16:47 and 22:47.
    EXPECT_EQ(CCrontab::Schedule(&hours), "47 4-23/6 * * *");
}

TEST(DueCheck, WallClockMinutesEndDateAndDuration) {
    ScopedTimeZone tz("Europe/Berlin");
    TASK_TRIGGER daily = Trigger(2026, 3, 27, 9, 30, 1440);
    TASK_TRIGGER ending = daily;
    ending.rgFlags = TASK_TRIGGER_FLAG_HAS_END_DATE;
    ending.wEndYear = 2026, ending.wEndMonth = 3, ending.wEndDay = 29;
    TASK_TRIGGER hourlyTwice = Trigger(2026, 3, 27, 9, 30, 60);
    // The duration's end is exclusive: from 9:30 the runs at 9:30 and 10:30 fall within 120
    // minutes, while 11:30 is exactly 120 minutes later and no longer counts.
    hourlyTwice.MinutesDuration = 120;
    TASK_TRIGGER once = Trigger(2026, 3, 27, 9, 30, 0);
    TASK_TRIGGER disabled = daily;
    disabled.rgFlags = TASK_TRIGGER_FLAG_DISABLED;
    // Seconds are ignored, so 9:30:42 is still the minute of the run. The end date itself is a day
    // on which the job runs. On 30 March three days less one hour have passed since the start, and
    // 9:30 on the wall clock still counts as due.
    struct Case {
        const char* what;
        const TASK_TRIGGER* trigger;
        time_t now;
        bool due;
    } cases[] = {
        {"first run", &daily, Local(2026, 3, 27, 9, 30, 42), true},
        {"before the first run", &daily, Local(2026, 3, 26, 9, 30), false},
        {"a minute late", &daily, Local(2026, 3, 27, 9, 31), false},
        {"after the clock change", &daily, Local(2026, 3, 30, 9, 30), true},
        {"last day", &ending, Local(2026, 3, 29, 9, 30), true},
        {"after the end date", &ending, Local(2026, 3, 30, 9, 30), false},
        {"within the duration", &hourlyTwice, Local(2026, 3, 27, 10, 30), true},
        {"after the duration", &hourlyTwice, Local(2026, 3, 27, 11, 30), false},
        {"once", &once, Local(2026, 3, 27, 9, 30), true},
        {"once, next day", &once, Local(2026, 3, 28, 9, 30), false},
        {"disabled", &disabled, Local(2026, 3, 27, 9, 30), false},
    };
    for (const Case& c : cases) EXPECT_EQ(bool(IsTriggerDue(*c.trigger, c.now)), c.due) << c.what;
}

TEST(JobFile, RoundTripAndDamagedFiles) {
    CTaskJob job("Vantrel Task - Daily", "/nowhere", "");
    job.SetApplicationName("/opt/x y/vantrel");
    job.SetParameters("-profile \"/a b.kpv\" -plugin \"basics:monthly graph;\" -time Day");
    job.SetWorkingDirectory("/opt/x y");
    job.SetFlags(0xC0);
    WORD index;
    ASSERT_EQ(job.CreateTrigger(index), S_OK);
    TASK_TRIGGER t = Trigger(2026, 12, 17, 4, 5, 1440);
    t.rgFlags = TASK_TRIGGER_FLAG_HAS_END_DATE;
    t.wEndYear = 2027, t.wEndMonth = 1, t.wEndDay = 31;
    ASSERT_EQ(job.SetTrigger(index, t), S_OK);
    // The job text holds one entry per line, so a line end within a value cannot be stored. The
    // refused call leaves the earlier parameters in place, as the text read back below shows.
    EXPECT_EQ(job.SetParameters("a\nb"), E_INVALIDARG);
    // 2026 is not a leap year, so 29 February does not exist. The trigger set before stays in
    // force.
    TASK_TRIGGER bad = Trigger(2026, 2, 29, 4, 5, 0);
    EXPECT_EQ(job.SetTrigger(index, bad), E_INVALIDARG);

    CTaskJob back("Vantrel Task - Daily", "/nowhere", "");
    ASSERT_TRUE(back.Parse(job.Serialize()));
    // Comparing the two texts covers every stored field without naming each one.
    EXPECT_EQ(back.Serialize(), job.Serialize());
    std::string s;
    back.GetParameters(s);
    EXPECT_EQ(s, "-profile \"/a b.kpv\" -plugin \"basics:monthly graph;\" -time Day");
    TASK_TRIGGER r;
    ASSERT_EQ(back.GetTrigger(0, r), S_OK);
    EXPECT_EQ(r.wEndDay, 31);
    EXPECT_EQ(r.MinutesInterval, 1440u);

    std::string text = job.Serialize();
    // Four kinds of damage, each enough to refuse the text: no job at all, a trigger dated 30
    // February, a number with a letter behind it, and a line without "=".
    for (const std::string& damaged :
         {std::string("not a job\n"),
          text.substr(0, text.find("2026")) + "2026-02-30 04:05 1440 0 1 2027-01-31\n", text + "Flags=12x\n",
          text + "no equals sign\n"}) {
        CTaskJob j("n", "/nowhere", "");
        EXPECT_FALSE(j.Parse(damaged)) << damaged;
    }
}

TEST(JobFile, JobIdsNameEveryJobOnce) {
    for (const std::string name :
         {"Vantrel Task - Daily", "../../etc/passwd", "_5F", "x y", "\xC3\xBC", "A"}) {
        const std::string id = CTaskScheduler::JobId(name);
        // The id becomes part of a file name and of a crontab line, so letters, digits, "-" and
        // "_" are all it may hold. A name like "../../etc/passwd" therefore cannot lead out of the
        // job folder.
        EXPECT_EQ(id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos);
        std::string back;
        EXPECT_TRUE(CTaskScheduler::NameFromJobId(id, back));
        EXPECT_EQ(back, name);
    }
    std::string name;
    // "_41" is refused although 41 is the hexadecimal code of "A": that letter stands for itself,
    // and a second spelling would give one job two ids. The others are empty, cut short, not
    // hexadecimal, or hold characters outside the set.
    for (const char* id : {"", "bad!", "_4", "_41", "a_zz", "x.y"})
        EXPECT_FALSE(CTaskScheduler::NameFromJobId(id, name)) << id;
}

namespace {
class RealCrontab : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes first because the lines below and the tests need the path it puts into program.
        REQUIRE_PRIVATE_CRONTAB(program);
        // Puts the job files under the temporary folder, where the tests find them through
        // DefaultJobDir.
        config = std::make_unique<ScopedConfigHome>(home.path());
        crontabEnv = std::make_unique<ScopedEnv>("VANTREL_CRONTAB", program);
    }
    // Asks the crontab program directly, so the checks do not rely on CCrontab reading back its
    // own writing.
    std::string Table() { return Output({program, "-l"}); }
    void Install(const std::string& text) {
        std::string error;
        // A failure here leaves this helper but not the calling test, which goes on with the table
        // as it is.
        ASSERT_TRUE(CCrontab(program).Write(text, error)) << error;
    }
    // Saves a daily job at 9:30, first due on 17 December 2026. The error text is copied after the
    // attempt and on success as well.
    HRESULT Write(const std::string& name, const std::string& exe, const std::string& params,
                  BOOL failIfExists = FALSE, std::string* error = nullptr) {
        CScheduledTask task;
        task.SetStartTime(Local(2026, 12, 17, 9, 30));
        task.SetApplicationName(exe);
        task.SetParameters(params);
        task.SetWorkingDirectory("/opt/vantrel");
        task.SetMinutesInterval(1440);
        const HRESULT hr = task.CreateTask(name, nullptr, failIfExists);
        if (error) *error = task.GetErrorText();
        return hr;
    }
    std::string program;
    // Declared before config and crontabEnv and so destroyed after them: the folder outlives the
    // settings that point to it.
    TempDir home;
    std::unique_ptr<ScopedConfigHome> config;
    std::unique_ptr<ScopedEnv> crontabEnv;
};
}  // namespace

TEST_F(RealCrontab, JobsComeAndGoAndOtherLinesStay) {
    std::string content, error;
    ASSERT_TRUE(CCrontab(program).Read(content, error)) << error;  // no table yet reads as empty
    EXPECT_EQ(content, "");
    const std::string mine = "# mine\nMAILTO=\"\"\n*/5 * * * *\techo  hi   \\% x\n\n";
    Install(mine);

    const std::string exe = "/opt/Tra falyx/it's 100%/\\%vantrel";
    const std::string params =
        "-profile \"/home/u/$(id) 'x' %.kpv\" -plugin \"basics:monthly graph;\" -time Day";
    ASSERT_EQ(Write("Vantrel Task - Daily", exe, params), S_OK);
    ASSERT_EQ(Write("Vantrel Task - Hourly", exe, params), S_OK);
    std::string table = Table();
    // New lines go after the existing text, which has to come through with its runs of blanks and
    // its empty last line.
    ASSERT_EQ(table.substr(0, mine.size()), mine);
    std::istringstream lines(table.substr(mine.size()));
    std::string daily, hourly, rest;
    std::getline(lines, daily);
    std::getline(lines, hourly);
    // Two jobs make two lines, and nothing follows them.
    EXPECT_FALSE(std::getline(lines, rest));
    EXPECT_EQ(daily.substr(0, 11), "30 9 * * * ");
    // Cron starts exactly the program with the job's id and the settings folder; the parameters stay
    // in the job file.
    EXPECT_EQ(ArgsOfCommand(CommandOf(daily)),
              (std::vector<std::string>{"XDG_CONFIG_HOME=" + home.path(), exe, "--run-job",
                                        CTaskScheduler::JobId("Vantrel Task - Daily")}));
    EXPECT_EQ(daily.find("profile"), std::string::npos);

    // Same name again: refused when asked, else replaced in place.
    EXPECT_EQ(Write("Vantrel Task - Daily", "/other", params, TRUE, &error), HRESULT_FILE_EXISTS);
    EXPECT_EQ(error, "A task with the given name already exists");
    // A refused save must not have touched the table.
    EXPECT_EQ(Table(), table);
    ASSERT_EQ(Write("Vantrel Task - Daily", "/usr/bin/vantrel", params), S_OK);
    table = Table();
    EXPECT_NE(table.find("'/usr/bin/vantrel' --run-job"), std::string::npos);
    // The former line has to be gone, or cron would start the job twice.
    EXPECT_EQ(table.find(daily), std::string::npos);

    std::vector<std::string> listed;
    CScheduledTask().EnumTasks(
        [&](const std::string& shown, std::shared_ptr<CTaskJob> job) {
            // Names arrive without the common prefix: "Vantrel Task - Daily" is listed as "Daily".
            listed.push_back(shown);
            EXPECT_TRUE(job);
        },
        kJobNamePrefix);
    EXPECT_EQ(listed, (std::vector<std::string>{"Daily", "Hourly"}));

    ASSERT_EQ(CScheduledTask::DeleteTask("Vantrel Task - Daily"), S_OK);
    ASSERT_EQ(CScheduledTask::DeleteTask("Vantrel Task - Hourly"), S_OK);
    EXPECT_EQ(Table(), mine);
    EXPECT_EQ(CScheduledTask::DeleteTask("Vantrel Task - Hourly"), HRESULT_FILE_NOT_FOUND);
}

TEST_F(RealCrontab, RunJobGivesTheUnattendedRunTheStoredParameters) {
    const std::string params =
        "-profile \"/srv/My Site/site.kpv\" -plugin \"Basics:Monthly Graph;Hourly Graph;\" -time Week "
        "-retrieve "
        "-email \"a@example.test;b@example.test\" -smtp \"mail.example.test\"";
    ASSERT_EQ(Write("Vantrel Task - Weekly report", "/usr/bin/vantrel", params), S_OK);
    const std::string id = CTaskScheduler::JobId("Vantrel Task - Weekly report");

    const char* argv[] = {"vantrel", "--run-job", id.c_str()};
    std::string parsed;
    ASSERT_TRUE(IsRunJobCommandLine(3, argv, parsed));
    EXPECT_EQ(parsed, id);
    // Only the exact form with one id counts; a further option makes it an ordinary command line.
    const char* other[] = {"vantrel", "--run-job", id.c_str(), "-retrieve"};
    EXPECT_FALSE(IsRunJobCommandLine(4, other, parsed));

    CJobRun run;
    // The day after the start date, three seconds into the due minute. The stored text passes
    // through the normal option parser, which lower-cases the plug-in part and leaves the profile
    // path alone.
    ASSERT_EQ(PrepareJobRun(id, Local(2026, 12, 18, 9, 30, 3), run), JOB_DUE) << run.m_strError;
    EXPECT_FALSE(run.m_info.m_bError);
    EXPECT_EQ(run.m_info.m_strProfile, "/srv/My Site/site.kpv");
    EXPECT_TRUE(run.m_info.m_bRetrieve);
    EXPECT_EQ(run.m_info.m_strPluginName, "basics");
    EXPECT_EQ(run.m_info.m_strPluginOptions, "monthly graph;hourly graph;");
    EXPECT_EQ(run.m_info.m_nDateRange, DR_WEEK);
    EXPECT_EQ(run.m_info.m_strEmail, "a@example.test;b@example.test");
    EXPECT_EQ(run.m_info.m_strSmtpServer, "mail.example.test");
    EXPECT_EQ(run.m_strWorkingDirectory, "/opt/vantrel");

    EXPECT_EQ(PrepareJobRun(id, Local(2026, 12, 18, 9, 31), run), JOB_NOT_DUE);
    EXPECT_EQ(PrepareJobRun(CTaskScheduler::JobId("Vantrel Task - Gone"), Local(2026, 12, 18, 9, 30), run),
              JOB_FAILED);
    // The id can be turned back into the name, so the message names the task even though no job
    // file exists.
    EXPECT_NE(run.m_strError.find("Vantrel Task - Gone"), std::string::npos);
    // Dots and slashes cannot occur in an id, so this is refused as a name and never becomes a
    // path.
    EXPECT_EQ(PrepareJobRun("../x", Local(2026, 12, 18, 9, 30), run), JOB_FAILED);

    // A job file runs a command as the user: one that another user owns or can change is never run,
    // and none is saved where another user could change it.
    const std::string jobs = CTaskScheduler::DefaultJobDir();
    const std::string file = jobs + "/" + id + ".job";
    // Each case changes the owner or the mode of one path: the job file twice, then its folder,
    // then the settings folder above it. The message has to name just that path.
    struct Case {
        std::string culprit;
        uid_t owner;
        mode_t mode;
    } const cases[] = {
        {file, 65534, 0600}, {file, getuid(), 0602}, {jobs, 65534, 0700}, {home.path(), getuid(), 0777}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.culprit);
        struct stat was;
        ASSERT_EQ(stat(c.culprit.c_str(), &was), 0);
        // The -1 leaves the group alone. Giving a file to another owner needs root's rights, and
        // without them the test stops here.
        ASSERT_EQ(chown(c.culprit.c_str(), c.owner, -1), 0);
        ASSERT_EQ(chmod(c.culprit.c_str(), c.mode), 0);
        EXPECT_EQ(PrepareJobRun(id, Local(2026, 12, 18, 9, 30), run), JOB_FAILED);
        // The blank after the path matters: the settings folder's path is the beginning of the
        // other two, and without the blank a message about one of those would match as well.
        EXPECT_NE(run.m_strError.find(c.culprit + " "), std::string::npos) << run.m_strError;
        // With a folder at fault saving, listing and deleting are refused too. In the two cases of
        // the job file the folders are in order, so these checks do not apply.
        if (c.culprit != file) {
            std::string error;
            EXPECT_EQ(Write("Vantrel Task - Other", "/usr/bin/vantrel", params, FALSE, &error),
                      E_ACCESSDENIED);
            EXPECT_NE(error.find(c.culprit + " "), std::string::npos) << error;
            CScheduledTask listing;
            // Any job passed to the callback fails the test; the listing has to stay empty and
            // give the reason in its error text.
            listing.EnumTasks([](const std::string&, std::shared_ptr<CTaskJob>) { ADD_FAILURE(); },
                              kJobNamePrefix);
            EXPECT_NE(listing.GetErrorText().find(c.culprit + " "), std::string::npos);
            EXPECT_EQ(CScheduledTask::DeleteTask("Vantrel Task - Weekly report"), E_ACCESSDENIED);
        }
        // The old state must return before the next case, which would otherwise fail because of
        // this path. The mask drops the file type bits that st_mode also carries.
        ASSERT_EQ(chown(c.culprit.c_str(), was.st_uid, -1), 0);
        ASSERT_EQ(chmod(c.culprit.c_str(), was.st_mode & 07777), 0);
    }
    // The same job runs again, so the refusals above came from owner and mode alone.
    EXPECT_EQ(PrepareJobRun(id, Local(2026, 12, 18, 9, 30), run), JOB_DUE) << run.m_strError;
}

TEST(ScheduledTask, FailuresNameTheirStep) {
    TempDir home;
    ScopedConfigHome config(home.path());
    CScheduledTask noStart;
    noStart.SetApplicationName("/bin/true");
    EXPECT_EQ(noStart.CreateTask("Vantrel Task - X", nullptr, FALSE), E_FAIL);
    EXPECT_EQ(noStart.GetErrorText(), "Empty program path.");

    // Names a crontab program that does not exist. Saving then reports that no scheduler is
    // installed, and listing calls back for no job.
    ScopedEnv missing("VANTREL_CRONTAB", "/nonexistent/crontab");
    CScheduledTask task;
    task.SetStartTime(Local(2026, 12, 17, 9, 30));
    task.SetApplicationName("/bin/true");
    EXPECT_EQ(task.CreateTask("Vantrel Task - X", nullptr, FALSE), HRESULT(-1));
    EXPECT_EQ(task.GetErrorText(), "No Task Scheduler installed.");
    int calls = 0;
    task.EnumTasks([&](const std::string&, std::shared_ptr<CTaskJob>) { ++calls; }, kJobNamePrefix);
    EXPECT_EQ(calls, 0);
}

TEST(ScheduledTask, AnUnreadableCrontabIsNeverOverwritten) {
    // A recording stand-in: "crontab -l" fails for a reason other than a missing table.
    TempDir home;
    ScopedConfigHome config(home.path());
    const std::string stub = home / "crontab", log = home / "calls";
    ASSERT_TRUE(WriteFileAtomic(
        stub,
        "#!/bin/sh\necho \"$1\" >> '" + log +
            "'\n[ \"$1\" = -l ] && { echo 'crontab: permission denied' >&2; exit 1; }\ncat > /dev/null\n",
        0755));
    ScopedEnv env("VANTREL_CRONTAB", stub);
    CScheduledTask task;
    task.SetStartTime(Local(2026, 12, 17, 9, 30));
    task.SetApplicationName("/bin/true");
    std::shared_ptr<CTaskJob> job;
    EXPECT_LT(task.CreateTask("Vantrel Task - X", &job, FALSE), 0);
    EXPECT_NE(task.GetErrorText().find("Error saving task"), std::string::npos);
    // The cause is what crontab printed on its error output, added to the name of the failed step.
    EXPECT_NE(task.GetErrorText().find("permission denied"), std::string::npos);
    EXPECT_TRUE(job);  // the caller still gets the job object
    std::string calls;
    ReadWholeFile(log, calls);
    // One read and no write. Taking the failed read for an empty table would replace the user's
    // other lines with the job's alone.
    EXPECT_EQ(calls, "-l\n");
    // The failed save must leave no job file behind, as no crontab line would ever start it.
    EXPECT_NE(
        access((CTaskScheduler::DefaultJobDir() + "/" + CTaskScheduler::JobId("Vantrel Task - X") + ".job")
                   .c_str(),
               F_OK),
        0);
}

namespace {
// Runs a crontab command as cron does: "%" handling, then /bin/sh in the user's home folder with
// nothing of our environment but what cron sets itself. Exit status; the output goes to the strings.
int RunAsCron(const std::string& command, std::string& out, std::string& err) {
    // Output captures a single stream, so both go to files here and can be checked apart.
    TempDir io;
    const passwd* user = getpwuid(getuid());
    const std::string home = user && user->pw_dir ? user->pw_dir : "/";
    int status = -1;
    // "env -i" drops XDG_CONFIG_HOME along with all else, so the crontab line has to carry the
    // settings folder itself. Only the job's command gets the "%" treatment; the redirections are
    // added after it.
    Output({"/usr/bin/env", "-i", "HOME=" + home, "SHELL=/bin/sh", "PATH=/usr/bin:/bin", "/bin/sh", "-c",
            "cd \"$HOME\" && " + CronCommand(command) + " >" + ShellQuote(io / "out", ShellQuoting::Crontab) + " 2>" +
                ShellQuote(io / "err", ShellQuoting::Crontab)},
           &status);
    ReadWholeFile(io / "out", out);
    ReadWholeFile(io / "err", err);
    return status;
}

// The command of the job's line in the user's crontab.
std::string CronCommandOfJob(const std::string& program, const std::string& name) {
    std::istringstream table(Output({program, "-l"}));
    // Compared with the end of each line. The leading blank and the quotes around the id keep a
    // job whose id merely ends the same way from matching.
    const std::string tail = " --run-job " + ShellQuote(CTaskScheduler::JobId(name), ShellQuoting::Crontab);
    for (std::string line; std::getline(table, line);)
        if (line.size() > tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
            return CommandOf(line);
    return "";
}
}  // namespace

TEST_F(RealCrontab, TheProgramRunsADueJobAndSkipsOthers) {
    // The started program reads the system's clock, so the jobs are placed around the present time
    // instead of a fixed date.
    const time_t now = std::time(nullptr);
    auto write = [&](const std::string& name, time_t start, DWORD interval) {
        CScheduledTask task;
        task.SetStartTime(start);
        task.SetApplicationName(std::string(VANTREL_APP_DIR) + "/vantrel");
        // The profile does not exist on purpose: the complaint about it proves that the stored
        // options reached the run.
        task.SetParameters("-profile \"" + (home / "missing site.kpv") +
                           "\" -plugin \"Basics:Monthly Graph;\" -time all");
        task.SetWorkingDirectory(VANTREL_APP_DIR);
        task.SetMinutesInterval(interval);
        return task.CreateTask(name, nullptr, FALSE);
    };
    // On the real clock: a job due every minute, and one that starts tomorrow.
    ASSERT_EQ(write("Vantrel Task - Every minute", now - 3600, 1), S_OK);
    // Starts at the present time of day, one day ahead, so the start date is what holds the run
    // back.
    ASSERT_EQ(write("Vantrel Task - Tomorrow", now + 86400, 1440), S_OK);
    // The jobs live under a settings folder that only this process knows (XDG_CONFIG_HOME): the lines
    // themselves must lead the program there.
    const std::string everyMinute = CronCommandOfJob(program, "Vantrel Task - Every minute");
    const std::string tomorrow = CronCommandOfJob(program, "Vantrel Task - Tomorrow");
    ASSERT_NE(everyMinute, "");
    ASSERT_NE(tomorrow, "");
    std::string out, err;
    // Due: the job's options reach the unattended run, which reports the missing profile.
    EXPECT_EQ(RunAsCron(everyMinute, out, err), 1);
    EXPECT_NE(err.find("missing site.kpv"), std::string::npos) << err;
    // A job that is not due ends with status 0 and prints nothing, since cron would mail any
    // output to the user at every such start.
    EXPECT_EQ(RunAsCron(tomorrow, out, err), 0);
    EXPECT_EQ(out + err, "");
    // A well-formed line for a job that was never saved. Unlike one that is merely not due, it has
    // to fail and name the task.
    const std::string none =
        CommandOf(CCrontab::MakeJobLine(nullptr, std::string(VANTREL_APP_DIR) + "/vantrel", home.path(),
                                        CTaskScheduler::JobId("Vantrel Task - None")));
    EXPECT_EQ(RunAsCron(none, out, err), 1);
    EXPECT_NE(err.find("Vantrel Task - None"), std::string::npos) << err;
}
