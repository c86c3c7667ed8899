// The bitmap: palettes from BMP colour tables, the header rules of files and resources, drawing.
#include <QFile>
#include <QPainter>
#include <set>

#include "DIB.h"
#include "QdxResources.h"
#include "TestDirs.h"
#include "WidgetTestUtil.h"

namespace {
// The assertion leaves only this helper, so a calling test runs on after a failure here. The file
// is flushed and closed when the helper returns, so it can be read at once.
void WriteBytes(const std::string& path, const QByteArray& bytes) {
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A file that cannot be opened gives an empty array, just as an empty file does.
QByteArray ReadBytes(const std::string& path) {
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The set drops order and duplicates, so it tells which colours the palette holds but not at which
// index. The bitmap must have a palette, as the pointer is used unchecked.
std::set<QRgb> PaletteColors(const CDIB& dib) {
    std::set<QRgb> colors;
    for (const PALETTEENTRY& e : dib.GetPalette()->entries) colors.insert(qRgb(e.peRed, e.peGreen, e.peBlue));
    return colors;
}

// Draws the whole bitmap onto a white image of its size.
QImage Render(CDIB& dib, int w, int h) {
    QImage out(w, h, QImage::Format_RGB32);
    out.fill(Qt::white);
    QPainter painter(&out);
    dib.Draw(&painter, 0, 0, w, h, 0, 0);
    return out;
}
}  // namespace

// Pictures of 2, 16 and 256 colours written by netpbm with a colours-used field of 0: the palette has
// 2 to the power of the depth entries and holds every colour of the picture exactly.
TEST(DIB, PaletteOfEachDepthHoldsThePictureColoursExactly) {
    REQUIRE_PROGRAM("ppmtobmp");
    EnsureApp();
    TempDir dir;
    struct Case {
        int bpp;
        int colors;
    } cases[] = {{1, 2}, {4, 16}, {8, 256}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bpp);
        auto color = [&](int x, int y) {
            // The index runs row by row and wraps at the colour count: pixel (3, 2) is number 35,
            // which gives 35 at 8 bits, 3 at 4 bits and 1 at 1 bit.
            int i = (x + 16 * y) % c.colors;
            // Blue is 255 - i, so no two indexes share a colour and the picture has exactly
            // c.colors of them. Index 3 gives (111, 24, 252).
            return QColor((i * 37) % 256, (i * 91 + 7) % 256, 255 - i);
        };
        std::string path = dir / ("p" + std::to_string(c.bpp) + ".bmp");
        WriteBytes(path, NetpbmBmp(MakePpm(16, 16, color), c.bpp));
        // Byte 28 is the low byte of the depth field: 14 bytes of file header plus offset 14 in
        // the header that follows.
        ASSERT_EQ(uint8_t(ReadBytes(path)[28]), c.bpp);  // netpbm really wrote that depth

        CDIB dib;
        ASSERT_TRUE(dib.LoadFromFile(path.c_str()));
        EXPECT_TRUE(dib.IsPaletteLoaded());
        EXPECT_EQ(dib.GetWidth(), 16);
        EXPECT_EQ(dib.GetHeight(), 16);
        ASSERT_NE(dib.GetPalette(), nullptr);
        EXPECT_EQ(dib.GetPalette()->palVersion, 0x300);
        ASSERT_EQ(dib.GetPalette()->entries.size(), size_t(1) << c.bpp);
        std::set<QRgb> expected;
        // This turns the index formula round: colour 37 sits at pixel (5, 2), since 5 + 16 * 2 =
        // 37. Both sets get full alpha, so only red, green and blue are compared.
        for (int i = 0; i < c.colors; ++i) expected.insert(color(i % 16, i / 16).rgb() | 0xFF000000u);
        std::set<QRgb> got;
        for (QRgb rgb : PaletteColors(dib)) got.insert(rgb | 0xFF000000u);
        EXPECT_EQ(got, expected);

        // The sets say nothing about order. Drawing shows that each pixel finds its own entry and
        // that the rows come out the right way up.
        QImage image = Render(dib, 16, 16);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                ASSERT_EQ(Px(image, x, y), color(x, y).rgb() | 0xFF000000u) << x << "," << y;
    }
}

TEST(DIB, TrueColourFileIsRefusedButDraws) {
    REQUIRE_PROGRAM("ppmtobmp");
    EnsureApp();
    TempDir dir;
    auto color = [](int x, int y) { return QColor(x * 40, y * 60, 200); };
    WriteBytes(dir / "t.bmp", NetpbmBmp(MakePpm(5, 3, color), 24));
    // The picture has 5 * 3 = 15 different colours, so it also fits an 8-bit palette. This copy
    // gives the bitmap a palette to lose.
    WriteBytes(dir / "p.bmp", NetpbmBmp(MakePpm(5, 3, color), 8));
    CDIB dib((dir / "p.bmp").c_str());
    ASSERT_TRUE(dib.IsPaletteLoaded());
    dib.LoadFromFile((dir / "t.bmp").c_str());  // a new load drops the earlier palette
    EXPECT_FALSE(dib.IsPaletteLoaded());
    EXPECT_EQ(dib.GetPalette(), nullptr);
    // The first load's result was ignored; this one checks it, now starting from a bitmap without
    // a palette.
    EXPECT_FALSE(dib.LoadFromFile((dir / "t.bmp").c_str()));
    // A false result means that there is no palette, not that there is no picture: the 24-bit
    // pixels can still be drawn.
    QImage image = Render(dib, 5, 3);
    EXPECT_EQ(Px(image, 4, 2), color(4, 2).rgb() | 0xFF000000u);
    EXPECT_EQ(Px(image, 0, 0), color(0, 0).rgb() | 0xFF000000u);
}

// The file loader knows only the 40-byte header; a resource may carry a longer one and its colour
// table follows that header.
TEST(DIB, LongHeadersRefusedFromFilesAcceptedFromResources) {
    EnsureApp();
    TempDir dir;
    for (int header : {108, 124}) {
        SCOPED_TRACE(header);
        std::string file = dir / "h.bmp", res = dir / "h.dib";
        MakeDib(file, {"--header", QString::number(header), "--bpp", "4", "--width", "6", "--height", "3"});
        MakeDib(res, {"--header", QString::number(header), "--bpp", "4", "--width", "6", "--height", "3",
                      "--resource"});

        CDIB fromFile;
        EXPECT_FALSE(fromFile.LoadFromFile(file.c_str()));
        EXPECT_EQ(fromFile.GetPalette(), nullptr);
        EXPECT_FALSE(fromFile.GetBits().isNull());  // the picture is there all the same

        // Both rounds use number 300, so the test counts on the later registration replacing the
        // earlier one.
        CQdxResources::RegisterBitmap(300, ReadBytes(res));
        CDIB fromResource;
        ASSERT_TRUE(fromResource.LoadFromResource(0x10000 + 300));  // the number is cut to 16 bits
        EXPECT_EQ(fromResource.GetWidth(), 6);
        EXPECT_EQ(fromResource.GetHeight(), 3);
        ASSERT_EQ(fromResource.GetPalette()->entries.size(), 16u);
        // Comparing entry by entry shows where the table was read. Starting after 40 bytes would
        // take header fields for colours: 68 bytes or 17 entries with the 108-byte header, 84
        // bytes or 21 entries with the 124-byte one.
        for (int i = 0; i < 16; ++i) {
            const PALETTEENTRY& e = fromResource.GetPalette()->entries[size_t(i)];
            EXPECT_EQ(QColor(e.peRed, e.peGreen, e.peBlue), MakeDibEntry(i)) << i;
        }
        QImage image = Render(fromResource, 6, 3);
        EXPECT_EQ(QColor(Px(image, 0, 0)), MakeDibEntry(0));
        // Pixel (5, 2) is number 5 + 6 * 2 = 17, which wraps to entry 1 of the 16.
        EXPECT_EQ(QColor(Px(image, 5, 2)), MakeDibEntry(17 % 16));
    }
    CDIB missing;
    EXPECT_FALSE(missing.LoadFromResource(4242));
}

// Colour counts beyond the table and files that end early never read past what is there.
TEST(DIB, ColourCountsAndShortFilesStayInsideTheTable) {
    EnsureApp();
    TempDir dir;
    // The cut lengths follow from the layout: 14 bytes of file header, 40 of bitmap header, then 4
    // for each colour. So 94 bytes hold (94 - 54) / 4 = 10 colours, 54 hold none, and 53 break the
    // header.
    struct Case {
        const char* name;
        QStringList options;
        bool loads;
        // This is the palette's size, not what the file holds: a count of 300 is held to 256, a
        // count of 3 stays 3, and a cut table still gives the 256 of its depth.
        size_t entries;
        int present;  // entries read from the file; the rest are zero
    } cases[] = {
        {"count over 256", {"--colors-used", "300", "--table", "256"}, true, 256, 256},
        {"count 3 of 8 bits", {"--colors-used", "3", "--table", "3"}, true, 3, 3},
        {"table cut after 10 entries", {"--truncate", "94"}, true, 256, 10},
        {"headers only", {"--truncate", "54"}, true, 256, 0},
        {"under 54 bytes", {"--truncate", "53"}, false, 0, 0},
        {"file header only", {"--truncate", "14"}, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir / "c.bmp";
        MakeDib(path, c.options);
        CDIB dib;
        EXPECT_EQ(bool(dib.LoadFromFile(path.c_str())), c.loads);
        if (!c.loads) {
            EXPECT_EQ(dib.GetPalette(), nullptr);
            // Without a palette there are no entries to look at.
            continue;
        }
        ASSERT_EQ(dib.GetPalette()->entries.size(), c.entries);
        for (size_t i = 0; i < c.entries; ++i) {
            const PALETTEENTRY& e = dib.GetPalette()->entries[i];
            QColor expected = int(i) < c.present ? MakeDibEntry(int(i)) : QColor(0, 0, 0);
            ASSERT_EQ(QColor(e.peRed, e.peGreen, e.peBlue), expected) << i;
        }
    }
    CDIB none;
    EXPECT_FALSE(none.LoadFromFile((dir / "absent.bmp").c_str()));
    // A resource shorter than its header is refused.
    CQdxResources::RegisterBitmap(301, QByteArray(39, '\0'));
    // At 39 bytes the data is one byte short of a 40-byte header.
    EXPECT_FALSE(none.LoadFromResource(301));
}

TEST(DIB, ConvertColorReplacesExactlyTheKeyColour) {
    REQUIRE_PROGRAM("ppmtobmp");
    EnsureApp();
    TempDir dir;
    const QColor key(10, 200, 30), other(200, 10, 30);
    auto color = [&](int x, int y) { return (x + y) % 3 == 0 ? key : other; };
    WriteBytes(dir / "k.bmp", NetpbmBmp(MakePpm(6, 4, color), 8));
    CDIB dib((dir / "k.bmp").c_str());
    ASSERT_TRUE(dib.IsPaletteLoaded());

    dib.ConvertColor(0, 0, RGB(10, 200, 30));  // already that colour: nothing changes
    QImage same = Render(dib, 6, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) EXPECT_EQ(Px(same, x, y), color(x, y).rgb() | 0xFF000000u);

    // The first two arguments name a pixel whose colour is the key. Pixel (0, 0) has the key
    // colour, so each pixel with x + y divisible by 3 changes, not just that one.
    dib.ConvertColor(0, 0, RGB(1, 2, 3));
    QImage image = Render(dib, 6, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(Px(image, x, y), (x + y) % 3 == 0 ? Rgb(1, 2, 3) : other.rgb() | 0xFF000000u)
                << x << "," << y;
    dib.ConvertColor(50, 50, RGB(9, 9, 9));  // outside: nothing to key on
    EXPECT_EQ(Render(dib, 6, 4), image);
}

TEST(DIB, DrawCopiesARectangleAndStretchScalesIt) {
    EnsureApp();
    TempDir dir;
    MakeDib(dir / "s.bmp", {"--width", "4", "--height", "2"});
    CDIB dib((dir / "s.bmp").c_str());
    ASSERT_TRUE(dib.IsPaletteLoaded());
    // Pixel (x, y) has entry x + 4y.
    QImage out(10, 10, QImage::Format_RGB32);
    out.fill(Qt::white);
    {
        // The inner block ends the painter before the pixels are read.
        QPainter painter(&out);
        // The target rectangle comes first, then the source corner: (1, 1) is entry 1 + 4 * 1 = 5,
        // and its right neighbour is 6.
        dib.Draw(&painter, 5, 5, 2, 1, 1, 1);           // entries 5 and 6 at (5,5), (6,5)
        dib.Stretch(&painter, 0, 0, 4, 4, 2, 0, 2, 2);  // entries 2, 3 / 6, 7 doubled
    }
    EXPECT_EQ(QColor(Px(out, 5, 5)), MakeDibEntry(5));
    EXPECT_EQ(QColor(Px(out, 6, 5)), MakeDibEntry(6));
    // The pixels just right of and below the copy stay white, so exactly 2 by 1 pixels were drawn.
    EXPECT_EQ(Px(out, 7, 5), Rgb(255, 255, 255));
    EXPECT_EQ(Px(out, 5, 6), Rgb(255, 255, 255));
    // Each source pixel fills a 2 by 2 block, and these four points lie in one block each.
    EXPECT_EQ(QColor(Px(out, 1, 1)), MakeDibEntry(2));
    EXPECT_EQ(QColor(Px(out, 2, 1)), MakeDibEntry(3));
    EXPECT_EQ(QColor(Px(out, 1, 2)), MakeDibEntry(6));
    EXPECT_EQ(QColor(Px(out, 3, 3)), MakeDibEntry(7));
}
