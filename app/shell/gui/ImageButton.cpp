/*
 * Draws a button from pictures loaded by number and lets one registered button at a time look hot.
 * LoadBitmaps has to run first, since painting with a null picture draws nothing. A pointer
 * entering a button clears the hot flag across a shared array of buttons, then sets the button's
 * own; painting looks at the pressed state before that flag.
 */
#include "ImageButton.h"

#include <QPainter>
#include <array>

#include "Notifier.h"
#include "Resources.h"

namespace {
std::array<CImageButton*, CImageButton::kRegistrySlots> g_registry{};
}

CImageButton::CImageButton(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover, false);
    // The first free slot is taken; with all 32 in use the button stays out of the registry and
    // IsRegistered returns false for it.
    for (auto& slot : g_registry) {
        if (!slot) {
            slot = this;
            break;
        }
    }
}

CImageButton::~CImageButton() {
    // A pointer left behind here would make ClearHotState write to a destroyed button.
    for (auto& slot : g_registry)
        if (slot == this) slot = nullptr;
}

bool CImageButton::IsRegistered() const {
    for (auto* slot : g_registry)
        if (slot == this) return true;
    return false;
}

void CImageButton::LoadBitmaps(uint16_t upId, uint16_t downId, uint16_t hotId) {
    QPixmap up = LoadBitmapResource(upId);
    if (up.isNull())
        ShowMessage(" Error loading Up bitmap", "", MB_OK);
    else
        m_bmpUp = up;
    QPixmap down = LoadBitmapResource(downId);
    if (down.isNull())
        ShowMessage(" Error loading Down bitmap", "", MB_OK);
    else
        m_bmpDown = down;
    if (hotId != 0) {
        QPixmap hot = LoadBitmapResource(hotId);
        if (hot.isNull())
            ShowMessage(" Error loading Hot bitmap", "", MB_OK);
        else
            m_bmpHot = hot;
    }
    if (!m_bmpUp.isNull()) {
        // A picture of 100 by 28 pixels with a pixel ratio of 2 gives a button of 50 by 14.
        QSize size = m_bmpUp.deviceIndependentSize().toSize();
        m_nWidth = size.width();
        m_nHeight = size.height();
    }
    if (m_nWidth > 0 && m_nHeight > 0) resize(m_nWidth, m_nHeight);
}

void CImageButton::ClearHotState() {
    for (auto* button : g_registry) {
        if (!button) continue;
        // update() only queues the repaint, so the flag is already FALSE when paintEvent picks the
        // picture.
        if (button->m_bHot) button->update();
        button->m_bHot = FALSE;
    }
}

void CImageButton::paintEvent(QPaintEvent*) {
    const QPixmap* picture = &m_bmpUp;
    if (isDown())
        picture = &m_bmpDown;
    else if (m_bHot)
        picture = &m_bmpHot;
    if (picture->isNull()) return;
    QPainter painter(this);
    painter.drawPixmap(QPoint(0, 0), *picture, QRect(QPoint(0, 0), picture->size()));
}

void CImageButton::enterEvent(QEnterEvent* event) {
    OnSetCursor();
    QAbstractButton::enterEvent(event);
}

void CImageButton::OnSetCursor() {
    if (!m_bmpHot.isNull()) {
        if (!m_bHot) {
            ClearHotState();
            m_bHot = TRUE;
            update();
        }
    } else if (!m_bHot) {
        ClearHotState();
    }
}
