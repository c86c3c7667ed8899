/*
 * Checks the chart control from the puts a plug-in makes to the GIF written to disk.
 * FillLikeAPlugin supplies the usual sequence of puts. The tests then read back properties, cells
 * and point colours, or export the picture and probe the file. The control has to be created
 * before it stores or exports anything, and one test keeps to the state before that. The last test
 * covers the renderer's text and font name conversion on its own.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "ChartControl.h"
#include "ChartRenderer.h"
#include "GifProbe.h"
#include "TestDirs.h"

namespace {

// The recipe a plug-in puts: preamble, layout, points.
void FillLikeAPlugin(CFlpGrf& c, int points, const char* title, const char* labelPrefix = "Label ") {
    c.SetProp55(0);
    c.SetProp47(0xFFFFFF);
    c.SetBackColor(0xC0C0C0);
    c.SetProp04(1);
    c.SetProp1D("HITS");
    c.SetProp0A(TRUE);
    // One more than the number of points, so two points read back as 3 and a chart without points
    // still puts 1.
    c.SetProp34(static_cast<int16_t>(points + 1));
    c.SetProp21(0);
    c.SetProp22(0);
    c.SetProp21(1);
    c.SetProp22(1);
    c.SetProp31(3);
    c.SetProp50(title);
    for (int k = 1; k <= points; ++k) {
        // Cell rows count from 1, with the label in column 0 and the value in column 1; the second
        // point gets "Label 2" and 34.
        c.SetCellData(k, 0, (std::string(labelPrefix) + std::to_string(k)).c_str());
        c.SetCellData(k, 1, k * 17);
        // Chooses the point that the colour below belongs to, so it must come first. It counts
        // from 0 while the cell rows and the keys of GetPointColors count from 1: index 0 here is
        // point 1 there.
        c.SetProp21(static_cast<int16_t>(k - 1));
        c.SetProp8A(1);
        c.SetProp30(0);
        c.SetProp23(0x400000);
    }
}

TEST(ChartControl, KeepsPropertiesCellsAndPointColours) {
    CChartControl c;
    ASSERT_TRUE(c.Create(300, 300));
    FillLikeAPlugin(c, 2, "Shop;Web Page Hits");
    c.SetProp21(0);
    c.SetProp23(0x0000FF);  // a later put for point 1 wins
    c.PutI4(12345, 7);      // unknown: ignored

    VARIANT v{};
    // GetProperty takes the decimal id, while the digits in the SetProp names are hexadecimal:
    // SetProp50 is 80 here, SetProp34 is 52 and SetProp53 is 83.
    ASSERT_TRUE(c.GetProperty(80, &v));
    EXPECT_EQ(v.vt, VT_BSTR);
    EXPECT_STREQ(v.bstrVal, "Shop;Web Page Hits");
    ASSERT_TRUE(c.GetProperty(CFlpGrf::DISPID_BACKCOLOR, &v));
    EXPECT_EQ(v.lVal, 0xC0C0C0);
    ASSERT_TRUE(c.GetProperty(52, &v));
    EXPECT_EQ(v.vt, VT_I2);
    EXPECT_EQ(v.iVal, 3);
    // An unknown id must also clear the variant, which still holds the number from the read
    // before.
    EXPECT_FALSE(c.GetProperty(12345, &v));
    EXPECT_EQ(v.vt, VT_EMPTY);

    // The host copies 56 into 83.
    c.SetProp53(c.GetProp38());
    ASSERT_TRUE(c.GetProperty(83, &v));
    EXPECT_EQ(v.iVal, c.GetProp38());

    // Two points with a label and a value each make four cells, so nothing was stored for row 0.
    ASSERT_EQ(c.GetCells().size(), 4u);
    EXPECT_EQ(c.GetCells().at({2, 0}).AsText(), "Label 2");
    EXPECT_EQ(c.GetCells().at({2, 1}).AsInt(), 34);
    EXPECT_EQ(c.GetPointColors().at(1), 0x0000FFu);
    EXPECT_EQ(c.GetPointColors().at(2), 0x400000u);
}

TEST(ChartControl, ClientSizeAndResize) {
    CChartControl c;
    c.Create(300, 300);
    int32_t w = 0, h = 0;
    c.GetClientSize(&w, &h);
    EXPECT_EQ(w, 300);
    EXPECT_EQ(h, 300);
    c.SetWindowSize(w * 2, h);
    c.GetClientSize(&w, &h);
    EXPECT_EQ(w, 600);
    EXPECT_EQ(h, 300);
}

// Create is never called here. Puts made before it are dropped, not kept for later: the title
// cannot be read back, no cell exists, and an export fails without leaving a file.
TEST(ChartControl, WithoutWindowEveryOperationDoesNothing) {
    TempDir dir;
    CChartControl c;
    c.SetProp50("x;y");
    c.SetCellData(1, 0, "a");
    VARIANT v{};
    EXPECT_FALSE(c.GetProperty(80, &v));
    EXPECT_TRUE(c.GetCells().empty());
    EXPECT_FALSE(c.ExportImage(dir / "a.gif", 300, 300));
    EXPECT_FALSE(std::filesystem::exists(dir / "a.gif"));
}

TEST(ChartControl, Method169WritesAGifOfExactlyTheAskedSize) {
    TempDir dir;
    struct Case {
        int width, height, points;
        const char* title;
        const char* labelPrefix;
    };
    // Sizes and contents at the edges: labels and a title too long for the chart, no points at
    // all, a single pixel, and a picture far taller than wide. Each must come out at exactly the
    // size asked, with no minimum applied.
    const Case cases[] = {
        {300, 300, 7, "Shop;Web Page Hits", "/page-"},
        {600, 300, 24, "Shop;Hourly Basic Statistics", ""},
        {300, 300, 20, "A site with a very long name indeed, longer than the chart;Provider Data",
         "dialup-host-1234.customers.example-provider.net/"},
        {300, 300, 0, "Shop;Countries", ""},
        {1, 1, 3, "x;y", "l"},
        {37, 911, 3, "x;y", "l"},
        {1200, 600, 12, "Big;Monthly Basic Statistics", "Month "},
    };
    for (const Case& k : cases) {
        CChartControl c;
        c.Create(k.width, k.height);
        FillLikeAPlugin(c, k.points, k.title, k.labelPrefix);
        std::string name = "c";  // appended: GCC's -O3 takes "c" + ... for an overlapping copy
        name += std::to_string(k.width) + "x" + std::to_string(k.height) + ".gif";
        const std::string path = dir / name;
        // Starts empty, so the type check below shows that the call itself filled in the result.
        VARIANT result{};
        const VARIANT args[5] = {CFlpGrf::Text(path.c_str()), CFlpGrf::I2(static_cast<int16_t>(k.width)),
                                 CFlpGrf::I2(static_cast<int16_t>(k.height)), CFlpGrf::I2(96), VARIANT{}};
        c.Invoke(CFlpGrf::DISPID_EXPORTIMAGE, args, 5, &result);
        EXPECT_EQ(result.vt, VT_BOOL);
        EXPECT_TRUE(result.boolVal) << path;
        const GifInfo gif = ReadGif(path);
        EXPECT_TRUE(gif.ok) << path;
        EXPECT_EQ(gif.width, k.width);
        EXPECT_EQ(gif.height, k.height);
        EXPECT_EQ(gif.frames, 1);
        // Smaller pictures are exempt, as a 1 by 1 image cannot have more than one colour. The
        // chart without points is still held to this.
        if (k.width >= 300) {
            EXPECT_GT(gif.colors, 4) << "a drawn chart has text and bars";
        }
    }
}

TEST(ChartControl, NoPictureForAZeroOrNegativeSide) {
    TempDir dir;
    CChartControl c;
    c.Create(0, 300);
    // Either side being zero is enough to refuse, as is a negative one. The same file name serves
    // all three, so each refusal must leave nothing behind.
    for (auto [w, h] : {std::pair{0, 300}, std::pair{300, 0}, std::pair{-5, 10}}) {
        EXPECT_FALSE(c.ExportImage(dir / "z.gif", w, h));
        EXPECT_FALSE(std::filesystem::exists(dir / "z.gif"));
    }
}

// An "&" is written as "&#38;" so that text looking like a character reference is drawn as typed.
// Valid UTF-8 passes unchanged, while a lone byte E9 is converted to the two bytes C3 A9. A tab
// becomes a space.
TEST(ChartRenderer, TextForTheFontPath) {
    EXPECT_EQ(CChartRenderer::ToDrawableText("a&#65;b"), "a&#38;#65;b");  // no reference decoding
    EXPECT_EQ(CChartRenderer::ToDrawableText("caf\xc3\xa9"), "caf\xc3\xa9");
    EXPECT_EQ(CChartRenderer::ToDrawableText("caf\xe9"), "caf\xc3\xa9");  // not UTF-8: Windows-1252
    EXPECT_EQ(CChartRenderer::ToDrawableText("a\tb"), "a b");
    EXPECT_EQ(CChartRenderer::MapFace("Times New Roman"), "Liberation Serif");
    EXPECT_EQ(CChartRenderer::MapFace("Arial"), "Liberation Sans");
    EXPECT_EQ(CChartRenderer::MapFace("Courier New"), "Liberation Mono");
}

}  // namespace
