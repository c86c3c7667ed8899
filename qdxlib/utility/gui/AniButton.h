#pragma once
#include <QBasicTimer>
#include <QCursor>
#include <QPushButton>
#include <QRect>
#include <optional>

#include "DIB.h"
#include "GdiTypes.h"

class QPainter;

enum : UINT { ODS_SELECTED = 0x0001, ODS_DISABLED = 0x0004, ODS_FOCUS = 0x0010 };

// What a draw request of the button carries: its state flags, the painter and the item rectangle.
struct DRAWITEMSTRUCT {
    UINT itemState;
    QPainter* hDC;
    QRect rcItem;
};

// A push button drawn from a strip of animation frames: frames side by side, three rows of equal
// height for the normal, focused and pressed looks, and an optional disabled image. It takes the place
// of a button of a dialog and advances one frame per timer tick.
class QDX_API CAniButton : public QPushButton {
    Q_OBJECT
public:
    static constexpr UINT kTimerId = 512;

    explicit CAniButton(QWidget* parent = nullptr);
    ~CAniButton() override;

    // Strips from bitmap resources (disabled id 0: none) or files (disabled path nullptr: none);
    // frame count 0 derives it from the two strip widths; cursor id 0: the default cursor.
    BOOL AutoLoad(UINT id, QWidget* parent, UINT normalBitmap, UINT disabledBitmap, UINT framesPerSecond,
                  UINT frameCount, BOOL stretch, BOOL buttonFace, UINT cursorId);
    BOOL AutoLoad(UINT id, QWidget* parent, const char* normalPath, const char* disabledPath,
                  UINT framesPerSecond, UINT frameCount, BOOL stretch, BOOL buttonFace, UINT cursorId);
    void RealizePalette();
    virtual void DrawItem(const DRAWITEMSTRUCT* item);

    int GetFrameCount() const { return m_nFrameCount; }
    int GetFrameWidth() const { return m_nFrameWidth; }
    int GetFrameHeight() const { return m_nFrameHeight; }
    int GetCurrentFrame() const { return m_nCurrentFrame; }
    // The id of the running animation timer (512), 0 when none runs.
    UINT GetTimerID() const { return m_nTimerID; }
    // Milliseconds between two frames while the timer runs.
    int GetTimerPeriod() const { return m_timer.isActive() ? m_nPeriod : 0; }

protected:
    BOOL Init(UINT id, QWidget* parent, UINT framesPerSecond, UINT frameCount, BOOL stretch, BOOL buttonFace,
              UINT cursorId);
    void OnTimer(UINT id);
    void OnDestroy();

    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void StartTimer();
    BOOL LoadStrips(std::unique_ptr<CDIB> normal, std::unique_ptr<CDIB> disabled);

    std::unique_ptr<CDIB> m_pNormal;
    std::unique_ptr<CDIB> m_pDisabled;
    UINT m_nTimerID = 0;
    int m_nCurrentFrame = 0;
    int m_nFrameCount = 0;
    int m_nFramesPerSecond = 0;
    int m_nFrameWidth = 0;
    int m_nFrameHeight = 0;
    BOOL m_bStretch = FALSE;
    std::optional<QCursor> m_cursor;
    QBasicTimer m_timer;
    int m_nPeriod = 0;
};
