#pragma once
#include <QDialog>
#include <ctime>
#include <functional>
#include <string>

#include "PluginArray.h"
#include "QdxTypes.h"
#include "ReportGenerator.h"

class CSite;
class QComboBox;
class QDateEdit;
class QListWidget;

// "View Statistics": the user picks a report plug-in, its options and a date range, then views the
// page in the browser or only writes its files. Several reports can be made in one run.
class CViewStatsDlg : public QDialog {
    Q_OBJECT
public:
    // appDir: the application folder whose Reports/ receives the pages.
    CViewStatsDlg(CSite* site, CPluginArray* plugins, const std::string& strTemplate,
                  const std::string& strNoGraphTemplate, QWidget* parent = nullptr, std::string appDir = {});

    int exec() override;
    void OnInitDialog();
    void OnSelChangeViewType();
    void OnSelChangeDateRange();
    void OnGenerate() { CreateReport(FALSE); }
    void OnView() { CreateReport(TRUE); }
    void CreateReport(BOOL view);
    BOOL GenerateReport(BOOL view, int position, const std::string& options, time_t from, time_t to,
                        BOOL mail = FALSE, const std::string& recipients = "",
                        const std::string& smtpServer = "");

    // The checked items' texts, each followed by ";".
    std::string BuildOptionString() const;

    CSite* m_pSite;
    CPluginArray* m_pPlugins;
    QListWidget* m_lstOptions;
    QComboBox* m_cbViewType;
    QComboBox* m_cbDateRange;
    time_t m_timeFrom;
    time_t m_timeTo;
    CReportTemplates m_templates;
    CReportGenerator m_generator;

private:
    // TRUE: pickers to members (each keeps its member's time of day); FALSE: members to pickers.
    void UpdateData(BOOL saveAndValidate);

    QDateEdit* m_pickFrom;
    QDateEdit* m_pickTo;
};
