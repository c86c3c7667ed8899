#pragma once
#include <QBasicTimer>
#include <QCursor>
#include <QFont>
#include <QLabel>
#include <optional>

#include "GdiTypes.h"

// A font description in the terms of a Windows logical font.
struct LOGFONT {
    LONG lfHeight = 0;  // negative: character height in pixels; positive: cell height
    LONG lfWidth = 0;
    LONG lfEscapement = 0;   // tenths of a degree, counter-clockwise
    LONG lfOrientation = 0;  // tenths of a degree
    LONG lfWeight = 400;
    BYTE lfItalic = 0;
    BYTE lfUnderline = 0;
    BYTE lfStrikeOut = 0;
    BYTE lfCharSet = 0;
    char lfFaceName[32] = {};
};
QDX_API LOGFONT LogFontFromQFont(const QFont& font);
QDX_API QFont QFontFromLogFont(const LOGFONT& lf);

// The notification a label sends its parent (WM_NOTIFY) when it is clicked with notify on.
constexpr UINT NM_LINKCLICK = 0x8200;

// A static text that paints itself: text colour, solid, gradient or no background, font attributes,
// raised or sunken 3D text, rotated text, flashing, and a hyperlink or mail link that opens on a click
// or is reported to the parent. Every setter returns the label, so calls chain.
class QDX_API CLabel : public QLabel {
    Q_OBJECT
public:
    enum BackFillMode { FillSolid = 0, FillGradient = 1 };
    enum Type3D { Emboss3D = 0, Engrave3D = 1 };

    // Without a parent the label has no window until it takes over a dialog item.
    explicit CLabel(QWidget* parent = nullptr, DWORD style = SS_LEFT);
    ~CLabel() override;

    // Takes the place of the static control `id` of `parent`: its text, font, alignment and state.
    BOOL SubclassDlgItem(UINT id, QWidget* parent);

    virtual CLabel& SetBkColor(COLORREF color, COLORREF highColor = 0, BackFillMode mode = FillSolid);
    virtual CLabel& SetTextColor(COLORREF color);
    virtual CLabel& SetText(const QString& text);
    virtual CLabel& SetFontBold(BOOL bold);
    virtual CLabel& SetFontName(const QString& faceName, BYTE charSet = 1);
    virtual CLabel& SetFontUnderline(BOOL underline);
    virtual CLabel& SetFontItalic(BOOL italic);
    virtual CLabel& SetFontSize(int points);
    virtual CLabel& SetSunken(BOOL sunken);
    virtual CLabel& SetBorder(BOOL border);
    virtual CLabel& SetTransparent(BOOL transparent);
    virtual CLabel& FlashText(BOOL activate);
    virtual CLabel& FlashBackground(BOOL activate);
    virtual CLabel& SetLink(BOOL link, BOOL notifyParent);
    // std::nullopt: the default cursor.
    virtual CLabel& SetLinkCursor(std::optional<QCursor> cursor);
    virtual CLabel& SetFont3D(BOOL on, Type3D type = Engrave3D);
    virtual CLabel& SetRotationAngle(UINT degrees, BOOL rotation);
    virtual CLabel& SetText3DHiliteColor(COLORREF color);
    virtual CLabel& SetFont(LOGFONT lf);
    virtual CLabel& SetMailLink(BOOL enable, BOOL notifyParent);
    virtual CLabel& SetHyperLink(const char* link);

    DWORD GetStyle() const { return m_dwStyle; }
    DWORD GetExStyle() const { return m_dwExStyle; }
    void ModifyStyle(DWORD remove, DWORD add);
    void ModifyStyleEx(DWORD remove, DWORD add);
    const LOGFONT& GetLogFont() const { return m_lf; }
    BOOL IsFlashOn() const { return m_bState; }
    int GetFlashKind() const { return m_nFlashType; }

    // The link schemes a click may open; anything else is not opened.
    static bool IsOpenableLink(const QString& target);

signals:
    // Also delivered to the parent as WM_NOTIFY (see CWindowMessage).
    void Notified(const NMHDR& header);

protected:
    void UpdateSurface();
    void ReconstructFont();
    void DrawGradientFill(QPainter* dc, const QRect& rect, COLORREF start, COLORREF end, int bands);
    void OnTimer(UINT id);
    void OnLButtonDown();
    void OnSysColorChange();

    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void ReadControlFont();
    void ApplyFrame();

    COLORREF m_crText;
    COLORREF m_crHiColor = RGB(255, 255, 255);
    COLORREF m_crSystem;               // the system brush: the face colour
    std::optional<COLORREF> m_brBack;  // the background brush, present only in solid mode after SetBkColor
    LOGFONT m_lf;
    QFont m_font;
    BOOL m_bState = FALSE;
    BOOL m_bTimer = FALSE;
    int m_nLinkType = 0;
    BOOL m_bTransparent = FALSE;
    BOOL m_bFont3d = FALSE;
    BOOL m_bNotifyParent = FALSE;
    BOOL m_bRotation = FALSE;
    int m_nFlashType = 0;
    std::optional<QCursor> m_hCursor;
    Type3D m_3dType = Engrave3D;
    BackFillMode m_fillmode = FillSolid;
    COLORREF m_crHiBackColor = 0;
    COLORREF m_crBkColor = 0;
    QByteArray m_sLink;

    DWORD m_dwStyle;
    DWORD m_dwExStyle = 0;
    bool m_bHasWindow;
    QBasicTimer m_flashTimer;
};
