/*
 * Drives the progress dialog as a user and as a plug-in would, then checks its labels, visibility,
 * cancel state and the enabled state of its owner window. Each test gets a fresh owner, dialog and
 * recording notifier, which answers the confirmation box from a queue instead of opening it.
 * Cancelling therefore needs its answer queued before the key, click or call that asks. The last
 * test reaches the same dialog through window messages rather than methods.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QTest>

#include "DialogUnits.h"
#include "Notifier.h"
#include "ProgressDlg.h"
#include "ProgressWindow.h"

namespace {

// Never destroyed: tearing Qt down from static destructors crashes.
void App() {
    if (QCoreApplication::instance()) return;
    // QApplication keeps references to argc and argv for its whole life, so they are static rather
    // than locals that end with this call.
    static int argc = 1;
    static char name[] = "progress_gui_tests";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

// The application object exists before any widget member is built.
struct WithApp : ::testing::Test {
    WithApp() { App(); }
};

class ProgressDlgTest : public WithApp {
protected:
    void SetUp() override {
        owner.resize(400, 300);
        owner.show();
        ASSERT_TRUE(dlg.Create(&owner));
    }
    QString Percent() const { return FindControl<QLabel>(&dlg, CProgressDlg::IDC_PERCENT)->text(); }
    // isHidden reads the control's own flag, so the result does not depend on whether the dialog
    // around it is on screen.
    bool Visible(int id) const { return !FindControl<QWidget>(&dlg, id)->isHidden(); }

    // Members are destroyed in reverse order: the dialog goes before the owner it was given, and
    // the scope before the notifier it points to.
    QWidget owner;
    CProgressDlg dlg;
    CRecordingNotifier notifier;
    CScopedNotifier scope{&notifier};
};

TEST_F(ProgressDlgTest, LayoutAndPercentText) {
    EXPECT_EQ(dlg.windowTitle(), "Processing");
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(Percent(), " 0 %");
    // Past 100 the text wraps while the bar stays full: 150 gives 50% and 200 gives 0%, but 100
    // itself stays 100%.
    const std::pair<int, const char*> cases[] = {
        {0, "0%"}, {42, "42%"}, {100, "100%"}, {150, "50%"}, {200, "0%"}};
    for (auto [pos, text] : cases) {
        EXPECT_TRUE(dlg.SetPos(pos));
        EXPECT_EQ(Percent(), text) << pos;
    }
    EXPECT_EQ(dlg.m_Progress->value(), 100);  // the bar keeps to its range
    EXPECT_TRUE(dlg.isVisible());
}

TEST_F(ProgressDlgTest, ShowingDisablesTheOwnerOnceHidingGivesItBack) {
    dlg.Show(TRUE);
    dlg.Show(TRUE);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_FALSE(owner.isEnabled());
    EXPECT_TRUE(dlg.isEnabled()) << "the dialog itself stays usable";
    // Showing is not counted: one hide undoes both shows above.
    dlg.Show(FALSE);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_TRUE(owner.isEnabled());

    // An owner disabled by someone else: the dialog stays hidden, the owner untouched.
    owner.setEnabled(false);
    dlg.Show(TRUE);
    EXPECT_FALSE(dlg.isVisible());
    dlg.Show(FALSE);
    EXPECT_FALSE(owner.isEnabled());
}

TEST_F(ProgressDlgTest, WithoutOwnerTheDialogIsNeverShown) {
    CProgressDlg unattended;
    ASSERT_TRUE(unattended.Create(nullptr));
    EXPECT_TRUE(unattended.SetStatus("Connecting..."));
    EXPECT_TRUE(unattended.SetPos(10));
    EXPECT_FALSE(unattended.isVisible());
    EXPECT_FALSE(unattended.CheckCancel());
}

TEST_F(ProgressDlgTest, CancelAsksAndOnlyYesCancels) {
    dlg.ShowControls(TRUE, FALSE, FALSE);
    ASSERT_TRUE(dlg.SetStatus("Uploading"));
    EXPECT_EQ(FindControl<QLabel>(&dlg, CProgressDlg::IDC_STATUS)->text(), "Uploading");

    notifier.answers = {IDNO};
    QTest::keyClick(&dlg, Qt::Key_Escape);
    ASSERT_EQ(notifier.boxes.size(), 1u);
    EXPECT_EQ(notifier.boxes[0].text, "Are you sure you want to cancel processing?");
    EXPECT_EQ(notifier.boxes[0].caption, "Confirmation");
    EXPECT_EQ(notifier.boxes[0].type & MB_TYPEMASK, static_cast<unsigned>(MB_YESNO));
    EXPECT_FALSE(dlg.CheckCancel());

    notifier.answers = {IDYES};
    QTest::mouseClick(FindControl<QWidget>(&dlg, IDCANCEL), Qt::LeftButton);
    EXPECT_TRUE(dlg.CheckCancel());
    EXPECT_TRUE(dlg.isVisible()) << "the operation hides it";
    // Once cancelled, progress calls return false, which tells the running operation to stop,
    // until ResetCancel clears the flag.
    EXPECT_FALSE(dlg.SetPos(5));
    EXPECT_FALSE(dlg.SetStatus("more"));
    dlg.ResetCancel();
    EXPECT_TRUE(dlg.SetStatus("again"));
}

TEST_F(ProgressDlgTest, PlugInMessagesDriveTheDialog) {
    CProgressWindow window(&dlg);
    HWND wnd = window.GetHandle();
    auto send = [&](unsigned msg, uintptr_t w = 0) { return wnd->send(wnd->ctx, msg, w, 0); };

    dlg.ShowControls(TRUE, FALSE, FALSE);
    // Range, status line and cancel flag are all set differently from what SHOW must establish, so
    // the checks below prove it resets them.
    dlg.SetRange(0, 10);
    dlg.m_bCancel = TRUE;  // a report cancelled earlier
    send(WM_PROGRESS_SHOW);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_FALSE(Visible(CProgressDlg::IDC_STATUS));
    EXPECT_TRUE(Visible(CProgressDlg::IDC_PERCENT));
    EXPECT_TRUE(Visible(CProgressDlg::IDC_PROGRESS));
    EXPECT_EQ(dlg.m_nUpper, 100);
    EXPECT_EQ(send(WM_PROGRESS_QUERYCANCEL), 0) << "SHOW starts with a clean cancel flag";

    send(WM_PROGRESS_SETPOS, 66);
    EXPECT_EQ(Percent(), "66%");
    // With the earlier upper limit of 10 the bar could not hold 66.
    EXPECT_EQ(dlg.m_Progress->value(), 66);

    notifier.answers = {IDYES};
    dlg.OnCancel();
    EXPECT_EQ(send(WM_PROGRESS_QUERYCANCEL), 1);
    send(WM_PROGRESS_HIDE);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_TRUE(owner.isEnabled());
}

}  // namespace
