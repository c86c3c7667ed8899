/*
 * Combines a check box and a date field into an optional date: the box decides whether there is a
 * date at all, and an invalid QDate stands for "none" in both GetDate and SetDate.
 */
#include "CheckDateEdit.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QLocale>

#include "Clock.h"

CCheckDateEdit::CCheckDateEdit(QWidget* parent)
    : QWidget(parent), m_pCheck(new QCheckBox(this)), m_pDate(new QDateEdit(this)) {
    m_pCheck->setObjectName(QStringLiteral("check"));
    m_pDate->setObjectName(QStringLiteral("date"));
    m_pDate->setCalendarPopup(true);
    m_pDate->setDisplayFormat(QLocale().dateFormat(QLocale::ShortFormat));
    m_pDate->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_pDate->setDate(QDateTime::fromSecsSinceEpoch(ClockNow()).date());
    m_pDate->setEnabled(false);
    setFocusProxy(m_pCheck);
    connect(m_pCheck, &QCheckBox::toggled, m_pDate, &QWidget::setEnabled);
}

QDate CCheckDateEdit::GetDate() const {
    return m_pCheck->isChecked() ? m_pDate->date() : QDate();
}

void CCheckDateEdit::SetDate(const QDate& date) {
    m_pCheck->setChecked(date.isValid());
    // An invalid date only clears the box; the field keeps its last date, which is offered again
    // when the box is ticked.
    if (date.isValid()) m_pDate->setDate(date);
}

void CCheckDateEdit::resizeEvent(QResizeEvent*) {
    const int box = m_pCheck->sizeHint().width();
    m_pCheck->setGeometry(0, 0, box, height());
    m_pDate->setGeometry(box + 2, 0, width() - box - 2, height());
}
