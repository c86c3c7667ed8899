#pragma once
// Windows drawing and window-message vocabulary of the utility widgets, with the Windows numbers kept so
// that callers read like the messages and styles they stand for.
#include <QColor>
#include <QEvent>
#include <QString>
#include <cstdint>

#include "QdxTypes.h"
#include "UtilityTypes.h"

class QWidget;

using LONG = std::int32_t;
using COLORREF = std::uint32_t;  // 0x00BBGGRR
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

constexpr COLORREF RGB(int r, int g, int b) {
    return COLORREF(r & 0xFF) | (COLORREF(g & 0xFF) << 8) | (COLORREF(b & 0xFF) << 16);
}
constexpr int GetRValue(COLORREF c) {
    return int(c & 0xFF);
}
constexpr int GetGValue(COLORREF c) {
    return int((c >> 8) & 0xFF);
}
constexpr int GetBValue(COLORREF c) {
    return int((c >> 16) & 0xFF);
}
inline QColor ColorFromRef(COLORREF c) {
    return QColor(GetRValue(c), GetGValue(c), GetBValue(c));
}
inline COLORREF RefFromColor(const QColor& c) {
    return RGB(c.red(), c.green(), c.blue());
}

// The face colour of buttons and dialogs (COLOR_BTNFACE) and the window text colour (COLOR_WINDOWTEXT).
QDX_API COLORREF SysColorBtnFace();
QDX_API COLORREF SysColorWindowText();

enum : UINT {
    WM_NULL = 0x0000,
    WM_SETTINGCHANGE = 0x001A,
    WM_NOTIFY = 0x004E,
    WM_COMMAND = 0x0111,
    WM_TIMER = 0x0113,
    WM_LBUTTONUP = 0x0202,
    WM_LBUTTONDBLCLK = 0x0203,
    WM_RBUTTONUP = 0x0205,
    WM_MBUTTONUP = 0x0208,
};
constexpr UINT SPI_SETWORKAREA = 47;

// Window styles the widgets honour.
enum : DWORD {
    SS_LEFT = 0x0,
    SS_CENTER = 0x1,
    SS_RIGHT = 0x2,
    SS_LEFTNOWORDWRAP = 0xC,
    SS_TYPEMASK = 0x1F,
    SS_NOTIFY = 0x100,
    SS_CENTERIMAGE = 0x200,
    WS_BORDER = 0x00800000,
    WS_EX_TRANSPARENT = 0x20,
    WS_EX_STATICEDGE = 0x20000,
};

// Notification header of WM_NOTIFY; valid while the message is being delivered.
struct NMHDR {
    QWidget* hwndFrom;
    WPARAM idFrom;
    UINT code;
};

// A window message delivered to a widget as a Qt event: sent (synchronous, like SendMessage) or posted.
class QDX_API CWindowMessage : public QEvent {
public:
    CWindowMessage(UINT message, WPARAM wParam, LPARAM lParam);
    static QEvent::Type EventType();

    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};
QDX_API bool SendWindowMessage(QWidget* target, UINT message, WPARAM wParam, LPARAM lParam);
QDX_API void PostWindowMessage(QWidget* target, UINT message, WPARAM wParam, LPARAM lParam);
// A process-wide message number for a name, from 0xC000 up; the same name (any case) gives the same number.
QDX_API UINT RegisterWindowMessage(const char* name);

// How many of the `length` bytes of `text` fit in `room` bytes without cutting a UTF-8 sequence.
QDX_API size_t Utf8FitLength(const char* text, size_t length, size_t room);

// The control id of a dialog item: its object name in decimal, 0 when it has none.
QDX_API int GetDlgCtrlID(const QWidget* control);

// Puts `self` in the place of the dialog item `id` of `parent`: geometry, name, font, state, tab order
// and layout slot move over and the old control is deleted. When `self` already is that item nothing
// changes. False when the parent has no such item.
QDX_API bool SubclassDlgItem(QWidget* self, int id, QWidget* parent);
