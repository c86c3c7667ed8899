// The tray icon against a recording notification area: states, tooltip, animation, menus, the return
// of the notification area; and the desktop's own notification area on an X server with an XEmbed tray.
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

#include "Clock.h"
#include "QdxResources.h"
#include "SystemTray.h"
#include "WidgetTestUtil.h"
#include "XvfbDisplay.h"

namespace {
constexpr UINT kCallback = WM_USER + 5;
constexpr UINT kIconId = 100;

// Records what the tray tells the notification area and answers as configured.
class FakeShell : public ITrayShell {
public:
    struct Call {
        DWORD message;
        NOTIFYICONDATA data;
    };
    std::vector<Call> calls;
    bool available = true;

    BOOL NotifyIcon(DWORD message, const NOTIFYICONDATA& data) override {
        calls.push_back({message, data});
        return available ? TRUE : FALSE;
    }
    BOOL IsTrayAvailable() override { return available; }

    std::vector<DWORD> Messages() const {
        std::vector<DWORD> m;
        for (const Call& c : calls) m.push_back(c.message);
        return m;
    }
};

struct ScopedShell {
    FakeShell shell;
    ITrayShell* previous;
    ScopedShell() : previous(SetTrayShell(&shell)) {}
    ~ScopedShell() { SetTrayShell(previous); }
};

class TestTray : public CSystemTray {
public:
    using CSystemTray::GetTrayWndRect;
    using CSystemTray::OnTimer;
    int customized = 0;
    void CustomizeMenu(QMenu* menu) override {
        ++customized;
        lastDefault = menu->defaultAction() ? menu->defaultAction()->text() : QString();
    }
    QString lastDefault;
};

// A window that records the commands it is sent.
class Target : public QWidget {
public:
    std::vector<WPARAM> commands;
    std::vector<std::pair<WPARAM, LPARAM>> callbacks;  // of the tray's callback message

protected:
    bool event(QEvent* e) override {
        if (e->type() == CWindowMessage::EventType()) {
            auto* m = static_cast<CWindowMessage*>(e);
            if (m->message == WM_COMMAND) commands.push_back(m->wParam);
            if (m->message == kCallback) callbacks.emplace_back(m->wParam, m->lParam);
            return true;
        }
        return QWidget::event(e);
    }
};

QIcon Solid(QColor c) {
    QPixmap p(16, 16);
    p.fill(c);
    return QIcon(p);
}

// Menu 100: a menu whose first submenu holds Open (201), a separator and Exit (202).
void RegisterTrayMenu() {
    CQdxResources::RegisterMenu(kIconId, [] {
        auto* menu = new QMenu;
        QMenu* sub = menu->addMenu("Tray");
        sub->addAction("Open")->setData(201u);
        sub->addSeparator();
        sub->addAction("Exit")->setData(202u);
        return menu;
    });
}
}  // namespace

TEST(SystemTray, StatesAndWhatTheNotificationAreaIsTold) {
    EnsureApp();
    ScopedShell s;
    TestTray tray;
    EXPECT_FALSE(tray.Enabled());
    EXPECT_FALSE(tray.SetTooltipText("x"));  // nothing before Create
    EXPECT_FALSE(tray.SetIcon(Solid(Qt::red)));
    EXPECT_TRUE(s.shell.calls.empty());

    QIcon red = Solid(Qt::red);
    ASSERT_TRUE(tray.Create(nullptr, kCallback, "Trafalyx", red, kIconId));
    ASSERT_EQ(s.shell.calls.size(), 1u);
    const NOTIFYICONDATA& added = s.shell.calls[0].data;
    EXPECT_EQ(s.shell.calls[0].message, NIM_ADD);
    EXPECT_EQ(added.cbSize, 88u);
    EXPECT_EQ(added.hWnd, &tray);  // no parent: the tray's own window gets the callbacks
    EXPECT_EQ(added.uID, kIconId);
    EXPECT_EQ(added.uFlags, UINT(NIF_MESSAGE | NIF_ICON | NIF_TIP));
    EXPECT_EQ(added.uCallbackMessage, kCallback);
    EXPECT_STREQ(added.szTip, "Trafalyx");
    EXPECT_TRUE(tray.Visible());
    EXPECT_EQ(tray.GetTimerID(), 4567u);

    // Each setter changes exactly its part.
    s.shell.calls.clear();
    EXPECT_TRUE(tray.SetTooltipText("Counting"));
    EXPECT_TRUE(tray.SetIcon(Solid(Qt::blue)));
    EXPECT_TRUE(tray.SetCallbackMessage(kCallback + 1));
    ASSERT_EQ(s.shell.Messages(), (std::vector<DWORD>{NIM_MODIFY, NIM_MODIFY, NIM_MODIFY}));
    EXPECT_EQ(s.shell.calls[0].data.uFlags, UINT(NIF_TIP));
    EXPECT_EQ(s.shell.calls[1].data.uFlags, UINT(NIF_ICON));
    EXPECT_EQ(s.shell.calls[2].data.uFlags, UINT(NIF_MESSAGE));
    EXPECT_EQ(tray.GetTooltipText(), "Counting");

    // Hidden: out of the area; setters only change the record until it is shown again.
    s.shell.calls.clear();
    EXPECT_TRUE(tray.HideIcon());
    EXPECT_FALSE(tray.Visible());
    EXPECT_TRUE(tray.SetTooltipText("Later"));
    EXPECT_TRUE(tray.HideIcon());
    EXPECT_TRUE(tray.ShowIcon());
    ASSERT_EQ(s.shell.Messages(), (std::vector<DWORD>{NIM_DELETE, NIM_ADD}));
    EXPECT_STREQ(s.shell.calls[1].data.szTip, "Later");
    EXPECT_TRUE(tray.Visible());

    s.shell.calls.clear();
    EXPECT_TRUE(tray.MoveToRight());
    EXPECT_EQ(s.shell.Messages(), (std::vector<DWORD>{NIM_DELETE, NIM_ADD}));
    EXPECT_FALSE(tray.ShowBalloon("text", "title"));

    // Moving the callbacks to another window takes the icon along.
    Target other;
    s.shell.calls.clear();
    EXPECT_TRUE(tray.SetNotificationWnd(&other));
    ASSERT_EQ(s.shell.Messages(), (std::vector<DWORD>{NIM_DELETE, NIM_ADD}));
    EXPECT_EQ(s.shell.calls[0].data.hWnd, &tray);
    EXPECT_EQ(s.shell.calls[1].data.hWnd, &other);
    EXPECT_FALSE(tray.SetNotificationWnd(nullptr));

    s.shell.calls.clear();
    tray.RemoveIcon();
    EXPECT_EQ(s.shell.Messages(), (std::vector<DWORD>{NIM_DELETE}));
}

TEST(SystemTray, CreatedHiddenAndDestroyed) {
    EnsureApp();
    ScopedShell s;
    Target parent;
    {
        CSystemTray tray(&parent, kCallback, "tip", Solid(Qt::red), kIconId, TRUE);
        EXPECT_TRUE(s.shell.calls.empty());
        EXPECT_FALSE(tray.Visible());
        EXPECT_TRUE(tray.ShowIcon());
        ASSERT_EQ(s.shell.Messages(), (std::vector<DWORD>{NIM_ADD}));
        EXPECT_EQ(s.shell.calls[0].data.hWnd, &parent);  // with a parent, the parent gets the callbacks
    }
    EXPECT_EQ(s.shell.Messages(), (std::vector<DWORD>{NIM_ADD, NIM_DELETE}));
}

// The tip keeps 63 bytes and never ends inside a character.
TEST(SystemTray, TooltipLimit) {
    EnsureApp();
    ScopedShell s;
    CSystemTray tray;
    std::string eighty(80, 'x');
    for (int i = 0; i < 80; ++i) eighty[size_t(i)] = char('a' + i % 26);
    ASSERT_TRUE(tray.Create(nullptr, kCallback, eighty.c_str(), QIcon(), kIconId));
    EXPECT_EQ(tray.GetTooltipText().toStdString(), eighty.substr(0, 63));
    std::string accented = std::string(62, 'a') + "\xc3\xa9z";  // the é would straddle byte 63
    tray.SetTooltipText(accented.c_str());
    EXPECT_EQ(tray.GetTooltipText().toStdString(), std::string(62, 'a'));
    EXPECT_EQ(s.shell.calls.back().data.szTip[63], 0);
}

// A refused add waits; when the notification area (re)starts, shown and waiting icons are added again,
// hidden ones stay out.
TEST(SystemTray, IconsComeBackWithTheNotificationArea) {
    EnsureApp();
    ScopedShell s;
    s.shell.available = false;
    CSystemTray waiting, hidden;
    EXPECT_FALSE(waiting.Create(nullptr, kCallback, "waiting", QIcon(), 1));
    EXPECT_FALSE(waiting.Visible());
    EXPECT_TRUE(waiting.IsShowPending());
    EXPECT_TRUE(hidden.Create(nullptr, kCallback, "hidden", QIcon(), 2, TRUE));

    s.shell.available = true;
    s.shell.calls.clear();
    CSystemTray::BroadcastTaskbarCreated();
    ASSERT_EQ(s.shell.Messages(), (std::vector<DWORD>{NIM_ADD}));
    EXPECT_EQ(s.shell.calls[0].data.uID, 1u);
    EXPECT_TRUE(waiting.Visible());
    EXPECT_FALSE(hidden.Visible());

    // A shown icon is added anew when the area restarts, and on a work-area change.
    s.shell.calls.clear();
    CSystemTray::BroadcastTaskbarCreated();
    SendWindowMessage(&waiting, WM_SETTINGCHANGE, SPI_SETWORKAREA, 0);
    SendWindowMessage(&waiting, WM_SETTINGCHANGE, 0, 0);
    EXPECT_EQ(s.shell.Messages(), (std::vector<DWORD>{NIM_ADD, NIM_ADD}));
    EXPECT_TRUE(waiting.Visible());

    // An icon hidden on purpose is not brought back.
    waiting.HideIcon();
    s.shell.calls.clear();
    CSystemTray::BroadcastTaskbarCreated();
    EXPECT_TRUE(s.shell.calls.empty());
}

TEST(SystemTray, Animation) {
    EnsureApp();
    ScopedShell s;
    TestTray tray;
    QIcon start = Solid(Qt::black);
    ASSERT_TRUE(tray.Create(nullptr, kCallback, "tip", start, kIconId));
    EXPECT_FALSE(tray.Animate(100, 0));  // no icons yet
    EXPECT_EQ(tray.GetAnimationTimer(), 0u);

    QIcon icons[] = {Solid(Qt::red), Solid(Qt::green), Solid(Qt::blue)};
    ASSERT_TRUE(tray.SetIconList(icons, 3));
    EXPECT_FALSE(tray.SetIconList(5, 4));  // the list stays
    CFixedClock clock(1000000);
    CScopedClock useClock(&clock);
    ASSERT_TRUE(tray.Animate(0, 2));
    EXPECT_EQ(tray.GetAnimationTimer(), 4567u);
    EXPECT_EQ(tray.GetAnimationPeriod(), 10);  // never a busy timer
    for (int expected : {1, 2, 0, 1}) {
        tray.OnTimer(4567);
        EXPECT_EQ(tray.GetIcon().cacheKey(), icons[expected].cacheKey()) << expected;
    }
    tray.OnTimer(1);  // another timer: ignored
    EXPECT_EQ(tray.GetIcon().cacheKey(), icons[1].cacheKey());
    clock.Set(1000002);
    tray.OnTimer(4567);  // 2 seconds have not passed 2 seconds
    EXPECT_EQ(tray.GetIcon().cacheKey(), icons[2].cacheKey());
    clock.Set(1000003);
    tray.OnTimer(4567);
    EXPECT_EQ(tray.GetAnimationTimer(), 0u);
    EXPECT_EQ(tray.GetIcon().cacheKey(), start.cacheKey());

    // Duration 0 runs until stopped, on the real timer.
    ASSERT_TRUE(tray.Animate(10, 0));
    clock.Set(2000000);
    QTRY_VERIFY_WITH_TIMEOUT(tray.GetIcon().cacheKey() != start.cacheKey(), 2000);
    EXPECT_TRUE(tray.StopAnimation());
    EXPECT_EQ(tray.GetIcon().cacheKey(), start.cacheKey());
    EXPECT_FALSE(tray.StopAnimation());

    // Icon lists from resources: a missing icon is an empty one.
    CQdxResources::RegisterIcon(11, Solid(Qt::yellow));
    EXPECT_TRUE(tray.SetIconList(10, 11));
    ASSERT_TRUE(tray.Animate(50, 0));
    tray.OnTimer(4567);
    EXPECT_FALSE(tray.GetIcon().isNull());
    tray.OnTimer(4567);
    EXPECT_TRUE(tray.GetIcon().isNull());
}

TEST(SystemTray, IconsFromResources) {
    EnsureApp();
    ScopedShell s;
    CSystemTray tray;
    ASSERT_TRUE(tray.Create(nullptr, kCallback, "tip", QIcon(), kIconId));
    QIcon named = Solid(Qt::cyan), numbered = Solid(Qt::magenta);
    CQdxResources::RegisterIcon("TRAYICON", named);
    CQdxResources::RegisterIcon(130, numbered);
    EXPECT_TRUE(tray.SetIcon("trayicon"));
    EXPECT_EQ(tray.GetIcon().cacheKey(), named.cacheKey());
    EXPECT_TRUE(tray.SetIcon(0x10000u + 130));
    EXPECT_EQ(tray.GetIcon().cacheKey(), numbered.cacheKey());
    EXPECT_FALSE(tray.SetIcon("missing"));
    EXPECT_FALSE(tray.SetIcon(131u));
    EXPECT_TRUE(tray.SetStandardIcon(32515u));
    EXPECT_FALSE(tray.GetIcon().isNull());
    EXPECT_FALSE(tray.SetStandardIcon(1u));
    CQdxResources::RegisterString(7, "From the string table");
    EXPECT_TRUE(tray.SetTooltipText(7u));
    EXPECT_EQ(tray.GetTooltipText(), "From the string table");
}

// Right click: the icon's menu with its default item, the choice posted to the target as a command.
// Double click: the default item's command.
TEST(SystemTray, MenusAndClicks) {
    EnsureApp();
    ScopedShell s;
    RegisterTrayMenu();
    Target target;
    TestTray tray;
    ASSERT_TRUE(tray.Create(nullptr, kCallback, "tip", QIcon(), kIconId));
    tray.SetTargetWnd(&target);

    UINT item = 99;
    BOOL byPos = FALSE;
    tray.GetMenuDefaultItem(item, byPos);
    EXPECT_EQ(item, 0u);
    EXPECT_TRUE(byPos);

    // Choose "Exit" in the menu once it is up.
    QTimer::singleShot(50, [] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        menu->setActiveAction(menu->actions().last());
        QTest::keyClick(menu, Qt::Key_Return);
    });
    EXPECT_EQ(SendWindowMessage(&tray, kCallback, kIconId, WM_RBUTTONUP), true);
    QCoreApplication::processEvents();
    EXPECT_EQ(target.commands, (std::vector<WPARAM>{202}));
    EXPECT_EQ(tray.customized, 1);
    EXPECT_EQ(tray.lastDefault, "Open");

    struct Case {
        UINT item;
        BOOL byPosition;
        WPARAM command;
    } cases[] = {{0, TRUE, 201}, {2, TRUE, 202}, {0, FALSE, 0}, {202, FALSE, 202}};
    for (const Case& c : cases) {
        target.commands.clear();
        EXPECT_TRUE(tray.SetMenuDefaultItem(c.item, c.byPosition));
        EXPECT_EQ(tray.OnTrayNotification(kIconId, WM_LBUTTONDBLCLK), 1);
        QCoreApplication::processEvents();
        EXPECT_EQ(target.commands, (std::vector<WPARAM>{c.command})) << c.item << " " << c.byPosition;
    }

    // Another icon's clicks, and an icon without a menu, do nothing.
    target.commands.clear();
    EXPECT_EQ(tray.OnTrayNotification(kIconId + 1, WM_RBUTTONUP), 0);
    CSystemTray bare;
    ASSERT_TRUE(bare.Create(nullptr, kCallback, "tip", QIcon(), kIconId + 1));
    bare.SetTargetWnd(&target);
    EXPECT_EQ(bare.OnTrayNotification(kIconId + 1, WM_RBUTTONUP), 0);
    EXPECT_EQ(bare.OnTrayNotification(kIconId + 1, WM_LBUTTONDBLCLK), 0);
    EXPECT_FALSE(bare.SetMenuDefaultItem(1, TRUE));
    QCoreApplication::processEvents();
    EXPECT_TRUE(target.commands.empty());
}

TEST(SystemTray, WindowsToAndFromTheTray) {
    EnsureApp();
    TestTray::GetTrayWndRect(nullptr);
    QRect rect;
    TestTray::GetTrayWndRect(&rect);
    QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(rect, QRect(area.right() + 1 - 150, area.bottom() + 1 - 30, 150, 30));

    QWidget window;
    window.show();
    CSystemTray::MinimiseToTray(&window);
    EXPECT_FALSE(window.isVisible());
    CSystemTray::MaximiseFromTray(&window);
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.isWindow());
}

// Without a notification area (the offscreen desktop has none) the desktop's own backend refuses the
// icon, which then waits.
TEST(SystemTray, DesktopBackendWithoutANotificationArea) {
    EnsureApp();
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    CSystemTray tray;
    EXPECT_FALSE(tray.Create(nullptr, kCallback, "tip", QIcon(), kIconId));
    EXPECT_TRUE(tray.IsShowPending());
    EXPECT_TRUE(tray.Enabled());
}

// The window Qt embeds into an XEmbed tray for an icon.
QWidget* DockedIcon() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qstrcmp(w->metaObject()->className(), "QSystemTrayIconSys") == 0 && w->isVisible()) return w;
    return nullptr;
}

// A real X server with an XEmbed tray: the desktop's backend sees the tray come and adds the icon that
// was waiting for it.
TEST(SystemTray, XEmbedTrayOnXvfb) {
    REQUIRE_PROGRAM("Xvfb");
    REQUIRE_PROGRAM("trayer");
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    ChildProcess xvfb;
    std::string why;
    const std::string name = StartXvfb(xvfb, 140, "640x480x24", &why);
    ASSERT_FALSE(name.empty()) << why;

    setenv("DISPLAY", name.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");  // the XEmbed path, not a status-notifier service
    EnsureApp();
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    EXPECT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());

    Target target;
    CSystemTray tray;
    EXPECT_FALSE(tray.Create(&target, kCallback, "Trafalyx", Solid(Qt::red), kIconId));
    EXPECT_TRUE(tray.IsShowPending());

    ChildProcess trayer;
    ASSERT_TRUE(trayer.Start({FindProgram("trayer"), "--edge", "bottom", "--align", "right"}, "/dev/null",
                             "/dev/null", {"DISPLAY=" + name}));
    QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(tray.Visible(), 5000);
    EXPECT_FALSE(tray.IsShowPending());
    // The icon is docked in the tray, and a right click on it reaches the window as the callback.
    QWidget* docked = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((docked = DockedIcon()) != nullptr, 5000);
    QTest::mouseClick(docked, Qt::RightButton);
    QTRY_COMPARE_WITH_TIMEOUT(target.callbacks.size(), size_t(1), 2000);
    EXPECT_EQ(target.callbacks[0], std::make_pair(WPARAM(kIconId), LPARAM(WM_RBUTTONUP)));
    EXPECT_TRUE(tray.SetTooltipText("Counting"));
    EXPECT_TRUE(tray.SetIcon(Solid(Qt::blue)));
    EXPECT_TRUE(tray.HideIcon());
    EXPECT_TRUE(tray.ShowIcon());
    EXPECT_TRUE(tray.Visible());
}
