#pragma once
#include <QBasicTimer>
#include <QIcon>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <ctime>
#include <functional>

#include "GdiTypes.h"

class QMenu;
class QSystemTrayIcon;

using HICON = QIcon;  // a null icon stands for no icon

enum : DWORD { NIM_ADD = 0, NIM_MODIFY = 1, NIM_DELETE = 2 };
enum : UINT { NIF_MESSAGE = 0x1, NIF_ICON = 0x2, NIF_TIP = 0x4 };

// What the tray hands to the notification area: the icon of `uID` on `hWnd`, which receives
// `uCallbackMessage` (wParam the icon id, lParam the mouse message) when the icon is used.
struct NOTIFYICONDATA {
    DWORD cbSize = 0;
    QWidget* hWnd = nullptr;
    UINT uID = 0;
    UINT uFlags = 0;
    UINT uCallbackMessage = 0;
    HICON hIcon;
    char szTip[64] = {};
};

// The desktop's notification area. The default one puts QSystemTrayIcons into the tray; tests install
// their own.
class QDX_API ITrayShell {
public:
    virtual ~ITrayShell() = default;
    virtual BOOL NotifyIcon(DWORD message, const NOTIFYICONDATA& data) = 0;
    // Whether a notification area is there to take icons.
    virtual BOOL IsTrayAvailable() = 0;
};
// Installs `shell` for all trays (nullptr: the desktop's own); returns the previous one.
QDX_API ITrayShell* SetTrayShell(ITrayShell* shell);
QDX_API ITrayShell* GetTrayShell();

// One icon with a tooltip in the notification area: shown, hidden, changed and animated; a right click
// opens the menu of the icon's id, a double click runs its default item; the icon comes back when the
// notification area does. The object is its own hidden window, which receives the callback message when
// no parent is given, the animation timer and the broadcast messages.
class QDX_API CSystemTray : public QWidget {
    Q_OBJECT
public:
    static UINT m_nMaxTooltipLength;
    static const UINT m_nTimerID;
    static const UINT m_nTaskbarCreatedMsg;

    CSystemTray();
    CSystemTray(QWidget* parent, UINT callbackMessage, const char* tooltip, HICON icon, UINT id,
                BOOL hidden = FALSE, const char* balloonText = nullptr, const char* balloonTitle = nullptr,
                DWORD balloonIcon = 0, UINT balloonTimeout = 10);
    ~CSystemTray() override;

    BOOL Create(QWidget* parent, UINT callbackMessage, const char* tooltip, HICON icon, UINT id,
                BOOL hidden = FALSE, const char* balloonText = nullptr, const char* balloonTitle = nullptr,
                DWORD balloonIcon = 0, UINT balloonTimeout = 10);

    BOOL Enabled() const { return m_bEnabled; }
    BOOL Visible() const { return !m_bHidden; }
    BOOL IsRemoved() const { return m_bRemoved; }
    BOOL IsShowPending() const { return m_bShowIconPending; }
    DWORD GetTimerID() const { return m_nTimerID; }
    void SetFocus() {}

    BOOL MoveToRight();
    BOOL AddIcon();
    BOOL RemoveIcon();
    BOOL HideIcon();
    BOOL ShowIcon();

    BOOL SetIcon(HICON icon);
    BOOL SetIcon(const char* resourceName);
    BOOL SetIcon(UINT resourceId);
    BOOL SetStandardIcon(const char* name);
    BOOL SetStandardIcon(UINT id);
    HICON GetIcon() const;

    BOOL SetIconList(UINT firstId, UINT lastId);
    BOOL SetIconList(const HICON* icons, UINT count);
    // Duration 0: until stopped. A period under 10 ms runs at 10 ms.
    BOOL Animate(UINT periodMs, int durationSeconds);
    BOOL StepAnimation();
    BOOL StopAnimation();
    // The running animation timer (4567), 0 when none runs; and its period.
    UINT GetAnimationTimer() const { return m_uIDTimer; }
    int GetAnimationPeriod() const { return m_animationTimer.isActive() ? m_nAnimationPeriod : 0; }

    BOOL SetTooltipText(const char* text);
    BOOL SetTooltipText(UINT stringId);
    QByteArray GetTooltipText() const;

    BOOL ShowBalloon(const char* text, const char* title = nullptr, DWORD icon = 0, UINT timeout = 10);

    BOOL SetNotificationWnd(QWidget* window);
    QWidget* GetNotificationWnd() const;
    BOOL SetTargetWnd(QWidget* window);
    QWidget* GetTargetWnd() const;
    BOOL SetCallbackMessage(UINT message);
    UINT GetCallbackMessage() const;
    BOOL SetMenuDefaultItem(UINT item, BOOL byPosition);
    void GetMenuDefaultItem(UINT& item, BOOL& byPosition) const;

    // The record as the notification area was last told it.
    const NOTIFYICONDATA& GetIconData() const { return m_tnd; }

    virtual LRESULT OnTrayNotification(WPARAM wParam, LPARAM lParam);
    // Called with the context menu before it is shown.
    virtual void CustomizeMenu(QMenu*) {}

    static void MinimiseToTray(QWidget* window, BOOL forceAnimation = FALSE);
    static void MaximiseFromTray(QWidget* window, BOOL forceAnimation = FALSE);
    // Sends the "TaskbarCreated" message to every top-level window, as when the notification area starts.
    static void BroadcastTaskbarCreated();

protected:
    static void GetTrayWndRect(QRect* rect);
    static BOOL GetDoWndAnimation();
    static BOOL RemoveTaskbarIcon(QWidget* window);

    void Initialise();
    void InstallIconPending();
    LRESULT OnTaskbarCreated(WPARAM wParam, LPARAM lParam);
    void OnSettingChange(UINT flags);
    void OnTimer(UINT id);
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);

    bool event(QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    BOOL ModifyIcon(UINT flags);
    BOOL FillIconList(uint64_t count, const std::function<HICON(uint64_t)>& icon);

    NOTIFYICONDATA m_tnd;
    BOOL m_bEnabled = FALSE;
    BOOL m_bHidden = TRUE;
    BOOL m_bRemoved = TRUE;
    BOOL m_bShowIconPending = FALSE;
    BOOL m_bAddFailed = FALSE;  // the icon is meant to show but the notification area refused it
    QPointer<QWidget> m_pTargetWnd;
    QList<HICON> m_IconList;
    UINT m_uIDTimer = 0;
    qint64 m_nCurrentIcon = 0;
    time_t m_StartTime = 0;
    DWORD m_dwAnimationDuration = 0;
    int m_nAnimationPeriod = 0;
    HICON m_hSavedIcon;
    UINT m_DefaultMenuItemID = 0;
    BOOL m_DefaultMenuItemByPos = TRUE;
    UINT m_uCreationFlags = 0;
    bool m_bWindowCreated = false;
    QBasicTimer m_animationTimer;
};
