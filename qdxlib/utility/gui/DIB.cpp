/*
 * Loads a BMP from a path or a bitmap resource into a 32-bit image, then reads the header and
 * colour table of the same bytes to keep a palette and the stored size. Both loaders attach the
 * decoded image first, which drops the earlier palette, and return what BuildPalette reports. A
 * FALSE result can therefore still leave a drawable image, while the size getters stay 0 unless
 * the palette was built. Recolouring and drawing work on the image alone and do nothing while it
 * is null.
 */
#include "DIB.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <algorithm>
#include <cstring>

#include "QdxResources.h"

namespace {
constexpr size_t kFileHeader = 14;
constexpr size_t kInfoHeader = 40;
constexpr size_t kTableBytes = 1024;  // 256 entries of blue, green, red, reserved

// Little-endian read; the top byte is widened first because shifting an int by 24 could reach its
// sign bit.
uint32_t U32(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
}
uint16_t U16(const unsigned char* p) {
    return uint16_t(p[0] | (p[1] << 8));
}
void Put32(QByteArray& a, uint32_t v) {
    for (int i = 0; i < 4; ++i) a.append(char((v >> (8 * i)) & 0xFF));
}

QImage ReadBmp(QIODevice* device) {
    QImageReader reader(device, "bmp");
    reader.setDecideFormatFromContent(false);
    QImage image = reader.read();
    if (image.isNull()) return image;
    // ConvertColor walks the scan lines as QRgb values, so the image must have a 32-bit format
    // whatever depth the BMP had.
    return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
}
}  // namespace

CDIB::CDIB() = default;
CDIB::CDIB(const char* path) {
    LoadFromFile(path);
}
CDIB::CDIB(UINT resourceId) {
    LoadFromResource(resourceId);
}
CDIB::~CDIB() = default;

void CDIB::Reset() {
    m_pPalette.reset();
    m_bPaletteLoaded = FALSE;
    m_nWidth = m_nHeight = 0;
}

void CDIB::Attach(QImage image) {
    // Resetting first keeps a failed load from pairing the new image with the old palette.
    Reset();
    m_image = std::move(image);
}

BOOL CDIB::BuildPalette(const unsigned char* header, const unsigned char* table, size_t tableSize) {
    if (U32(header) < kInfoHeader) return FALSE;
    unsigned bitCount = U16(header + 14);
    if (bitCount > 8) return FALSE;
    // A colours-used count beyond the 256 a table can hold is cut to the table.
    uint32_t colors = U32(header + 32);
    // Zero colours used means a full table: 4 bits per pixel give 16 entries.
    if (colors == 0) colors = 1u << bitCount;
    colors = std::min<uint32_t>(colors, 256);
    m_nWidth = LONG(U32(header + 4));
    // The height keeps the sign of the header, so a top-down bitmap reports a negative one.
    m_nHeight = LONG(U32(header + 8));

    auto palette = std::make_unique<CPalette>();
    palette->entries.resize(colors);
    for (uint32_t i = 0; i < colors; ++i) {
        // Table entries are stored blue, green, red: entry 1 takes red from byte 6, green from 5
        // and blue from 4.
        auto byte = [&](size_t at) -> BYTE { return at < tableSize ? table[at] : 0; };
        palette->entries[i] = PALETTEENTRY{byte(4 * i + 2), byte(4 * i + 1), byte(4 * i), 0};
    }
    m_pPalette = std::move(palette);
    m_bPaletteLoaded = TRUE;
    return TRUE;
}

BOOL CDIB::LoadFromFile(const char* path) {
    if (!path) {
        Attach(QImage());
        return FALSE;
    }
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::ReadOnly)) {
        Attach(QImage());
        return FALSE;
    }
    Attach(ReadBmp(&file));
    // Decoding moved the file position, so the headers are read again from the start.
    file.seek(0);
    QByteArray head = file.read(kFileHeader + kInfoHeader + kTableBytes);
    // Too short for the two headers: nothing to read a palette from.
    if (size_t(head.size()) < kFileHeader + kInfoHeader) return FALSE;
    const auto* info = reinterpret_cast<const unsigned char*>(head.constData()) + kFileHeader;
    // The file loader knows only the 40-byte header: its table follows it directly.
    if (U32(info) != kInfoHeader) return FALSE;
    return BuildPalette(info, info + kInfoHeader, size_t(head.size()) - kFileHeader - kInfoHeader);
}

BOOL CDIB::LoadFromResource(UINT resourceId) {
    // Only the low 16 bits select a resource: 70000 looks up 4464.
    UINT id = resourceId & 0xFFFF;
    std::optional<QByteArray> data = CQdxResources::FindBitmap(id);
    if (!data || size_t(data->size()) < kInfoHeader) {
        Attach(QImage());
        return FALSE;
    }
    const auto* info = reinterpret_cast<const unsigned char*>(data->constData());
    uint32_t headerSize = U32(info);
    uint16_t bitCount = U16(info + 14);
    uint32_t colors = U32(info + 32);
    if (colors == 0 && bitCount <= 8) colors = 1u << bitCount;
    // Pixel data follows both headers and the table: 14 + 40 + 256 * 4 = 1078 for a full 8-bit
    // bitmap. The sum is 64-bit so that a huge colour count cannot wrap.
    uint64_t offset = kFileHeader + uint64_t(headerSize) + uint64_t(colors) * 4;
    if (headerSize == kInfoHeader && U32(info + 16) == 3) offset += 12;  // BI_BITFIELDS masks

    // The resource lacks the file header the image reader expects: put one in front.
    QByteArray file("BM");
    Put32(file, uint32_t(kFileHeader + data->size()));
    Put32(file, 0);
    Put32(file, uint32_t(std::min<uint64_t>(offset, UINT32_MAX)));
    file.append(*data);
    QBuffer buffer(&file);
    buffer.open(QIODevice::ReadOnly);
    Attach(ReadBmp(&buffer));

    // The header size comes from the data, so it is checked before it is used to find the table;
    // the image is attached already.
    if (headerSize < kInfoHeader || headerSize > size_t(data->size())) return FALSE;
    return BuildPalette(info, info + headerSize, size_t(data->size()) - headerSize);
}

void CDIB::ConvertColor(int x, int y, COLORREF newColor) {
    if (m_image.isNull() || !m_image.valid(x, y)) return;
    // Alpha is forced to opaque on both sides, so pixels match by red, green and blue only.
    const QRgb key = m_image.pixel(x, y) | 0xFF000000u;
    const QRgb replacement = ColorFromRef(newColor).rgb();
    for (int row = 0; row < m_image.height(); ++row) {
        auto* line = reinterpret_cast<QRgb*>(m_image.scanLine(row));
        for (int col = 0; col < m_image.width(); ++col)
            if ((line[col] | 0xFF000000u) == key) line[col] = replacement;
    }
}

void CDIB::Draw(QPainter* dc, int x, int y, int width, int height, int srcX, int srcY) {
    if (!dc || m_image.isNull()) return;
    dc->save();
    dc->setCompositionMode(QPainter::CompositionMode_Source);
    // Intersecting respects a clip the caller has set and keeps the output inside the target
    // rectangle.
    dc->setClipRect(QRect(x, y, width, height), Qt::IntersectClip);
    dc->drawImage(QPoint(x, y), m_image, QRect(srcX, srcY, width, height));
    dc->restore();
}

void CDIB::Stretch(QPainter* dc, int x, int y, int width, int height, int srcX, int srcY, int srcWidth,
                   int srcHeight) {
    if (!dc || m_image.isNull()) return;
    dc->save();
    dc->setCompositionMode(QPainter::CompositionMode_Source);
    // Without smoothing, scaling repeats or drops pixels and blends no new colours at edges.
    dc->setRenderHint(QPainter::SmoothPixmapTransform, false);
    dc->drawImage(QRect(x, y, width, height), m_image, QRect(srcX, srcY, srcWidth, srcHeight));
    dc->restore();
}
