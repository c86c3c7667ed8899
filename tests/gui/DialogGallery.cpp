// Renders every dialog of this folder's libraries to PNG files for a look by eye:
//   xvfb-run -a build/tests/dialog_gallery <output folder>
// Not a test; a review aid for layout and pictures.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QTabWidget>
#include <QTimer>

#include "AboutDlg.h"
#include "MainDlg.h"
#include "NetworkVerboseDlg.h"
#include "ProfileDlg.h"
#include "Resources.h"
#include "Site.h"
#include "ViewStatsDlg.h"

// Puts sample data into one dialog after another, shows each and writes a grab of it as a PNG. One
// CSite serves the profile dialog first and, once it has been given hits, the statistics viewer,
// while the main dialog fills a site of its own. A grab holds the state at the moment of the call,
// so tabs, fields and flags are set before each save. Pending events are run between show and grab
// so that the layout has settled.
static void Save(QWidget& w, const QString& dir, const QString& name) {
    w.show();
    QApplication::processEvents();
    w.grab().save(dir + "/" + name + ".png");
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("gallery");
    QDir().mkpath(dir);

    CSite site;
    site.m_strSiteName = "Harbour Bakery";
    site.m_strDomain = "www.harbour-bakery.test";
    site.m_strUser = "bakery";
    site.m_strPassword = "secret";
    site.m_nFirewallPort = 21;
    CProfileDlg profile(&site);
    profile.OnInitDialog();
    Save(profile, dir, "profile-basic");
    profile.m_tabCtrl->setCurrentIndex(1);
    Save(profile, dir, "profile-advanced");
    profile.m_tabCtrl->setCurrentIndex(2);
    Save(profile, dir, "profile-utilities");

    CAboutDlg about;
    Save(about, dir, "about");

    CNetworkVerboseDlg verbose;
    verbose.m_strAction = "Connecting to the FTP server";
    verbose.m_strDetails = "ftp://www.harbour-bakery.test/\nUSER bakery\nPASS ******";
    verbose.m_bEnableOpen = TRUE;
    Save(verbose, dir, "verbose");

    CPluginArray plugins;
    plugins.LoadPlugins(std::string(VANTREL_APP_DIR) + "/Plugins");
    CReportTemplates templates;
    templates.LoadTemplates(VANTREL_APP_DIR);
    CStat hit;
    // 40 days is 40 * 86400 = 3,456,000 seconds back; all 1234 copies share this time.
    hit.m_time = time(nullptr) - 40 * 86400;
    site.m_arrStats = std::vector<CStat>(1234, hit);
    CViewStatsDlg viewer(&site, &plugins, templates.m_strTemplate, templates.m_strNoGraphTemplate);
    viewer.OnInitDialog();
    // An empty list has no row 0 to select. The handler is called directly, so the report does not
    // depend on a signal from the box.
    if (viewer.m_cbViewType->count() > 0) {
        viewer.m_cbViewType->setCurrentIndex(0);
        viewer.OnSelChangeViewType();
    }
    Save(viewer, dir, "viewer");

    // Set before the main dialog is constructed, so that its start-up already finds the setting.
    CMainDlg::EnableSplash(false);
    CMainDlg mainDlg;
    mainDlg.m_site.m_strSiteName = "Harbour Bakery";
    mainDlg.OnInitDialog();
    Save(mainDlg, dir, "main-empty");
    mainDlg.m_bProfileLoaded = TRUE;
    Save(mainDlg, dir, "main-loaded");

    QLabel splash;
    splash.setPixmap(LoadBitmapResource(129));
    Save(splash, dir, "splash");
    return 0;
}
