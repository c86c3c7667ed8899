#pragma once
#include <QAbstractButton>
#include <QPixmap>
#include <cstdint>

#include "QdxTypes.h"

// A button drawn entirely from pictures: up, down while pressed, hot while the pointer rests on it.
// All buttons share a registry of 32 slots so that only one looks hot at a time.
class CImageButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit CImageButton(QWidget* parent = nullptr);
    ~CImageButton() override;

    // Loads the three pictures (hot 0: none) and sizes the button to the up picture.
    void LoadBitmaps(uint16_t upId, uint16_t downId, uint16_t hotId);
    // Ends the hot look of every registered button.
    static void ClearHotState();

    BOOL IsHot() const { return m_bHot; }
    bool IsRegistered() const;
    QSize sizeHint() const override { return QSize(m_nWidth, m_nHeight); }

    static constexpr int kRegistrySlots = 32;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;

private:
    // Same as the set-cursor message of a pointer over the button.
    void OnSetCursor();

    QPixmap m_bmpDown;
    QPixmap m_bmpUp;
    QPixmap m_bmpHot;
    int m_nWidth = 0;
    int m_nHeight = 0;
    BOOL m_bHot = FALSE;
};
