#pragma once
// Turns one plug-in run into a report page (and its chart picture) under the Reports folder, from the
// page templates; then mails it, opens it, or names the files. The statistics viewer and the
// unattended run drive it; the results stay readable afterwards (page, picture, filled HTML).
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

#include "QdxTypes.h"
#include "ReportPlugin.h"

class CPluginArray;
class CReportTemplates;
class CSite;
class IProgress;

class CReportGenerator {
public:
    CReportGenerator(const CPluginArray& plugins, const CReportTemplates& templates, std::string appDir);

    void SetSite(const CSite* site) { m_pSite = site; }
    // The progress the plug-ins report to; the main progress when none is set.
    void SetProgress(IProgress* progress) { m_pProgress = progress; }
    // Horizontal screen resolution handed to the chart's picture export.
    void SetScreenDpi(int dpi) { m_nScreenDpi = dpi; }

    // Opens the page (name within the reports folder, the folder) in the browser.
    std::function<void(const std::string& pagePath, const std::string& reportsDir)> m_onOpenPage;
    // Sends the report mail: filled HTML, picture path and name (both empty without chart),
    // recipients, SMTP server. Unset: CReportMail sends it.
    std::function<BOOL(std::string_view html, const std::string& picturePath,
                       const std::string& pictureName, const std::string& recipients,
                       const std::string& smtpServer)>
        m_onSendMail;
    // Called once the plug-in's hit lines are built, before it runs (see CReportPlugin::Prepare).
    std::function<void()> m_onHitLinesBuilt;
    // Asked once the module's work is done, before the report says or writes anything: FALSE ends
    // the report there, silently and with nothing written. Lets a report be made while the profile
    // is still being saved, and kept when the save fails.
    std::function<BOOL()> m_onBeforeOutput;

    // Runs plug-in `position` over the site's hits of [from, to]. view: template with chart and open
    // the page; otherwise the template without chart and a box naming the files. mail: send the page
    // instead of opening it. TRUE when the page was written.
    BOOL GenerateReport(BOOL view, int position, const std::string& options, time_t from, time_t to,
                        BOOL mail = FALSE, const std::string& recipients = "",
                        const std::string& smtpServer = "");

    // Results of the last GenerateReport (the names also after a failure).
    const std::string& GetPagePath() const { return m_strPagePath; }
    const std::string& GetPageName() const { return m_strPageName; }
    const std::string& GetPicturePath() const { return m_strPicturePath; }
    const std::string& GetPictureName() const { return m_strPictureName; }
    BOOL HasPicture() const { return m_bPicture; }
    std::string_view GetPageHtml() const {
        return m_page ? std::string_view(m_page.get(), m_nPageSize) : std::string_view();
    }
    const std::string& GetReportsDir() const { return m_strReportsDir; }

    // Says that a written page (or a web address) could not be opened in a browser, with its path so it
    // can be opened by hand and the cause on the line after it (a failure of the run).
    static void ShowPageNotOpened(const std::string& pagePath, const std::string& why);
    // The site name as it may stand in a file name: "/", NUL and control characters become "_".
    static std::string FileNamePart(const std::string& siteName);
    // Replaces the placeholders of a template, in order; the table goes in last, so placeholders in
    // it stay as they are. The block holding the table (a NUL-terminated text, or null for none)
    // becomes the page, of `size` bytes and NUL-terminated: a report's text is not held twice.
    static void FillTemplate(const std::string& tpl, const std::string& siteName, time_t now, time_t from,
                             time_t to, const std::string& graphHtml, CResultBlock& table, size_t& size);
    // "October 20, 2004 12:17 AM" and "October 20" in English, whatever the locale.
    static std::string FormatDateTime(time_t t);
    static std::string FormatDate(time_t t);
    // "%m/%d/%y".
    static std::string FormatShortDate(time_t t);

private:
    BOOL ChooseNames(time_t now);

    const CPluginArray& m_plugins;
    const CReportTemplates& m_templates;
    std::string m_strAppDir;
    std::string m_strReportsDir;
    const CSite* m_pSite = nullptr;
    IProgress* m_pProgress = nullptr;
    int m_nScreenDpi = 96;

    std::string m_strPagePath, m_strPageName, m_strPicturePath, m_strPictureName;
    CResultBlock m_page;  // the filled page, m_nPageSize bytes
    size_t m_nPageSize = 0;
    BOOL m_bPicture = FALSE;
};
