/*
 * Lets the user pick a cut-off date, from a list of ages or directly in a date picker, and purges
 * the site's older statistics after a confirmation. Choosing an age sets m_timePriorTo and shows
 * it in the picker; purging reads the picker back first, so a date edited by hand wins over the
 * list.
 */
#include "UtilitiesPage.h"

#include <QComboBox>
#include <QDateEdit>
#include <QPushButton>
#include <string>

#include "Clock.h"
#include "DialogUnits.h"
#include "Notifier.h"
#include "ReportRange.h"
#include "Site.h"

namespace {
constexpr time_t kDay = 86400;

// Local calendar date of t, since the picker shows local days; tm counts years from 1900 and
// months from 0.
QDate LocalDate(time_t t) {
    struct tm tm {};
    localtime_r(&t, &tm);
    return QDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}
}  // namespace

CUtilitiesPage::CUtilitiesPage(CSite* site, QWidget* parent) : QWidget(parent), m_pSite(site) {
    setObjectName(ControlName(161));
    CDialogBuilder b(this, 200, 146);
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    b.Static(-1, QStringLiteral("Select date range:"), 8, 14, 66, 8);
    m_cbRange = b.DropList(1025, 76, 11, 111);
    b.Static(-1, QStringLiteral("Prior to:"), 8, 36, 66, 8);
    m_pPicker = b.Place(new QDateEdit, 1035, 76, 33, 111, 14);
    m_pPicker->setCalendarPopup(true);
    m_pPicker->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    m_pPicker->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* purge = b.Button(1034, QStringLiteral("&Purge"), 76, 58, 50, 14);

    m_cbRange->addItems({QStringLiteral("All"), QStringLiteral("Older than 1 week"),
                         QStringLiteral("Older than 30 days"), QStringLiteral("Older than 90 days"),
                         QStringLiteral("Older than 180 days"), QStringLiteral("Older than 1 year"),
                         QString()});
    // Qt emits activated only for a choice by the user, and also when the same entry is chosen
    // again, which restores its date after a manual edit.
    connect(m_cbRange, &QComboBox::activated, this, [this] { OnSelChangeRange(); });
    connect(purge, &QPushButton::clicked, this, &CUtilitiesPage::OnPurge);
}

BOOL CUtilitiesPage::UpdateData(BOOL saveAndValidate) {
    if (saveAndValidate) {
        const QDate date = m_pPicker->date();
        // The picker holds a date only, so the previous time is passed in along with the new year,
        // month and day.
        m_timePriorTo = WithLocalDate(m_timePriorTo, date.year(), date.month(), date.day());
    } else {
        m_pPicker->setDate(LocalDate(m_timePriorTo));
    }
    return TRUE;
}

void CUtilitiesPage::OnInitDialog() {
    m_cbRange->setCurrentIndex(5);
    // Called directly because setCurrentIndex does not emit activated.
    OnSelChangeRange();
}

void CUtilitiesPage::OnSelChangeRange() {
    time_t now = ClockNow();
    switch (m_cbRange->currentIndex()) {
        case 0:
            m_timePriorTo = now + kDay;  // every hit is older
            break;
        case 1:
            // Ages are multiples of 86400 seconds, here 604800, not calendar steps.
            m_timePriorTo = now - 7 * kDay;
            break;
        case 2:
            m_timePriorTo = now - 30 * kDay;
            break;
        case 3:
            m_timePriorTo = now - 90 * kDay;
            break;
        case 4:
            m_timePriorTo = now - 180 * kDay;
            break;
        // Takes index 5, one year, and also the blank last entry.
        default:
            m_timePriorTo = now - 365 * kDay;
            break;
    }
    UpdateData(FALSE);
}

void CUtilitiesPage::OnPurge() {
    if (ShowMessage("Are you sure you want to purge the statistics?", "Confirmation", MB_YESNO) != IDYES)
        return;
    // Must come before PurgeBefore, or a date typed since the last list choice would be ignored.
    UpdateData(TRUE);
    int purged = m_pSite->PurgeBefore(m_timePriorTo);
    if (purged > 0)
        ShowMessage(std::to_string(purged) + " statistics were purged.", "Information", MB_OK);
    else
        ShowMessage("No statistics were found for your criteria.", "Information", MB_OK);
}
