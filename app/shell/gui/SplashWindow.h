#pragma once
#include <QBasicTimer>
#include <QPixmap>
#include <QWidget>

#include "QdxTypes.h"

// The picture shown in a borderless window in the middle of the screen while the main window opens:
// three seconds, or until a key or mouse button is pressed. At most one exists.
class CSplashWindow : public QWidget {
    Q_OBJECT
public:
    static void EnableSplashScreen(BOOL enable = TRUE);
    static void ShowSplashScreen(QWidget* parent = nullptr);
    // TRUE when the event closed the splash and is to be swallowed.
    static BOOL PreTranslateAppMessage(QEvent* event);
    // Lets one waiting event be handled, then tells whether the splash is still on screen.
    static BOOL IsSplashVisible();
    // The one splash window, nullptr when there is none.
    static CSplashWindow* Current();

    void HideSplashScreen();

    static constexpr int kDisplayMilliseconds = 3000;

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    CSplashWindow();
    ~CSplashWindow() override;
    BOOL Create(QWidget* parent);

    QPixmap m_bitmap;
    QBasicTimer m_timer;
};
