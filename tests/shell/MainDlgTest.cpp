// The main window: load, save and exit paths, Show Code on the clipboard, tips and the page commands.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QClipboard>
#include <QTest>
#include <QUrl>

#include "../gui/GuiTestApp.h"
#include "DialogUnits.h"
#include "GuiShell.h"
#include "ImageButton.h"
#include "MainDlg.h"
#include "Notifier.h"
#include "Progress.h"
#include "SchedulerDlg.h"
#include "ScopedEnv.h"
#include "SettingsStore.h"
#include "ShellTestUtil.h"

using namespace shelltest;

namespace {

// Drives a real main window with everything around it replaced: the file choosers answer from
// nextPath, message boxes are recorded in boxes, and pages go to opener. Tests set nextPath, click
// or press keys, then look at the dialog's members, the recorded boxes and the files on disk.
class MainDlgTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before the application and the dialog exist, so that no setting is looked up in the
        // real user's configuration first.
        setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
        EnsureApp();
        CMainDlg::EnableSplash(false);
        dlg = std::make_unique<CMainDlg>();
        dlg->m_strAppDir = "/opt/trafalyx";
        // Stands in for the file dialog, which would block the test. An empty nextPath plays a
        // user who cancels, and the counter shows whether the question was asked at all.
        dlg->m_chooseOpenFile = [this](std::string& path) {
            ++openAsked;
            path = nextPath;
            return nextPath.empty() ? FALSE : TRUE;
        };
        dlg->m_chooseSaveFile = [this](std::string& path) {
            ++saveAsked;
            path = nextPath;
            return nextPath.empty() ? FALSE : TRUE;
        };
        // Called only after the folder and both choosers are in place, so that initialisation
        // already sees the test's values.
        dlg->OnInitDialog();
        dlg->show();
    }
    void Click(int id) { QTest::mouseClick(FindControl<CImageButton>(dlg.get(), id), Qt::LeftButton); }
    // Gives "" when no box came up, so a comparison fails with a readable message instead of
    // reading the back of an empty vector.
    std::string LastBox() const { return boxes.boxes.empty() ? "" : boxes.boxes.back().text; }

    TempDir config, work;
    // Pages go to an opener of the test's own, which writes them down.
    TestOpener opener{TestOpener::kRecords};
    // Must follow opener, whose path it uses. Members are destroyed in reverse order, so the
    // dialog goes first, while the notifier and the search path it relies on are still in place.
    ScopedEnv path{"PATH", opener.Path()};
    CRecordingNotifier boxes;
    CScopedNotifier scope{&boxes};
    std::unique_ptr<CMainDlg> dlg;
    std::string nextPath;
    int openAsked = 0, saveAsked = 0;
};

// An unattended report's page goes to the desktop's opener, whose own result counts: one that fails, or
// none, is a box that names the page and the cause (and fails the run); one still running after the
// wait has started a browser.
TEST(GuiShell, APageThatCannotBeOpenedIsNamedInABox) {
    EnsureApp();
    // The blank in the name shows the two forms apart: the opener must get it as %20 in a file
    // URL, while the box shows the path as it is.
    const std::string page = "/srv/Trafalyx/Reports/Shop 041020_01.html";
    const std::string none =
        "No program opens pages here: xdg-open (Debian package xdg-utils) is not installed and BROWSER names "
        "no browser.";
    for (const TestOpener::Kind kind :
         {TestOpener::kRecords, TestOpener::kFails, TestOpener::kNone, TestOpener::kKeepsRunning}) {
        SCOPED_TRACE(kind);
        TestOpener opener(kind);
        // BROWSER is kept out of the way, since a value from the developer's own session would
        // offer another way to open the page.
        ScopedEnv path("PATH", opener.Path()), noBrowser("BROWSER", nullptr);
        CRecordingNotifier boxes;
        CScopedNotifier scope(&boxes);
        CGuiShellUi ui;
        ui.OpenPage(page);
        // The failing opener also records the address, so its box reports a program that was
        // really started, unlike the case where none is installed.
        EXPECT_EQ(opener.Opened(),
                  kind == TestOpener::kNone ? "" : "file:///srv/Trafalyx/Reports/Shop%20041020_01.html\n");
        if (kind == TestOpener::kRecords || kind == TestOpener::kKeepsRunning) {
            EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes[0].text;
            continue;
        }
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].text,
                  "The page could not be opened in a browser:\n" + page + "\n" +
                      (kind == TestOpener::kFails ? opener.Program() + " ended with exit code 3." : none));
        // The mask leaves only the icon part of the type, so the choice of buttons does not matter
        // here.
        EXPECT_EQ(boxes.boxes[0].type & MB_ICONMASK, static_cast<unsigned>(MB_ICONEXCLAMATION));
    }
}

TEST_F(MainDlgTest, LoadAndSaveThroughTheButtons) {
    const std::string profile = work / "site.kpv";
    SaveSite(MakeSite("Loaded Site", 3), profile);

    // A failed load must leave no half-loaded state: no profile flag, no path, and a retrieval
    // that is still refused.
    nextPath = work / "missing.kpv";
    Click(CMainDlg::IDC_LOAD);
    EXPECT_EQ(LastBox(), "Error loading file\n" + nextPath + ": No such file or directory");
    EXPECT_FALSE(dlg->m_bProfileLoaded);
    EXPECT_TRUE(dlg->m_strProfilePath.empty());
    Click(CMainDlg::IDC_RETRIEVE);
    EXPECT_EQ(LastBox(), "Please load a website or setup a profile first");

    nextPath = profile;
    Click(CMainDlg::IDC_LOAD);
    EXPECT_TRUE(dlg->m_bProfileLoaded);
    EXPECT_EQ(dlg->m_site.m_strSiteName, "Loaded Site");
    EXPECT_EQ(dlg->m_strProfilePath, profile);

    // The status picture and the name show over the banner once a profile is loaded.
    const QRect status = CDialogUnits(dlg->font()).Rect(131, 9, 21, 8);
    const QImage shot = dlg->grab().toImage();
    bool green = false;
    // Starts 30 pixels to the right of the status area's edge and stops at the first match. White
    // has a green value of 255 but fails on red, also 255; dark pixels fail on green.
    for (int x = status.left() + 30; x < status.left() + 120 && !green; ++x)
        for (int y = status.top() + 10; y < status.top() + 34 && !green; ++y)
            green = shot.pixelColor(x, y).green() > 150 && shot.pixelColor(x, y).red() < 100;
    EXPECT_TRUE(green) << "site name drawn in green";

    nextPath = work / "copy.kpv";
    // Drops the boxes of the failed load and the refused retrieval, so that an empty list proves
    // the save was silent.
    boxes.boxes.clear();
    Click(CMainDlg::IDC_SAVE);
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(dlg->m_strProfilePath, nextPath);
    CSite copy;
    std::string why;
    // Read back into a separate site object, so the three hits come from the file and not from the
    // dialog's memory.
    ASSERT_TRUE(copy.LoadFromFile(nextPath, why)) << why;
    EXPECT_EQ(copy.m_arrStats.size(), 3u);

    nextPath.clear();  // cancelled: nothing happens
    Click(CMainDlg::IDC_SAVE);
    EXPECT_EQ(dlg->m_strProfilePath, work / "copy.kpv");
}

TEST_F(MainDlgTest, ExitSavesAModifiedProfileOrStaysOpen) {
    // The profile gets a folder of its own, so that removing the folder later makes the save fail
    // without touching anything else in the work folder.
    const std::string folder = work / "profiles";
    fs::create_directories(folder);
    const std::string profile = folder + "/site.kpv";
    SaveSite(MakeSite("Exit Site", 2), profile);
    ASSERT_TRUE(dlg->LoadProfile(profile));
    dlg->m_site.m_arrStats.push_back(Hit("2026-12-12 12:00:00", "/added.html"));
    dlg->m_site.SetModified(TRUE);

    // The file cannot be written: say so, and why, and keep the window, with the hits.
    fs::remove_all(folder);
    Click(CMainDlg::IDC_EXIT);
    EXPECT_EQ(LastBox(), "Error saving profile\nCannot create a temporary file for " + profile +
                             ": No such file or directory");
    EXPECT_TRUE(dlg->isVisible());

    // Enter is Exit too; now the save works, silently.
    fs::create_directories(folder);
    boxes.boxes.clear();
    // The choice is stored on exit. The check below reads it with a default of 1, so 0 can come
    // only from a stored value.
    FindControl<QCheckBox>(dlg.get(), CMainDlg::IDC_TIPS)->setChecked(false);
    QTest::keyClick(dlg.get(), Qt::Key_Return);
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(CSettingsStore::AppSettings().GetInt("Settings", "ToolTips", 1), 0);
    CSite saved;
    std::string why;
    ASSERT_TRUE(saved.LoadFromFile(profile, why)) << why;
    // The two hits loaded and the one added in memory, which therefore survived the failed save.
    // The profile had a path, so the file chooser was never asked.
    EXPECT_EQ(saved.m_arrStats.size(), 3u);
    EXPECT_EQ(saveAsked, 0);
}

// A plain password is sealed on exit; when the file cannot be written the window still closes, since
// the file holds everything else.
TEST_F(MainDlgTest, ExitSealsAPlainPasswordWhenItCan) {
    const std::string folder = work / "profiles";
    fs::create_directories(folder);
    const std::string profile = folder + "/site.kpv";
    WritePlainPasswordProfile(MakeSite("Plain", 2), profile, "plain-secret");
    ASSERT_TRUE(dlg->LoadProfile(profile));
    // The test never marks the site as modified, so it is the plain password alone that makes exit
    // rewrite the file.
    Click(CMainDlg::IDC_EXIT);
    EXPECT_TRUE(boxes.boxes.empty()) << LastBox();
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(ReadTextFile(profile).find("plain-secret"), std::string::npos);

    dlg->show();
    // The first exit sealed the password in the file, so a plain one has to be written and loaded
    // again. With the folder gone, the failed save brings no box, unlike that of a modified
    // profile.
    WritePlainPasswordProfile(MakeSite("Plain", 2), profile, "plain-secret");
    ASSERT_TRUE(dlg->LoadProfile(profile));
    fs::remove_all(folder);
    Click(CMainDlg::IDC_EXIT);
    EXPECT_TRUE(boxes.boxes.empty()) << LastBox();
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(saveAsked, 0);
}

TEST_F(MainDlgTest, ExitWithoutProfilePathAsksWhereToSave) {
    // Assigned directly instead of loaded, so the dialog has no profile path and exit must ask for
    // one.
    dlg->m_site = MakeSite("Never Saved", 1);
    dlg->m_site.SetModified(TRUE);
    nextPath.clear();  // the user cancels the save: the program ends without saving
    QTest::keyClick(dlg.get(), Qt::Key_Escape);
    EXPECT_EQ(saveAsked, 1);
    EXPECT_FALSE(dlg->isVisible());

    dlg->show();
    nextPath = work / "chosen.kpv";
    dlg->close();
    // The count runs on from the first exit: the cancelled save left the site modified, so closing
    // asks a second time. Esc and the window's close take the same way out as the Exit button.
    EXPECT_EQ(saveAsked, 2);
    EXPECT_TRUE(fs::exists(nextPath));
    EXPECT_FALSE(dlg->isVisible());

    // Unmodified: no question at all.
    dlg->show();
    dlg->m_site.SetModified(FALSE);
    Click(CMainDlg::IDC_EXIT);
    EXPECT_EQ(saveAsked, 2);
    EXPECT_FALSE(dlg->isVisible());
}

TEST_F(MainDlgTest, ButtonsStandAtTheirTemplatePositions) {
    // The table is in dialog units, which depend on the dialog's font, so the expected pixels are
    // worked out from that font instead of being fixed numbers.
    const CDialogUnits units(dlg->font());
    const struct {
        int id, x, y;
    } buttons[] = {{1, 281, 37},     {57670, 281, 60}, {1000, 43, 30},  {1001, 44, 70},  {1002, 281, 7},
                   {1003, 281, 108}, {1004, 281, 132}, {1005, 43, 145}, {1006, 43, 106}, {1037, 281, 84}};
    for (const auto& b : buttons)
        EXPECT_EQ(FindControl<CImageButton>(dlg.get(), b.id)->pos(), QPoint(units.X(b.x), units.Y(b.y)))
            << b.id;
}

TEST_F(MainDlgTest, ShowCodePutsTheInsertCodeOnTheClipboard) {
    // A known text makes it visible that a refused command leaves the clipboard alone.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    Click(CMainDlg::IDC_SHOWCODE);
    EXPECT_EQ(LastBox(), "Please load a website or setup a profile first");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    Click(CMainDlg::IDC_VIEWSTATS);
    EXPECT_EQ(LastBox(), "Please load a website or setup a profile first");

    const std::string profile = work / "site.kpv";
    SaveSite(MakeSite("Code Site"), profile);
    ASSERT_TRUE(dlg->LoadProfile(profile));
    Click(CMainDlg::IDC_SHOWCODE);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), dlg->m_site.m_strInsertCode);
    EXPECT_EQ(
        LastBox(),
        "The HTML code you need to insert into your HTML files or scripts has been copied to the clipboard.");
    EXPECT_EQ(boxes.boxes.back().caption, "Trafalyx");
    EXPECT_EQ(boxes.boxes.back().type & MB_ICONMASK, 0u);
}

TEST_F(MainDlgTest, TipsFollowTheCheckBox) {
    auto* tips = FindControl<QCheckBox>(dlg.get(), CMainDlg::IDC_TIPS);
    ASSERT_TRUE(tips->isChecked());  // no stored value: tips on
    // Looks controls up as plain widgets, since the ids asked for belong to both image buttons and
    // a check box.
    auto tipOf = [this](int id) { return FindControl<QWidget>(dlg.get(), id)->toolTip(); };
    // Either form is accepted, the tag escaped for rich text or written plainly.
    EXPECT_TRUE(
        tipOf(CMainDlg::IDC_SHOWCODE).contains(QStringLiteral("just before the last &lt;HTML&gt; tag")) ||
        tipOf(CMainDlg::IDC_SHOWCODE).contains(QStringLiteral("just before the last <HTML> tag")));
    EXPECT_TRUE(tipOf(CMainDlg::IDC_LOAD).contains(QStringLiteral("Loads profile information")));
    EXPECT_TRUE(tipOf(CMainDlg::IDC_EXIT).isEmpty());
    EXPECT_TRUE(tipOf(CMainDlg::IDC_SCHEDULER).isEmpty());
    tips->setChecked(false);
    EXPECT_TRUE(tipOf(CMainDlg::IDC_LOAD).isEmpty());
    EXPECT_TRUE(tipOf(CMainDlg::IDC_TIPS).isEmpty());
}

// Tutorial and Help open their pages; a page no browser opens is said, as a report page is.
TEST_F(MainDlgTest, PagesOpenInTheBrowser) {
    // While no HelpUrl is stored, Help opens the same page as Tutorial, hence the two equal lines
    // recorded below. The stored address takes effect at the next click, in the same dialog.
    Click(CMainDlg::IDC_TUTORIAL);
    Click(CMainDlg::IDC_HELP);
    ASSERT_TRUE(
        CSettingsStore::AppSettings().SetString("Settings", "HelpUrl", "https://help.example.org/trafalyx"));
    Click(CMainDlg::IDC_HELP);
    EXPECT_EQ(opener.Opened(),
              "file:///opt/trafalyx/tutorial.html\nfile:///opt/trafalyx/tutorial.html\n"
              "https://help.example.org/trafalyx\n");
    EXPECT_TRUE(boxes.boxes.empty()) << LastBox();
    {
        // Valid only inside this block; the outer opener's path comes back at its end. The boxes
        // name a web page by its address and a local page by its plain path, not by its file URL.
        TestOpener failing(TestOpener::kFails);
        ScopedEnv failingPath("PATH", failing.Path());
        Click(CMainDlg::IDC_HELP);
        CSettingsStore::AppSettings().SetString("Settings", "HelpUrl", "");
        Click(CMainDlg::IDC_TUTORIAL);
        const std::string why = "\n" + failing.Program() + " ended with exit code 3.";
        ASSERT_EQ(boxes.boxes.size(), 2u);
        EXPECT_EQ(boxes.boxes[0].text,
                  "The page could not be opened in a browser:\nhttps://help.example.org/trafalyx" + why);
        EXPECT_EQ(boxes.boxes[1].text,
                  "The page could not be opened in a browser:\n/opt/trafalyx/tutorial.html" + why);
    }
    // Scheduler opens the job list.
    bool listed = false;
    // Set up before the click, because the click does not return while the modal dialog is open.
    // If the dialog never appears, listed stays false.
    WhenModal<CSchedulerDlg>([&listed](CSchedulerDlg* d) {
        listed = d->windowTitle() == QStringLiteral("Task sheduler");
        d->OnOK();
    });
    Click(CMainDlg::IDC_SCHEDULER);
    EXPECT_TRUE(listed);
}

// The progress dialog belongs to the main window, not to whatever window is active when work starts.
TEST_F(MainDlgTest, AnOperationDisablesTheMainWindowOnly) {
    CGuiShellUi ui;
    ui.CreateProgress(*dlg);
    CScopedMainProgress restore(&dlg->m_dlgProgress);
    QWidget other;
    other.resize(200, 100);
    other.show();
    other.activateWindow();
    // The other window must really be active before work starts; otherwise the test could not tell
    // the owner of the progress dialog from the active window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));

    // The first status brings the dialog up and disables its owner; hiding it further down must
    // enable the owner again.
    ASSERT_TRUE(GetMainProgress().SetStatus("Connecting to site"));
    EXPECT_TRUE(dlg->m_dlgProgress.isVisible());
    EXPECT_FALSE(dlg->isEnabled());
    EXPECT_TRUE(other.isEnabled());
    GetMainProgress().Show(FALSE);
    EXPECT_TRUE(dlg->isEnabled());
    EXPECT_TRUE(other.isEnabled());
}

}  // namespace
