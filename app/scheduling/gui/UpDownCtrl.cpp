/*
 * Steps the number in a line edit from two auto-repeating arrow buttons. SetBuddy attaches the
 * edit and lays out both controls, so the edit needs its final geometry before that call; Step
 * then reads and rewrites its text.
 */
#include "UpDownCtrl.h"

#include <QLineEdit>
#include <QToolButton>

CUpDownCtrl::CUpDownCtrl(QWidget* parent)
    : QWidget(parent), m_pUp(new QToolButton(this)), m_pDown(new QToolButton(this)) {
    for (QToolButton* b : {m_pUp, m_pDown}) {
        b->setAutoRepeat(true);
        b->setFocusPolicy(Qt::NoFocus);
    }
    m_pUp->setArrowType(Qt::UpArrow);
    m_pDown->setArrowType(Qt::DownArrow);
    m_pUp->setObjectName(QStringLiteral("up"));
    m_pDown->setObjectName(QStringLiteral("down"));
    connect(m_pUp, &QToolButton::clicked, this, [this] { Step(1); });
    connect(m_pDown, &QToolButton::clicked, this, [this] { Step(-1); });
}

void CUpDownCtrl::SetBuddy(QLineEdit* buddy) {
    m_pBuddy = buddy;
    if (!buddy) return;
    const QRect r = buddy->geometry();
    const int w = width() > 0 ? width() : r.height();
    buddy->setGeometry(r.x(), r.y(), r.width() - w, r.height());
    // QRect::right() is x + width - 1, hence the + 1: a buddy at x 10, 60 wide, with w 15 shrinks
    // to 45 and the arrows start at 55.
    setGeometry(r.right() + 1 - w, r.y(), w, r.height());
    m_pUp->setGeometry(0, 0, w, r.height() / 2);
    m_pDown->setGeometry(0, r.height() / 2, w, r.height() - r.height() / 2);
}

void CUpDownCtrl::SetRange(int lower, int upper) {
    m_nLower = lower;
    m_nUpper = upper;
}

void CUpDownCtrl::Step(int delta) {
    if (!m_pBuddy) return;
    bool ok = false;
    int value = m_pBuddy->text().toInt(&ok);
    if (!ok)
        value = m_nLower;
    else
        value += delta;
    // Typed text may lie outside the range: with 0 to 100, 250 becomes 100 on either arrow.
    if (value < m_nLower) value = m_nLower;
    if (value > m_nUpper) value = m_nUpper;
    m_pBuddy->setText(QString::number(value));
}
