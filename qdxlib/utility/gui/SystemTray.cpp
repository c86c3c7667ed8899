/*
 * Puts icons into the notification area and turns their use into window messages. A CSystemTray
 * keeps its whole state in one NOTIFYICONDATA record and a few flags, and sends the record to the
 * current ITrayShell to add, change or delete the icon. Mouse use travels back as the callback
 * message to the record's window and from there to OnTrayNotification, which runs the menu. When
 * the notification area returns, the default shell drops its icons and broadcasts TaskbarCreated,
 * and trays that were shown or refused add themselves again. Create must come before the calls
 * that change the icon, since they fail while the tray is not enabled.
 */
#include "SystemTray.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QScreen>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QTimerEvent>
#include <algorithm>
#include <cstring>
#include <map>
#include <new>

#include "Clock.h"
#include "DialogUnits.h"
#include "Notifier.h"
#include "QdxResources.h"

namespace {
// The desktop's notification area through QSystemTrayIcon. It watches for the area to come (back) and
// then tells every window, as the taskbar does when it starts.
class CQtTrayShell : public ITrayShell {
public:
    BOOL NotifyIcon(DWORD message, const NOTIFYICONDATA& data) override {
        StartWatching();
        // An icon is known by its window and id together, so two windows may use the same id, and
        // a changed hWnd in the record names a different icon.
        auto key = std::make_pair(data.hWnd, data.uID);
        auto it = m_icons.find(key);
        switch (message) {
            case NIM_ADD: {
                // A second add under the same key is refused, so callers delete the old icon first
                // or rely on DropAll having run.
                if (it != m_icons.end() || !IsTrayAvailable()) return FALSE;
                Entry& entry = m_icons[key];
                entry.icon = new QSystemTrayIcon;
                entry.window = data.hWnd;
                entry.id = data.uID;
                Apply(entry, data);
                QSystemTrayIcon* icon = entry.icon;
                QObject::connect(icon, &QSystemTrayIcon::activated, icon,
                                 [this, key](QSystemTrayIcon::ActivationReason why) {
                                     // The entry is looked up again on each activation instead of
                                     // being captured, which also picks up a callback number
                                     // changed later by NIM_MODIFY. A callback of 0 means that
                                     // nobody is told.
                                     auto found = m_icons.find(key);
                                     if (found == m_icons.end() || !found->second.callback) return;
                                     // Reasons not named here, such as a plain click, become
                                     // WM_LBUTTONUP. The id and this value become the wParam and
                                     // lParam that OnTrayNotification takes apart.
                                     UINT mouse = why == QSystemTrayIcon::Context       ? WM_RBUTTONUP
                                                  : why == QSystemTrayIcon::DoubleClick ? WM_LBUTTONDBLCLK
                                                  : why == QSystemTrayIcon::MiddleClick ? WM_MBUTTONUP
                                                                                        : WM_LBUTTONUP;
                                     SendWindowMessage(found->second.window, found->second.callback,
                                                       found->second.id, mouse);
                                 });
                icon->show();
                return TRUE;
            }
            case NIM_MODIFY:
                if (it == m_icons.end()) return FALSE;
                Apply(it->second, data);
                return TRUE;
            case NIM_DELETE:
                if (it == m_icons.end()) return FALSE;
                delete it->second.icon;
                m_icons.erase(it);
                return TRUE;
        }
        return FALSE;
    }

    BOOL IsTrayAvailable() override { return QSystemTrayIcon::isSystemTrayAvailable(); }

    // The trays are not told, and their flags still say that the icon is shown. While the program
    // goes on, a broadcast has to follow so that they add their icons again.
    void DropAll() {
        for (auto& [key, entry] : m_icons) delete entry.icon;
        m_icons.clear();
    }

private:
    struct Entry {
        QSystemTrayIcon* icon = nullptr;
        QPointer<QWidget> window;
        UINT id = 0;
        UINT callback = 0;
    };

    // Touches just the fields whose flag is set, so a NIF_TIP change leaves icon and callback as
    // they were.
    static void Apply(Entry& entry, const NOTIFYICONDATA& data) {
        if (data.uFlags & NIF_ICON) entry.icon->setIcon(data.hIcon);
        if (data.uFlags & NIF_TIP) {
            // One byte longer than the field, so the text is terminated even when all 64 bytes of
            // szTip are in use.
            char tip[sizeof data.szTip + 1] = {};
            std::memcpy(tip, data.szTip, sizeof data.szTip);
            entry.icon->setToolTip(PlainToolTip(QString::fromLocal8Bit(tip)));
        }
        if (data.uFlags & NIF_MESSAGE) entry.callback = data.uCallbackMessage;
    }

    void StartWatching() {
        // A QTimer needs the application object. Without one nothing is started, and the next
        // NotifyIcon call tries again.
        if (m_watcher || !QCoreApplication::instance()) return;
        m_watcher = new QTimer;
        m_bAvailable = IsTrayAvailable();
        QObject::connect(m_watcher, &QTimer::timeout, [this] {
            bool available = IsTrayAvailable();
            // Acts on the change from absent to present alone. The order matters: the old entries
            // must be gone before the broadcast, because NIM_ADD refuses a key that is still in
            // m_icons.
            if (available && !m_bAvailable) {
                // A new notification area holds none of the old icons: every tray adds its own again.
                DropAll();
                CSystemTray::BroadcastTaskbarCreated();
            }
            m_bAvailable = available;
        });
        m_watcher->start(1000);
        qAddPostRoutine(&CQtTrayShell::Shutdown);
    }

    static void Shutdown();

    std::map<std::pair<QWidget*, UINT>, Entry> m_icons;
    QTimer* m_watcher = nullptr;
    bool m_bAvailable = false;
};

CQtTrayShell* QtShell() {
    static auto* shell = new CQtTrayShell;  // lives to the end; its Qt objects go with the application
    return shell;
}
ITrayShell* g_pShell = nullptr;

// Runs as a post routine when the application object goes. Resetting m_watcher lets StartWatching
// begin afresh if another application object is created later.
void CQtTrayShell::Shutdown() {
    CQtTrayShell* shell = QtShell();
    shell->DropAll();
    delete shell->m_watcher;
    shell->m_watcher = nullptr;
}

// The hidden window that owns windows taken off the taskbar; made on first use.
QPointer<QWidget> g_wndInvisible;
const char kSavedFlags[] = "qdxTrayWindowFlags";

// Copies at most `room` bytes of `text` without cutting a UTF-8 sequence; the rest of the field is zero.
void CopyTip(char* field, size_t fieldSize, size_t room, const char* text) {
    std::memset(field, 0, fieldSize);
    if (!text) return;
    // With a room of 63 and a field of 64 bytes, at most 63 bytes are copied and the last stays
    // zero. The cap of fieldSize - 1 holds even if m_nMaxTooltipLength is set larger than the
    // field.
    size_t n = Utf8FitLength(text, std::strlen(text), std::min(room, fieldSize - 1));
    std::memcpy(field, text, n);
}

// The popup is the submenu of the first entry of a menu resource. Gives nullptr for a null or
// empty menu, and when that first entry opens no submenu.
QMenu* FirstSubMenu(QMenu* menu) {
    if (!menu) return nullptr;
    const QList<QAction*> actions = menu->actions();
    return actions.isEmpty() ? nullptr : actions.first()->menu();
}

// A position counts all entries from 0, separators and submenus included. A search by id skips
// entries that open a submenu, since those carry no command.
QAction* MenuItem(QMenu* menu, UINT item, BOOL byPosition) {
    const QList<QAction*> actions = menu->actions();
    if (byPosition) return item < UINT(actions.size()) ? actions[qsizetype(item)] : nullptr;
    for (QAction* action : actions)
        if (!action->menu() && action->data().toUInt() == item) return action;
    return nullptr;
}
}  // namespace

// The result is never null: with nothing installed it is the desktop shell, so handing it back
// later restores the former state. Just the pointer is stored, so the shell must outlive its use,
// and icons already added stay with the shell that took them.
ITrayShell* SetTrayShell(ITrayShell* shell) {
    ITrayShell* previous = GetTrayShell();
    g_pShell = shell;
    return previous;
}

ITrayShell* GetTrayShell() {
    return g_pShell ? g_pShell : QtShell();
}

UINT CSystemTray::m_nMaxTooltipLength = 64;
const UINT CSystemTray::m_nTimerID = 4567;
const UINT CSystemTray::m_nTaskbarCreatedMsg = RegisterWindowMessage("TaskbarCreated");

CSystemTray::CSystemTray() {
    Initialise();
}

CSystemTray::CSystemTray(QWidget* parent, UINT callbackMessage, const char* tooltip, HICON icon, UINT id,
                         BOOL hidden, const char* balloonText, const char* balloonTitle, DWORD balloonIcon,
                         UINT balloonTimeout) {
    Initialise();
    Create(parent, callbackMessage, tooltip, icon, id, hidden, balloonText, balloonTitle, balloonIcon,
           balloonTimeout);
}

// The icon goes first, while m_tnd still holds the window and id under which the shell knows it.
CSystemTray::~CSystemTray() {
    RemoveIcon();
    m_animationTimer.stop();
    m_IconList.clear();
}

void CSystemTray::Initialise() {
    m_tnd = NOTIFYICONDATA{};
    m_bEnabled = FALSE;
    m_bHidden = TRUE;
    m_bRemoved = TRUE;
    m_bShowIconPending = FALSE;
    m_bAddFailed = FALSE;
    m_pTargetWnd = nullptr;
    m_uIDTimer = 0;
    m_hSavedIcon = QIcon();
    // Position 0 is the starting default, so a double click runs the first entry of the menu until
    // SetMenuDefaultItem chooses another.
    m_DefaultMenuItemID = 0;
    m_DefaultMenuItemByPos = TRUE;
    m_uCreationFlags = 0;
}

// The balloon arguments are accepted and ignored. With `hidden` set the shell is not called and
// the result is TRUE; the record is complete, so ShowIcon can add the icon later.
BOOL CSystemTray::Create(QWidget* parent, UINT callbackMessage, const char* tooltip, HICON icon, UINT id,
                         BOOL hidden, const char*, const char*, DWORD, UINT) {
    m_bEnabled = TRUE;
    m_nMaxTooltipLength = 64;
    // Guards against a second Create connecting to the screen again, which would deliver every
    // work area change twice.
    if (!m_bWindowCreated) {
        m_bWindowCreated = true;
        if (QScreen* screen = QGuiApplication::primaryScreen())
            connect(screen, &QScreen::availableGeometryChanged, this,
                    [this] { SendWindowMessage(this, WM_SETTINGCHANGE, SPI_SETWORKAREA, 0); });
    }

    m_tnd.cbSize = 88;
    // With a parent given, the callback message goes to that parent, which has to pass it to
    // OnTrayNotification itself. The record holds a plain pointer, so the window must outlive its
    // use here.
    m_tnd.hWnd = parent ? parent : this;
    m_tnd.uID = id;
    m_tnd.hIcon = icon;
    m_tnd.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    m_tnd.uCallbackMessage = callbackMessage;
    CopyTip(m_tnd.szTip, sizeof m_tnd.szTip, m_nMaxTooltipLength - 1, tooltip);

    m_bHidden = hidden;
    m_uCreationFlags = m_tnd.uFlags;
    if (m_bHidden) return TRUE;

    BOOL added = GetTrayShell()->NotifyIcon(NIM_ADD, m_tnd);
    // One result sets all four flags. An accepted icon is neither hidden, removed, pending nor
    // failed; a refused one is all of these, which lets InstallIconPending try again later.
    m_bHidden = m_bRemoved = m_bShowIconPending = m_bAddFailed = !added;
    return added;
}

BOOL CSystemTray::MoveToRight() {
    RemoveIcon();
    return AddIcon();
}

BOOL CSystemTray::AddIcon() {
    // The shell refuses to add an icon it already holds, so a shown one is taken out first. This
    // is also how MoveToRight gets a new place for the icon.
    if (!m_bRemoved) RemoveIcon();
    if (m_bEnabled) {
        m_tnd.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
        if (GetTrayShell()->NotifyIcon(NIM_ADD, m_tnd)) {
            m_bHidden = m_bRemoved = FALSE;
            m_bAddFailed = FALSE;
        } else {
            m_bShowIconPending = m_bAddFailed = TRUE;
        }
    }
    return !m_bRemoved;
}

BOOL CSystemTray::RemoveIcon() {
    // Both flags are cleared before the early return, so removing also cancels an icon that was
    // refused and is still waiting. With m_bAddFailed left set, the next TaskbarCreated would
    // bring back an icon that was meant to be gone.
    m_bShowIconPending = FALSE;
    m_bAddFailed = FALSE;
    if (!m_bEnabled || m_bRemoved) return TRUE;
    m_tnd.uFlags = 0;
    if (GetTrayShell()->NotifyIcon(NIM_DELETE, m_tnd)) m_bHidden = m_bRemoved = TRUE;
    return m_bRemoved;
}

BOOL CSystemTray::HideIcon() {
    if (!m_bEnabled || m_bRemoved || m_bHidden) {
        // The icon is not in the tray, but a refused add may still be waiting; this drops that
        // wish.
        m_bAddFailed = FALSE;
        return TRUE;
    }
    RemoveIcon();
    return m_bHidden;
}

BOOL CSystemTray::ShowIcon() {
    if (m_bRemoved) return AddIcon();
    if (!m_bHidden) return TRUE;
    AddIcon();
    return !m_bHidden;
}

// While hidden, the change stays in the record and counts as success, because the next add sends
// icon, tip and callback together. Otherwise `flags` tells the shell which fields to take over.
BOOL CSystemTray::ModifyIcon(UINT flags) {
    m_tnd.uFlags = flags;
    if (m_bHidden) return TRUE;
    return GetTrayShell()->NotifyIcon(NIM_MODIFY, m_tnd);
}

BOOL CSystemTray::SetIcon(HICON icon) {
    if (!m_bEnabled) return FALSE;
    m_tnd.hIcon = icon;
    return ModifyIcon(NIF_ICON);
}

BOOL CSystemTray::SetIcon(const char* resourceName) {
    if (!resourceName) return FALSE;
    std::optional<QIcon> icon = CQdxResources::FindIcon(QString::fromLocal8Bit(resourceName));
    // An unknown name or number leaves the present icon in place and returns FALSE.
    return icon ? SetIcon(*icon) : FALSE;
}

BOOL CSystemTray::SetIcon(UINT resourceId) {
    // Just the low 16 bits count as the id: 65664 (0x10080) looks up icon 128.
    std::optional<QIcon> icon = CQdxResources::FindIcon(resourceId & 0xFFFF);
    return icon ? SetIcon(*icon) : FALSE;
}

// Takes the number written as text, so "#32513" is the same as passing 32513. Anything without the
// leading # or with other characters after it fails.
BOOL CSystemTray::SetStandardIcon(const char* name) {
    if (!name || name[0] != '#') return FALSE;
    bool ok = false;
    UINT id = QByteArray(name + 1).toUInt(&ok);
    return ok ? SetStandardIcon(id) : FALSE;
}

BOOL CSystemTray::SetStandardIcon(UINT id) {
    QStyle* style = QApplication::style();
    if (!style) return FALSE;
    QIcon icon;
    switch (id) {
        case 32512:  // IDI_APPLICATION
            icon = QApplication::windowIcon();
            if (icon.isNull()) icon = style->standardIcon(QStyle::SP_DesktopIcon);
            break;
        case 32513:
            icon = style->standardIcon(QStyle::SP_MessageBoxCritical);
            break;  // IDI_HAND
        case 32514:
            icon = style->standardIcon(QStyle::SP_MessageBoxQuestion);
            break;  // IDI_QUESTION
        case 32515:
            icon = style->standardIcon(QStyle::SP_MessageBoxWarning);
            break;  // IDI_EXCLAMATION
        case 32516:
            icon = style->standardIcon(QStyle::SP_MessageBoxInformation);
            break;  // IDI_ASTERISK
        case 32517:
            icon = style->standardIcon(QStyle::SP_DesktopIcon);
            break;  // IDI_WINLOGO
        case 32518:
            icon = style->standardIcon(QStyle::SP_VistaShield);
            break;  // IDI_SHIELD
        default:
            return FALSE;
    }
    return SetIcon(icon);
}

HICON CSystemTray::GetIcon() const {
    return m_bEnabled ? m_tnd.hIcon : QIcon();
}

BOOL CSystemTray::SetIconList(UINT firstId, UINT lastId) {
    if (lastId < firstId || !QCoreApplication::instance()) return FALSE;
    // Both ends are included, so 100 to 103 gives four icons. The count is 64 bits wide because
    // the range 0 to 0xFFFFFFFF has 4294967296 members, one more than a UINT holds. An
    // unregistered id adds a null icon and so keeps its place in the sequence.
    return FillIconList(uint64_t(lastId) - firstId + 1, [firstId](uint64_t i) {
        return CQdxResources::FindIcon(UINT(firstId + i)).value_or(QIcon());
    });
}

BOOL CSystemTray::SetIconList(const HICON* icons, UINT count) {
    // A null array is accepted with a count of 0, which empties the list.
    if (!icons && count) return FALSE;
    return FillIconList(count, [icons](uint64_t i) { return icons[i]; });
}

BOOL CSystemTray::FillIconList(uint64_t count, const std::function<HICON(uint64_t)>& icon) {
    try {
        m_IconList.clear();
        for (uint64_t i = 0; i < count; ++i) m_IconList.append(icon(i));
    } catch (const std::bad_alloc&) {
        // A half-filled list is dropped, so Animate refuses to start instead of playing part of
        // the sequence.
        m_IconList.clear();
        AppMessageBox("Out of memory.", MB_ICONSTOP);
        return FALSE;
    }
    return TRUE;
}

BOOL CSystemTray::Animate(UINT periodMs, int durationSeconds) {
    if (m_IconList.isEmpty()) return FALSE;
    // Stopping first puts the real icon back. Without this, restarting during an animation would
    // save the current frame below as the icon to return to.
    StopAnimation();
    m_nCurrentIcon = 0;
    m_StartTime = ClockNow();
    m_dwAnimationDuration = DWORD(durationSeconds);
    m_hSavedIcon = GetIcon();
    // A zero period would make a timer that never rests.
    m_nAnimationPeriod = int(std::clamp<UINT>(periodMs, 10, 0x7FFFFFFF));
    m_animationTimer.start(m_nAnimationPeriod, this);
    m_uIDTimer = m_animationTimer.isActive() ? m_nTimerID : 0;
    return m_uIDTimer != 0;
}

BOOL CSystemTray::StepAnimation() {
    if (m_IconList.isEmpty()) return FALSE;
    // The index moves before it is used, so after Animate a list of three shows 1, 2, 0, 1.
    // Comparing with the current size also covers a list replaced by a shorter one while the timer
    // runs.
    if (++m_nCurrentIcon >= m_IconList.size()) m_nCurrentIcon = 0;
    return SetIcon(m_IconList[qsizetype(m_nCurrentIcon)]);
}

// Returns whether a running timer was stopped. The saved icon is cleared after it is restored, so
// another call cannot overwrite an icon set in the meantime.
BOOL CSystemTray::StopAnimation() {
    BOOL result = FALSE;
    if (m_uIDTimer) {
        result = m_animationTimer.isActive();
        m_animationTimer.stop();
    }
    m_uIDTimer = 0;
    if (!m_hSavedIcon.isNull()) SetIcon(m_hSavedIcon);
    m_hSavedIcon = QIcon();
    return result;
}

void CSystemTray::OnTimer(UINT id) {
    if (id != m_nTimerID) return;
    double elapsed = std::difftime(ClockNow(), m_StartTime);
    // A duration of 0 never ends by itself. With 5, a tick at exactly 5 seconds still steps, and
    // the first one beyond that restores the saved icon.
    if (m_dwAnimationDuration > 0 && elapsed > double(m_dwAnimationDuration))
        StopAnimation();
    else
        StepAnimation();
}

void CSystemTray::timerEvent(QTimerEvent* event) {
    if (event->timerId() == m_animationTimer.timerId())
        OnTimer(m_uIDTimer);
    else
        QWidget::timerEvent(event);
}

BOOL CSystemTray::SetTooltipText(const char* text) {
    if (!m_bEnabled) return FALSE;
    CopyTip(m_tnd.szTip, sizeof m_tnd.szTip, m_nMaxTooltipLength - 1, text);
    return ModifyIcon(NIF_TIP);
}

BOOL CSystemTray::SetTooltipText(UINT stringId) {
    std::optional<QByteArray> text = CQdxResources::FindString(stringId);
    // An unregistered string id clears the tooltip instead of failing.
    return SetTooltipText(text ? text->constData() : "");
}

QByteArray CSystemTray::GetTooltipText() const {
    if (!m_bEnabled) return QByteArray();
    return QByteArray(m_tnd.szTip, qsizetype(strnlen(m_tnd.szTip, sizeof m_tnd.szTip)));
}

// No balloon is shown; the result is FALSE whatever the arguments.
BOOL CSystemTray::ShowBalloon(const char*, const char*, DWORD, UINT) {
    return FALSE;
}

BOOL CSystemTray::SetNotificationWnd(QWidget* window) {
    if (!m_bEnabled || !window) return FALSE;
    // A hidden icon is unknown to the shell, so changing the record is enough and the next add
    // uses the new window.
    if (m_bHidden) {
        m_tnd.hWnd = window;
        m_tnd.uFlags = 0;
        return TRUE;
    }
    // The notification area knows an icon by its window: move it over rather than lose track of it.
    m_tnd.uFlags = 0;
    // The delete has to go out while the record still names the old window. After the change the
    // shell would find nothing under the new key, and the old icon would stay in the tray.
    GetTrayShell()->NotifyIcon(NIM_DELETE, m_tnd);
    m_tnd.hWnd = window;
    m_tnd.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    BOOL added = GetTrayShell()->NotifyIcon(NIM_ADD, m_tnd);
    m_bHidden = m_bRemoved = m_bShowIconPending = m_bAddFailed = !added;
    return added;
}

QWidget* CSystemTray::GetNotificationWnd() const {
    return m_tnd.hWnd;
}

BOOL CSystemTray::SetTargetWnd(QWidget* window) {
    m_pTargetWnd = window;
    return TRUE;
}

QWidget* CSystemTray::GetTargetWnd() const {
    // A target that has been destroyed reads as null through QPointer, and the active window takes
    // its place. That may be null too, when no window of the program is active.
    return m_pTargetWnd ? m_pTargetWnd.data() : QApplication::activeWindow();
}

BOOL CSystemTray::SetCallbackMessage(UINT message) {
    if (!m_bEnabled) return FALSE;
    m_tnd.uCallbackMessage = message;
    return ModifyIcon(NIF_MESSAGE);
}

UINT CSystemTray::GetCallbackMessage() const {
    return m_tnd.uCallbackMessage;
}

BOOL CSystemTray::SetMenuDefaultItem(UINT item, BOOL byPosition) {
    if (m_DefaultMenuItemID == item && m_DefaultMenuItemByPos == byPosition) return TRUE;
    // The choice is stored before the menu is looked up, so it holds even when FALSE comes back
    // for a missing menu. OnTrayNotification applies it to the menu it loads for each right click.
    m_DefaultMenuItemID = item;
    m_DefaultMenuItemByPos = byPosition;
    std::unique_ptr<QMenu> menu(CQdxResources::LoadMenu(m_tnd.uID));
    QMenu* sub = FirstSubMenu(menu.get());
    if (!sub) return FALSE;
    sub->setDefaultAction(MenuItem(sub, item, byPosition));
    return TRUE;
}

void CSystemTray::GetMenuDefaultItem(UINT& item, BOOL& byPosition) const {
    item = m_DefaultMenuItemID;
    byPosition = m_DefaultMenuItemByPos;
}

// Returns 0 for another icon's id, for a missing target and when the needed menu or item is not
// found, otherwise 1, also for mouse messages it does not act on.
LRESULT CSystemTray::OnTrayNotification(WPARAM wParam, LPARAM lParam) {
    if (wParam != m_tnd.uID) return 0;
    QWidget* target = GetTargetWnd();
    if (!target) return 0;
    const UINT mouse = UINT(lParam & 0xFFFF);

    if (mouse == WM_RBUTTONUP) {
        std::unique_ptr<QMenu> menu(CQdxResources::LoadMenu(m_tnd.uID));
        QMenu* sub = FirstSubMenu(menu.get());
        if (!sub) return 0;
        sub->setDefaultAction(MenuItem(sub, m_DefaultMenuItemID, m_DefaultMenuItemByPos));
        // Comes after the default item is set, so an override may change that as well.
        CustomizeMenu(sub);
        QPoint pos = QCursor::pos();
        // exec runs an event loop of its own in which the target can be destroyed; the guard then
        // reads null and the command is dropped.
        QPointer<QWidget> guard(target);
        target->activateWindow();
        QAction* chosen = sub->exec(pos);
        if (chosen && guard) PostWindowMessage(guard, WM_COMMAND, chosen->data().toUInt(), 0);
    } else if (mouse == WM_LBUTTONDBLCLK) {
        target->activateWindow();
        UINT command = m_DefaultMenuItemID;
        // A default given by id is already the command, so no menu is loaded. A position has to be
        // looked up: position 0 sends the number stored in the first entry's data.
        if (m_DefaultMenuItemByPos) {
            std::unique_ptr<QMenu> menu(CQdxResources::LoadMenu(m_tnd.uID));
            QMenu* sub = FirstSubMenu(menu.get());
            QAction* item = sub ? MenuItem(sub, m_DefaultMenuItemID, TRUE) : nullptr;
            if (!item) return 0;
            command = item->data().toUInt();
        }
        PostWindowMessage(target, WM_COMMAND, command, 0);
    }
    return 1;
}

void CSystemTray::InstallIconPending() {
    // Leaves alone an icon that was hidden on purpose, where m_bHidden is set but m_bAddFailed is
    // not. A shown icon and a refused one both go on to the add.
    if (!m_bShowIconPending || (m_bHidden && !m_bAddFailed)) return;
    // RemoveIcon and ModifyIcon leave other values in uFlags, so the full set kept by Create is
    // put back before adding.
    m_tnd.uFlags = m_uCreationFlags;
    BOOL added = GetTrayShell()->NotifyIcon(NIM_ADD, m_tnd);
    m_bHidden = m_bRemoved = m_bShowIconPending = m_bAddFailed = !added;
}

LRESULT CSystemTray::OnTaskbarCreated(WPARAM, LPARAM) {
    // Set without regard to the icon's state; InstallIconPending sorts out the trays that are to
    // stay hidden.
    m_bShowIconPending = TRUE;
    InstallIconPending();
    return 0;
}

void CSystemTray::OnSettingChange(UINT flags) {
    if (flags == SPI_SETWORKAREA) {
        m_bShowIconPending = !m_bHidden || m_bAddFailed;
        InstallIconPending();
    }
}

LRESULT CSystemTray::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // Tested first, so the callback wins if its number equals one of the messages below. A
    // callback of 0 means none is set and must not match message 0.
    if (message == m_tnd.uCallbackMessage && message != 0) return OnTrayNotification(wParam, lParam);
    if (message == m_nTaskbarCreatedMsg) return OnTaskbarCreated(wParam, lParam);
    if (message == WM_SETTINGCHANGE) OnSettingChange(UINT(wParam));
    return 0;
}

bool CSystemTray::event(QEvent* event) {
    if (event->type() == CWindowMessage::EventType()) {
        auto* msg = static_cast<CWindowMessage*>(event);
        WindowProc(msg->message, msg->wParam, msg->lParam);
        return true;
    }
    return QWidget::event(event);
}

void CSystemTray::BroadcastTaskbarCreated() {
    // topLevelWidgets includes windows that are not visible. The trays are reached this way, being
    // parentless widgets that are never shown here.
    for (QWidget* window : QApplication::topLevelWidgets())
        SendWindowMessage(window, m_nTaskbarCreatedMsg, 0, 0);
}

BOOL CSystemTray::GetDoWndAnimation() {
    // The desktop offers no minimise animation of its own to follow.
    return FALSE;
}

void CSystemTray::GetTrayWndRect(QRect* rect) {
    if (!rect) return;
    QScreen* screen = QGuiApplication::primaryScreen();
    QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 800, 600);
    // The notification area sits at the bottom right of the work area.
    *rect = QRect(area.x() + area.width() - 150, area.y() + area.height() - 30, 150, 30);
}

BOOL CSystemTray::RemoveTaskbarIcon(QWidget* window) {
    if (!window) return FALSE;
    if (!g_wndInvisible) {
        g_wndInvisible = new QWidget(nullptr, Qt::Tool);
        // The hidden window must go before the application is fully gone. As their Qt parent, it
        // deletes any windows it still owns at that point.
        qAddPostRoutine([] { delete g_wndInvisible.data(); });
    }
    // The flags are saved just the first time. A repeated call would otherwise store the tool
    // window flags, and MaximiseFromTray could no longer restore the original ones.
    if (!window->property(kSavedFlags).isValid())
        window->setProperty(kSavedFlags, int(window->windowFlags()));
    // A tool window owned by the hidden window has no taskbar button.
    window->setParent(g_wndInvisible, window->windowFlags() | Qt::Window | Qt::Tool);
    return TRUE;
}

void CSystemTray::MinimiseToTray(QWidget* window, BOOL forceAnimation) {
    if (!window) return;
    // The desktop draws no caption animation for us; the window simply goes.
    (void)forceAnimation;
    window->hide();
}

void CSystemTray::MaximiseFromTray(QWidget* window, BOOL) {
    if (!window) return;
    if (window->parentWidget()) {
        QVariant saved = window->property(kSavedFlags);
        Qt::WindowFlags flags = saved.isValid() ? Qt::WindowFlags(saved.toInt()) : window->windowFlags();
        window->setParent(nullptr, flags | Qt::Window);
        // Clearing the property lets a later RemoveTaskbarIcon save the flags the window has then.
        window->setProperty(kSavedFlags, QVariant());
    }
    // Has to follow setParent, which hides the window it moves.
    window->show();
    window->update();
    if (g_wndInvisible) g_wndInvisible->activateWindow();
    window->activateWindow();
    window->raise();
}
