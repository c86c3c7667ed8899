// The scheduling dialogs: e-mail history, the Automated Task dialog writing and reading jobs (real
// crontab in a private mount namespace), and the job list.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimeEdit>

#include "AtomicFile.h"
#include "AutomateTaskDlg.h"
#include "CheckDateEdit.h"
#include "Clock.h"
#include "DialogUnits.h"
#include "GuiTestApp.h"
#include "Notifier.h"
#include "PluginArray.h"
#include "PrivateCrontab.h"
#include "RecentListCombo.h"
#include "Resources.h"
#include "ScheduledTask.h"
#include "SchedulerDlg.h"
#include "ScopedEnv.h"
#include "SettingsStore.h"
#include "TaskJob.h"
#include "TaskScheduler.h"
#include "TestDirs.h"

namespace {

// Takes a full year and a month counted from 1, and shifts them to what std::tm holds: 2026
// becomes 126 and December becomes 11. The result is read in the local time zone of the process,
// so hours checked later are local hours.
time_t Local(int y, int mo, int d, int h, int mi, int s = 0) {
    std::tm tm{};
    tm.tm_year = y - 1900, tm.tm_mon = mo - 1, tm.tm_mday = d;
    tm.tm_hour = h, tm.tm_min = mi, tm.tm_sec = s;
    // A negative value lets mktime work out whether daylight saving applies. Zero would claim
    // standard time and move summer dates by an hour.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

// Reads the store directly, not through a dialog. The default "<absent>" tells a key that was not
// written from one stored as an empty string; the blank-text checks depend on that difference.
std::string Value(const char* name) {
    return CSettingsStore::AppSettings().GetString("Settings", name, "<absent>");
}

// Gives each test its own empty config home, so history left by one test cannot reach another.
// Tests seed the store with Store, build a combo with Load, and check the result through Value.
class History : public ::testing::Test {
protected:
    void SetUp() override { EnsureApp(); }
    // Writes the raw keys without going through a combo, so a test can set up numbering with gaps.
    void Store(std::initializer_list<std::pair<const char*, const char*>> values) {
        for (auto [name, value] : values) CSettingsStore::AppSettings().SetString("Settings", name, value);
    }
    // The keys are the given name plus an index from 0 for the list, and the bare name for the
    // last text used. The combo has to be editable, because setEditText does nothing on a
    // QComboBox without a line edit.
    std::unique_ptr<CRecentListCombo> Load() {
        auto combo = std::make_unique<CRecentListCombo>(FALSE);
        combo->setEditable(true);
        combo->LoadHistory("Settings", "Email Addresses", TRUE, nullptr);
        return combo;
    }
    static std::vector<std::string> Items(const QComboBox& c) {
        std::vector<std::string> items;
        for (int i = 0; i < c.count(); ++i) items.push_back(c.itemText(i).toStdString());
        return items;
    }
    // Must stay above config: members are built in declaration order, and config takes its path
    // from home. Teardown runs the other way, so the directory outlives the setting that points to
    // it.
    TempDir home;
    ScopedConfigHome config{home.path()};
};

}  // namespace

TEST_F(History, ReadsUpToTheFirstGapAndClearsStaleValuesOnlyWhenItReachesThem) {
    // Index 2 is left out on purpose. Reading stops there, so the values at 3 and 4 stay in the
    // store but do not show in the list.
    Store({{"Email Addresses0", "a@x"},
           {"Email Addresses1", "b@x"},
           {"Email Addresses3", "d@x"},
           {"Email Addresses4", "e@x"}});
    auto combo = Load();
    EXPECT_EQ(Items(*combo), (std::vector<std::string>{"a@x", "b@x"}));
    // The two items fill indexes 0 and 1. Index 2 is already absent, so clearing ends there and
    // the value at 3 survives.
    combo->SaveHistory(FALSE);
    EXPECT_EQ(Value("Email Addresses3"), "d@x");
    // A third item closes the gap: new@x, a@x and b@x take 0, 1 and 2. Clearing then starts at 3,
    // finds a value there and at 4, and removes both.
    combo->setEditText("new@x");
    combo->SaveHistory(TRUE);
    EXPECT_EQ(Value("Email Addresses0"), "new@x");
    EXPECT_EQ(Value("Email Addresses2"), "b@x");
    EXPECT_EQ(Value("Email Addresses3"), "<absent>");
    EXPECT_EQ(Value("Email Addresses4"), "<absent>");
    EXPECT_EQ(Value("Email Addresses"), "new@x");
}

TEST_F(History, NewestFirstCaseInsensitiveAndAtMostTen) {
    auto combo = Load();
    // Eleven additions against a limit of ten push out the oldest, user0. The blanks around the
    // text are there to show that entries are trimmed before they are stored.
    for (int i = 0; i < 11; ++i) combo->AddToHistory(QString("  user%1@x ").arg(i));
    EXPECT_EQ(combo->count(), 10);
    EXPECT_EQ(combo->itemText(0), "user10@x");
    EXPECT_EQ(combo->itemText(9), "user1@x");
    // Matches user5@x apart from case, so it replaces that entry and moves to the front in its new
    // spelling. The list stays at ten, with indexes 0 to 9, which is why index 10 must be absent.
    combo->setEditText("USER5@X");
    combo->SaveHistory(TRUE);
    EXPECT_EQ(Value("Email Addresses0"), "USER5@X");
    EXPECT_EQ(Value("Email Addresses10"), "<absent>");
    auto again = Load();
    EXPECT_EQ(again->count(), 10);
    const std::vector<std::string> items = Items(*again);
    // An exact-case search: the old spelling must not remain beside the new one.
    EXPECT_EQ(std::count(items.begin(), items.end(), "user5@x"), 0);
    EXPECT_EQ(again->currentIndex(), 0);  // the last text is in the list: selected
}

TEST_F(History, LastTextOutsideTheListAndBlankTexts) {
    Store({{"Email Addresses0", "a@x"}, {"Email Addresses", "typed@x"}});
    auto combo = Load();
    // The last text is not one of the entries, so it appears as typed text with no row selected.
    EXPECT_EQ(combo->currentIndex(), -1);
    EXPECT_EQ(combo->currentText(), "typed@x");
    // Blank text is not added to the list, so a@x stays alone at index 0. The bare key still
    // receives the text as typed, blanks included.
    combo->setEditText("   ");
    combo->SaveHistory(TRUE);
    EXPECT_EQ(Value("Email Addresses0"), "a@x");
    EXPECT_EQ(Value("Email Addresses1"), "<absent>");
    EXPECT_EQ(Value("Email Addresses"), "   ");
}

TEST_F(History, WithoutALastTextTheFieldStaysEmpty) {
    Store({{"Email Addresses0", "a@x"}, {"Email Addresses1", "b@x"}});
    auto combo = Load();
    EXPECT_EQ(Items(*combo), (std::vector<std::string>{"a@x", "b@x"}));
    // QComboBox selects the first item added to an empty list by itself, so -1 shows that loading
    // undoes this. Otherwise a@x would look like the last address used.
    EXPECT_EQ(combo->currentIndex(), -1);
    EXPECT_EQ(combo->currentText(), "");
    // Saving then keeps the history and stores no address as the last one.
    combo->SaveHistory(TRUE);
    EXPECT_EQ(Value("Email Addresses0"), "a@x");
    // The key now exists with an empty value; a key that had not been written would give
    // "<absent>".
    EXPECT_EQ(Value("Email Addresses"), "");
}

namespace {

// Runs the dialog against a private crontab, the real plug-ins and a clock stopped at 17 December
// 2026, 14:37:12. The usual path is Open, Fill, further changes to controls, Save, and then
// Parameters to see what reached the crontab.
class AutomatedTask : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to come first, because the environment override below takes its value from crontab.
        // A fatal failure in SetUp makes gtest skip the test body.
        REQUIRE_PRIVATE_CRONTAB(crontab);
        EnsureApp();
        crontabEnv = std::make_unique<ScopedEnv>("VANTREL_CRONTAB", crontab);
        ASSERT_TRUE(plugins.LoadPlugins(std::string(VANTREL_APP_DIR) + "/Plugins"));
        // The file has to exist, since saving refuses a profile path it cannot access.
        ASSERT_TRUE(WriteFileAtomic(profile, "profile"));
    }
    // Without a job this opens the dialog for a new task; with one it opens for editing that job
    // under the given name. The job is shared with the caller, not copied here.
    std::unique_ptr<CAutomateTaskDlg> Open(std::shared_ptr<CTaskJob> job = nullptr,
                                           const std::string& name = "") {
        auto dlg = job ? std::make_unique<CAutomateTaskDlg>(&plugins, name, job)
                       : std::make_unique<CAutomateTaskDlg>(&plugins);
        // The dialog is not run modally here, so it is initialised by hand, before it is shown.
        dlg->OnInitDialog();
        // Qt reports a child as visible only once its window is shown, so the isVisible checks
        // depend on this call.
        dlg->show();
        return dlg;
    }
    template <class T>
    T* Control(CAutomateTaskDlg& d, int id) {
        return FindControl<T>(&d, id);
    }
    // Sets just the two fields a new dialog needs before it can be saved; the rest keep their
    // defaults. Tests make their own changes afterwards, so that Fill does not overwrite them.
    void Fill(CAutomateTaskDlg& d, const QString& task) {
        Control<QLineEdit>(d, CAutomateTaskDlg::IDC_PROFILE)->setText(QString::fromStdString(profile));
        Control<QLineEdit>(d, CAutomateTaskDlg::IDC_TASKNAME)->setText(task);
    }
    // Swaps in a recording notifier while OK is clicked and returns the messages shown. An empty
    // result means nothing was said, but a message does not always mean refusal: the
    // missing-sender warning comes with a saved job.
    std::vector<CRecordingNotifier::Box> Save(CAutomateTaskDlg& d) {
        CRecordingNotifier boxes;
        CScopedNotifier scope(&boxes);
        Control<QPushButton>(d, IDOK)->click();
        return boxes.boxes;
    }
    std::string Parameters(const std::string& task) {
        std::shared_ptr<CTaskJob> job;
        std::unique_ptr<CTaskScheduler> s;
        CTaskScheduler::Create(s);
        if (s->Activate(kJobNamePrefix + task, job) != S_OK) return "<none>";
        std::string p;
        job->GetParameters(p);
        return p;
    }
    std::string crontab;
    TempDir home;
    ScopedConfigHome config{home.path()};
    // Held by pointer because its value is known only once SetUp has the crontab path.
    std::unique_ptr<ScopedEnv> crontabEnv;
    // The name contains a blank, so the profile has to be quoted in the parameters to read back
    // whole. Declared after home, from which it is built.
    std::string profile = home / "My Site.kpv";
    CPluginArray plugins;
    CFixedClock clock{Local(2026, 12, 17, 14, 37, 12)};
    // Keeps the address of clock, so it must be declared after it and is destroyed before it.
    CScopedClock clockScope{&clock};
};

}  // namespace

TEST_F(AutomatedTask, NewJobSavedAtOnceRunsDailyFromNowWithTheFirstViewType) {
    auto dlg = Open();
    EXPECT_EQ(dlg->windowTitle(), "Automated Task");
    EXPECT_FALSE(Control<QLineEdit>(*dlg, CAutomateTaskDlg::IDC_USERNAME)->isVisible());
    EXPECT_TRUE(Control<QWidget>(*dlg, CAutomateTaskDlg::IDC_NOTE1)->isVisible());
    // The address field stays disabled until the e-mail check box is ticked.
    EXPECT_FALSE(Control<QWidget>(*dlg, CAutomateTaskDlg::IDC_EMAIL)->isEnabled());
    // The spin buttons sit at their buddy's right edge, as wide as the template makes them.
    EXPECT_EQ(Control<QWidget>(*dlg, CAutomateTaskDlg::IDC_SPIN)->width(),
              CDialogUnits(dlg->font()).Rect(260, 44, 13, 11).width());
    Fill(*dlg, "Daily");
    EXPECT_TRUE(Save(*dlg).empty());
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    EXPECT_EQ(dlg->m_strTaskName, "Daily");
    ASSERT_TRUE(dlg->m_pTask);
    EXPECT_EQ(Parameters("Daily"),
              "-profile \"" + profile + "\" -plugin \"Basics:Monthly Graph;\" -time Day");
    TASK_TRIGGER t;
    ASSERT_EQ(dlg->m_pTask->GetTrigger(0, t), S_OK);
    // One day in minutes: 24 * 60 = 1440.
    EXPECT_EQ(t.MinutesInterval, 1440u);
    // Packs the date into one number, 2026 * 10000 + 12 * 100 + 17, so one check covers all three
    // fields. The start time is packed the same way: 14 * 100 + 37 = 1437.
    EXPECT_EQ(t.wBeginYear * 10000 + t.wBeginMonth * 100 + t.wBeginDay, 20261217);
    EXPECT_EQ(t.wStartHour * 100 + t.wStartMinute, 1437);
    EXPECT_EQ(t.rgFlags & TASK_TRIGGER_FLAG_HAS_END_DATE, 0u);
}

TEST_F(AutomatedTask, ChecksTheirOrderAndTexts) {
    auto dlg = Open();
    // Each case spoils one thing in a dialog that could otherwise be saved, and names the message
    // expected. The cases share one config home, so a setting stored by one is there for the next;
    // the case whose server is kept comes last.
    struct Case {
        std::function<void(CAutomateTaskDlg&)> change;
        const char* box;
    } cases[] = {
        {[](CAutomateTaskDlg& d) { FindControl<QLineEdit>(&d, 1042)->clear(); },
         "Please enter profile name."},
        {[](CAutomateTaskDlg& d) { FindControl<QLineEdit>(&d, 1042)->setText("/nonexistent/x.kpv"); },
         "Can not access profile file."},
        {[](CAutomateTaskDlg& d) { FindControl<QLineEdit>(&d, 1004)->clear(); }, "Please enter task name."},
        {[](CAutomateTaskDlg& d) { FindControl<QLineEdit>(&d, 1047)->setText("0"); },
         "Incorrect frequency value entered."},
        {[](CAutomateTaskDlg& d) {
             FindControl<QLineEdit>(&d, 1047)->setText("61");
             FindControl<QComboBox>(&d, 1076)->setCurrentIndex(0);
         },
         "Incorrect frequency value entered."},
        // Beyond 32 and 64 bits: refused, not wrapped round to a small count.
        {[](CAutomateTaskDlg& d) {
             // This is 2^32 + 1, which would wrap to 1 in 32 bits and pass as a valid count. The
             // next case does the same for 64 bits with 2^64 + 1.
             FindControl<QLineEdit>(&d, 1047)->setText("4294967297");
             FindControl<QComboBox>(&d, 1076)->setCurrentIndex(0);
         },
         "Incorrect frequency value entered."},
        {[](CAutomateTaskDlg& d) {
             FindControl<QLineEdit>(&d, 1047)->setText("18446744073709551617");
             FindControl<QComboBox>(&d, 1076)->setCurrentIndex(3);
         },
         "Incorrect frequency value entered."},
        {[](CAutomateTaskDlg& d) { FindControl<QCheckBox>(&d, 1049)->click(); },
         "Please enter one or more e-mail addresses, separated by semicolon."},
        {[](CAutomateTaskDlg& d) {
             FindControl<QCheckBox>(&d, 1049)->click();
             FindControl<QComboBox>(&d, 1052)->setEditText("a@x");
         },
         "Please enter the address of the SMTP server that will be used to send e-mails. Contact your "
         "Internet Service "
         "Provider if you are not sure what your SMTP server is."},
        {[](CAutomateTaskDlg& d) {
             FindControl<QCheckBox>(&d, 1049)->click();
             // Addresses are written between double quotes, so a quote inside them would end the
             // value early and turn the rest into a second -email option.
             FindControl<QComboBox>(&d, 1052)->setEditText("a@x\" -email \"evil@x");
             FindControl<QLineEdit>(&d, 1051)->setText("smtp.example.test");
         },
         "Double quotes cannot be used in a scheduled task. Please remove them from the profile name, the "
         "e-mail "
         "addresses and the SMTP server."},
        {[](CAutomateTaskDlg& d) {
             FindControl<QCheckBox>(&d, 1049)->click();
             FindControl<QComboBox>(&d, 1052)->setEditText("a@x");
             // The server is written without quotes, so a blank would end it and -profile would be
             // read as an option of its own.
             FindControl<QLineEdit>(&d, 1051)->setText("smtp.example.test -profile /etc/x");
         },
         "The SMTP server of a scheduled task cannot contain blanks."},
    };
    for (const Case& c : cases) {
        dlg = Open();
        Fill(*dlg, "Checked");
        c.change(*dlg);
        const auto boxes = Save(*dlg);
        // Exactly one message: checking stops at the first failure. The assertion also protects
        // the access to boxes[0] below.
        ASSERT_EQ(boxes.size(), 1u) << c.box;
        EXPECT_EQ(boxes[0].text, c.box);
        // A refused save leaves the dialog open, so the entry can be corrected.
        EXPECT_TRUE(dlg->isVisible());
    }
    EXPECT_EQ(Parameters("Checked"), "<none>");
    // The server of the last case passed its check and was kept although no job was written.
    EXPECT_EQ(Value("Smtp Server"), "smtp.example.test -profile /etc/x");
}

TEST_F(AutomatedTask, ExistingJobReadsBackAndMailSettingsAreRemembered) {
    auto dlg = Open();
    Fill(*dlg, "Report");
    // The plug-in's index in the array is used as the combo row, so the combo must list the
    // plug-ins in array order.
    FindControl<QComboBox>(dlg.get(), 1024)->setCurrentIndex(plugins.FindByName("Search Engines"));
    auto* options = FindControl<QListWidget>(dlg.get(), 1034);
    // Ticks every other option, starting with the first, so the pattern does not depend on the
    // defaults.
    for (int i = 0; i < options->count(); ++i)
        options->item(i)->setCheckState(i % 2 ? Qt::Unchecked : Qt::Checked);
    FindControl<QCheckBox>(dlg.get(), 1048)->click();
    FindControl<QCheckBox>(dlg.get(), 1049)->click();
    FindControl<QComboBox>(dlg.get(), 1052)->setEditText("a@example.test;b@example.test");
    FindControl<QLineEdit>(dlg.get(), 1051)->setText("mail.example.test");
    // Two at unit index 3, weeks, makes 2 * 7 * 1440 = 20160 minutes.
    FindControl<QLineEdit>(dlg.get(), 1047)->setText("2");
    FindControl<QComboBox>(dlg.get(), 1076)->setCurrentIndex(3);
    FindControl<QComboBox>(dlg.get(), 1025)->setCurrentIndex(2);
    FindControl<CCheckDateEdit>(dlg.get(), 1008)->SetDate(QDate(2027, 1, 31));
    // No sender is set yet: the job is saved all the same, with the reason its runs would give.
    const auto boxes = Save(*dlg);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text,
              "No sender address is set for report mail: set MailSender in the [Settings] section of " +
                  home / "Kestrine/Trafalyx.ini");
    // The type also carries button bits, so the mask isolates the icon. A warning fits here, as
    // the dialog is accepted all the same.
    EXPECT_EQ(boxes[0].type & MB_ICONMASK, unsigned{MB_ICONWARNING});
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    const std::string written = Parameters("Report");
    EXPECT_NE(written.find(
                  "-time Month -retrieve -email \"a@example.test;b@example.test\" -smtp mail.example.test"),
              std::string::npos)
        << written;
    std::vector<QString> checked;
    for (int i = 0; i < options->count(); ++i)
        if (options->item(i)->checkState() == Qt::Checked) checked.push_back(options->item(i)->text());
    // With alternate ticks, three means at least five options, enough for the comparison after
    // reading back to say something.
    EXPECT_GE(checked.size(), 3u);

    auto back = Open(dlg->m_pTask, "Report");
    EXPECT_EQ(FindControl<QLineEdit>(back.get(), 1004)->text(), "Report");
    EXPECT_EQ(FindControl<QLineEdit>(back.get(), 1042)->text().toStdString(), profile);
    EXPECT_EQ(FindControl<QComboBox>(back.get(), 1024)->currentText(), "Search Engines");
    auto* backOptions = FindControl<QListWidget>(back.get(), 1034);
    std::vector<QString> backChecked;
    for (int i = 0; i < backOptions->count(); ++i)
        if (backOptions->item(i)->checkState() == Qt::Checked)
            backChecked.push_back(backOptions->item(i)->text());
    EXPECT_EQ(backChecked, checked);
    EXPECT_TRUE(FindControl<QCheckBox>(back.get(), 1048)->isChecked());
    EXPECT_TRUE(FindControl<QCheckBox>(back.get(), 1049)->isChecked());
    EXPECT_TRUE(FindControl<QComboBox>(back.get(), 1052)->isEnabled());
    EXPECT_EQ(FindControl<QComboBox>(back.get(), 1052)->currentText(), "a@example.test;b@example.test");
    EXPECT_EQ(FindControl<QLineEdit>(back.get(), 1051)->text(),
              "mail.example.test");  // the remembered server
    EXPECT_EQ(FindControl<QComboBox>(back.get(), 1025)->currentIndex(), 2);
    // Two weeks read back in days, as every interval under 30 days does.
    EXPECT_EQ(FindControl<QLineEdit>(back.get(), 1047)->text(), "14");
    EXPECT_EQ(FindControl<QComboBox>(back.get(), 1076)->currentText(), "Day(s)");
    EXPECT_EQ(FindControl<CCheckDateEdit>(back.get(), 1008)->GetDate(), QDate(2027, 1, 31));
    // The addresses typed together are remembered as one history entry, not split at the
    // semicolon.
    EXPECT_EQ(Value("Email Addresses0"), "a@example.test;b@example.test");

    // Renaming writes the job under the new name and removes the old one; with a sender nothing is said.
    ASSERT_TRUE(CSettingsStore::AppSettings().SetString("Settings", "MailSender", "reports@example.test"));
    FindControl<QLineEdit>(back.get(), 1004)->setText("Renamed");
    ASSERT_TRUE(Save(*back).empty());
    EXPECT_EQ(Parameters("Report"), "<none>");
    // Equal strings show that reading the fields and writing them again loses none of the
    // parameters. The schedule is not part of this string.
    EXPECT_EQ(Parameters("Renamed"), written);
}

TEST_F(AutomatedTask, IntervalsReadBackInTheirUnit) {
    // The largest unit is chosen by length, not by even division: 10080 is exactly one week but
    // reads as 7 days. From 30 days on, weeks are used and rounded down: 43200 / 10080 is about
    // 4.3 and 44640 / 10080 about 4.4, so both show 4.
    struct Case {
        DWORD minutes;
        const char* count;
        const char* unit;
    } cases[] = {{45, "45", "Minute(s)"},  {60, "1", "Hour(s)"},    {1440, "1", "Day(s)"},
                 {10080, "7", "Day(s)"},   {43200, "4", "Week(s)"}, {44640, "4", "Week(s)"},
                 {201600, "20", "Week(s)"}};
    for (const Case& c : cases) {
        // Built directly and not saved, so the trigger can hold intervals picked for the test.
        auto job = std::make_shared<CTaskJob>("Vantrel Task - X", home.path(), crontab);
        job->SetParameters("-profile \"/p.kpv\" -plugin \"basics:\" -time all");
        WORD index;
        job->CreateTrigger(index);
        TASK_TRIGGER t;
        t.cbTriggerSize = sizeof t;
        t.wBeginYear = 2026, t.wBeginMonth = 12, t.wBeginDay = 1, t.wStartHour = 7, t.wStartMinute = 5;
        t.MinutesInterval = c.minutes;
        ASSERT_EQ(job->SetTrigger(index, t), S_OK);
        auto dlg = Open(job, "X");
        EXPECT_EQ(FindControl<QLineEdit>(dlg.get(), 1047)->text(), c.count) << c.minutes;
        EXPECT_EQ(FindControl<QComboBox>(dlg.get(), 1076)->currentText(), c.unit) << c.minutes;
        EXPECT_EQ(FindControl<QTimeEdit>(dlg.get(), 1007)->time(), QTime(7, 5));
        // "-time all" in the parameters corresponds to row 4 of the period list.
        EXPECT_EQ(FindControl<QComboBox>(dlg.get(), 1025)->currentIndex(), 4);
    }
    // Parameters that do not read back: the box, and the fields stay empty.
    auto job = std::make_shared<CTaskJob>("Vantrel Task - X", home.path(), crontab);
    job->SetParameters("-profile \"/p.kpv\" -time weeks");
    CRecordingNotifier boxes;
    // Installed before the dialog opens, because the message comes while the job is being read,
    // not on saving.
    CScopedNotifier scope(&boxes);
    auto dlg = Open(job, "X");
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "Unable to parse task properties. Resetting to defaults.");
    // The profile part was well formed, yet it is not shown either: a failed read fills in
    // nothing, not half the fields.
    EXPECT_EQ(FindControl<QLineEdit>(dlg.get(), 1042)->text(), "");
    EXPECT_EQ(FindControl<QComboBox>(dlg.get(), 1024)->currentIndex(), -1);
}

TEST_F(AutomatedTask, JobListAddsModifiesAndDeletes) {
    {
        // Lives in its own block, so this dialog is gone before the jobs are created. With no jobs
        // there is no row to act on, and the modify and delete buttons start disabled.
        CSchedulerDlg empty(&plugins);
        empty.OnInitDialog();
        EXPECT_EQ(empty.windowTitle(), "Task sheduler");
        EXPECT_EQ(FindControl<QListWidget>(&empty, 1038)->count(), 0);
        EXPECT_FALSE(FindControl<QPushButton>(&empty, 1041)->isEnabled());
        EXPECT_FALSE(FindControl<QPushButton>(&empty, 1039)->isEnabled());
        // The dialog shows its own icon, not the program's.
        const QImage icon = LoadIconResource(168).pixmap(32, 32).toImage();
        ASSERT_FALSE(icon.isNull());
        bool shown = false;
        // Searches all labels for one whose picture equals the icon pixel by pixel, so the test
        // does not depend on which label carries it.
        for (const QLabel* l : empty.findChildren<QLabel*>())
            shown = shown || (!l->pixmap().isNull() && l->pixmap().toImage() == icon);
        EXPECT_TRUE(shown);
    }
    // The order and the mixed case are deliberate. A plain byte comparison would give Daily,
    // Weekly, alpha; the list must sort without regard to case.
    for (const char* name : {"Weekly", "alpha", "Daily"}) {
        auto dlg = Open();
        Fill(*dlg, name);
        ASSERT_TRUE(Save(*dlg).empty());
    }
    CSchedulerDlg list(&plugins);
    list.OnInitDialog();
    list.show();
    auto* box = FindControl<QListWidget>(&list, 1038);
    // Reads the widget afresh at each call, so the same lambda shows the list after each step.
    auto texts = [box] {
        std::vector<std::string> t;
        for (int i = 0; i < box->count(); ++i) t.push_back(box->item(i)->text().toStdString());
        return t;
    };
    EXPECT_EQ(texts(), (std::vector<std::string>{"alpha", "Daily", "Weekly"}));
    EXPECT_EQ(box->currentRow(), 0);
    EXPECT_TRUE(FindControl<QPushButton>(&list, 1039)->isEnabled());

    // Add through the Automated Task dialog, run modally.
    WhenModal<CAutomateTaskDlg>([this](CAutomateTaskDlg* d) {
        Fill(*d, "Monthly");
        FindControl<QPushButton>(d, IDOK)->click();
    });
    // The click returns only after the modal dialog has closed, so the handler that fills it in
    // must be set up beforehand.
    FindControl<QPushButton>(&list, 1040)->click();
    EXPECT_EQ(texts(), (std::vector<std::string>{"alpha", "Daily", "Monthly", "Weekly"}));
    // The new row must have its job behind it as well as its text: Monthly sorted into row 2.
    EXPECT_TRUE(list.GetTask(2));

    // Modify "Daily" into "Zulu": it keeps its place until the list is filled again.
    box->setCurrentRow(1);
    WhenModal<CAutomateTaskDlg>([](CAutomateTaskDlg* d) {
        EXPECT_EQ(FindControl<QLineEdit>(d, 1004)->text(), "Daily");
        FindControl<QLineEdit>(d, 1004)->setText("Zulu");
        FindControl<QPushButton>(d, IDOK)->click();
    });
    FindControl<QPushButton>(&list, 1041)->click();
    // The new name replaces the old one in row 1, with no sorting.
    EXPECT_EQ(texts(), (std::vector<std::string>{"alpha", "Zulu", "Monthly", "Weekly"}));

    // A cancelled modify changes nothing.
    WhenModal<CAutomateTaskDlg>([](CAutomateTaskDlg* d) { FindControl<QPushButton>(d, IDCANCEL)->click(); });
    FindControl<QPushButton>(&list, 1041)->click();
    EXPECT_EQ(texts(), (std::vector<std::string>{"alpha", "Zulu", "Monthly", "Weekly"}));

    // Delete: no question, the entry goes, nothing is selected and the buttons keep their state.
    box->setCurrentRow(0);
    FindControl<QPushButton>(&list, 1039)->click();
    EXPECT_EQ(texts(), (std::vector<std::string>{"Zulu", "Monthly", "Weekly"}));
    EXPECT_EQ(box->selectedItems().size(), 0);
    EXPECT_TRUE(FindControl<QPushButton>(&list, 1039)->isEnabled());
    // The button is still enabled but nothing is selected, so the click must leave all three
    // entries alone.
    FindControl<QPushButton>(&list, 1039)->click();
    EXPECT_EQ(box->count(), 3);

    // A second dialog fills its list from the stored jobs. Zulu now sorts last and alpha is
    // missing, which shows that the rename and the deletion were stored and not just displayed.
    CSchedulerDlg reopened(&plugins);
    reopened.OnInitDialog();
    auto* again = FindControl<QListWidget>(&reopened, 1038);
    std::vector<std::string> listed;
    for (int i = 0; i < again->count(); ++i) listed.push_back(again->item(i)->text().toStdString());
    EXPECT_EQ(listed, (std::vector<std::string>{"Monthly", "Weekly", "Zulu"}));
}
