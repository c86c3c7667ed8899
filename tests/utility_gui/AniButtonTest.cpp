// The animated button: strip geometry, the source rectangle of each state, the frame timer, takeover.
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "AniButton.h"
#include "DialogUnits.h"
#include "QdxResources.h"
#include "TestDirs.h"
#include "WidgetTestUtil.h"

namespace {
// Strip of 3 frames of 10 x 8 in three rows: column 0 of frame f is its marker colour, the rest of
// frame f in row r has the colour Cell(f, r).
constexpr int kW = 10, kH = 8, kFrames = 3;
QColor Marker(int f) {
    return QColor(250, 0, 20 * f + 10);
}
QColor Cell(int f, int r) {
    return QColor(30 + 60 * f, 40 + 70 * r, 100);
}
QColor StripColor(int x, int y) {
    return x % kW == 0 ? Marker(x / kW) : Cell(x / kW, y / kH);
}
const QColor kDisabled(5, 5, 5), kDisabledEdge(9, 99, 9);

class TestButton : public CAniButton {
public:
    using CAniButton::Init;
    using CAniButton::OnTimer;
};

struct Strips {
    TempDir dir;
    std::string normal = dir / "normal.bmp";
    std::string disabled = dir / "disabled.bmp";
    std::string wide = dir / "wide.bmp";
    std::string trueColour = dir / "true.bmp";
    Strips() {
        Write(normal, NetpbmBmp(MakePpm(kW * kFrames, kH * 3, StripColor), 8));
        Write(disabled,
              NetpbmBmp(MakePpm(kW, kH, [](int x, int) { return x == 0 ? kDisabledEdge : kDisabled; }), 8));
        Write(wide, NetpbmBmp(MakePpm(kW * kFrames + 1, kH, [](int, int) { return kDisabled; }), 8));
        Write(trueColour, NetpbmBmp(MakePpm(kW * kFrames, kH * 3, StripColor), 24));
    }
    static void Write(const std::string& path, const QByteArray& bytes) {
        QFile file(QString::fromStdString(path));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
};

// A dialog with one ordinary button, id 1001, of one frame's size.
struct Dialog {
    QWidget widget;
    QPushButton* placeholder;
    Dialog() {
        widget.resize(100, 100);
        placeholder = new QPushButton("old", &widget);
        placeholder->setObjectName(ControlName(1001));
        placeholder->setGeometry(0, 0, kW, kH);
    }
};

QImage DrawState(CAniButton& button, UINT state, QSize size = QSize(kW, kH)) {
    QImage out(size, QImage::Format_RGB32);
    out.fill(Qt::white);
    QPainter painter(&out);
    DRAWITEMSTRUCT item{state, &painter, QRect(QPoint(0, 0), size)};
    button.DrawItem(&item);
    return out;
}
}  // namespace

// The frame shown starts one pixel right of the frame's left edge, so its last column is the next
// frame's marker; the row follows the state, pressed before focused.
TEST(AniButton, SourceRectangleOfEachState) {
    REQUIRE_PROGRAM("ppmtobmp");
    EnsureApp();
    Strips strips;
    struct Case {
        UINT state;
        int row;  // -1: the disabled image
    } cases[] = {{0, 0}, {ODS_FOCUS, 1}, {ODS_SELECTED, 2}, {ODS_SELECTED | ODS_FOCUS, 2}};
    for (int frame : {0, 1}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "frame " << frame << " state " << c.state);
            Dialog dlg;
            TestButton button;
            ASSERT_TRUE(button.AutoLoad(1001, &dlg.widget, strips.normal.c_str(), strips.disabled.c_str(), 10,
                                        0, FALSE, FALSE, 0));
            for (int i = 0; i < frame; ++i) button.OnTimer(CAniButton::kTimerId);
            QImage image = DrawState(button, c.state);
            EXPECT_EQ(QColor(Px(image, 0, 0)), Cell(frame, c.row));
            EXPECT_EQ(QColor(Px(image, kW - 2, kH - 1)), Cell(frame, c.row));
            EXPECT_EQ(QColor(Px(image, kW - 1, 0)), Marker(frame + 1));
        }
    }
}

TEST(AniButton, DisabledStateStopsTheAnimation) {
    REQUIRE_PROGRAM("ppmtobmp");
    EnsureApp();
    Strips strips;
    {
        Dialog dlg;
        TestButton button;
        ASSERT_TRUE(button.AutoLoad(1001, &dlg.widget, strips.normal.c_str(), strips.disabled.c_str(), 10, 3,
                                    FALSE, FALSE, 0));
        button.OnTimer(0);
        QImage image = DrawState(button, ODS_DISABLED);  // the disabled image from its left edge
        EXPECT_EQ(QColor(Px(image, 0, 0)), kDisabledEdge);
        EXPECT_EQ(QColor(Px(image, 5, 5)), kDisabled);
        EXPECT_EQ(button.GetTimerID(), 0u);
        EXPECT_EQ(button.GetCurrentFrame(), 0);
        DrawState(button, 0);  // enabled again: the timer restarts
        EXPECT_EQ(button.GetTimerID(), CAniButton::kTimerId);
        EXPECT_EQ(button.GetTimerPeriod(), 100);
    }
    {
        // Without a disabled image: row 0 of the frame shown when the timer stopped, then frame 0.
        Dialog dlg;
        TestButton button;
        ASSERT_TRUE(
            button.AutoLoad(1001, &dlg.widget, strips.normal.c_str(), nullptr, 10, 3, FALSE, FALSE, 0));
        button.OnTimer(0);
        EXPECT_EQ(QColor(Px(DrawState(button, ODS_DISABLED), 0, 0)), Cell(1, 0));
        EXPECT_EQ(QColor(Px(DrawState(button, ODS_DISABLED), 0, 0)), Cell(0, 0));
        EXPECT_EQ(button.GetTimerID(), 0u);
    }
}

TEST(AniButton, FrameGeometryAndTimer) {
    REQUIRE_PROGRAM("ppmtobmp");
    EnsureApp();
    Strips strips;
    TempDir dir;
    std::string wide300 = dir / "n300.bmp", dis60 = dir / "d60.bmp";
    Strips::Write(wide300, NetpbmBmp(MakePpm(300, 30, [](int x, int) { return QColor(x % 7, 0, 0); }), 8));
    Strips::Write(dis60, NetpbmBmp(MakePpm(60, 10, [](int, int) { return QColor(1, 1, 1); }), 8));
    {
        Dialog dlg;
        TestButton button;
        ASSERT_TRUE(
            button.AutoLoad(1001, &dlg.widget, wide300.c_str(), dis60.c_str(), 3, 0, FALSE, FALSE, 0));
        EXPECT_EQ(button.GetFrameCount(), 5);
        EXPECT_EQ(button.GetFrameWidth(), 60);
        EXPECT_EQ(button.GetFrameHeight(), 10);
        EXPECT_EQ(button.GetTimerID(), CAniButton::kTimerId);
        EXPECT_EQ(button.GetTimerPeriod(), 333);
        for (int expected : {1, 2, 3, 4, 0, 1}) {
            button.OnTimer(CAniButton::kTimerId);
            EXPECT_EQ(button.GetCurrentFrame(), expected);
        }
    }
    {
        // One frame: no timer, and always the column right of the strip's left edge.
        Dialog dlg;
        TestButton button;
        ASSERT_TRUE(
            button.AutoLoad(1001, &dlg.widget, strips.normal.c_str(), nullptr, 0, 1, FALSE, FALSE, 0));
        EXPECT_EQ(button.GetTimerID(), 0u);
        EXPECT_EQ(button.GetFrameWidth(), kW * kFrames);
        QImage image = DrawState(button, 0, QSize(kW * kFrames, kH));
        EXPECT_EQ(QColor(Px(image, 0, 0)), Cell(0, 0));
        EXPECT_EQ(QColor(Px(image, kW - 1, 0)), Marker(1));
    }
    {
        // The timer really advances the frames.
        Dialog dlg;
        TestButton button;
        ASSERT_TRUE(
            button.AutoLoad(1001, &dlg.widget, strips.normal.c_str(), nullptr, 50, 3, FALSE, FALSE, 0));
        EXPECT_EQ(button.GetTimerPeriod(), 20);
        QTRY_VERIFY_WITH_TIMEOUT(button.GetCurrentFrame() != 0, 2000);
    }
}

// Settings that would divide by zero, and strips without a palette, are refused before the dialog's
// button is touched.
TEST(AniButton, RefusedSetUpsLeaveTheDialogAlone) {
    REQUIRE_PROGRAM("ppmtobmp");
    EnsureApp();
    Strips strips;
    struct Case {
        const char* name;
        const std::string* normal;
        const std::string* disabled;
        UINT fps, frames;
        UINT id = 1001;
    } cases[] = {
        {"no count and no disabled image", &strips.normal, nullptr, 10, 0},
        {"disabled image wider than the strip", &strips.normal, &strips.wide, 10, 0},
        {"no speed", &strips.normal, nullptr, 0, 3},
        {"true-colour strip", &strips.trueColour, nullptr, 10, 3},
        {"true-colour disabled image", &strips.normal, &strips.trueColour, 10, 3},
        {"missing file", &strips.dir.path(), nullptr, 10, 3},
        {"no such control", &strips.normal, nullptr, 10, 3, 1002},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Dialog dlg;
        TestButton button;
        EXPECT_FALSE(button.AutoLoad(c.id, &dlg.widget, c.normal->c_str(),
                                     c.disabled ? c.disabled->c_str() : nullptr, c.fps, c.frames, FALSE,
                                     FALSE, 0));
        EXPECT_EQ(FindControl<QWidget>(&dlg.widget, 1001), dlg.placeholder);
        EXPECT_EQ(button.GetTimerID(), 0u);
    }
}

// On screen: the button takes the dialog button's place and clicks, draws the state's row centred or
// stretched, and keys its top-left colour to the button face.
TEST(AniButton, TakesOverTheDialogButton) {
    REQUIRE_PROGRAM("ppmtobmp");
    EnsureApp();
    Strips strips;
    CQdxResources::RegisterCursor(77, QCursor(Qt::PointingHandCursor));
    Dialog dlg;
    dlg.placeholder->setGeometry(20, 30, kW + 4, kH + 4);
    TestButton button;
    ASSERT_TRUE(button.AutoLoad(1001, &dlg.widget, strips.normal.c_str(), strips.disabled.c_str(), 10, 3,
                                FALSE, TRUE, 77));
    EXPECT_EQ(FindControl<QWidget>(&dlg.widget, 1001), &button);
    EXPECT_EQ(button.geometry(), QRect(20, 30, kW + 4, kH + 4));
    EXPECT_EQ(button.cursor().shape(), Qt::PointingHandCursor);
    dlg.widget.show();
    QSignalSpy clicked(&button, &QAbstractButton::clicked);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 1);

    QImage image = Grab(&button);
    EXPECT_EQ(QColor(Px(image, 2, 2)), Cell(0, 0));  // centred: (14 - 10) / 2
    EXPECT_EQ(QColor(Px(image, 2 + kW - 2, 2)), Cell(0, 0));
    button.setDown(true);
    EXPECT_EQ(QColor(Px(Grab(&button), 3, 3)), Cell(0, 2));
    button.setDown(false);
    button.setEnabled(false);
    image = Grab(&button);
    EXPECT_EQ(QColor(Px(image, 3, 3)), kDisabled);
    // The disabled image's top-left colour became the button face.
    EXPECT_EQ(QColor(Px(image, 2, 2)), ColorFromRef(SysColorBtnFace()));
}

TEST(AniButton, StretchFillsTheButton) {
    REQUIRE_PROGRAM("ppmtobmp");
    EnsureApp();
    Strips strips;
    Dialog dlg;
    dlg.placeholder->setGeometry(0, 0, 2 * kW, 2 * kH);
    TestButton button;
    ASSERT_TRUE(button.AutoLoad(1001, &dlg.widget, strips.normal.c_str(), nullptr, 10, 3, TRUE, FALSE, 0));
    QImage image = DrawState(button, ODS_FOCUS, QSize(2 * kW, 2 * kH));
    EXPECT_EQ(QColor(Px(image, 0, 0)), Cell(0, 1));
    EXPECT_EQ(QColor(Px(image, 2 * kW - 3, 2 * kH - 1)), Cell(0, 1));
    EXPECT_EQ(QColor(Px(image, 2 * kW - 1, 0)), Marker(1));
    EXPECT_EQ(QColor(Px(image, 2 * kW - 2, 0)), Marker(1));  // one source pixel, two wide
}
