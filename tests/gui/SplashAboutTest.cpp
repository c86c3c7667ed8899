// Splash window timing and input, About box.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QThread>

#include "AboutDlg.h"
#include "DialogUnits.h"
#include "GuiTestApp.h"
#include "Resources.h"
#include "SplashWindow.h"

namespace {
// The enabled flag is static and outlives a test, and one test below switches it off. Setting it
// here makes each test independent of the order they run in.
class Splash : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApp();
        CSplashWindow::EnableSplashScreen(TRUE);
    }
};

// The main window's wait: one event, then 100 ms, while the splash shows.
int WaitLikeTheMainWindow() {
    // msleep runs no event loop, so whatever ends the splash has to happen inside
    // IsSplashVisible(); if that only read a flag, this loop would never finish. The result is the
    // time waited in milliseconds, close to 0 when no splash is showing.
    QElapsedTimer t;
    t.start();
    while (CSplashWindow::IsSplashVisible()) QThread::msleep(100);
    return static_cast<int>(t.elapsed());
}
}  // namespace

TEST_F(Splash, ShowsThePictureCentredAndClosesAfterThreeSeconds) {
    CSplashWindow::ShowSplashScreen();
    CSplashWindow* splash = CSplashWindow::Current();
    ASSERT_NE(splash, nullptr);
    EXPECT_TRUE(splash->isVisible());
    EXPECT_EQ(splash->size(), LoadBitmapResource(129).size());
    EXPECT_TRUE(splash->windowFlags() & Qt::FramelessWindowHint);
    QRect area = splash->screen()->availableGeometry();
    // The sum of the horizontal and vertical distance may reach 2, which allows one pixel of
    // rounding each way when sizes are odd.
    EXPECT_LE((splash->geometry().center() - area.center()).manhattanLength(), 2);

    int elapsed = WaitLikeTheMainWindow();
    // The clock here starts a little after the splash does, so the wait may measure slightly
    // short. The upper margin covers the 100 ms steps and a slow machine. For three seconds, 2850
    // ms up to just under 4500 ms passes.
    EXPECT_GE(elapsed, CSplashWindow::kDisplayMilliseconds - 150);
    EXPECT_LT(elapsed, CSplashWindow::kDisplayMilliseconds + 1500);
    EXPECT_EQ(CSplashWindow::Current(), nullptr);
}

TEST_F(Splash, KeyOrClickClosesAtOnceAndIsSwallowed) {
    for (int kind = 0; kind < 2; ++kind) {
        QWidget main;
        main.show();
        int keys = 0;
        // Counts presses only and returns false, so events still travel on. A keyClick sends a
        // press and a release, and counts once.
        struct Counter : QObject {
            int* n;
            explicit Counter(int* c) : n(c) {}
            bool eventFilter(QObject*, QEvent* e) override {
                if (e->type() == QEvent::KeyPress || e->type() == QEvent::MouseButtonPress) ++*n;
                return false;
            }
        } counter(&keys);
        main.installEventFilter(&counter);
        CSplashWindow::ShowSplashScreen();
        ASSERT_NE(CSplashWindow::Current(), nullptr);
        // The key goes to the main window, not to the splash, and must be caught before the
        // counter sees it. The click goes to the splash itself.
        if (kind == 0)
            QTest::keyClick(&main, Qt::Key_Space);
        else
            QTest::mouseClick(CSplashWindow::Current(), Qt::LeftButton);
        EXPECT_EQ(CSplashWindow::Current(), nullptr) << kind;
        EXPECT_EQ(keys, 0) << "the press that closed the splash goes nowhere else";
        // Even one 100 ms sleep would break this limit, so the splash must be gone at the first
        // query.
        EXPECT_LT(WaitLikeTheMainWindow(), 100);
        QTest::keyClick(&main, Qt::Key_Space);
        EXPECT_EQ(keys, 1) << "later keys reach the window again";
    }
}

TEST_F(Splash, ShowsOnceAndOnlyWhenEnabled) {
    CSplashWindow::EnableSplashScreen(FALSE);
    CSplashWindow::ShowSplashScreen();
    EXPECT_EQ(CSplashWindow::Current(), nullptr);
    EXPECT_FALSE(CSplashWindow::IsSplashVisible());

    CSplashWindow::EnableSplashScreen(TRUE);
    CSplashWindow::ShowSplashScreen();
    CSplashWindow* first = CSplashWindow::Current();
    CSplashWindow::ShowSplashScreen();
    EXPECT_EQ(CSplashWindow::Current(), first);
    // The cast turns the pointer into the QWidget pointer type that the list holds.
    EXPECT_EQ(QApplication::topLevelWidgets().count(QWidgetList::value_type(first)), 1);
    // Closes the splash by hand, so that none stays open for the tests that follow.
    first->HideSplashScreen();
    EXPECT_FALSE(CSplashWindow::IsSplashVisible());
}

TEST(About, TemplateTextsAndIcon) {
    EnsureApp();
    CAboutDlg about;
    EXPECT_EQ(about.windowTitle(), "About Trafalyx");
    QStringList texts;
    // The label texts are collected and searched, so the test does not depend on the control
    // number of the version line.
    for (auto* label : about.findChildren<QLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.contains("Trafalyx Version 4.0"));
    auto* icon = FindControl<QLabel>(&about, 128);
    ASSERT_NE(icon, nullptr);
    EXPECT_FALSE(icon->pixmap().isNull());
    auto* ok = FindControl<QPushButton>(&about, IDOK);
    ASSERT_NE(ok, nullptr);
    EXPECT_TRUE(ok->isDefault());
    about.show();
    // The box was opened with show(), so click() closes it synchronously and result() can be read
    // straight afterwards.
    ok->click();
    EXPECT_EQ(about.result(), QDialog::Accepted);
}
