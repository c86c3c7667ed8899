/*
 * Shows one borderless picture window and removes it after a timeout or at the first key or mouse
 * press. A file-wide pointer marks the current splash and a flag permits it; the flag starts
 * FALSE, so EnableSplashScreen must come before ShowSplashScreen. While it shows, an
 * application-wide event filter watches for input, and both that filter and the timer end in
 * HideSplashScreen.
 */
#include "SplashWindow.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QPainter>
#include <QScreen>
#include <QTimerEvent>

#include "Resources.h"

namespace {
CSplashWindow* g_pSplashWnd = nullptr;
BOOL g_bShowSplashWnd = FALSE;
}  // namespace

void CSplashWindow::EnableSplashScreen(BOOL enable) {
    g_bShowSplashWnd = enable;
}

CSplashWindow* CSplashWindow::Current() {
    return g_pSplashWnd;
}

CSplashWindow::CSplashWindow() : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("SplashWindow"));
}

CSplashWindow::~CSplashWindow() {
    qApp->removeEventFilter(this);
    if (g_pSplashWnd == this) g_pSplashWnd = nullptr;
}

void CSplashWindow::ShowSplashScreen(QWidget* parent) {
    if (!g_bShowSplashWnd || g_pSplashWnd) return;
    g_pSplashWnd = new CSplashWindow;
    if (!g_pSplashWnd->Create(parent)) {
        // The destructor also resets g_pSplashWnd, so a later call can try again after a picture
        // failed to load.
        delete g_pSplashWnd;
        return;
    }
    // Paints at once, without waiting for the event loop.
    g_pSplashWnd->repaint();
}

BOOL CSplashWindow::Create(QWidget* parent) {
    m_bitmap = LoadBitmapResource(129);
    if (m_bitmap.isNull()) return FALSE;
    if (parent) {
        // The flags are passed on because setParent with the parent alone would turn the splash
        // into an embedded child.
        setParent(parent, windowFlags());
    }
    setFixedSize(m_bitmap.deviceIndependentSize().toSize());
    // Centred on a visible owner, otherwise in the screen's work area.
    QRect area = parent && parent->isVisible() ? parent->frameGeometry()
                 : screen()                    ? screen()->availableGeometry()
                                               : QRect(0, 0, width(), height());
    // A 400 by 300 picture on a 1920 by 1080 area goes to 959 - 199 = 760 and 539 - 149 = 390.
    move(area.center() - rect().center());
    // Keys and clicks anywhere in the program close the splash while it shows.
    qApp->installEventFilter(this);
    show();
    m_timer.start(kDisplayMilliseconds, this);
    return TRUE;
}

void CSplashWindow::HideSplashScreen() {
    m_timer.stop();
    qApp->removeEventFilter(this);
    if (g_pSplashWnd == this) g_pSplashWnd = nullptr;
    hide();
    // This runs inside the object's own timer or filter call, so deletion has to wait until that
    // call has returned.
    deleteLater();
    if (QWidget* main = QApplication::activeWindow()) main->repaint();
}

BOOL CSplashWindow::PreTranslateAppMessage(QEvent* event) {
    if (!g_pSplashWnd) return FALSE;
    switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::NonClientAreaMouseButtonPress:
        case QEvent::NonClientAreaMouseButtonDblClick:
            g_pSplashWnd->HideSplashScreen();
            // The key or click that closes the splash is used up and does not reach the widget
            // below.
            return TRUE;
        default:
            return FALSE;
    }
}

BOOL CSplashWindow::IsSplashVisible() {
    // The start-up loop sleeps between calls, so this is where the splash timer and input get
    // handled; without it the splash would not close.
    if (auto* dispatcher = QAbstractEventDispatcher::instance())
        dispatcher->processEvents(QEventLoop::AllEvents);
    return g_pSplashWnd && g_pSplashWnd->isVisible();
}

void CSplashWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_bitmap);
}

void CSplashWindow::timerEvent(QTimerEvent* event) {
    if (event->timerId() == m_timer.timerId())
        HideSplashScreen();
    else
        QWidget::timerEvent(event);
}

bool CSplashWindow::eventFilter(QObject* watched, QEvent* event) {
    // Only events aimed at widgets: the application sees each input event once per receiver.
    if (!watched->isWidgetType()) return false;
    return PreTranslateAppMessage(event) != FALSE;
}
