#pragma once
#include <QImage>
#include <memory>
#include <vector>

#include "GdiTypes.h"

class QPainter;

struct PALETTEENTRY {
    BYTE peRed;
    BYTE peGreen;
    BYTE peBlue;
    BYTE peFlags;
};

// A logical palette: the colours of a bitmap's own colour table.
struct CPalette {
    WORD palVersion = 0x300;
    std::vector<PALETTEENTRY> entries;
};

// One bitmap with the palette of its colour table (bitmaps of up to 8 bits per pixel), loaded from a
// BMP file or a bitmap resource, drawn plain or stretched. The image is kept in 32-bit colour so that
// a replaced colour is exact whatever the table holds.
class QDX_API CDIB {
public:
    CDIB();
    explicit CDIB(const char* path);
    explicit CDIB(UINT resourceId);
    CDIB(const CDIB&) = delete;
    CDIB& operator=(const CDIB&) = delete;
    virtual ~CDIB();

    // TRUE when the palette was built. The image is attached even when a later check fails.
    BOOL LoadFromFile(const char* path);
    BOOL LoadFromResource(UINT resourceId);

    // Every pixel of the colour found at (x, y) takes the new colour.
    void ConvertColor(int x, int y, COLORREF newColor);
    void Draw(QPainter* dc, int x, int y, int width, int height, int srcX, int srcY);
    void Stretch(QPainter* dc, int x, int y, int width, int height, int srcX, int srcY, int srcWidth,
                 int srcHeight);

    QImage& GetBits() { return m_image; }
    LONG GetWidth() const { return m_nWidth; }
    LONG GetHeight() const { return m_nHeight; }
    const CPalette* GetPalette() const { return m_pPalette.get(); }
    BOOL IsPaletteLoaded() const { return m_bPaletteLoaded; }

private:
    void Attach(QImage image);
    // Reads the info header at `header` (of `size` bytes, at least 40) and builds the palette from the
    // table at `table` (`tableSize` bytes; missing bytes count as zero).
    BOOL BuildPalette(const unsigned char* header, const unsigned char* table, size_t tableSize);
    void Reset();

    QImage m_image;
    std::unique_ptr<CPalette> m_pPalette;
    BOOL m_bPaletteLoaded = FALSE;
    LONG m_nWidth = 0;
    LONG m_nHeight = 0;
};
