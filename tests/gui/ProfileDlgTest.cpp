// Profile dialog: validation, tabs, firewall type, purge, keyboard cycle, and the logon test on vsftpd.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include "AdvancedSettingsPage.h"
#include "BasicSettingsPage.h"
#include "Clock.h"
#include "DialogUnits.h"
#include "GuiTestApp.h"
#include "Notifier.h"
#include "ProfileDlg.h"
#include "Site.h"
#include "UtilitiesPage.h"
#include "VsftpdServer.h"

namespace {
// The texts are written out in full here, so a changed wording in the dialog fails the tests.
// kNoLogon is just the first line of its box.
const char* const kBadName =
    "Invalid Site Name.  Please make sure you only use letters, numbers, spaces or underscores in the Site "
    "Name";
const char* const kNoLogon = "Unable to connect to server.  Please check your settings";

// Opens the dialog on a site with known values. The tests type other values, so a site that still
// says "Old Site" shows that nothing was written.
class ProfileDialog : public ::testing::Test {
protected:
    // Every test here may reach the logon: a private network keeps it on a loopback nobody else uses.
    void SetUp() override {
        REQUIRE_PRIVATE_NETWORK();
        EnsureApp();
        site.m_strSiteName = "Old Site";
        site.m_strDomain = "127.0.0.1";
        site.m_strUser = "someone";
        // Port 21 and type 0, which is "No Firewall", pass the checks, so a test that changes
        // neither gets as far as the logon.
        site.m_nFirewallPort = 21;
        site.m_nFirewallType = 0;
        dlg = std::make_unique<CProfileDlg>(&site);
        dlg->OnInitDialog();
        dlg->show();
        dlg->activateWindow();
        // Qt gives keyboard focus to widgets of the active window, so the focus tests would read a
        // null focus widget if the window were not active yet.
        ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.get()));
    }
    // Changes the text of the control alone; the page's own members take it when the tab changes.
    void SetText(int id, const QString& text) { FindControl<QLineEdit>(dlg.get(), id)->setText(text); }
    // Presses OK and returns the boxes it showed.
    std::vector<CRecordingNotifier::Box> PressOk() {
        // click() runs the whole OK handler, logon attempt included, before it returns, so the
        // recorder then holds each box of that press.
        CRecordingNotifier boxes;
        CScopedNotifier scope(&boxes);
        FindControl<QPushButton>(dlg.get(), IDOK)->click();
        return boxes.boxes;
    }
    // The dialog keeps a pointer to site. Members are destroyed in reverse order, so site must
    // stay declared before dlg.
    CSite site;
    std::unique_ptr<CProfileDlg> dlg;
};
}  // namespace

TEST_F(ProfileDialog, SiteNameAndPortAreCheckedBeforeTheLogon) {
    // Rows expecting kNoLogon passed both checks and failed for want of a server; the others stop
    // at the name or the port. 65535 is the highest port accepted, and 70000 and -1 lie outside
    // the range on either side.
    struct Case {
        QString name, port;
        std::string text, caption;
    } cases[] = {
        {"My Site", "21", kNoLogon, "Trafalyx"},  // valid: reaches the logon, which has no server
        {"www.example.org", "0", kNoLogon, "Trafalyx"},
        {QString::fromUtf8("Café_été 2"), "65535", kNoLogon, "Trafalyx"},
        {"my-site", "21", kBadName, "Error"},
        {"Wow!", "21", kBadName, "Error"},
        {"My Site", "70000", "Please enter an integer between 0 and 65535.", "Trafalyx"},
        {"My Site", "-1", "Please enter an integer between 0 and 65535.", "Trafalyx"},
        {"My Site", "abc", "Please enter an integer.", "Trafalyx"},
        {"My Site", "", "Please enter an integer.", "Trafalyx"},
        {"bad/name", "abc", kBadName, "Error"},  // the name is checked first
    };
    // One dialog serves all rows: a refusal leaves it open, and the next row overwrites both
    // fields.
    for (const Case& c : cases) {
        SetText(1000, c.name);
        SetText(1010, c.port);
        auto boxes = PressOk();
        // Exactly one box, because the first failed check ends the attempt. "bad/name" with port
        // "abc" is wrong twice and still reports the name alone.
        ASSERT_EQ(boxes.size(), 1u) << c.name.toStdString();
        // A failed logon says the reason on the next line.
        EXPECT_EQ(boxes[0].text.substr(0, boxes[0].text.find('\n')), c.text)
            << c.name.toStdString() << " port " << c.port.toStdString();
        EXPECT_EQ(boxes[0].caption, c.caption);
        EXPECT_FALSE(dlg->result() == QDialog::Accepted);
        EXPECT_TRUE(dlg->isVisible()) << "a refusal leaves the dialog open";
    }
    // Every character of the forbidden set on its own.
    for (QChar c : QStringLiteral(":*\\/\"'~`!@#$%^&()+-=[]{};|<>,?")) {
        // A letter on each side makes sure the character is refused for itself and not for
        // standing first or last.
        EXPECT_FALSE(CProfileDlg::IsValidSiteName(QStringLiteral("a") + c + QStringLiteral("b")))
            << QString(c).toStdString();
    }
    EXPECT_TRUE(CProfileDlg::IsValidSiteName(QString::fromUtf8("Ünïcode site_2.0")));
    EXPECT_EQ(site.m_strSiteName, "Old Site") << "nothing reached the site";
    EXPECT_FALSE(site.IsModified());
}

TEST_F(ProfileDialog, OkIsRefusedWhileTheUtilitiesTabIsInFront) {
    // The name "Old Site" and port 21 are valid, so the box that follows can come from the choice
    // of tab and nothing else.
    dlg->m_tabCtrl->setCurrentIndex(2);
    auto boxes = PressOk();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Please select the Basic Settings or Advanced Settings tab before clicking OK");
    EXPECT_EQ(boxes[0].caption, "Information");
    dlg->m_tabCtrl->setCurrentIndex(1);
    boxes = PressOk();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text.substr(0, boxes[0].text.find('\n')), kNoLogon)
        << "another tab goes on to the logon";
}

TEST_F(ProfileDialog, FirewallLabelsCarryTheirLogonSequence) {
    CAdvancedSettingsPage* page = dlg->m_pAdvancedPage;
    QComboBox* type = FindControl<QComboBox>(page, 1015);
    ASSERT_EQ(type->count(), 8);
    QStringList shown;
    for (int i = 0; i < type->count(); ++i) shown << type->itemText(i);
    QStringList sorted = shown;
    // Because the rows are in alphabetical order, a row number is not a logon sequence: "Proxy
    // Open" is row 1 but sequence 3. Code that maps between them has to go through the label.
    sorted.sort();
    EXPECT_EQ(shown, sorted) << "the list shows the labels in alphabetical order";

    struct Case {
        const char* label;
        int sequence;
    } cases[] = {{"No Firewall", 0},
                 {"Username after logon", 2},
                 {"Proxy Open", 3},
                 {"Transparent", 4},
                 {"User without logon", 5},
                 {"User FWID@remote", 6},
                 {"User FTPID@remote with firewall", 7},
                 {"User FTPID@FWID@remote", 8}};
    for (const Case& c : cases) {
        type->setCurrentIndex(type->findText(c.label));
        // Starts FALSE so that the check below proves SaveSettings set it.
        BOOL ok = FALSE;
        EXPECT_EQ(page->SaveSettings(TRUE, &ok), c.sequence) << c.label;
        EXPECT_TRUE(ok);
        // And back: a stored sequence selects its own label.
        page->m_nFirewallType = c.sequence;
        page->OnInitDialog();
        EXPECT_EQ(type->currentText(), c.label);
    }
    page->m_nFirewallType = 1;  // the SITE sequence has no label
    page->OnInitDialog();
    // Qt uses -1 for no selection. Saving then hands back -1 too, rather than the sequence of some
    // row that happens to be near.
    EXPECT_EQ(type->currentIndex(), -1);
    EXPECT_EQ(page->SaveSettings(TRUE), -1);
}

TEST_F(ProfileDialog, TabChangeTakesTheFieldsAndReopeningShowsThemOnTheBasicPage) {
    SetText(1000, "Typed Name");
    SetText(1004, "secret");
    // Leaving a page copies its controls into its members, which is why the typed name can be read
    // from m_pBasicPage straight after the change.
    dlg->m_tabCtrl->setCurrentIndex(1);
    EXPECT_EQ(dlg->m_pBasicPage->m_strSiteName, "Typed Name");
    EXPECT_EQ(dlg->m_pCurrentPage, dlg->m_pAdvancedPage);
    EXPECT_EQ(QApplication::focusWidget(), FindControl<QLineEdit>(dlg.get(), 1019))
        << "focus goes into the page";
    SetText(1019, "proxy.test");
    FindControl<QCheckBox>(dlg.get(), 1013)->setChecked(false);
    // A port that cannot be read is left in the field, so that leaving the Advanced page has
    // something to refuse.
    SetText(1010, "abc");
    {
        CRecordingNotifier boxes;
        CScopedNotifier scope(&boxes);
        dlg->m_tabCtrl->setCurrentIndex(2);
        ASSERT_EQ(boxes.boxes.size(), 1u) << "the refused port is reported";
        EXPECT_EQ(dlg->m_tabCtrl->currentIndex(), 2) << "but the change goes on";
    }
    // Corrected while the Utilities tab is in front, so the page has not taken it yet. Going to
    // tab 1 and then away to tab 0 makes the Advanced page read "2121".
    SetText(1010, "2121");
    dlg->m_tabCtrl->setCurrentIndex(1);
    dlg->m_tabCtrl->setCurrentIndex(0);  // takes the Advanced page's fields
    // reject() closes the dialog but leaves the object and its pages alive. The second
    // OnInitDialog fills the controls from the pages' members and not from the site, which still
    // holds the old name.
    dlg->reject();

    // Opened again, as after a failed folder search.
    dlg->OnInitDialog();
    EXPECT_EQ(dlg->m_tabCtrl->currentIndex(), 0);
    EXPECT_EQ(FindControl<QLineEdit>(dlg.get(), 1000)->text(), "Typed Name");
    EXPECT_EQ(FindControl<QLineEdit>(dlg.get(), 1004)->text(), "secret");
    EXPECT_EQ(FindControl<QLineEdit>(dlg.get(), 1004)->echoMode(), QLineEdit::Password);
    EXPECT_EQ(FindControl<QLineEdit>(dlg.get(), 1009)->echoMode(), QLineEdit::Password);
    EXPECT_EQ(FindControl<QLineEdit>(dlg.get(), 1019)->text(), "proxy.test");
    EXPECT_EQ(FindControl<QLineEdit>(dlg.get(), 1010)->text(), "2121");
    EXPECT_EQ(site.m_strSiteName, "Old Site") << "Cancel leaves the site as it was";
}

TEST_F(ProfileDialog, TabRunsOneFocusCycle) {
    QWidget* ok = FindControl<QPushButton>(dlg.get(), IDOK);
    ok->setFocus();
    std::vector<std::string> forward;
    // Each stop is noted before Tab is pressed, so the list begins with OK and the seventh press
    // leads back to it. The object name is the control's number; the tab bar is entered as "tabs"
    // instead.
    for (int i = 0; i < 7; ++i) {
        QWidget* w = QApplication::focusWidget();
        ASSERT_NE(w, nullptr);
        forward.push_back(qobject_cast<QTabBar*>(w) ? "tabs" : w->objectName().toStdString());
        QTest::keyClick(w, Qt::Key_Tab);
    }
    std::vector<std::string> expected = {"1", "2", "tabs", "1000", "1001", "1003", "1004"};
    EXPECT_EQ(forward, expected);
    EXPECT_EQ(QApplication::focusWidget(), ok) << "Tab on the last field goes back to OK";
    // Backwards over the same seam: from OK, the first stop, to the password field, the last.
    QTest::keyClick(ok, Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), FindControl<QLineEdit>(dlg.get(), 1004));
}

TEST_F(ProfileDialog, UtilitiesRangesAndPurge) {
    const time_t now = 1700000000;  // 2023-11-14
    CFixedClock clock(now);
    CScopedClock fixed(&clock);
    // Ages of 400, 100 and 10 days and one hour put two hits on each side of the 90-day limit used
    // below.
    for (time_t t : {now - 400 * 86400L, now - 100 * 86400L, now - 10 * 86400L, now - 3600L}) {
        CStat hit;
        hit.m_time = t;
        site.m_arrStats.push_back(hit);
    }
    // The fixture opened the dialog before the clock was fixed and the hits were added, so it is
    // initialised again to work out its limit from the fixed time.
    dlg->OnInitDialog();
    CUtilitiesPage* page = dlg->m_pUtilitiesPage;
    QComboBox* range = FindControl<QComboBox>(page, 1025);
    ASSERT_EQ(range->count(), 7);
    EXPECT_EQ(range->currentText(), "Older than 1 year");
    // 1700000000 - 31536000 = 1668464000, the limit of the range selected at opening.
    EXPECT_EQ(page->m_timePriorTo, now - 365 * 86400L);
    struct tm tm {};
    time_t shown = now - 365 * 86400L;
    // The field shows a local date. The limit falls at 22:13 UTC on 14 November 2022, which is
    // already the 15th in a zone two hours ahead, so the expected date must be local as well. tm
    // counts years from 1900 and months from 0.
    localtime_r(&shown, &tm);
    EXPECT_EQ(FindControl<QDateEdit>(page, 1035)->date(),
              QDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday));

    // Pairs of row and distance from now. Row 0 lies a day in the future, so that a hit from this
    // very hour still counts as older than the limit.
    const std::pair<int, long> offsets[] = {{0, 86400L},       {1, -7 * 86400L},   {2, -30 * 86400L},
                                            {3, -90 * 86400L}, {4, -180 * 86400L}, {6, -365 * 86400L}};
    for (auto [index, offset] : offsets) {
        range->setCurrentIndex(index);
        // Called directly after the row is set, here and below, so that m_timePriorTo is up to
        // date before it is compared or used by a purge.
        page->OnSelChangeRange();
        EXPECT_EQ(page->m_timePriorTo, now + offset) << index;
    }

    CRecordingNotifier boxes;
    CScopedNotifier scope(&boxes);
    // The single answer is used up by the first question. The later clicks set none and the purge
    // goes ahead.
    boxes.answers = {IDNO};
    range->setCurrentIndex(3);  // older than 90 days
    page->OnSelChangeRange();
    FindControl<QPushButton>(page, 1034)->click();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "Are you sure you want to purge the statistics?");
    EXPECT_EQ(boxes.boxes[0].caption, "Confirmation");
    // The type also carries icon and default-button bits; the mask leaves the set of buttons
    // alone.
    EXPECT_EQ(boxes.boxes[0].type & MB_TYPEMASK, unsigned(MB_YESNO));
    EXPECT_EQ(site.m_arrStats.size(), 4u) << "No purges nothing";

    // The hits 400 and 100 days old go, and those of 10 days and one hour stay. The next click has
    // the same limit and finds nothing left to purge.
    FindControl<QPushButton>(page, 1034)->click();
    EXPECT_EQ(boxes.boxes.back().text, "2 statistics were purged.");
    EXPECT_EQ(boxes.boxes.back().caption, "Information");
    EXPECT_EQ(site.m_arrStats.size(), 2u);
    FindControl<QPushButton>(page, 1034)->click();
    EXPECT_EQ(boxes.boxes.back().text, "No statistics were found for your criteria.");

    range->setCurrentIndex(0);  // "All": every hit, also this hour's
    page->OnSelChangeRange();
    FindControl<QPushButton>(page, 1034)->click();
    EXPECT_EQ(boxes.boxes.back().text, "2 statistics were purged.");
    EXPECT_TRUE(site.m_arrStats.empty());
    // The purge works on the site itself and not on values held by the pages, so closing without
    // OK cannot bring the hits back.
    dlg->reject();
    EXPECT_TRUE(site.IsModified()) << "Cancel keeps the purge and its modified flag";
}

// The logon test against a real server.
class ProfileLogon : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_VSFTPD();
        std::string error;
        ASSERT_TRUE(server.Start(&error)) << error;
        EnsureApp();
        site.m_strDomain = "127.0.0.1";
        site.m_nFirewallPort = 21;
        dlg = std::make_unique<CProfileDlg>(&site);
        dlg->OnInitDialog();
        dlg->show();
        // The password is left empty here, so each test chooses whether the logon succeeds.
        Field(1000)->setText("Shop Site");
        Field(1001)->setText(QString::fromStdString(server.host()));
        Field(1003)->setText(QString::fromStdString(server.user()));
    }
    QLineEdit* Field(int id) { return FindControl<QLineEdit>(dlg.get(), id); }
    // Declared first and so destroyed last: the server outlives the dialog that logs on to it.
    VsftpdServer server;
    CSite site;
    std::unique_ptr<CProfileDlg> dlg;
};

TEST_F(ProfileLogon, OkLogsOnAndWritesTheSettings) {
    Field(1004)->setText(QString::fromStdString(server.password()));
    // OK is pressed with the Advanced page in front. The name, user and password typed on the
    // Basic page must reach the site along with the account typed here.
    dlg->m_tabCtrl->setCurrentIndex(1);
    Field(1017)->setText("acct1");
    FindControl<QCheckBox>(dlg.get(), 1013)->setChecked(true);
    CRecordingNotifier boxes;
    CScopedNotifier scope(&boxes);
    FindControl<QPushButton>(dlg.get(), IDOK)->click();
    EXPECT_TRUE(boxes.boxes.empty()) << (boxes.boxes.empty() ? "" : boxes.boxes[0].text);
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    EXPECT_EQ(site.m_strSiteName, "Shop Site");
    EXPECT_EQ(site.m_strUser, server.user());
    EXPECT_EQ(site.m_strPassword, server.password());
    EXPECT_EQ(site.m_strAccount, "acct1");
    EXPECT_EQ(site.m_nFirewallType, 0);
    EXPECT_TRUE(site.m_bPassive);
    EXPECT_TRUE(site.IsModified());
    // The server writes its log as the session ends.
    while (server.Log().find("QUIT") == std::string::npos) QTest::qWait(20);
    EXPECT_NE(server.Log().find("QUIT"), std::string::npos) << "the test logs off again";
}

TEST_F(ProfileLogon, WrongPasswordKeepsTheDialogAndTheSite) {
    Field(1004)->setText("wrong password");
    CRecordingNotifier boxes;
    CScopedNotifier scope(&boxes);
    FindControl<QPushButton>(dlg.get(), IDOK)->click();
    ASSERT_FALSE(boxes.boxes.empty());
    // The whole box is compared: the general line first, then the server, the command it refused
    // and its reply.
    EXPECT_EQ(boxes.boxes.back().text,
              std::string(kNoLogon) + "\nFTP server " + server.host() + ", PASS: 530 Login incorrect.");
    EXPECT_EQ(boxes.boxes.back().caption, "Trafalyx");
    EXPECT_NE(dlg->result(), QDialog::Accepted);
    // The fixture leaves the site's name empty, so an empty name shows that "Shop Site" was not
    // written.
    EXPECT_TRUE(site.m_strSiteName.empty());
    EXPECT_FALSE(site.IsModified());
}

TEST_F(ProfileLogon, EnterOnTheBasicPageTestsTheLogin) {
    CRecordingNotifier boxes;
    CScopedNotifier scope(&boxes);
    Field(1004)->setText("wrong password");
    // The key goes to the field and not to the OK button. This test of the login puts its headline
    // in the caption and the reason alone in the text, where OK puts both in the text.
    QTest::keyClick(Field(1004), Qt::Key_Return);
    ASSERT_FALSE(boxes.boxes.empty());
    EXPECT_EQ(boxes.boxes.back().caption, "Unable to connect to server");
    EXPECT_EQ(boxes.boxes.back().text, "FTP server " + server.host() + ", PASS: 530 Login incorrect.");
    EXPECT_TRUE(site.m_strSiteName.empty());
    EXPECT_TRUE(dlg->isVisible());

    // Emptied so that the check after the second attempt sees that attempt's boxes alone.
    boxes.boxes.clear();
    Field(1004)->setText(QString::fromStdString(server.password()));
    QTest::keyClick(Field(1004), Qt::Key_Return);
    EXPECT_TRUE(boxes.boxes.empty()) << (boxes.boxes.empty() ? "" : boxes.boxes[0].text);
    // A successful test from the page writes to the site at once, without waiting for OK. A later
    // Cancel therefore finds these values already stored.
    EXPECT_EQ(site.m_strSiteName, "Shop Site");
    EXPECT_EQ(site.m_strPassword, server.password());
    EXPECT_FALSE(site.IsModified()) << "the page's test does not mark the site";
    EXPECT_TRUE(dlg->isVisible()) << "Enter does not close the Profile dialog";
    EXPECT_TRUE(dlg->m_pBasicPage->isVisible()) << "nor hide the page";
}
