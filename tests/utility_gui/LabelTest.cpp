// The label: gradient bands, text placement by style, flashing, 3D and rotated text, click routing.
#include <QDesktopServices>
#include <QLabel>
#include <QMouseEvent>
#include <QTest>
#include <QUrl>

#include "DialogUnits.h"
#include "Label.h"
#include "WidgetTestUtil.h"

namespace {
// With OnTimer public, a test can step the flash phases by hand instead of waiting for the timer.
class TestLabel : public CLabel {
public:
    using CLabel::CLabel;
    using CLabel::OnTimer;
};

// A parent window that records the window messages and the clicks that reach it.
class Parent : public QWidget {
public:
    Parent() {
        resize(400, 100);
        setAutoFillBackground(true);
        QPalette pal = palette();
        // Green is used by no label here, so where it shows, the parent is seen through the label.
        pal.setColor(QPalette::Window, QColor(0, 128, 0));
        setPalette(pal);
    }
    struct Notice {
        UINT message;
        WPARAM wParam;
        NMHDR header;
    };
    std::vector<Notice> notices;
    int clicks = 0;

protected:
    bool event(QEvent* e) override {
        // Window messages arrive as Qt events of one registered type. Each is recorded whatever
        // its number, and its lParam is read as an NMHDR, so a test may send this window only
        // messages that carry one.
        if (e->type() == CWindowMessage::EventType()) {
            auto* m = static_cast<CWindowMessage*>(e);
            // The header is copied here because lParam is only an address, and nothing keeps what
            // it points to alive once the event is handled.
            notices.push_back({m->message, m->wParam, *reinterpret_cast<const NMHDR*>(m->lParam)});
            return true;
        }
        return QWidget::event(e);
    }
    // Only presses are counted, so one full click adds one. A press on a child arrives here when
    // the child does not accept it.
    void mousePressEvent(QMouseEvent*) override { ++clicks; }
};

const QRgb kRed = qRgb(255, 0, 0);
const QRgb kBlue = qRgb(0, 0, 255);
}  // namespace

// Receives what the desktop would be asked to open.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // QDesktopServices calls this by name with the address, so it must stay a slot that takes one
    // QUrl. The moc file included at the end makes it callable.
    void open(const QUrl& url) { opened.append(url); }
};

// 100 bands stepped in 8.8 fixed point; the last band takes the rest of the width and stops short of
// the end colour.
TEST(Label, GradientBands) {
    EnsureApp();
    struct Case {
        // At 350 wide a band is 350 / 100 = 3 pixels, and a step is 255 * 256 / 100 = 652. Pixel 3
        // is in band 1: 652 / 256 = 2. Pixel 296 is in band 98: 249. The last band starts at 297
        // with 99 * 652 / 256 = 252. At 40 wide each pixel is a band with a step of 1632, so pixel
        // 1 has 6 and pixel 39 has 248.
        int width;
        COLORREF from, to;
        int x;
        int expected;  // grey level at x
    } cases[] = {
        {350, RGB(0, 0, 0), RGB(255, 255, 255), 0, 0},     {350, RGB(0, 0, 0), RGB(255, 255, 255), 2, 0},
        {350, RGB(0, 0, 0), RGB(255, 255, 255), 3, 2},     {350, RGB(0, 0, 0), RGB(255, 255, 255), 296, 249},
        {350, RGB(0, 0, 0), RGB(255, 255, 255), 297, 252}, {350, RGB(0, 0, 0), RGB(255, 255, 255), 349, 252},
        {40, RGB(0, 0, 0), RGB(255, 255, 255), 1, 6},      {40, RGB(0, 0, 0), RGB(255, 255, 255), 39, 248},
        {350, RGB(255, 255, 255), RGB(0, 0, 0), 0, 255},   {350, RGB(255, 255, 255), RGB(0, 0, 0), 3, 252},
        {350, RGB(255, 255, 255), RGB(0, 0, 0), 349, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " wide, x " << c.x);
        Parent parent;
        // The label is declared after its parent and so destroyed first. It leaves the parent's
        // list of children before the parent deletes what is left there.
        CLabel label(&parent);
        label.setGeometry(0, 0, c.width, 20);
        label.SetBkColor(c.from, c.to, CLabel::FillGradient);
        QImage image = Grab(&label);
        EXPECT_EQ(Px(image, c.x, 10), Rgb(c.expected, c.expected, c.expected));
    }
}

// Where the text lands for each style: centred, right, vertically centred on one line, or top-aligned
// when the text has a line break.
TEST(Label, TextFormatFollowsTheStyle) {
    EnsureApp();
    struct Case {
        // The rows show that SS_CENTERIMAGE also centres horizontally, even together with SS_LEFT
        // or SS_RIGHT, and that a line break switches off only its vertical centring.
        DWORD style;
        const char* text;
        enum { Left, Centre, Right } horizontal;
        bool vcentre;
    } cases[] = {
        {SS_LEFT, "WWW", Case::Left, false},
        {SS_CENTER, "WWW", Case::Centre, false},
        {SS_RIGHT, "WWW", Case::Right, false},
        {SS_LEFT | SS_CENTERIMAGE, "WWW", Case::Centre, true},
        {SS_RIGHT | SS_CENTERIMAGE, "WW\r\nWW", Case::Centre, false},
        {SS_LEFT, "W\tW", Case::Left, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Parent parent;
        CLabel label(&parent, c.style);
        label.setGeometry(0, 0, 300, 80);
        label.SetText(c.text).SetTextColor(RGB(255, 0, 0)).SetBkColor(RGB(255, 255, 255));
        QRect box = BoxOf(Grab(&label), kRed);
        // An empty box means that no text was found, and the position checks below would then say
        // nothing.
        ASSERT_FALSE(box.isEmpty());
        switch (c.horizontal) {
            case Case::Left:
                EXPECT_LT(box.left(), 5);
                break;
            case Case::Centre:
                // The label is 300 by 80, so its middle is at (150, 40). The margins leave room
                // for the shape of the letters.
                EXPECT_NEAR(box.center().x(), 150, 4);
                break;
            case Case::Right:
                EXPECT_GT(box.right(), 294);
                break;
        }
        EXPECT_TRUE(c.vcentre ? std::abs(box.center().y() - 40) <= 6 : box.top() < 8)
            << box.top() << "-" << box.bottom();
        if (std::string(c.text).find("\r\n") != std::string::npos) {
            EXPECT_GT(box.height(), 20);  // two lines
        }
        if (std::string(c.text).find('\t') != std::string::npos) {
            EXPECT_GT(box.width(), 40);  // tab expanded
        }
    }
}

TEST(Label, FlashingTextAlternatesWithTheBackground) {
    EnsureApp();
    struct Case {
        const char* name;
        // Runs before flashing starts, since the background decides the colour the text takes in
        // the off phase.
        std::function<void(CLabel&)> background;
        QRgb offColour;
    } cases[] = {
        {"never set: black", [](CLabel&) {}, qRgb(0, 0, 0)},
        {"solid: the background colour", [](CLabel& l) { l.SetBkColor(RGB(0, 0, 255)); }, kBlue},
        {"gradient: black",
         [](CLabel& l) { l.SetBkColor(RGB(0, 0, 255), RGB(0, 0, 200), CLabel::FillGradient); },
         qRgb(0, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Parent parent;
        TestLabel label(&parent);
        label.setGeometry(0, 0, 200, 40);
        label.SetText("Flash me").SetTextColor(RGB(255, 0, 0));
        label.SetFontBold(TRUE).SetFontSize(14);
        c.background(label);
        label.FlashText(TRUE);
        // Flashing starts in the off phase, so the first picture must already lack the red text.
        EXPECT_FALSE(label.IsFlashOn());
        QImage off = Grab(&label);
        EXPECT_TRUE(BoxOf(off, kRed).isEmpty());
        EXPECT_FALSE(BoxOf(off, c.offColour).isEmpty());
        // Each call flips the phase: the first brings the red text back, the second hides it
        // again.
        label.OnTimer(1);
        EXPECT_FALSE(BoxOf(Grab(&label), kRed).isEmpty());
        label.OnTimer(1);
        EXPECT_TRUE(BoxOf(Grab(&label), kRed).isEmpty());
        // Stopped in the off phase on purpose: the text must come back and not stay hidden.
        label.FlashText(FALSE);
        EXPECT_EQ(label.GetFlashKind(), 0);
        EXPECT_FALSE(BoxOf(Grab(&label), kRed).isEmpty());
    }
    // The timer really ticks every half second.
    Parent parent;
    CLabel label(&parent);
    label.FlashText(TRUE);
    // The macro runs the event loop while it waits. The first tick turns the flash on, and 1500 ms
    // leave room for three.
    QTRY_VERIFY_WITH_TIMEOUT(label.IsFlashOn(), 1500);
    // A flashing background shows the label in inverse colours in its off phase.
    label.SetText("x").SetTextColor(RGB(255, 0, 0)).SetBkColor(RGB(0, 0, 255)).FlashBackground(TRUE);
    label.setGeometry(0, 0, 50, 20);
    EXPECT_EQ(label.GetFlashKind(), 2);
    // Point (45, 2) lies in the corner, clear of the "x", so it shows the background. In the off
    // phase that has the text's red.
    EXPECT_EQ(Px(Grab(&label), 45, 2), kRed);
    label.FlashBackground(FALSE);  // stopped: the normal look, whatever the phase
    EXPECT_EQ(Px(Grab(&label), 45, 2), kBlue);
}

TEST(Label, ThreeDimensionalAndRotatedText) {
    EnsureApp();
    Parent parent;
    CLabel label(&parent, SS_CENTER);
    label.setGeometry(0, 0, 200, 200);
    LOGFONT lf = label.GetLogFont();
    // A negative height is the size of the characters themselves, here 20 pixels; 700 is the bold
    // weight.
    lf.lfHeight = -20;
    lf.lfWeight = 700;
    label.SetFont(lf).SetText("Text").SetTextColor(RGB(255, 0, 0)).SetBkColor(RGB(255, 255, 255));
    label.SetFont3D(TRUE, CLabel::Engrave3D).SetText3DHiliteColor(RGB(0, 0, 255));
    QRect red = BoxOf(Grab(&label), kRed), blue = BoxOf(Grab(&label), kBlue);
    ASSERT_FALSE(blue.isEmpty());
    EXPECT_EQ(blue.topLeft(), red.topLeft() + QPoint(1, 1));  // the highlight copy lies down and right
    label.SetFont3D(TRUE, CLabel::Emboss3D);
    // The highlight moves from one pixel down and right of the text to one pixel up and left, so
    // its box shifts by 2 in each direction.
    EXPECT_EQ(BoxOf(Grab(&label), kBlue).topLeft(), blue.topLeft() - QPoint(2, 2));  // up and left instead

    // 90 degrees: one line going up from the centre.
    label.SetFont3D(FALSE).SetRotationAngle(90, TRUE);
    // The font counts in tenths of a degree.
    EXPECT_EQ(label.GetLogFont().lfEscapement, 900);
    QRect box = BoxOf(Grab(&label), kRed);
    EXPECT_GT(box.height(), box.width());
    // The label is 200 by 200. The text starts at the centre and runs up, so its ink ends near y =
    // 100. The tops of the turned letters point left, which puts the middle of the line a little
    // left of x = 100.
    EXPECT_LE(box.bottom(), 101);
    EXPECT_NEAR(box.center().x(), 95, 10);
}

TEST(Label, SettersChainAndKeepTheirLimits) {
    EnsureApp();
    // Without a parent or a control to take over there is no window yet, and text set now is
    // dropped.
    CLabel windowless;
    windowless.SetText("ignored");
    EXPECT_TRUE(windowless.text().isEmpty());

    Parent parent;
    CLabel label(&parent);
    label.SetFontName(QString(40, 'F'), 0).SetFontItalic(TRUE).SetFontUnderline(TRUE).SetFontSize(12);
    // The face name field has 32 bytes, one of them for the closing zero, so 31 of the 40 letters
    // stay.
    EXPECT_EQ(std::string(label.GetLogFont().lfFaceName), std::string(31, 'F'));
    EXPECT_TRUE(label.font().italic());
    EXPECT_TRUE(label.font().underline());
    // 12 * 96 / 72 = 16, negative because it is the height of the characters.
    EXPECT_EQ(label.GetLogFont().lfHeight, -16);  // 12 points at 96 dpi
    // A multi-byte name is cut between characters.
    label.SetFontName(QString(30, 'a') + QString::fromUtf8("é"));
    EXPECT_EQ(std::string(label.GetLogFont().lfFaceName), std::string(30, 'a'));

    label.SetSunken(TRUE).SetBorder(TRUE);
    EXPECT_TRUE(label.GetExStyle() & WS_EX_STATICEDGE);
    EXPECT_TRUE(label.GetStyle() & WS_BORDER);
    label.SetSunken(FALSE).SetBorder(FALSE);
    EXPECT_EQ(label.frameShape(), QFrame::NoFrame);

    // Transparent and back: opaque again, the extended style stays.
    label.setGeometry(0, 0, 50, 20);
    label.SetBkColor(RGB(0, 0, 255)).SetTransparent(TRUE);
    parent.show();
    // The parent is grabbed, not the label, because only a picture of both shows what lies behind
    // a transparent label.
    EXPECT_EQ(Px(parent.grab().toImage(), 25, 10), qRgb(0, 128, 0));
    label.SetTransparent(FALSE);
    EXPECT_EQ(Px(parent.grab().toImage(), 25, 10), kBlue);
    // The bit stays set on a label that is opaque again, so it cannot tell whether the label is
    // transparent now.
    EXPECT_TRUE(label.GetExStyle() & WS_EX_TRANSPARENT);
}

// A click opens a real link through the desktop, tells the parent instead when asked to, and passes
// through a label that is no link.
TEST(Label, ClickRouting) {
    EnsureApp();
    UrlRecorder recorder;
    // The "file" scheme is caught as well, so a local file opened by mistake would show up in the
    // recorder and not start a program.
    for (const char* scheme : {"http", "https", "ftp", "mailto", "file"})
        QDesktopServices::setUrlHandler(scheme, &recorder, "open");

    struct Case {
        const char* name;
        // The second argument of SetLink and SetMailLink chooses what a click does: FALSE opens
        // the address, TRUE tells the parent. A mail link puts "mailto:" before the text. A local
        // file, a program path and text with shell characters are neither opened nor reported.
        std::function<void(CLabel&)> setUp;
        const char* opened;  // nullptr: nothing opened
        bool notified;
    } cases[] = {
        {"hyperlink to its text", [](CLabel& l) { l.SetLink(TRUE, FALSE); }, "http://www.example.com/",
         false},
        {"hyperlink to its target",
         [](CLabel& l) { l.SetLink(TRUE, FALSE).SetHyperLink("ftp://files.example.com/a.zip"); },
         "ftp://files.example.com/a.zip", false},
        {"mail link", [](CLabel& l) { l.SetMailLink(TRUE, FALSE); }, "mailto:http://www.example.com/", false},
        {"notify only", [](CLabel& l) { l.SetMailLink(TRUE, TRUE); }, nullptr, true},
        {"local file", [](CLabel& l) { l.SetLink(TRUE, FALSE).SetHyperLink("file:///etc/passwd"); }, nullptr,
         false},
        {"program path", [](CLabel& l) { l.SetLink(TRUE, FALSE).SetHyperLink("/usr/bin/xterm"); }, nullptr,
         false},
        {"shell text", [](CLabel& l) { l.SetLink(TRUE, FALSE).SetHyperLink("http://x; rm -rf ~"); }, nullptr,
         false},
        {"no link", [](CLabel&) {}, nullptr, false},
        {"link switched off", [](CLabel& l) { l.SetLink(TRUE, TRUE).SetLink(FALSE, TRUE); }, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share the recorder, so what an earlier one opened must go first.
        recorder.opened.clear();
        Parent parent;
        QLabel* item = new QLabel("http://www.example.com/", &parent);
        // SubclassDlgItem finds the control by this object name. The label then takes over its
        // text and place.
        item->setObjectName(ControlName(1042));
        item->setGeometry(10, 10, 200, 20);
        CLabel label;
        ASSERT_TRUE(label.SubclassDlgItem(1042, &parent));
        EXPECT_EQ(label.text(), "http://www.example.com/");
        EXPECT_EQ(label.geometry(), QRect(10, 10, 200, 20));
        c.setUp(label);
        parent.show();
        QTest::mouseClick(&label, Qt::LeftButton, {}, QPoint(5, 5));
        if (c.opened) {
            ASSERT_EQ(recorder.opened.size(), 1);
            EXPECT_EQ(recorder.opened[0].toString(), c.opened);
        } else {
            EXPECT_TRUE(recorder.opened.isEmpty());
        }
        // This must stop the test on a wrong count, as the checks below read the first notice.
        ASSERT_EQ(parent.notices.size(), c.notified ? 1u : 0u);
        if (c.notified) {
            EXPECT_EQ(parent.notices[0].message, UINT(WM_NOTIFY));
            // The control's number comes twice, as wParam and in the header, and the header also
            // points to the label itself.
            EXPECT_EQ(parent.notices[0].wParam, 1042u);
            EXPECT_EQ(parent.notices[0].header.code, 0x8200u);
            EXPECT_EQ(parent.notices[0].header.idFrom, 1042u);
            EXPECT_EQ(parent.notices[0].header.hwndFrom, &label);
        }
        EXPECT_EQ(parent.clicks, 1);  // the click then goes on as usual
    }
    // The handlers hold for the whole process while the recorder is local, so they are removed
    // before it is destroyed.
    for (const char* scheme : {"http", "https", "ftp", "mailto", "file"})
        QDesktopServices::unsetUrlHandler(scheme);
}

#include "LabelTest.moc"
