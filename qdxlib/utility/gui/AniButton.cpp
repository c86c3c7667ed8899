/*
 * Draws a push button from a picture strip, with animation frames side by side and three rows for
 * the normal, focused and pressed look. AutoLoad loads the strips and Init checks them, takes over
 * the dialog control and starts the timer. Each tick advances the frame and asks for a repaint,
 * and paintEvent passes the button's state to DrawItem. DrawItem also stops the timer for a
 * disabled button and restarts it once enabled, so the animation depends on repaints happening.
 */
#include "AniButton.h"

#include <QEvent>
#include <QPainter>
#include <QTimerEvent>

#include "QdxResources.h"

CAniButton::CAniButton(QWidget* parent) : QPushButton(parent) {}

CAniButton::~CAniButton() {
    OnDestroy();
}

BOOL CAniButton::AutoLoad(UINT id, QWidget* parent, UINT normalBitmap, UINT disabledBitmap,
                          UINT framesPerSecond, UINT frameCount, BOOL stretch, BOOL buttonFace,
                          UINT cursorId) {
    auto load = [](UINT bitmap) { return std::make_unique<CDIB>(bitmap); };
    // Without a disabled strip the frame count must be given, as Init can derive it only from that
    // strip's width.
    if (!LoadStrips(load(normalBitmap), disabledBitmap ? load(disabledBitmap) : nullptr)) return FALSE;
    return Init(id, parent, framesPerSecond, frameCount, stretch, buttonFace, cursorId);
}

BOOL CAniButton::AutoLoad(UINT id, QWidget* parent, const char* normalPath, const char* disabledPath,
                          UINT framesPerSecond, UINT frameCount, BOOL stretch, BOOL buttonFace,
                          UINT cursorId) {
    auto load = [](const char* path) { return std::make_unique<CDIB>(path); };
    if (!LoadStrips(load(normalPath), disabledPath ? load(disabledPath) : nullptr)) return FALSE;
    return Init(id, parent, framesPerSecond, frameCount, stretch, buttonFace, cursorId);
}

// Keeps the strips (also when refused); only strips with a palette are good.
BOOL CAniButton::LoadStrips(std::unique_ptr<CDIB> normal, std::unique_ptr<CDIB> disabled) {
    m_pNormal = std::move(normal);
    m_pDisabled = std::move(disabled);
    // The normal strip is required and the disabled one optional.
    return m_pNormal->IsPaletteLoaded() && (!m_pDisabled || m_pDisabled->IsPaletteLoaded());
}

BOOL CAniButton::Init(UINT id, QWidget* parent, UINT framesPerSecond, UINT frameCount, BOOL stretch,
                      BOOL buttonFace, UINT cursorId) {
    if (!m_pNormal) return FALSE;
    // A count that cannot be derived, or an animation without a speed, would divide by zero: refuse
    // before taking over the control.
    LONG normalWidth = m_pNormal->GetWidth();
    // The disabled strip is one frame wide, so a normal strip of 320 pixels and a disabled one of
    // 40 mean 8 frames.
    if (frameCount == 0) {
        if (!m_pDisabled || m_pDisabled->GetWidth() <= 0 || normalWidth / m_pDisabled->GetWidth() < 1)
            return FALSE;
        frameCount = UINT(normalWidth / m_pDisabled->GetWidth());
    }
    if (frameCount > 1 && framesPerSecond == 0) return FALSE;
    // Both the stored count and the division below use a signed int, which must not turn negative.
    if (frameCount > 0x7FFFFFFF) return FALSE;
    if (!SubclassDlgItem(this, int(id), parent)) return FALSE;

    if (buttonFace) {
        m_pNormal->ConvertColor(0, 0, SysColorBtnFace());
        if (m_pDisabled) m_pDisabled->ConvertColor(0, 0, SysColorBtnFace());
    }
    m_nFrameCount = int(frameCount);
    m_nFramesPerSecond = int(framesPerSecond);
    // A 320 by 96 strip with 8 frames gives frames of 40 by 32. Pixels left over by either
    // division are not used.
    m_nFrameWidth = int(normalWidth / m_nFrameCount);
    m_nFrameHeight = int(m_pNormal->GetHeight() / 3);
    m_bStretch = stretch;
    m_cursor.reset();
    if (cursorId) m_cursor = CQdxResources::FindCursor(cursorId);
    if (m_cursor)
        setCursor(*m_cursor);
    else
        unsetCursor();
    if (m_nFrameCount > 1) StartTimer();
    return TRUE;
}

void CAniButton::StartTimer() {
    // Whole milliseconds, so 15 frames per second give 66. The speed cannot be zero here, because
    // Init refuses that for more than one frame and the timer is started for no less.
    m_nPeriod = 1000 / m_nFramesPerSecond;
    m_timer.start(m_nPeriod, this);
    // Serves as the mark that the animation runs, with 0 for stopped; Qt's own timer id is kept in
    // m_timer.
    m_nTimerID = kTimerId;
}

void CAniButton::DrawItem(const DRAWITEMSTRUCT* item) {
    // The frame is taken before a disabled button sends it back to the first one.
    int srcX = m_nCurrentFrame * m_nFrameWidth + 1;
    int srcY = 0;
    CDIB* strip = m_pNormal.get();

    // Done before the check for a missing surface or strip, so the timer follows the button's
    // state even when nothing is drawn.
    if (item->itemState & ODS_DISABLED) {
        if (m_nTimerID) {
            m_timer.stop();
            m_nTimerID = 0;
            m_nCurrentFrame = 0;
        }
    } else if (!m_nTimerID && m_nFrameCount > 1) {
        StartTimer();
    }

    // Pressed wins over focused, and focused over disabled. The disabled strip has one picture,
    // hence column 0 and row 0.
    if (item->itemState & ODS_SELECTED)
        srcY = 2 * m_nFrameHeight;
    else if (item->itemState & ODS_FOCUS)
        srcY = m_nFrameHeight;
    else if ((item->itemState & ODS_DISABLED) && m_pDisabled) {
        strip = m_pDisabled.get();
        srcX = 0;
    }

    if (!item->hDC || !strip) return;
    const QRect& rc = item->rcItem;
    if (m_bStretch) {
        strip->Stretch(item->hDC, rc.left(), rc.top(), rc.width(), rc.height(), srcX, srcY, m_nFrameWidth,
                       m_nFrameHeight);
    } else {
        // Centred at its own size: a 40 pixel frame in a 100 pixel button starts 30 pixels in. A
        // frame larger than the button gets a negative offset and loses its edges on both sides.
        strip->Draw(item->hDC, rc.left() + (rc.width() - m_nFrameWidth) / 2,
                    rc.top() + (rc.height() - m_nFrameHeight) / 2, m_nFrameWidth, m_nFrameHeight, srcX, srcY);
    }
}

void CAniButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    DRAWITEMSTRUCT item{0, &painter, rect()};
    if (!isEnabled()) item.itemState |= ODS_DISABLED;
    if (isDown()) item.itemState |= ODS_SELECTED;
    if (hasFocus()) item.itemState |= ODS_FOCUS;
    DrawItem(&item);
}

void CAniButton::OnTimer(UINT) {
    // With 8 frames the numbers run from 0 to 7 and then start again.
    if (m_nCurrentFrame < m_nFrameCount - 1)
        ++m_nCurrentFrame;
    else
        m_nCurrentFrame = 0;
    update();
}

void CAniButton::timerEvent(QTimerEvent* event) {
    // Other timers of the widget belong to the base class and are passed on.
    if (event->timerId() == m_timer.timerId())
        OnTimer(m_nTimerID);
    else
        QPushButton::timerEvent(event);
}

void CAniButton::OnDestroy() {
    // The id stays stored, as after the window is gone nothing restarts it.
    if (m_nTimerID) m_timer.stop();
}

void CAniButton::changeEvent(QEvent* event) {
    QPushButton::changeEvent(event);
    // The repaint is what lets DrawItem stop or restart the timer after the button is disabled or
    // enabled.
    if (event->type() == QEvent::EnabledChange) update();
}

void CAniButton::RealizePalette() {
    // Colours are exact on a true-colour surface; what remains is the repaint with the strip in use.
    update();
}
