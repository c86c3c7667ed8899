// Build-time tool: draws every picture of the program (splash, side strip, banner, button states,
// status picture, program icon) and writes them as PNG files plus the Qt resource list that compiles
// them into the program. One palette and one icon style keep the set coherent.
//
// Usage: vantrel_draw_pictures <output folder>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTextStream>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// Palette: deep navy for text and depth, teal as the accent, amber for highlights.
const QColor kNavy(0x14, 0x2b, 0x4c);
const QColor kNavyDeep(0x0b, 0x1a, 0x31);
const QColor kTeal(0x0f, 0x9d, 0x8f);
const QColor kTealLight(0x2d, 0xd4, 0xbf);
const QColor kTealPale(0xe8, 0xfa, 0xf6);
const QColor kAmber(0xf5, 0xa5, 0x24);
const QColor kSlate(0x5b, 0x6b, 0x80);
const QColor kBorder(0xcf, 0xd8, 0xe3);

// Set by main before the first picture is drawn; Save puts it in front of each file name.
QString g_outDir;
// File names in the order they were saved, relative to the output folder. main turns this list
// into the resource list, so a picture written without Save would not be compiled in.
std::vector<QString> g_files;

// The size is in pixels rather than points, so text takes the same room whatever resolution the
// build machine reports. The second family serves where the first is not installed.
QFont UiFont(int pixels, int weight = QFont::Normal) {
    QFont f;
    f.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
    f.setPixelSize(pixels);
    f.setWeight(static_cast<QFont::Weight>(weight));
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

// The fill is needed because a new QImage holds uninitialised pixels. White is the default, so the
// corners outside a button's rounded outline come out white; icons and the status picture pass
// transparent instead.
QImage NewImage(int w, int h, QColor fill = Qt::white) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(fill);
    return img;
}

// A failed write ends the tool with exit code 1. main writes the resource list after all pictures
// are saved, so the list it writes does not name a picture that could not be stored.
void Save(const QImage& img, const QString& name) {
    QString path = g_outDir + QLatin1Char('/') + name + QStringLiteral(".png");
    if (!img.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
    g_files.push_back(name + QStringLiteral(".png"));
}

// The switch in DrawGlyph has no default branch: a value added here draws nothing until it gets a
// case there.
enum class Glyph { Profile, Code, Retrieve, Stats, Tutorial, Exit, Help, Scheduler, Save, Load };

// Line icons in one style: round caps and joins, stroke proportional to the box.
void DrawGlyph(QPainter& p, Glyph g, const QRectF& box, const QColor& color) {
    // Saving the painter keeps the shift, scale, pen and brush set here away from the caller,
    // which goes on drawing in its own coordinates.
    p.save();
    p.translate(box.topLeft());
    // Only the width sets the scale, so the box should be square. An 18-pixel box gives 0.75,
    // which turns the pen of 2 units into a stroke of 1.5 pixels.
    const double s = box.width() / 24.0;  // drawn on a 24-unit grid
    p.scale(s, s);
    QPen pen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (g) {
        case Glyph::Profile: {
            p.drawEllipse(QPointF(12, 8), 4, 4);
            QPainterPath body;
            body.moveTo(4, 21);
            body.cubicTo(4, 15, 8, 13.5, 12, 13.5);
            body.cubicTo(16, 13.5, 20, 15, 20, 21);
            p.drawPath(body);
            break;
        }
        case Glyph::Code:
            p.drawPolyline(QPolygonF({QPointF(8, 6), QPointF(2, 12), QPointF(8, 18)}));
            p.drawPolyline(QPolygonF({QPointF(16, 6), QPointF(22, 12), QPointF(16, 18)}));
            p.drawLine(QPointF(14, 4), QPointF(10, 20));
            break;
        // The cloud's outline runs from (7, 16) over the top to (18, 16) and is left open, which
        // makes room at the bottom for the arrow pointing down to y = 21.
        case Glyph::Retrieve: {
            QPainterPath cloud;
            cloud.moveTo(7, 16);
            cloud.cubicTo(3, 16, 2, 12, 5, 10.5);
            cloud.cubicTo(5, 6, 10, 4, 12.5, 7);
            cloud.cubicTo(15, 3.5, 21, 5.5, 19.5, 10);
            cloud.cubicTo(23, 11, 22, 16, 18, 16);
            p.drawPath(cloud);
            p.drawLine(QPointF(12, 11), QPointF(12, 21));
            p.drawPolyline(QPolygonF({QPointF(9, 18), QPointF(12, 21), QPointF(15, 18)}));
            break;
        }
        case Glyph::Stats:
            p.drawLine(QPointF(3, 21), QPointF(21, 21));
            p.drawLine(QPointF(6, 21), QPointF(6, 14));
            p.drawLine(QPointF(10.5, 21), QPointF(10.5, 9));
            p.drawLine(QPointF(15, 21), QPointF(15, 12));
            p.drawLine(QPointF(19.5, 21), QPointF(19.5, 5));
            break;
        // One path draws the whole book: from the top of the spine round the left page, along the
        // bottom, up the right page and back, then down the spine for the fold.
        case Glyph::Tutorial: {
            QPainterPath book;
            book.moveTo(12, 6.5);
            book.cubicTo(9, 4.5, 5, 4.5, 2.5, 5.5);
            book.lineTo(2.5, 19);
            book.cubicTo(5, 18, 9, 18, 12, 20);
            book.cubicTo(15, 18, 19, 18, 21.5, 19);
            book.lineTo(21.5, 5.5);
            book.cubicTo(19, 4.5, 15, 4.5, 12, 6.5);
            book.lineTo(12, 20);
            p.drawPath(book);
            break;
        }
        case Glyph::Exit:
            p.drawPolyline(QPolygonF({QPointF(14, 4), QPointF(5, 4), QPointF(5, 20), QPointF(14, 20)}));
            p.drawLine(QPointF(10, 12), QPointF(21, 12));
            p.drawPolyline(QPolygonF({QPointF(17, 8), QPointF(21, 12), QPointF(17, 16)}));
            break;
        case Glyph::Help: {
            p.drawEllipse(QPointF(12, 12), 9.5, 9.5);
            QPainterPath q;
            q.moveTo(9.2, 9.5);
            q.cubicTo(9.2, 6.5, 14.8, 6.5, 14.8, 9.5);
            q.cubicTo(14.8, 11.5, 12, 11.8, 12, 14.2);
            p.drawPath(q);
            // The dot of the question mark is filled without an outline; the 2-unit pen would add
            // a whole unit to its radius of 1.3.
            p.setBrush(color);
            p.setPen(Qt::NoPen);
            p.drawEllipse(QPointF(12, 17.3), 1.3, 1.3);
            break;
        }
        case Glyph::Scheduler:
            p.drawEllipse(QPointF(12, 12.5), 9, 9);
            p.drawPolyline(QPolygonF({QPointF(12, 7.5), QPointF(12, 12.5), QPointF(15.5, 14.5)}));
            break;
        case Glyph::Save: {
            QPainterPath disk;
            disk.moveTo(4, 4);
            disk.lineTo(17, 4);
            disk.lineTo(20, 7);
            disk.lineTo(20, 20);
            disk.lineTo(4, 20);
            disk.closeSubpath();
            p.drawPath(disk);
            p.drawRect(QRectF(8, 4, 7, 5));
            p.drawRect(QRectF(7.5, 13, 9, 7));
            break;
        }
        // The back of the folder is an open line that starts at the front's lower left corner and
        // ends on the front's top edge, so the closed front completes the shape.
        case Glyph::Load: {
            QPainterPath folder;
            folder.moveTo(3, 19);
            folder.lineTo(3, 5);
            folder.lineTo(9, 5);
            folder.lineTo(11, 7.5);
            folder.lineTo(19, 7.5);
            folder.lineTo(19, 10.5);
            p.drawPath(folder);
            QPainterPath front;
            front.moveTo(3, 19);
            front.lineTo(6.5, 10.5);
            front.lineTo(22, 10.5);
            front.lineTo(18.5, 19);
            front.closeSubpath();
            p.drawPath(front);
            break;
        }
    }
    p.restore();
}

// The rounded tile of the program's icons.
void FillTile(QPainter& p, const QRectF& r) {
    // The gradient runs from corner to corner of the given rectangle, and the corner radius is 22
    // percent of its width, so the tile looks alike at any size: 6.6 pixels on a 30-pixel tile.
    QLinearGradient bg(r.topLeft(), r.bottomRight());
    bg.setColorAt(0, kTealLight);
    bg.setColorAt(0.55, kTeal);
    bg.setColorAt(1, kNavy);
    QPainterPath tile;
    tile.addRoundedRect(r, r.width() * 0.22, r.width() * 0.22);
    p.fillPath(tile, bg);
}

// The program's mark: a rounded tile with rising bars and a trend line.
void DrawMark(QPainter& p, const QRectF& r) {
    p.save();
    FillTile(p, r);
    const double u = r.width() / 16.0;
    const double base = r.top() + 12.8 * u;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 235));
    const double heights[] = {3.2, 5.2, 4.2, 7.4};
    for (int i = 0; i < 4; ++i) {
        // Bars are 1.8 units wide at a step of 2.7, which leaves gaps of 0.9. The last one spans
        // 11.1 to 12.9 units and so ends just short of the trend line's end at 13.0.
        QRectF bar(r.left() + (3.0 + i * 2.7) * u, base - heights[i] * u, 1.8 * u, heights[i] * u);
        p.drawRoundedRect(bar, 0.4 * u, 0.4 * u);
    }
    // The line never gets thinner than one pixel. In the 16-pixel icon a unit is 15 / 16 = 0.94
    // pixels, so 0.9 units would give 0.84 and the lower limit applies.
    QPen trend(kAmber, std::max(1.0, 0.9 * u), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(trend);
    p.setBrush(Qt::NoBrush);
    QPolygonF line(
        {QPointF(r.left() + 3.0 * u, r.top() + 8.2 * u), QPointF(r.left() + 6.6 * u, r.top() + 6.0 * u),
         QPointF(r.left() + 9.2 * u, r.top() + 6.8 * u), QPointF(r.left() + 13.0 * u, r.top() + 3.2 * u)});
    p.drawPolyline(line);
    p.setBrush(kAmber);
    p.setPen(Qt::NoPen);
    // The dot sits on the trend line's last point; the coordinates are repeated here, so both
    // places have to change together.
    p.drawEllipse(QPointF(r.left() + 13.0 * u, r.top() + 3.2 * u), 1.0 * u, 1.0 * u);
    p.restore();
}

// Draws one size of the icon on a transparent ground. The margin is 1/32 of the size on each side:
// 8 pixels at 256, half a pixel at 16. The name must carry the suffix that LoadIconResource looks
// for.
void Icon(int size, const QString& name) {
    QImage img = NewImage(size, size, Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    double m = size / 32.0;
    DrawMark(p, QRectF(m, m, size - 2 * m, size - 2 * m));
    p.end();
    Save(img, name);
}

// Icon of the task scheduler dialog: the scheduler's clock on the program's tile.
void SchedulerIcon(int size, const QString& name) {
    QImage img = NewImage(size, size, Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const double m = size / 32.0;
    const QRectF r(m, m, size - 2 * m, size - 2 * m);
    FillTile(p, r);
    // The clock keeps 16 percent of the tile free on each side: at size 32 the tile is 30 wide,
    // the inset 4.8 and the glyph's box 20.4.
    const double inset = r.width() * 0.16;
    DrawGlyph(p, Glyph::Scheduler, r.adjusted(inset, inset, -inset, -inset), Qt::white);
    p.end();
    Save(img, name);
}

// Small buttons have a look for each state; task cards know two looks and treat everything but Up
// as lit.
enum class State { Up, Down, Hot };

// Small command button of the right column: white up, pale teal hot, solid teal down.
void SmallButton(int id, Glyph g, const QString& label, State st) {
    const int w = 120, h = 34;
    QImage img = NewImage(w, h);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // The inset leaves room for the border and the pressed shift: at the bottom 32.5, plus 0.5 for
    // the shift, plus half of a 1.5 pen, comes to 33.75 of 34 pixels.
    QRectF r(1.5, 1.5, w - 3, h - 3);
    // These are the colours of the Up state. Hot and Down replace what differs, and Hot keeps the
    // teal icon.
    QColor fill = Qt::white, border = kBorder, ink = kNavy, iconInk = kTeal;
    if (st == State::Hot) {
        fill = kTealPale;
        border = kTeal;
        ink = kNavyDeep;
    } else if (st == State::Down) {
        fill = kTeal;
        border = QColor(0x0b, 0x7a, 0x70);
        ink = Qt::white;
        iconInk = Qt::white;
    }
    // A pressed button moves its icon and label down by one pixel and its outline by half a pixel,
    // which makes it look pushed in.
    double shift = st == State::Down ? 1.0 : 0.0;
    QPainterPath shape;
    shape.addRoundedRect(r.translated(0, shift * 0.5), 8, 8);
    p.fillPath(shape, fill);
    p.setPen(QPen(border, st == State::Up ? 1.0 : 1.5));
    p.drawPath(shape);
    // The 18-pixel icon is centred in the height, since (34 - 18) / 2 = 8. The label starts at x =
    // 38 and has 76 pixels before its box ends at 114.
    DrawGlyph(p, g, QRectF(12, 8 + shift, 18, 18), iconInk);
    p.setPen(ink);
    p.setFont(UiFont(13, QFont::DemiBold));
    p.drawText(QRectF(38, shift, w - 44, h), Qt::AlignVCenter | Qt::AlignLeft, label);
    p.end();
    Save(img, QString::number(id));
}

// Large task card of the left column: a coloured tile with the icon, a title and a line of help.
void TaskButton(int id, Glyph g, const QString& title, const QString& help, State st) {
    // The template puts these buttons flush against the side strip: the picture keeps a margin.
    const int margin = 12, w = 244, h = 56;
    QImage img = NewImage(w, h);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // From here on x counts from the card's left edge, not the picture's. The white margin is
    // simply the part of the image's fill that nothing covers.
    p.translate(margin, 0);
    QRectF r(1.5, 1.5, w - margin - 3, h - 3);
    QPainterPath shape;
    shape.addRoundedRect(r, 10, 10);
    bool lit = st != State::Up;
    p.fillPath(shape, lit ? kTealPale : QColor(Qt::white));
    p.setPen(QPen(lit ? kTeal : kBorder, lit ? 1.5 : 1.0));
    p.drawPath(shape);
    // The tile is 38 pixels high with 9 above and below, which fills the card's 56. Taking 8 off
    // each side leaves a 22-pixel box for the glyph.
    QRectF tile(9, 9, 38, 38);
    QLinearGradient bg(tile.topLeft(), tile.bottomRight());
    bg.setColorAt(0, lit ? kTeal : kTealLight);
    bg.setColorAt(1, lit ? kNavy : kTeal);
    QPainterPath tilePath;
    tilePath.addRoundedRect(tile, 9, 9);
    p.fillPath(tilePath, bg);
    DrawGlyph(p, g, tile.adjusted(8, 8, -8, -8), Qt::white);
    p.setPen(kNavyDeep);
    p.setFont(UiFont(15, QFont::Bold));
    // The width that remains after the margin, 232 pixels. Text boxes run from 58 to 226, while
    // the lit card's chevron starts at 214, so titles and help lines need to stay short.
    const int inner = w - margin;
    p.drawText(QRectF(58, 8, inner - 64, 22), Qt::AlignLeft | Qt::AlignVCenter, title);
    p.setPen(lit ? kNavy : kSlate);
    p.setFont(UiFont(12));
    p.drawText(QRectF(58, 29, inner - 64, 18), Qt::AlignLeft | Qt::AlignVCenter, help);
    if (lit) {
        // A chevron says "this starts something".
        p.setPen(QPen(kTeal, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(
            QPolygonF({QPointF(inner - 18, 22), QPointF(inner - 12, 28), QPointF(inner - 18, 34)}));
    }
    p.end();
    Save(img, QString::number(id));
}

// Side strip of the main window: the brand colours running top to bottom with a faint chart.
void SideStrip(int id, int w, int h) {
    QImage img = NewImage(w, h);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // The painting order matters in this picture: ground, faint chart, mark, name and accent line
    // each go over what was drawn before.
    QLinearGradient bg(0, 0, 0, h);
    bg.setColorAt(0, kNavyDeep);
    bg.setColorAt(0.6, kNavy);
    bg.setColorAt(1, kTeal);
    p.fillRect(img.rect(), bg);
    // Faint rising bars near the foot.
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 4; ++i) {
        // Heights grow from 10 to 31 percent of the strip and the white gets stronger with them,
        // alpha 28 to 58. On a strip of 348 pixels the bars are about 35 to 108 pixels high.
        double bh = h * (0.10 + 0.07 * i);
        QRectF bar(8 + i * (w - 16) / 4.0, h - 14 - bh, (w - 16) / 4.0 - 5, bh);
        p.setBrush(QColor(255, 255, 255, 28 + 10 * i));
        p.drawRoundedRect(bar, 2, 2);
    }
    // Dots of a trend line.
    p.setPen(QPen(QColor(255, 255, 255, 60), 1.2));
    p.setBrush(Qt::NoBrush);
    QPainterPath trend;
    trend.moveTo(6, h * 0.78);
    trend.cubicTo(w * 0.35, h * 0.70, w * 0.55, h * 0.74, w - 6, h * 0.56);
    p.drawPath(trend);
    DrawMark(p, QRectF((w - 44) / 2.0, 16, 44, 44));
    p.setPen(QColor(255, 255, 255, 220));
    p.setFont(UiFont(15, QFont::Bold));
    p.save();
    // The origin is moved first and the axes turned after that, so the name starts at y = 84,
    // below the mark that ends at 60, and reads downwards. The restore brings back upright axes
    // for the accent line.
    p.translate(w / 2.0 + 6, 84);
    p.rotate(90);
    p.drawText(QPointF(0, 0), QStringLiteral("TRAFALYX"));
    p.restore();
    // A thin accent line where the strip meets the window.
    p.fillRect(QRectF(w - 2, 0, 2, h), QColor(kTealLight.red(), kTealLight.green(), kTealLight.blue(), 160));
    p.end();
    Save(img, QString::number(id));
}

// Banner across the top: the name on the left, a calm area on the right where the site name goes.
void Banner(int id, int w, int h) {
    QImage img = NewImage(w, h);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    QLinearGradient bg(0, 0, w, 0);
    bg.setColorAt(0, QColor(0xf2, 0xf7, 0xfb));
    bg.setColorAt(1, Qt::white);
    p.fillRect(img.rect(), bg);
    p.setPen(kNavy);
    p.setFont(UiFont(22, QFont::Bold));
    // The name and the line below it stay within the first 213 pixels, which keeps the right part
    // of the 398-pixel banner free.
    p.drawText(QRectF(12, 4, 200, 30), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Trafalyx"));
    p.setPen(kSlate);
    p.setFont(UiFont(11));
    p.drawText(QRectF(13, 31, 200, 16), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("site statistics"));
    QLinearGradient rule(0, 0, w, 0);
    rule.setColorAt(0, kTeal);
    // The end colour is the same teal with alpha 0, so the rule fades out towards the right edge
    // without changing its hue.
    rule.setColorAt(1, QColor(kTeal.red(), kTeal.green(), kTeal.blue(), 0));
    p.fillRect(QRectF(0, h - 2, w, 2), rule);
    p.end();
    Save(img, QString::number(id));
}

// Status picture beside the loaded site's name: a globe with a check.
void Status(int id) {
    // Drawn over the banner: only the globe may cover it.
    QImage img = NewImage(30, 30, Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient bg(0, 0, 30, 30);
    bg.setColorAt(0, kTealLight);
    bg.setColorAt(1, kTeal);
    p.setPen(Qt::NoPen);
    p.setBrush(bg);
    p.drawEllipse(QRectF(2, 2, 26, 26));
    p.setPen(QPen(QColor(255, 255, 255, 120), 1.2));
    p.setBrush(Qt::NoBrush);
    // A narrow ellipse and a horizontal line suggest the globe's grid. They are half transparent
    // and drawn before the check, which has to stand out on top.
    p.drawEllipse(QRectF(9, 2.5, 12, 25));
    p.drawLine(QPointF(3, 15), QPointF(27, 15));
    p.setPen(QPen(Qt::white, 3.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF({QPointF(9, 15.5), QPointF(13.5, 20), QPointF(21.5, 10.5)}));
    p.end();
    Save(img, QString::number(id));
}

// Paints back to front: ground, glow, chart, mark, texts and a thin frame. Positions of the chart
// and glow follow w and h, while the mark and the title sit at fixed pixels.
void Splash(int id, int w, int h) {
    QImage img = NewImage(w, h);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    QLinearGradient bg(0, 0, w, h);
    bg.setColorAt(0, kNavyDeep);
    bg.setColorAt(0.7, kNavy);
    bg.setColorAt(1, QColor(0x0d, 0x5c, 0x63));
    p.fillRect(img.rect(), bg);
    // On a 520 by 300 splash the glow is centred at (426, 60) with a radius of 286. Beyond that
    // radius the gradient stays at its last colour, transparent, so filling the whole picture is
    // harmless.
    QRadialGradient glow(QPointF(w * 0.82, h * 0.2), w * 0.55);
    glow.setColorAt(0, QColor(kTealLight.red(), kTealLight.green(), kTealLight.blue(), 70));
    glow.setColorAt(1, Qt::transparent);
    p.fillRect(img.rect(), glow);
    // A chart across the lower half: soft bars and a bright trend line.
    p.setPen(Qt::NoPen);
    const int bars = 14;
    // Each value is a share of 42 percent of the height. The last one, 0.8, gives a bar of 100.8
    // pixels on a height of 300.
    const double values[bars] = {0.22, 0.3, 0.26, 0.38, 0.34, 0.45, 0.41,
                                 0.52, 0.5, 0.6,  0.57, 0.7,  0.66, 0.8};
    // With 30 pixels free at either side, 460 pixels are split into 14 slots of about 32.9; each
    // bar leaves 3 pixels of its slot empty on both sides.
    double bw = (w - 60.0) / bars;
    QPolygonF line;
    for (int i = 0; i < bars; ++i) {
        double bh = values[i] * h * 0.42;
        QRectF bar(30 + i * bw + 3, h - 28 - bh, bw - 6, bh);
        p.setBrush(QColor(255, 255, 255, 18 + i * 3));
        p.drawRoundedRect(bar, 3, 3);
        // The trend line is collected while the bars are drawn, 10 pixels above the middle of each
        // top. It therefore follows the values, and its last point is where the amber dot goes.
        line << QPointF(bar.center().x(), bar.top() - 10);
    }
    p.setPen(QPen(kAmber, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(line);
    p.setPen(Qt::NoPen);
    p.setBrush(kAmber);
    p.drawEllipse(line.back(), 4.5, 4.5);
    DrawMark(p, QRectF(36, 38, 64, 64));
    p.setPen(Qt::white);
    p.setFont(UiFont(46, QFont::Bold));
    p.drawText(QRectF(116, 30, w - 130, 56), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Trafalyx"));
    p.setPen(QColor(0xbf, 0xe9, 0xe3));
    p.setFont(UiFont(16));
    p.drawText(QRectF(119, 82, w - 130, 24), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Visits to your web site, counted and explained"));
    p.setPen(QColor(255, 255, 255, 150));
    p.setFont(UiFont(12));
    p.drawText(QRectF(0, h - 24, w - 16, 18), Qt::AlignRight | Qt::AlignVCenter,
               QStringLiteral("Version 4.0"));
    p.setPen(QPen(QColor(255, 255, 255, 40), 1));
    p.setBrush(Qt::NoBrush);
    // The half-pixel offset puts the one-pixel pen exactly on the outermost row and column of
    // pixels; on whole coordinates it would be smeared over two.
    p.drawRect(QRectF(0.5, 0.5, w - 1, h - 1));
    p.end();
    Save(img, QString::number(id));
}

// The ids come in the order up, down, hot and need not be consecutive, as with 131, 132, 145.
// Swapping two of them stores a picture under the wrong state.
void SmallSet(int up, int down, int hot, Glyph g, const QString& label) {
    SmallButton(up, g, label, State::Up);
    SmallButton(down, g, label, State::Down);
    SmallButton(hot, g, label, State::Hot);
}

void TaskSet(int up, int down, Glyph g, const QString& title, const QString& help) {
    TaskButton(up, g, title, help, State::Up);
    TaskButton(down, g, title, help, State::Down);  // also the hot picture
}

}  // namespace

int main(int argc, char** argv) {
    // Has to come before the application object, which picks its platform plug-in when
    // constructed. The offscreen one lets the tool run on a build machine without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Drawing text needs this object. It also takes Qt's own options out of argc and argv, so the
    // check below counts only what is left.
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    g_outDir = QString::fromLocal8Bit(argv[1]);
    // Creates missing parent folders too and accepts an existing folder. Its result is not looked
    // at: if the folder cannot be made, the first Save fails and ends the tool.
    QDir().mkpath(g_outDir);

    // The 256-pixel icon has no suffix and the smaller ones carry their size, which is how
    // LoadIconResource finds them.
    Icon(256, QStringLiteral("128"));
    Icon(48, QStringLiteral("128-48"));
    Icon(32, QStringLiteral("128-32"));
    Icon(16, QStringLiteral("128-16"));
    SchedulerIcon(32, QStringLiteral("168"));
    SchedulerIcon(16, QStringLiteral("168-16"));
    // The sizes passed here and below are the ones Resources.h lists for the dialogs, so a change
    // has to be made in both places.
    Splash(129, 520, 300);
    SideStrip(130, 75, 348);
    Banner(163, 398, 53);
    Status(154);

    SmallSet(131, 132, 145, Glyph::Tutorial, QStringLiteral("Tutorial"));
    SmallSet(133, 134, 142, Glyph::Exit, QStringLiteral("Exit"));
    SmallSet(135, 136, 143, Glyph::Help, QStringLiteral("Help"));
    SmallSet(137, 138, 144, Glyph::Save, QStringLiteral("Save"));
    SmallSet(139, 140, 141, Glyph::Load, QStringLiteral("Load"));
    SmallSet(169, 170, 171, Glyph::Scheduler, QStringLiteral("Scheduler"));
    TaskSet(146, 147, Glyph::Profile, QStringLiteral("Profile"), QStringLiteral("Set up or edit your site"));
    TaskSet(148, 149, Glyph::Code, QStringLiteral("Show Code"), QStringLiteral("Copy the tracking code"));
    TaskSet(150, 151, Glyph::Retrieve, QStringLiteral("Retrieve Stats"), QStringLiteral("Fetch new visits"));
    TaskSet(152, 153, Glyph::Stats, QStringLiteral("View Stats"), QStringLiteral("Reports and charts"));

    // The list is written last, when g_files holds every picture. Truncating drops the entries of
    // an earlier run.
    QFile qrc(g_outDir + QStringLiteral("/pictures.qrc"));
    if (!qrc.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 1;
    // Declared after the file, so on return the stream is destroyed first and flushes its text
    // while the file is still open.
    QTextStream out(&qrc);
    out << "<!DOCTYPE RCC><RCC version=\"1.0\">\n<qresource prefix=\"/bitmaps\">\n";
    // The names are relative to the list's own folder, where the pictures lie. With the prefix
    // above, 129.png becomes :/bitmaps/129.png, the path that LoadBitmapResource builds.
    for (const QString& f : g_files) out << "  <file>" << f << "</file>\n";
    out << "</qresource>\n</RCC>\n";
    return 0;
}
