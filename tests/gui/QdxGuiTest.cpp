// Shared dialog pieces of the widget library: unit mapper, message boxes, verbose-mode dialog, folder picker.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <cstdlib>

#include "DialogUnits.h"
#include "GuiTestApp.h"
#include "NetworkVerboseDlg.h"
#include "QdxUtility.h"
#include "QtNotifier.h"
#include "TestDirs.h"

TEST(DialogUnits, MapsTemplateGeometryByFontMetrics) {
    EnsureApp();
    CDialogUnits units(CDialogUnits::TemplateFont());
    // A dialog unit is a quarter of the base width across and an eighth of the base height down,
    // so X(4) and Y(8) must give back exactly one base unit. The bounds come first as assertions
    // because a font that yields tiny or zero metrics would make the comparisons below
    // meaningless.
    ASSERT_GT(units.BaseX(), 3);
    ASSERT_GT(units.BaseY(), 8);
    EXPECT_EQ(units.X(4), units.BaseX());
    EXPECT_EQ(units.Y(8), units.BaseY());
    // Adjacent controls share their edge: a rectangle ends where the next one begins.
    QRect a = units.Rect(7, 7, 50, 14), b = units.Rect(57, 21, 10, 10);
    // QRect::right() is left + width - 1, hence the + 1. In template units the first rectangle
    // ends at 7 + 50 = 57 and 7 + 14 = 21, which is where b starts. Scaling a width by itself
    // instead of the two edges could round differently and leave a one-pixel gap or overlap.
    EXPECT_EQ(a.right() + 1, b.left());
    EXPECT_EQ(a.bottom() + 1, b.top());

    QWidget dlg;
    CDialogBuilder builder(&dlg, 236, 71);
    EXPECT_EQ(dlg.size(), builder.Units().Size(236, 71));
    builder.Edit(1000, 7, 31, 162, 33);
    builder.Static(-1, "Action:", 7, 7, 23, 8);
    // An assertion, because the next line dereferences the result of the same lookup.
    ASSERT_NE(FindControl<QLineEdit>(&dlg, 1000), nullptr);
    EXPECT_EQ(FindControl<QLineEdit>(&dlg, 1000)->geometry(), builder.Units().Rect(7, 31, 162, 33));
}

TEST(DialogUnits, PlainToolTipShowsMarkupLiterally) {
    EnsureApp();
    // Qt tool tips turn to rich text when the string looks like markup, and an unescaped tag would
    // then vanish from the tip. The checks use contains(), so they leave open what else
    // PlainToolTip puts around the escaped text.
    QString tip = PlainToolTip("paste before the last <HTML> tag & go");
    EXPECT_TRUE(tip.contains("&lt;HTML&gt;")) << tip.toStdString();
    EXPECT_TRUE(tip.contains("&amp; go"));
    EXPECT_FALSE(tip.contains("<HTML>"));
}

// Each style gives its caption, icon and buttons; the text is never read as markup.
TEST(QtNotifier, BoxesFollowTheStyle) {
    EnsureApp();
    struct Case {
        unsigned type;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton press;
        int answer;
    } cases[] = {
        {MB_OK, QMessageBox::NoIcon, QMessageBox::Ok, QMessageBox::Ok, IDOK},
        {MB_OK | MB_ICONEXCLAMATION, QMessageBox::Warning, QMessageBox::Ok, QMessageBox::Ok, IDOK},
        {MB_YESNO, QMessageBox::NoIcon, QMessageBox::Yes | QMessageBox::No, QMessageBox::No, IDNO},
        {MB_YESNO | MB_ICONQUESTION, QMessageBox::Question, QMessageBox::Yes | QMessageBox::No,
         QMessageBox::Yes, IDYES},
        {MB_OKCANCEL | MB_ICONSTOP, QMessageBox::Critical, QMessageBox::Ok | QMessageBox::Cancel,
         QMessageBox::Cancel, IDCANCEL},
        {MB_YESNOCANCEL | MB_ICONINFORMATION, QMessageBox::Information,
         QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Cancel, IDCANCEL},
    };
    for (const Case& c : cases) {
        CQtNotifier notifier;
        bool seen = false;
        // The handler has to be armed before MessageBox is called, because that call returns only
        // once the box is answered. The click on c.press inside the handler is what ends it.
        WhenModal<QMessageBox>([&](QMessageBox* box) {
            seen = true;
            EXPECT_EQ(box->windowTitle(), "Caption");
            // With the default text format Qt would detect the tags and draw the words in bold,
            // although text() would still return the same string. The format therefore needs its
            // own check.
            EXPECT_EQ(box->textFormat(), Qt::PlainText);
            EXPECT_EQ(box->text(), "<b>230 Login</b> & more");
            EXPECT_EQ(box->icon(), c.icon);
            EXPECT_EQ(box->standardButtons(), c.buttons);
            box->button(c.press)->click();
        });
        EXPECT_EQ(notifier.MessageBox("<b>230 Login</b> & more", "Caption", c.type), c.answer) << c.type;
        // Without this check, a box that never opened would skip all the expectations inside the
        // handler unnoticed.
        EXPECT_TRUE(seen);
    }
}

// Gives each test a fresh configuration folder, so settings looked up through XDG_CONFIG_HOME are
// not the user's own. The TempDir is a member: it exists before SetUp and is destroyed after
// TearDown, so the variable never names a deleted folder. TearDown unsets the variable and does
// not bring back an earlier value.
class VerboseDialog : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApp();
        setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    }
    void TearDown() override { unsetenv("XDG_CONFIG_HOME"); }
    TempDir dir;
};

TEST_F(VerboseDialog, FlagOffShowsNothing) {
    CQdxUtility::SetVerboseFlag(0);
    bool shown = false;
    // Accepting the dialog lets a wrongly shown one fail the test instead of blocking it in a
    // modal loop.
    WhenModal<CNetworkVerboseDlg>(
        [&](CNetworkVerboseDlg* dlg) {
            shown = true;
            dlg->accept();
        },
        200);
    ShowNetworkVerboseMessage("Connect", "ftp.example.test", TRUE);
    EXPECT_FALSE(shown);
    // The handler holds a reference to the local variable shown, so it must not be left waiting
    // when the test returns. 300 ms outlasts the 200 given to WhenModal.
    QTest::qWait(300);  // let the poll run out
    EXPECT_FALSE(shown);
}

TEST_F(VerboseDialog, FlagOnShowsActionDetailsAndOpenState) {
    CQdxUtility::SetVerboseFlag(1);
    // The open state may change only button 1002; button 1001 stays enabled in both rounds.
    for (BOOL open : {TRUE, FALSE}) {
        bool shown = false;
        WhenModal<CNetworkVerboseDlg>([&](CNetworkVerboseDlg* dlg) {
            shown = true;
            EXPECT_EQ(dlg->windowTitle(), "Network Verbose Mode");
            EXPECT_EQ(FindControl<QLabel>(dlg, 1004)->text(), "Logon to <server>");
            EXPECT_EQ(FindControl<QPlainTextEdit>(dlg, 1000)->toPlainText(), "USER anonymous\nPASS ****");
            EXPECT_TRUE(FindControl<QPlainTextEdit>(dlg, 1000)->isReadOnly());
            EXPECT_EQ(FindControl<QPushButton>(dlg, 1002)->isEnabled(), open == TRUE);
            EXPECT_TRUE(FindControl<QPushButton>(dlg, 1001)->isEnabled());
            // Closes the dialog, which lets the blocked ShowNetworkVerboseMessage call below
            // return.
            FindControl<QPushButton>(dlg, IDOK)->click();
        });
        ShowNetworkVerboseMessage("Logon to <server>", "USER anonymous\nPASS ****", open);
        EXPECT_TRUE(shown);
    }
}

TEST_F(VerboseDialog, CopyPutsAllDetailsOnTheClipboardAndLeavesNoSelection) {
    // The dialog is opened with show() and not run modally, so the test can click its buttons
    // directly, with no WhenModal handler. Both strings are filled in before it appears.
    CNetworkVerboseDlg dlg;
    dlg.m_strAction = "Fetch";
    dlg.m_strDetails = "line one\nline two";
    dlg.show();
    // A known old value keeps the comparison from passing on text that an earlier run left on the
    // clipboard.
    QApplication::clipboard()->setText("old");
    FindControl<QPushButton>(&dlg, 1001)->click();
    EXPECT_EQ(QApplication::clipboard()->text(), "line one\nline two");
    EXPECT_FALSE(FindControl<QPlainTextEdit>(&dlg, 1000)->textCursor().hasSelection());
}

TEST(SelectFolder, OpensOnTheInitialFolderAndReturnsTheChoice) {
    EnsureApp();
    TempDir dir;
    QDir(QString::fromStdString(dir.path())).mkdir("chosen");
    std::string chosen = dir / "chosen";
    // The marker text shows whether the buffer was written: an accepted choice must replace it, a
    // cancelled one must leave it alone.
    char path[260] = "untouched";

    WhenModal<QFileDialog>([&](QFileDialog* dlg) {
        EXPECT_EQ(dlg->directory().absolutePath().toStdString(), chosen);
        EXPECT_EQ(dlg->windowTitle(), "Pick a folder");
        // QFileDialog::accept() is protected, so it is called by name through the meta-object
        // system.
        QMetaObject::invokeMethod(dlg, "accept");
    });
    EXPECT_EQ(CQdxUtility::SelectFolder("Pick a folder", chosen.c_str(), path, 0), 1);
    EXPECT_EQ(std::string(path), chosen);

    // The accepted call above has overwritten the buffer, so the marker is put back before the
    // cancelled round. That round returns 2, where a choice returned 1.
    std::strcpy(path, "untouched");
    WhenModal<QFileDialog>([](QFileDialog* dlg) { dlg->reject(); });
    EXPECT_EQ(CQdxUtility::SelectFolder("Pick a folder", chosen.c_str(), path, 0), 2);
    EXPECT_STREQ(path, "untouched");
}
