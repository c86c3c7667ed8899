// Statistics viewer: view types and options, the option string a plug-in receives, the checks before a
// report, and the date ranges under an injected clock.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <filesystem>

#include "Clock.h"
#include "DialogUnits.h"
#include "EngineTestUtil.h"
#include "GuiTestApp.h"
#include "Notifier.h"
#include "Progress.h"
#include "ProgressDlg.h"
#include "ScopedEnv.h"
#include "Site.h"
#include "TestDirs.h"
#include "TestOpener.h"
#include "ViewStatsDlg.h"

namespace {
class Viewer : public ::testing::Test {
protected:
    void SetUp() override {
        // A zone with daylight-saving time, so the ranges meet a clock change.
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
        EnsureApp();
        for (const char* name : {"KPVViewGraphs.so", "KPVViewPlain.so"}) {
            auto plugin = std::make_unique<CReportPlugin>();
            ASSERT_TRUE(plugin->Load(std::string(VIEWER_FIXTURES) + "/" + name)) << plugin->GetLastError();
            plugins.Add(std::move(plugin));
        }
        CReportTemplates templates;
        ASSERT_TRUE(templates.LoadTemplates(VANTREL_APP_DIR));
        std::filesystem::create_directory(appDir / "Reports");
        site.m_strSiteName = "Shop";
        for (time_t t : {LocalTime(2025, 3, 2, 9, 0, 0), LocalTime(2025, 6, 10, 12, 0, 0),
                         LocalTime(2025, 6, 11, 8, 30, 0)}) {
            CStat hit;
            hit.m_time = t;
            hit.m_strAddress = "192.0.2.1";
            hit.m_strPage = "/index.html";
            site.m_arrStats.push_back(hit);
        }
        clock.Set(LocalTime(2025, 6, 11, 14, 37, 12));  // a Wednesday
        dlg = std::make_unique<CViewStatsDlg>(&site, &plugins, templates.m_strTemplate,
                                              templates.m_strNoGraphTemplate, nullptr, appDir.path());
        dlg->OnInitDialog();
        dlg->show();
    }
    void ChooseView(int index) {
        dlg->m_cbViewType->setCurrentIndex(index);
        dlg->OnSelChangeViewType();
    }
    void ChooseRange(int index) {
        dlg->m_cbDateRange->setCurrentIndex(index);
        dlg->OnSelChangeDateRange();
    }
    std::vector<std::pair<std::string, bool>> Options() {
        std::vector<std::pair<std::string, bool>> shown;
        for (int i = 0; i < dlg->m_lstOptions->count(); ++i)
            shown.emplace_back(dlg->m_lstOptions->item(i)->text().toStdString(),
                               dlg->m_lstOptions->item(i)->checkState() == Qt::Checked);
        return shown;
    }

    // Pages go to an opener of the test's own, which writes them down.
    TestOpener opener{TestOpener::kRecords};
    ScopedEnv path{"PATH", opener.Path()};
    CFixedClock clock{0};
    CScopedClock fixed{&clock};
    TempDir appDir;
    CPluginArray plugins;
    CSite site;
    std::unique_ptr<CViewStatsDlg> dlg;
};
using Shown = std::vector<std::pair<std::string, bool>>;
}  // namespace

TEST_F(Viewer, ViewTypesOptionsAndTheOptionString) {
    EXPECT_EQ(dlg->windowTitle(), "View Stats for Shop (3 lines)");
    ASSERT_EQ(dlg->m_cbViewType->count(), 2);
    EXPECT_EQ(dlg->m_cbViewType->itemText(1), "Plain");
    EXPECT_EQ(dlg->m_cbViewType->itemData(1).toInt(), 1);
    EXPECT_EQ(dlg->m_cbViewType->currentIndex(), -1) << "no view type chosen yet";
    EXPECT_EQ(dlg->m_lstOptions->count(), 0);

    ChooseView(0);
    EXPECT_EQ(Options(), (Shown{{"Hourly Graph", false}, {"Daily Graph", false}, {"Monthly Graph", true}}));
    EXPECT_EQ(dlg->BuildOptionString(), "Monthly Graph;");
    dlg->m_lstOptions->item(0)->setCheckState(Qt::Checked);
    EXPECT_EQ(dlg->BuildOptionString(), "Hourly Graph;Monthly Graph;");

    ChooseView(1);
    EXPECT_EQ(Options(), (Shown{{"Alpha", false}, {"", false}, {"Beta", false}}));
    EXPECT_EQ(dlg->BuildOptionString(), "");
    ChooseView(0);
    EXPECT_EQ(dlg->BuildOptionString(), "Monthly Graph;") << "another view type discards the checks";
}

// Each option's check box is drawn whole: none touches the list's frame or the next row's box.
TEST_F(Viewer, OptionRowsLeaveRoomAroundTheirCheckBoxes) {
    ChooseView(0);
    QApplication::processEvents();
    QListWidget* list = dlg->m_lstOptions;
    const QImage shot = list->viewport()->grab().toImage();
    const QRgb base = list->palette().color(QPalette::Base).rgb();
    auto blank = [&](int y) {
        for (int x = 0; x < shot.width(); ++x)
            if (shot.pixel(x, y) != base) return false;
        return true;
    };
    EXPECT_TRUE(blank(0)) << "the first box runs into the frame";
    for (int i = 1; i < list->count(); ++i)
        EXPECT_TRUE(blank(list->visualItemRect(list->item(i)).top() - 1))
            << "row " << i << " touches the one above";
}

TEST_F(Viewer, ThePluginReceivesTheCheckedOptions) {
    CRecordingNotifier boxes;
    CScopedNotifier scope(&boxes);
    ChooseView(0);
    FindControl<QPushButton>(dlg.get(), 1030)->click();  // Generate...
    EXPECT_NE(dlg->m_generator.GetPageHtml().find("options=[Monthly Graph;]"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(dlg->m_generator.GetPagePath()));
    EXPECT_EQ(opener.Opened(), "") << "Generate only writes the files";

    ChooseView(1);
    FindControl<QPushButton>(dlg.get(), 1029)->click();  // View...
    EXPECT_NE(dlg->m_generator.GetPageHtml().find("options=[]"), std::string::npos);
    EXPECT_EQ(opener.Opened(), "file://" + dlg->m_generator.GetPagePath() + "\n");
    EXPECT_TRUE(dlg->isVisible()) << "the dialog stays open for more reports";
}

// A page that no browser opens is named with the cause: an opener that fails (as xdg-open does when
// the browser it finds will not run), or none at all.
TEST_F(Viewer, APageNoBrowserCouldOpenIsNamed) {
    ChooseView(0);
    for (const TestOpener::Kind kind : {TestOpener::kFails, TestOpener::kNone}) {
        SCOPED_TRACE(kind);
        TestOpener failing(kind);
        ScopedEnv failingPath("PATH", failing.Path()), noBrowser("BROWSER", nullptr);
        CRecordingNotifier boxes;
        CScopedNotifier scope(&boxes);
        FindControl<QPushButton>(dlg.get(), 1029)->click();  // View...
        const std::string page = dlg->m_generator.GetPagePath();
        ASSERT_TRUE(std::filesystem::exists(page));
        const std::string why =
            kind == TestOpener::kFails
                ? failing.Program() + " ended with exit code 3."
                : "No program opens pages here: xdg-open (Debian package xdg-utils) is not installed and "
                  "BROWSER names no browser.";
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].text, "The page could not be opened in a browser:\n" + page + "\n" + why);
        EXPECT_EQ(failing.Opened(), kind == TestOpener::kFails ? "file://" + page + "\n" : "");
    }
    EXPECT_EQ(opener.Opened(), "");
}

TEST_F(Viewer, ChecksBeforeTheReportInOrder) {
    CRecordingNotifier boxes;
    CScopedNotifier scope(&boxes);
    auto press = [&] {
        boxes.boxes.clear();
        FindControl<QPushButton>(dlg.get(), 1029)->click();
        return boxes.boxes.empty() ? std::string() : boxes.boxes[0].text;
    };
    EXPECT_EQ(press(), "Please select a view type first");
    ChooseView(0);
    CStatArray hits = site.m_arrStats;
    site.m_arrStats.clear();
    EXPECT_EQ(press(), "No statistics available.  Make sure you performed a 'Retrieve' operation first.");
    site.m_arrStats = hits;

    auto* from = FindControl<QDateEdit>(dlg.get(), 1026);
    auto* to = FindControl<QDateEdit>(dlg.get(), 1027);
    from->setDate(QDate(2025, 6, 12));
    to->setDate(QDate(2025, 6, 11));
    EXPECT_EQ(press(), "The 'From' date must be earlier than the 'To' date");
    from->setDate(QDate(2025, 4, 1));
    to->setDate(QDate(2025, 5, 31));
    EXPECT_EQ(press(), "There are no statistics that fall between your selected 'From' and 'To' dates");
    EXPECT_EQ(boxes.boxes[0].caption, "Trafalyx");
    EXPECT_EQ(opener.Opened(), "");

    // From and To on the same second pass the order check.
    dlg->m_timeFrom = dlg->m_timeTo = LocalTime(2025, 6, 11, 8, 30, 0);
    from->setDate(QDate(2025, 6, 11));
    to->setDate(QDate(2025, 6, 11));
    EXPECT_EQ(press(), "");
    EXPECT_NE(opener.Opened(), "") << "the report was made";
}

// Date ranges under an injected clock: a Wednesday afternoon, a Sunday and 1 January.
TEST_F(Viewer, DateRangesFollowTheClock) {
    struct Case {
        time_t now;
        time_t today, week, month, year;
    } cases[] = {
        {LocalTime(2025, 6, 11, 14, 37, 12), LocalTime(2025, 6, 11, 0, 0, 0), LocalTime(2025, 6, 8, 0, 0, 0),
         LocalTime(2025, 6, 1, 0, 0, 0), LocalTime(2025, 1, 1, 0, 0, 0)},
        {LocalTime(2025, 6, 15, 10, 0, 0), LocalTime(2025, 6, 15, 0, 0, 0), LocalTime(2025, 6, 15, 0, 0, 0),
         LocalTime(2025, 6, 1, 0, 0, 0), LocalTime(2025, 1, 1, 0, 0, 0)},
        // 1 January 2025 is a Wednesday: the week began in the old year.
        {LocalTime(2025, 1, 1, 8, 0, 0), LocalTime(2025, 1, 1, 0, 0, 0), LocalTime(2024, 12, 29, 0, 0, 0),
         LocalTime(2025, 1, 1, 0, 0, 0), LocalTime(2025, 1, 1, 0, 0, 0)},
        // Across the spring clock change (30 March 2025 in this zone): midnight is still 00:00.
        {LocalTime(2025, 4, 2, 12, 0, 0), LocalTime(2025, 4, 2, 0, 0, 0), LocalTime(2025, 3, 30, 0, 0, 0),
         LocalTime(2025, 4, 1, 0, 0, 0), LocalTime(2025, 1, 1, 0, 0, 0)},
    };
    for (const Case& c : cases) {
        clock.Set(c.now);
        // All time: the day of the earliest hit, unless "now" lies before it.
        const time_t all = std::min(LocalTime(2025, 3, 2, 0, 0, 0), c.today);
        const time_t expected[] = {c.today, c.week, c.month, c.year, all};
        for (int range = 0; range < 5; ++range) {
            ChooseRange(range);
            EXPECT_EQ(dlg->m_timeFrom, expected[range]) << "range " << range << " now " << c.now;
            struct tm tm {};
            localtime_r(&c.now, &tm);
            EXPECT_EQ(dlg->m_timeTo, LocalTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, 23, 59, 59));
        }
        struct tm tm {};
        localtime_r(&c.week, &tm);
        EXPECT_EQ(tm.tm_wday, 0) << "the week starts on a Sunday";
        EXPECT_EQ(tm.tm_hour, 0);
        ChooseRange(5);  // the empty item keeps From
        EXPECT_EQ(dlg->m_timeFrom, expected[4]);
    }
    // The pickers show the range.
    ChooseRange(1);
    EXPECT_EQ(FindControl<QDateEdit>(dlg.get(), 1026)->date(), QDate(2025, 3, 30));
    EXPECT_EQ(FindControl<QDateEdit>(dlg.get(), 1027)->date(), QDate(2025, 4, 2));
}

// Where clocks fall back at midnight (Santiago, 4 April 2026), "Today" at the second 23:30 still
// holds the hit of a minute ago, also after the pickers are read back.
TEST_F(Viewer, TodayKeepsTheLastHourBeforeAMidnightFallBack) {
    setenv("TZ", "America/Santiago", 1);
    tzset();
    const time_t now = 1775359800;  // 2026-04-05 03:30:00 UTC, 23:30 -04
    clock.Set(now);
    CStat hit;
    hit.m_time = now - 60;
    site.m_arrStats = {hit};
    ChooseView(0);
    ChooseRange(0);
    CRecordingNotifier boxes;
    CScopedNotifier scope(&boxes);
    FindControl<QPushButton>(dlg.get(), 1029)->click();
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes[0].text;
    EXPECT_NE(opener.Opened(), "");
    EXPECT_LE(dlg->m_timeFrom, now - 60);
    EXPECT_GE(dlg->m_timeTo, now);
}

TEST_F(Viewer, OpensWithAllTimeAndAnEmptySite) {
    EXPECT_EQ(dlg->m_cbDateRange->currentIndex(), 4);
    EXPECT_EQ(dlg->m_cbDateRange->count(), 6);
    EXPECT_EQ(dlg->m_timeFrom, LocalTime(2025, 3, 2, 0, 0, 0)) << "the day of the earliest hit";
    site.m_arrStats.clear();
    dlg->OnInitDialog();
    EXPECT_EQ(dlg->m_timeFrom, LocalTime(2025, 6, 11, 0, 0, 0)) << "today without hits";
}

// A report started from the modal viewer locks the viewer while it runs, so no second report can start
// inside it, and the progress window's Cancel stays reachable over the viewer.
TEST_F(Viewer, AReportLocksTheViewerWhileItRuns) {
    auto plugin = std::make_unique<CReportPlugin>();
    ASSERT_TRUE(plugin->Load(std::string(VIEWER_FIXTURES) + "/KPVViewProgress.so")) << plugin->GetLastError();
    plugins.Add(std::move(plugin));
    QWidget mainWindow;  // the program's main window, owner of the progress window as at start-up
    mainWindow.show();
    CProgressDlg progress;
    ASSERT_TRUE(progress.Create(&mainWindow));
    CScopedMainProgress installed(&progress);
    dlg->hide();
    dlg->setWindowModality(Qt::ApplicationModal);  // as the main window's View Stats runs it
    dlg->show();
    dlg->OnInitDialog();
    ChooseView(2);

    auto* view = FindControl<QPushButton>(dlg.get(), 1029);
    auto* generate = FindControl<QPushButton>(dlg.get(), 1030);
    auto* close = FindControl<QPushButton>(dlg.get(), IDCANCEL);
    CRecordingNotifier boxes;
    boxes.answers = {IDYES};  // to "Are you sure you want to cancel processing?"
    CScopedNotifier scope(&boxes);
    bool checked = false;
    // Runs from the progress window's event pumping while the plug-in waits to be cancelled.
    QTimer::singleShot(0, [&] {
        checked = true;
        EXPECT_TRUE(progress.isVisible());
        EXPECT_FALSE(view->isEnabled());
        EXPECT_FALSE(generate->isEnabled());
        EXPECT_FALSE(close->isEnabled());
        // Through the window system, which drops input to windows a modal dialog blocks.
        auto* cancel = FindControl<QWidget>(&progress, IDCANCEL);
        QTest::mouseClick(progress.windowHandle(), Qt::LeftButton, {},
                          cancel->mapTo(&progress, cancel->rect().center()));
    });
    generate->click();
    EXPECT_TRUE(checked);
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.boxes[0].text, "Are you sure you want to cancel processing?");
    EXPECT_EQ(boxes.boxes[1].text, "Cancelled by user") << "the plug-in saw the cancel";
    EXPECT_FALSE(progress.isVisible());
    EXPECT_TRUE(view->isEnabled());
    EXPECT_TRUE(generate->isEnabled());
    EXPECT_TRUE(close->isEnabled());
    EXPECT_TRUE(mainWindow.isEnabled());
}
