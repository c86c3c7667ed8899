/*
 * Lets the user choose a report, its options and a period, checks the choice and passes it to the
 * report generator. The period lives in m_timeFrom and m_timeTo, and the two date pickers show
 * only their dates, so UpdateData has to carry values across before either side is used. exec
 * refills the lists each time it runs; choosing a report type then loads that plug-in's options,
 * and both buttons end in CreateReport.
 */
#include "ViewStatsDlg.h"

#include <QComboBox>
#include <QDateEdit>
#include <QListWidget>
#include <QPushButton>
#include <QUrl>

#include "Clock.h"
#include "DialogUnits.h"
#include "Notifier.h"
#include "PageOpener.h"
#include "QdxUtility.h"
#include "ReportRange.h"
#include "Site.h"

namespace {
QDate DateOf(time_t t) {
    struct tm tm {};
    localtime_r(&t, &tm);
    return QDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

QDateEdit* DatePicker() {
    auto* picker = new QDateEdit;
    picker->setCalendarPopup(true);
    picker->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    return picker;
}
}  // namespace

// The plug-in array is dereferenced while the members are initialised, so it must not be null. The
// generator is built from m_templates, which therefore has to stay declared before it.
CViewStatsDlg::CViewStatsDlg(CSite* site, CPluginArray* plugins, const std::string& strTemplate,
                             const std::string& strNoGraphTemplate, QWidget* parent, std::string appDir)
    : QDialog(parent),
      m_pSite(site),
      m_pPlugins(plugins),
      m_templates{strTemplate, strNoGraphTemplate},
      m_generator(*plugins, m_templates, appDir.empty() ? std::string(CQdxUtility::GetAppDir()) : appDir) {
    const time_t now = ClockNow();
    // The members start on a day's first and last second. Later date changes keep that time of
    // day, so the period covers whole days.
    m_timeFrom = DayStart(now);
    m_timeTo = DayEnd(now);
    m_generator.SetSite(site);
    m_generator.m_onOpenPage = [](const std::string& pagePath, const std::string&) {
        std::string why;
        if (!OpenInBrowser(QUrl::fromLocalFile(QString::fromLocal8Bit(pagePath)), why))
            CReportGenerator::ShowPageNotOpened(pagePath, why);
    };

    setObjectName(ControlName(158));
    setWindowTitle(QStringLiteral("View Statistics"));
    CDialogBuilder b(this, 262, 180);
    b.Static(-1, QStringLiteral("Select View type:"), 7, 7, 100, 8);
    m_cbViewType = b.DropList(1024, 7, 17, 184);
    b.Static(-1, QStringLiteral("Options:"), 7, 38, 60, 8);
    m_lstOptions = b.CheckList(1028, 7, 48, 184, 82);
    b.Static(-1, QStringLiteral("Select date range:"), 7, 141, 66, 8);
    m_cbDateRange = b.DropList(1025, 75, 138, 116);
    b.Static(-1, QStringLiteral("From:"), 7, 160, 22, 8);
    m_pickFrom = b.Place(DatePicker(), 1026, 30, 157, 72, 14);
    b.Static(-1, QStringLiteral("to:"), 107, 160, 12, 8);
    m_pickTo = b.Place(DatePicker(), 1027, 119, 157, 72, 14);
    auto* view = b.Button(1029, QStringLiteral("View..."), 202, 17, 53, 14, true);
    auto* generate = b.Button(1030, QStringLiteral("Generate..."), 202, 35, 53, 14);
    auto* close = b.Button(IDCANCEL, QStringLiteral("Close"), 202, 157, 53, 14);

    // The order matters: an entry's index is the range value given to ReportRangeFrom. The blank
    // sixth entry, index 5, stands for no preset.
    m_cbDateRange->addItems({QStringLiteral("Today"), QStringLiteral("This Week"),
                             QStringLiteral("This Month"), QStringLiteral("This Year"),
                             QStringLiteral("All time"), QString()});
    // The activated signal comes only from a choice by the user, not from setCurrentIndex, so code
    // that sets an index has to call the handler itself.
    connect(m_cbViewType, &QComboBox::activated, this, [this] { OnSelChangeViewType(); });
    connect(m_cbDateRange, &QComboBox::activated, this, [this] { OnSelChangeDateRange(); });
    connect(view, &QPushButton::clicked, this, &CViewStatsDlg::OnView);
    connect(generate, &QPushButton::clicked, this, &CViewStatsDlg::OnGenerate);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
}

// The lists are filled here and not in the constructor, so the title's line count and the plug-in
// names are current at each run. Opening the dialog with show() would leave them empty.
int CViewStatsDlg::exec() {
    OnInitDialog();
    return QDialog::exec();
}

void CViewStatsDlg::OnInitDialog() {
    setWindowTitle(QStringLiteral("View Stats for %1 (%2 lines)")
                       .arg(QString::fromLocal8Bit(m_pSite->m_strSiteName))
                       .arg(static_cast<qulonglong>(m_pSite->m_arrStats.size())));
    m_cbViewType->clear();
    // The plug-in's position travels as the item's data, and later lookups use that instead of the
    // row. A plug-in without a name still gets an entry.
    for (int i = 0; i < m_pPlugins->GetSize(); ++i) {
        const char* name = m_pPlugins->GetAt(i)->GetPluginName();
        m_cbViewType->addItem(QString::fromLocal8Bit(name ? name : ""), i);
    }
    // Adding the first item to an empty combo box selects it. Going back to -1 makes the user
    // choose, and CreateReport relies on it to notice a missing choice.
    m_cbViewType->setCurrentIndex(-1);
    m_lstOptions->clear();
    m_cbDateRange->setCurrentIndex(4);
    OnSelChangeDateRange();
}

void CViewStatsDlg::OnSelChangeViewType() {
    int index = m_cbViewType->currentIndex();
    if (index < 0) return;
    CReportPlugin* plugin = m_pPlugins->GetAt(m_cbViewType->itemData(index).toInt());
    // The list is emptied before the null check, so options of the previous plug-in never remain.
    // Choosing a type again also resets the ticks to the plug-in's defaults.
    m_lstOptions->clear();
    if (!plugin) return;
    // The group an item belongs to is not shown.
    for (const CReportPlugin::Option& option : CReportPlugin::ParseOptions(plugin->GetOptions())) {
        // Constructing the item with the list as parent appends it and gives the list ownership.
        auto* item = new QListWidgetItem(QString::fromLocal8Bit(option.text), m_lstOptions);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(option.checked ? Qt::Checked : Qt::Unchecked);
    }
}

void CViewStatsDlg::OnSelChangeDateRange() {
    int range = m_cbDateRange->currentIndex();
    if (range < 0) return;
    const time_t now = ClockNow();
    // The blank entry keeps the current From time, but To still moves to the end of today.
    if (range <= 4) m_timeFrom = ReportRangeFrom(range, now, m_pSite->GetEarliestHitTime());
    m_timeTo = DayEnd(now);
    UpdateData(FALSE);
}

void CViewStatsDlg::UpdateData(BOOL saveAndValidate) {
    if (saveAndValidate) {
        QDate from = m_pickFrom->date(), to = m_pickTo->date();
        // A picker holds no time of day, so the member's own is carried to the new date: From
        // stays at its day's first second and To at its last.
        m_timeFrom = WithLocalDate(m_timeFrom, from.year(), from.month(), from.day());
        m_timeTo = WithLocalDate(m_timeTo, to.year(), to.month(), to.day());
    } else {
        m_pickFrom->setDate(DateOf(m_timeFrom));
        m_pickTo->setDate(DateOf(m_timeTo));
    }
}

std::string CViewStatsDlg::BuildOptionString() const {
    std::string options;
    for (int i = 0; i < m_lstOptions->count(); ++i) {
        QListWidgetItem* item = m_lstOptions->item(i);
        // The text goes back through the same local encoding it was read with, so the plug-in
        // meets its own bytes. Ticking "Hits" and "Bytes" gives "Hits;Bytes;", and no ticks give
        // an empty string.
        if (item->checkState() == Qt::Checked) options += item->text().toLocal8Bit().toStdString() + ";";
    }
    return options;
}

void CViewStatsDlg::CreateReport(BOOL view) {
    // This has to come first, as the period checks below read the members and not the pickers.
    UpdateData(TRUE);
    int index = m_cbViewType->currentIndex();
    if (index < 0) {
        ShowMessage("Please select a view type first", "", MB_OK);
        return;
    }
    if (m_pSite->m_arrStats.empty()) {
        ShowMessage("No statistics available.  Make sure you performed a 'Retrieve' operation first.", "",
                    MB_OK);
        return;
    }
    // The same day in both pickers passes, since From is its first second and To its last.
    if (m_timeFrom > m_timeTo) {
        ShowMessage("The 'From' date must be earlier than the 'To' date", "", MB_OK);
        return;
    }
    if (!m_pSite->HasStatsBetween(m_timeFrom, m_timeTo)) {
        ShowMessage("There are no statistics that fall between your selected 'From' and 'To' dates", "",
                    MB_OK);
        return;
    }
    GenerateReport(view, m_cbViewType->itemData(index).toInt(), BuildOptionString(), m_timeFrom, m_timeTo);
}

BOOL CViewStatsDlg::GenerateReport(BOOL view, int position, const std::string& options, time_t from,
                                   time_t to, BOOL mail, const std::string& recipients,
                                   const std::string& smtpServer) {
    return m_generator.GenerateReport(view, position, options, from, to, mail, recipients, smtpServer);
}
