#include "DialogUnits.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

CDialogUnits::CDialogUnits(const QFont& font) {
    QFontMetrics fm(font);
    // Average width of the 52 Latin letters, rounded as the classic dialog manager does.
    int letters =
        fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    m_nBaseX = (letters / 26 + 1) / 2;
    m_nBaseY = fm.height();
    if (m_nBaseX < 1) m_nBaseX = 1;
    if (m_nBaseY < 1) m_nBaseY = 1;
}

QFont CDialogUnits::TemplateFont(const QString& face, int points) {
    QFont font;
    if (face == QLatin1String("MS Sans Serif") || face == QLatin1String("MS Shell Dlg") || face.isEmpty()) {
        // The classic bitmap face drew 8 points with the cell of today's 9-point sans faces
        // (7 by 14 pixel base units at 96 dpi); one point more keeps the templates' proportions.
        font.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
        font.setStyleHint(QFont::SansSerif);
        font.setPointSize(points + 1);
    } else {
        font.setFamily(face);
        font.setPointSize(points);
    }
    return font;
}

int CDialogUnits::X(int dlu) const {
    return (dlu * m_nBaseX + 2) / 4;
}
int CDialogUnits::Y(int dlu) const {
    return (dlu * m_nBaseY + 4) / 8;
}

QRect CDialogUnits::Rect(int x, int y, int cx, int cy) const {
    int left = X(x), top = Y(y);
    return QRect(left, top, X(x + cx) - left, Y(y + cy) - top);
}

QSize CDialogUnits::Size(int cx, int cy) const {
    return QSize(X(cx), Y(cy));
}

QString ControlName(int id) {
    return id == -1 ? QString() : QString::number(id);
}

CDialogBuilder::CDialogBuilder(QWidget* dialog, int cx, int cy, const QFont& font)
    : m_pDialog(dialog), m_units(font) {
    dialog->setFont(font);
    dialog->setFixedSize(m_units.Size(cx, cy));
}

void CDialogBuilder::Adopt(QWidget* widget, int id, int x, int y, int cx, int cy) {
    widget->setParent(m_pDialog);
    if (id != -1) widget->setObjectName(ControlName(id));
    widget->setGeometry(m_units.Rect(x, y, cx, cy));
}

QPushButton* CDialogBuilder::Button(int id, const QString& text, int x, int y, int cx, int cy,
                                    bool isDefault) {
    auto* button = Place(new QPushButton(text), id, x, y, cx, cy);
    button->setDefault(isDefault);
    button->setAutoDefault(false);
    return button;
}

QLabel* CDialogBuilder::Static(int id, const QString& text, int x, int y, int cx, int cy) {
    auto* label = Place(new QLabel(text), id, x, y, cx, cy);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

QLineEdit* CDialogBuilder::Edit(int id, int x, int y, int cx, int cy, bool password) {
    auto* edit = Place(new QLineEdit, id, x, y, cx, cy);
    if (password) edit->setEchoMode(QLineEdit::Password);
    return edit;
}

QCheckBox* CDialogBuilder::Check(int id, const QString& text, int x, int y, int cx, int cy) {
    return Place(new QCheckBox(text), id, x, y, cx, cy);
}

QComboBox* CDialogBuilder::DropList(int id, int x, int y, int cx) {
    auto* combo = Place(new QComboBox, id, x, y, cx, 14);
    combo->setEditable(false);
    return combo;
}

QGroupBox* CDialogBuilder::Group(int id, const QString& text, int x, int y, int cx, int cy) {
    return Place(new QGroupBox(text), id, x, y, cx, cy);
}

QListWidget* CDialogBuilder::CheckList(int id, int x, int y, int cx, int cy) {
    auto* list = Place(new QListWidget, id, x, y, cx, cy);
    // A check box is as tall as a row of text: packed rows would run the first box's top edge into
    // the frame and each box into the next.
    list->setSpacing(1);
    return list;
}

QString PlainToolTip(const QString& text, int widthPixels) {
    // Escaped text inside an explicit rich-text wrapper: the characters show as typed.
    QString body = text.toHtmlEscaped();
    if (widthPixels > 0)
        return QStringLiteral(
                   "<qt><table width=\"%1\"><tr><td style=\"white-space:pre-wrap\">%2</td></tr></table></qt>")
            .arg(widthPixels)
            .arg(body);
    return QStringLiteral("<qt><p style=\"white-space:pre\">") + body + QStringLiteral("</p></qt>");
}
