#include "ReportGenerator.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "AtomicFile.h"
#include "ChartControl.h"
#include "Clock.h"
#include "HtmlEscape.h"
#include "MessageHelpers.h"
#include "Notifier.h"
#include "PictureSrc.h"
#include "PluginArray.h"
#include "ReportMail.h"
#include "Site.h"

namespace {

constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};
constexpr int kChartUnit = 300;
constexpr int kMaxUnits = 100;  // the picture size travels as 16-bit pixels

std::tm Local(time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

}  // namespace

CReportGenerator::CReportGenerator(const CPluginArray& plugins, const CReportTemplates& templates,
                                   std::string appDir)
    : m_plugins(plugins), m_templates(templates), m_strAppDir(std::move(appDir)) {
    while (m_strAppDir.size() > 1 && m_strAppDir.back() == '/') m_strAppDir.pop_back();
    m_strReportsDir = m_strAppDir + "/Reports";
}

std::string CReportGenerator::FileNamePart(const std::string& siteName) {
    std::string out = siteName;
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '/' || u < 0x20 || u == 0x7F) c = '_';
    }
    return out;
}

std::string CReportGenerator::FormatDate(time_t t) {
    const std::tm tm = Local(t);
    return std::string(kMonths[tm.tm_mon]) + " " + std::to_string(tm.tm_mday);
}

std::string CReportGenerator::FormatDateTime(time_t t) {
    const std::tm tm = Local(t);
    char buf[64];
    const int hour12 = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
    std::snprintf(buf, sizeof buf, ", %d %02d:%02d %s", tm.tm_year + 1900, hour12, tm.tm_min,
                  tm.tm_hour < 12 ? "AM" : "PM");
    return FormatDate(t) + buf;
}

std::string CReportGenerator::FormatShortDate(time_t t) {
    const std::tm tm = Local(t);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d/%02d/%02d", tm.tm_mon + 1, tm.tm_mday, (tm.tm_year + 1900) % 100);
    return buf;
}

void CReportGenerator::FillTemplate(const std::string& tpl, const std::string& siteName, time_t now,
                                    time_t from, time_t to, const std::string& graphHtml, CResultBlock& table,
                                    size_t& size) {
    std::string page = tpl;
    ReplaceAll(page, "[%SITENAME%]", kpv::HtmlEscape(siteName));
    ReplaceAll(page, "[%DATETIME%]", FormatDateTime(now));
    ReplaceAll(page, "[%DATE%]", FormatDate(now));
    ReplaceAll(page, "[%FROM%]", FormatShortDate(from));
    ReplaceAll(page, "[%TO%]", FormatShortDate(to));
    ReplaceAll(page, "[%GRAPH%]", graphHtml);

    // The pieces of the page around the table's places, as ReplaceAll would find them.
    constexpr std::string_view kTable = "[%TABLE%]";
    std::vector<std::string_view> pieces;
    for (size_t pos = 0;;) {
        const size_t hit = page.find(kTable, pos);
        pieces.push_back(std::string_view(page).substr(pos, hit == std::string::npos ? hit : hit - pos));
        if (hit == std::string::npos) break;
        pos = hit + kTable.size();
    }
    const size_t tableSize = table ? std::strlen(table.get()) : 0;
    const size_t places = pieces.size() - 1;
    size = page.size() - places * kTable.size() + places * tableSize;
    if (places == 0) table.reset();
    // The table's block grows into the page (a large block is remapped, not copied) and the table
    // moves to its first place; the template's pieces and any further copies go around it.
    auto* block = static_cast<char*>(std::realloc(table.get(), size + 1));
    if (!block) throw std::bad_alloc();
    table.release();
    table.reset(block);
    if (places > 0) std::memmove(block + pieces[0].size(), block, tableSize);
    char* p = block;
    for (size_t k = 0; k < pieces.size(); ++k) {
        if (k > 0) {
            if (k > 1) std::memcpy(p, block + pieces[0].size(), tableSize);
            p += tableSize;
        }
        std::memcpy(p, pieces[k].data(), pieces[k].size());
        p += pieces[k].size();
    }
    *p = '\0';
}

void CReportGenerator::ShowPageNotOpened(const std::string& pagePath, const std::string& why) {
    ShowMessage("The page could not be opened in a browser:\n" + pagePath + "\n" + why, "",
                MB_OK | MB_ICONEXCLAMATION);
}

BOOL CReportGenerator::ChooseNames(time_t now) {
    const std::tm tm = Local(now);
    char date[32];
    std::snprintf(date, sizeof date, "%02d%02d%02d", (tm.tm_year + 1900) % 100, tm.tm_mon + 1, tm.tm_mday);
    const std::string site = FileNamePart(m_pSite->m_strSiteName);
    // The first number for which neither the picture nor the page exists, so a report without
    // chart never replaces an earlier page of the same day.
    for (int n = 1; n < 1'000'000; ++n) {
        char suffix[64];
        std::snprintf(suffix, sizeof suffix, "_%s_%-2.2d", date, n);
        m_strPictureName = site + suffix + ".gif";
        m_strPageName = site + suffix + ".html";
        m_strPicturePath = m_strReportsDir + "/" + m_strPictureName;
        m_strPagePath = m_strReportsDir + "/" + m_strPageName;
        if (!Exists(m_strPicturePath) && !Exists(m_strPagePath)) return TRUE;
    }
    return FALSE;
}

BOOL CReportGenerator::GenerateReport(BOOL view, int position, const std::string& options, time_t from,
                                      time_t to, BOOL mail, const std::string& recipients,
                                      const std::string& smtpServer) {
    m_page.reset();
    m_nPageSize = 0;
    m_bPicture = FALSE;
    CReportPlugin* plugin = m_plugins.GetAt(position);
    if (!plugin || !m_pSite) return FALSE;
    const time_t now = ClockNow();
    if (!ChooseNames(now)) {
        if (m_onBeforeOutput && !m_onBeforeOutput()) return FALSE;
        ShowMessage("Error saving HTML file " + m_strPagePath, "", MB_OK);
        return FALSE;
    }

    int widthUnits = 1, heightUnits = 1;
    plugin->GetSize(options.c_str(), &widthUnits, &heightUnits);
    widthUnits = std::clamp(widthUnits, 0, kMaxUnits);
    heightUnits = std::clamp(heightUnits, 0, kMaxUnits);
    // A side of 0 pixels cannot be a GIF: such a chart gets no picture and no image tag.
    m_bPicture = widthUnits > 0 && heightUnits > 0;

    CChartControl chart;
    chart.Create(widthUnits * kChartUnit, heightUnits * kChartUnit);
    chart.SetProp3A("Times New Roman,16,N");
    chart.SetProp53(chart.GetProp38());

    CResultBlock result;
    const BOOL prepared =
        plugin->Prepare(&chart, result, *m_pSite, options, from, to, m_pProgress, m_onHitLinesBuilt);
    if (m_onBeforeOutput && !m_onBeforeOutput()) {
        m_bPicture = FALSE;
        return FALSE;
    }
    if (!prepared) {
        // Without a text of the plug-in the host's own reason (out of memory before the call) is said.
        ShowMessage(result ? result.get() : plugin->GetLastError(), "", MB_OK);
        m_bPicture = FALSE;
        return FALSE;
    }

    // The picture first: the page names it only when it was written (a chart past the renderer's
    // size limit, or a full disk, leaves none).
    if (m_bPicture)
        m_bPicture =
            chart.ExportImage(m_strPicturePath.c_str(), static_cast<int16_t>(widthUnits * kChartUnit),
                              static_cast<int16_t>(heightUnits * kChartUnit),
                              static_cast<int16_t>(m_nScreenDpi)) != 0;

    const std::string graph =
        m_bPicture ? "<CENTER><IMG SRC='" + PictureSrc(m_strPictureName) + "'></CENTER>" : std::string();
    FillTemplate(view ? m_templates.m_strTemplate : m_templates.m_strNoGraphTemplate, m_pSite->m_strSiteName,
                 now, from, to, graph, result, m_nPageSize);
    m_page = std::move(result);

    std::string why;
    if (!WriteFileAtomic(m_strPagePath, GetPageHtml(), 0644, &why)) {
        // No page, no report: its picture would only be left behind.
        if (m_bPicture) unlink(m_strPicturePath.c_str());
        m_bPicture = FALSE;
        ShowMessage(WithReason("Error saving HTML file " + m_strPagePath, why), "", MB_OK);
        return FALSE;
    }

    // Pages refer to the header picture by its bare name; a copy beside them lets the browser show it.
    const std::string header = m_strReportsDir + "/trafalyxheader.gif";
    std::string picture;
    if (!Exists(header) && ReadWholeFile(m_strAppDir + "/trafalyxheader.gif", picture))
        WriteFileAtomic(header, picture);

    if (mail) {
        const std::string picturePath = m_bPicture ? m_strPicturePath : std::string();
        const std::string pictureName = m_bPicture ? m_strPictureName : std::string();
        if (m_onSendMail)
            m_onSendMail(GetPageHtml(), picturePath, pictureName, recipients, smtpServer);
        else
            CReportMail(m_strAppDir)
                .SendReportMail(GetPageHtml(), picturePath, pictureName, recipients, smtpServer);
    } else if (view) {
        if (m_onOpenPage) m_onOpenPage(m_strPagePath, m_strReportsDir);
    } else {
        std::string text = "Your files have been generated with the following names:\n";
        if (m_bPicture) text += m_strPicturePath + "\n";
        text += m_strPagePath + "\n";
        ShowMessage(text, "", MB_OK | MB_ICONINFORMATION);
    }
    return TRUE;
}
