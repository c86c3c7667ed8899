/*
 * A text label that paints itself from stored state: colours, fill, style bits, font record, flash
 * phase and link kind. Setters change that state and return the label for chaining, and paintEvent
 * turns it into pixels. The font record m_lf is the source for the font; ReconstructFont derives
 * the Qt font from it after a change. One timer drives both kinds of flashing by flipping
 * m_bState, and a click passes through mousePressEvent to OnLButtonDown, which either notifies the
 * parent or opens the link.
 */
#include "Label.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimerEvent>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "DialogUnits.h"

namespace {
// Without a screen, 96 dots per inch is assumed.
int ScreenDpiY() {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? int(std::lround(screen->logicalDotsPerInchY())) : 96;
}

// Copies at most `room` bytes of `text` without cutting a UTF-8 sequence, zero-terminated.
void CopyName(char* field, size_t room, const QByteArray& text) {
    size_t n = Utf8FitLength(text.constData(), size_t(text.size()), room);
    std::memcpy(field, text.constData(), n);
    field[n] = 0;
}
}  // namespace

LOGFONT LogFontFromQFont(const QFont& font) {
    LOGFONT lf;
    int pixels =
        font.pixelSize() > 0 ? font.pixelSize() : int(std::lround(font.pointSizeF() * ScreenDpiY() / 72.0));
    // A negative height means character height in the Windows convention: 12 points at 96 DPI are
    // 16 pixels, stored as -16.
    lf.lfHeight = -pixels;
    lf.lfWeight = font.weight();
    lf.lfItalic = font.italic() ? 1 : 0;
    lf.lfUnderline = font.underline() ? 1 : 0;
    lf.lfStrikeOut = font.strikeOut() ? 1 : 0;
    CopyName(lf.lfFaceName, sizeof lf.lfFaceName - 1, font.family().toLocal8Bit());
    return lf;
}

QFont QFontFromLogFont(const LOGFONT& lf) {
    QFont font;
    // One spare zero byte ends the name even when the record fills its whole field without a
    // terminator.
    char face[sizeof lf.lfFaceName + 1] = {};
    std::memcpy(face, lf.lfFaceName, sizeof lf.lfFaceName);
    if (face[0]) font.setFamily(QString::fromLocal8Bit(face));
    // A height of 0 leaves the default size; the sign is dropped because Qt wants a positive pixel
    // size.
    if (lf.lfHeight != 0) font.setPixelSize(std::abs(int(lf.lfHeight)));
    // Weight 0 means no preference and becomes 400; the clamp keeps other values inside Qt's range
    // of 1 to 1000.
    font.setWeight(QFont::Weight(std::clamp(lf.lfWeight ? int(lf.lfWeight) : 400, 1, 1000)));
    font.setItalic(lf.lfItalic != 0);
    font.setUnderline(lf.lfUnderline != 0);
    font.setStrikeOut(lf.lfStrikeOut != 0);
    return font;
}

CLabel::CLabel(QWidget* parent, DWORD style)
    : QLabel(parent),
      m_crText(SysColorWindowText()),
      m_crSystem(SysColorBtnFace()),
      m_dwStyle(style),
      m_bHasWindow(parent != nullptr) {
    // Keeps QLabel from taking text that looks like markup for rich text, as paintEvent draws the
    // characters plainly.
    setTextFormat(Qt::PlainText);
    ReadControlFont();
}

CLabel::~CLabel() = default;

// Takes over a dialog item. Text and alignment are copied here only if the old control is another
// QLabel; the free function of the same name then moves geometry, id and font and retires the old
// control.
BOOL CLabel::SubclassDlgItem(UINT id, QWidget* parent) {
    if (!parent) return FALSE;
    auto* old = FindControl<QWidget>(parent, int(id));
    if (auto* label = qobject_cast<QLabel*>(old); label && label != this) {
        // QLabel's setter is called directly because SetText ignores text until m_bHasWindow is
        // set.
        QLabel::setText(label->text());
        Qt::Alignment align = label->alignment();
        DWORD type = (align & Qt::AlignHCenter) ? SS_CENTER
                     : (align & Qt::AlignRight) ? SS_RIGHT
                     : label->wordWrap()        ? SS_LEFT
                                                : SS_LEFTNOWORDWRAP;
        m_dwStyle = (m_dwStyle & ~DWORD(SS_TYPEMASK)) | type;
    }
    if (!::SubclassDlgItem(this, int(id), parent)) return FALSE;
    m_bHasWindow = true;
    // The exchange gave this widget the old control's font, so the record is read anew and
    // replaces earlier font settings.
    ReadControlFont();
    ApplyFrame();
    update();
    return TRUE;
}

void CLabel::ReadControlFont() {
    m_lf = LogFontFromQFont(font());
    ReconstructFont();
}

void CLabel::ReconstructFont() {
    m_font = QFontFromLogFont(m_lf);
    // QLabel gets the font as well, so its size hints agree with what paintEvent draws.
    QWidget::setFont(m_font);
}

void CLabel::UpdateSurface() {
    // What lies behind a transparent label is painted again with it.
    update();
    if (QWidget* parent = parentWidget()) parent->update(geometry());
}

void CLabel::ModifyStyle(DWORD remove, DWORD add) {
    m_dwStyle = (m_dwStyle & ~remove) | add;
    ApplyFrame();
}

void CLabel::ModifyStyleEx(DWORD remove, DWORD add) {
    m_dwExStyle = (m_dwExStyle & ~remove) | add;
    ApplyFrame();
}

// Maps the style bits to a QFrame look; the static edge wins when the border bit is set too.
void CLabel::ApplyFrame() {
    if (m_dwExStyle & WS_EX_STATICEDGE)
        setFrameStyle(QFrame::Panel | QFrame::Sunken);
    else if (m_dwStyle & WS_BORDER)
        setFrameStyle(QFrame::Box | QFrame::Plain);
    else
        setFrameStyle(QFrame::NoFrame);
    setLineWidth(1);
}

CLabel& CLabel::SetBkColor(COLORREF color, COLORREF highColor, BackFillMode mode) {
    m_crBkColor = color;
    m_crHiBackColor = highColor;
    m_fillmode = mode;
    // m_brBack holds a colour only for a solid fill; while it is empty, solid painting falls back
    // to the system face colour.
    m_brBack.reset();
    if (m_fillmode == FillSolid) m_brBack = color;
    UpdateSurface();
    return *this;
}

CLabel& CLabel::SetTextColor(COLORREF color) {
    m_crText = color;
    UpdateSurface();
    return *this;
}

CLabel& CLabel::SetText(const QString& text) {
    // Without a parent or an adopted dialog item the text is dropped, not kept for later.
    if (!m_bHasWindow) return *this;
    QLabel::setText(text);
    UpdateSurface();
    return *this;
}

CLabel& CLabel::SetFontBold(BOOL bold) {
    m_lf.lfWeight = bold ? 700 : 400;
    ReconstructFont();
    UpdateSurface();
    return *this;
}

CLabel& CLabel::SetFontName(const QString& faceName, BYTE charSet) {
    m_lf.lfCharSet = charSet;
    // One byte of the field is reserved for the terminator; a longer name is cut to fit.
    CopyName(m_lf.lfFaceName, sizeof m_lf.lfFaceName - 1, faceName.toLocal8Bit());
    ReconstructFont();
    UpdateSurface();
    return *this;
}

CLabel& CLabel::SetFontUnderline(BOOL underline) {
    m_lf.lfUnderline = BYTE(underline & 0xFF);
    ReconstructFont();
    UpdateSurface();
    return *this;
}

CLabel& CLabel::SetFontItalic(BOOL italic) {
    m_lf.lfItalic = BYTE(italic & 0xFF);
    ReconstructFont();
    UpdateSurface();
    return *this;
}

CLabel& CLabel::SetFontSize(int points) {
    // 10 points at 96 DPI give 13.33, stored as -13.
    m_lf.lfHeight = -LONG(std::lround(points * ScreenDpiY() / 72.0));
    m_lf.lfWidth = 0;
    ReconstructFont();
    UpdateSurface();
    return *this;
}

CLabel& CLabel::SetSunken(BOOL sunken) {
    if (sunken)
        ModifyStyleEx(0, WS_EX_STATICEDGE);
    else
        ModifyStyleEx(WS_EX_STATICEDGE, 0);
    return *this;
}

CLabel& CLabel::SetBorder(BOOL border) {
    if (border)
        ModifyStyle(0, WS_BORDER);
    else
        ModifyStyle(WS_BORDER, 0);
    return *this;
}

CLabel& CLabel::SetTransparent(BOOL transparent) {
    m_bTransparent = transparent;
    ModifyStyleEx(0, WS_EX_TRANSPARENT);
    UpdateSurface();
    return *this;
}

CLabel& CLabel::FlashText(BOOL activate) {
    // Both flash kinds share this timer, so starting one replaces the other.
    if (m_bTimer) m_flashTimer.stop();
    if (activate) {
        // Flashing begins in the off phase, which the update below shows without waiting for the
        // first tick.
        m_bState = FALSE;
        m_bTimer = TRUE;
        m_flashTimer.start(500, this);
        m_nFlashType = 1;
    } else {
        m_nFlashType = 0;
    }
    update();  // a stopped flash shows the normal look at once
    return *this;
}

CLabel& CLabel::FlashBackground(BOOL activate) {
    if (m_bTimer) m_flashTimer.stop();
    if (activate) {
        m_bState = FALSE;
        m_bTimer = TRUE;
        m_flashTimer.start(500, this);
        m_nFlashType = 2;
    }
    update();
    return *this;
}

CLabel& CLabel::SetLink(BOOL link, BOOL notifyParent) {
    // Link kinds share one field: 1 opens the hyperlink or the label text, 2 mails to the label
    // text. Clearing either kind clears the other as well.
    m_nLinkType = link ? 1 : 0;
    m_bNotifyParent = notifyParent;
    if (link)
        ModifyStyle(0, SS_NOTIFY);
    else
        ModifyStyle(SS_NOTIFY, 0);
    return *this;
}

CLabel& CLabel::SetLinkCursor(std::optional<QCursor> cursor) {
    m_hCursor = std::move(cursor);
    if (m_hCursor)
        setCursor(*m_hCursor);
    else
        unsetCursor();
    return *this;
}

CLabel& CLabel::SetFont3D(BOOL on, Type3D type) {
    m_bFont3d = on;
    m_3dType = type;
    UpdateSurface();
    return *this;
}

CLabel& CLabel::SetRotationAngle(UINT degrees, BOOL rotation) {
    // The angle is kept in tenths of a degree, so 45 becomes 450. It shows only while the rotation
    // flag is set, since the font conversion does not read it.
    m_lf.lfEscapement = m_lf.lfOrientation = LONG(degrees * 10);
    m_bRotation = rotation;
    ReconstructFont();
    UpdateSurface();
    return *this;
}

CLabel& CLabel::SetText3DHiliteColor(COLORREF color) {
    m_crHiColor = color;
    UpdateSurface();
    return *this;
}

CLabel& CLabel::SetFont(LOGFONT lf) {
    // The record came by value, so ending its name here does not touch the caller's copy.
    lf.lfFaceName[sizeof lf.lfFaceName - 1] = 0;
    m_lf = lf;
    ReconstructFont();
    UpdateSurface();
    return *this;
}

CLabel& CLabel::SetMailLink(BOOL enable, BOOL notifyParent) {
    m_nLinkType = enable ? 2 : 0;
    m_bNotifyParent = notifyParent;
    if (enable)
        ModifyStyle(0, SS_NOTIFY);
    else
        ModifyStyle(SS_NOTIFY, 0);
    return *this;
}

CLabel& CLabel::SetHyperLink(const char* link) {
    // A null link clears the stored one, and a click then uses the label text as target.
    m_sLink = link ? QByteArray(link) : QByteArray();
    return *this;
}

// Fills the rectangle with vertical bands from left to right, at most one per pixel of width.
// Channels are held times 256 so that small steps add up: 0 to 255 over 100 bands steps by 652,
// and the last band has 99 * 652 / 256 = 252.
void CLabel::DrawGradientFill(QPainter* dc, const QRect& rect, COLORREF start, COLORREF end, int bands) {
    const int r1 = GetRValue(start), g1 = GetGValue(start), b1 = GetBValue(start);
    const int r2 = GetRValue(end), g2 = GetGValue(end), b2 = GetBValue(end);
    const int count = std::min(bands, rect.width());
    // An empty rectangle gives a count of 0; the divisor stays 1 to avoid dividing by zero, and
    // the loop draws nothing.
    const int divisor = count > 1 ? count : 1;
    const int32_t rStep = ((r2 - r1) * 256) / divisor;
    const int32_t gStep = ((g2 - g1) * 256) / divisor;
    const int32_t bStep = ((b2 - b1) * 256) / divisor;
    int32_t r = r1 * 256, g = g1 * 256, b = b1 * 256;
    const int bandWidth = rect.width() / divisor;
    const int rightEdge = rect.x() + rect.width();

    dc->save();
    // The clip cuts off the extra pixel that the last band would paint beyond the right edge.
    dc->setClipRect(rect, Qt::IntersectClip);
    int left = rect.x();
    for (int i = 0; i < count; ++i) {
        // The last band takes the rounding remainder: at width 250 with 100 bands of 2 pixels, it
        // covers 198 to 250.
        int right = i == count - 1 ? rightEdge : left + bandWidth;
        // The band reaches one pixel into the next, which paints over it.
        dc->fillRect(QRect(left, rect.y(), right - left + 1, rect.height()),
                     ColorFromRef(RGB((r / 256) & 0xFF, (g / 256) & 0xFF, (b / 256) & 0xFF)));
        left = right;
        r += rStep;
        g += gStep;
        b += bStep;
    }
    dc->restore();
}

// Paints in layers: frame, background, text, then the highlight copy. A transparent label skips
// the background step, and with it the inverse look of a background flash.
void CLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawFrame(&painter);
    const QRect rc = contentsRect();
    QString text = QLabel::text();

    COLORREF textColor = m_crText;
    if (!m_bTransparent) {
        // Stopping the background flash leaves the type at 2, so the timer check is what brings
        // back the normal look.
        if (m_nFlashType == 2 && !m_bState && m_flashTimer.isActive()) {
            // Flashing background: the off phase shows the label in inverse colours.
            COLORREF back = m_fillmode == FillSolid ? m_brBack.value_or(m_crSystem) : m_crBkColor;
            painter.fillRect(rc, ColorFromRef(m_crText));
            textColor = back;
        } else if (m_fillmode == FillSolid) {
            painter.fillRect(rc, ColorFromRef(m_brBack.value_or(m_crSystem)));
        } else {
            DrawGradientFill(&painter, rc, m_crBkColor, m_crHiBackColor, 100);
        }
    }
    // In the off phase the text takes the colour of the solid fill and blends into it.
    if (!m_bState && m_nFlashType == 1) textColor = m_brBack.value_or(0);

    int format = Qt::TextShowMnemonic | Qt::AlignTop;
    switch (m_dwStyle & SS_TYPEMASK) {
        case SS_CENTER:
            format |= Qt::AlignHCenter | Qt::TextWordWrap;
            break;
        case SS_RIGHT:
            format |= Qt::AlignRight | Qt::TextWordWrap;
            break;
        case SS_LEFTNOWORDWRAP:
            format |= Qt::AlignLeft;
            break;
        default:
            format |= Qt::AlignLeft | Qt::TextWordWrap;
            break;
    }
    if (text.contains('\t')) format |= Qt::TextExpandTabs;
    // This style replaces the alignment chosen above. Text without a CR LF pair is centred
    // vertically on a single line; other text starts at the top.
    if (m_dwStyle & SS_CENTERIMAGE) {
        format = Qt::TextShowMnemonic | Qt::AlignHCenter | Qt::AlignTop;
        if (!text.contains(QStringLiteral("\r\n")))
            format = (format & ~Qt::AlignTop) | Qt::AlignVCenter | Qt::TextSingleLine;
    }
    // Must follow the CR LF test above, which would find nothing once the pairs are replaced.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));

    painter.setFont(m_font);
    painter.setPen(ColorFromRef(textColor));
    if (m_bRotation) {
        // One rotated line starting at the centre, on its baseline.
        painter.save();
        painter.translate(rc.x() + rc.width() / 2, rc.y() + rc.height() / 2);
        // The stored angle counts counterclockwise while Qt rotates clockwise, hence the sign: 450
        // becomes -45 degrees.
        painter.rotate(-m_lf.lfEscapement / 10.0);
        painter.drawText(QPoint(0, 0), text);
        painter.restore();
        // Rotated text ends here, without the alignment flags or the 3D pass.
        return;
    }
    painter.drawText(rc, format, text);
    // The highlight is a second copy moved by one pixel, up and left for Emboss3D, down and right
    // otherwise.
    if (m_bFont3d) {
        painter.setPen(ColorFromRef(m_crHiColor));
        painter.drawText(m_3dType == Emboss3D ? rc.translated(-1, -1) : rc.translated(1, 1), format, text);
    }
}

// Accepts web and FTP links that name a host and mail links that have an address. A target without
// a scheme is refused, and so is a valid URL of another scheme, such as a file.
bool CLabel::IsOpenableLink(const QString& target) {
    QUrl url(target, QUrl::StrictMode);
    if (!url.isValid()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == "http" || scheme == "https" || scheme == "ftp") return !url.host().isEmpty();
    if (scheme == "mailto") return !url.path().isEmpty();
    return false;
}

void CLabel::OnLButtonDown() {
    if (m_bNotifyParent) {
        // The header lives on the stack, which suits the synchronous send; a receiver must copy
        // what it wants to keep. The label is used again after the parent's handler returns, so
        // that handler must not delete it.
        NMHDR header{this, WPARAM(GetDlgCtrlID(this)), NM_LINKCLICK};
        SendWindowMessage(parentWidget(), WM_NOTIFY, header.idFrom, reinterpret_cast<LPARAM>(&header));
        emit Notified(header);
        return;
    }
    QString target;
    if (m_nLinkType == 1)
        target = m_sLink.isEmpty() ? QLabel::text() : QString::fromLocal8Bit(m_sLink);
    else if (m_nLinkType == 2)
        target = QStringLiteral("mailto:") + QLabel::text();
    // Only real links reach the desktop's opener; a failure to open is not reported.
    if (!target.isEmpty() && IsOpenableLink(target))
        QDesktopServices::openUrl(QUrl(target, QUrl::StrictMode));
}

void CLabel::mousePressEvent(QMouseEvent* event) {
    // Like a static control, the label takes clicks only with the notify style (a link).
    if (event->button() == Qt::LeftButton && (m_dwStyle & SS_NOTIFY)) OnLButtonDown();
    // QLabel sees the press whether or not it was handled as a link.
    QLabel::mousePressEvent(event);
}

void CLabel::OnTimer(UINT) {
    // Each tick flips the phase, so a full off and on cycle takes two ticks of 500 ms.
    m_bState = !m_bState;
    UpdateSurface();
}

void CLabel::timerEvent(QTimerEvent* event) {
    // Only the flash timer is handled here; others go on to QLabel.
    if (event->timerId() == m_flashTimer.timerId())
        OnTimer(1);
    else
        QLabel::timerEvent(event);
}

void CLabel::OnSysColorChange() {
    // The face colour is cached, so a palette change must read it again. The text colour stays as
    // it is, since a caller may have set it.
    m_crSystem = SysColorBtnFace();
    UpdateSurface();
}

void CLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        OnSysColorChange();
}
