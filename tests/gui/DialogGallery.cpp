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
#include "DialogUnits.h"
#include "ImageButton.h"
#include "MainDlg.h"
#include "NetworkVerboseDlg.h"
#include "ProfileDlg.h"
#include "Resources.h"
#include "Site.h"
#include "ViewStatsDlg.h"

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

    // The main window's pictures where its template puts them, to judge the set as a whole.
    QWidget main;
    main.setStyleSheet("background: white");
    CDialogBuilder b(&main, 361, 199);
    auto picture = [&](int id, int x, int y) {
        auto* l = new QLabel(&main);
        l->setPixmap(LoadBitmapResource(id));
        l->move(b.Units().X(x), b.Units().Y(y));
        l->adjustSize();
    };
    picture(130, 0, 0);
    picture(163, 43, 0);
    struct Btn {
        int up, down, hot, x, y;
    } buttons[] = {{131, 132, 145, 281, 7},  {133, 134, 142, 281, 37},  {135, 136, 143, 281, 60},
                   {169, 170, 171, 281, 84}, {137, 138, 144, 281, 108}, {139, 140, 141, 281, 132},
                   {146, 147, 147, 43, 30},  {148, 149, 149, 44, 70},   {150, 151, 151, 43, 106},
                   {152, 153, 153, 43, 145}};
    for (const Btn& s : buttons) {
        auto* button = new CImageButton(&main);
        button->LoadBitmaps(s.up, s.down, s.hot);
        button->move(b.Units().X(s.x), b.Units().Y(s.y));
    }
    picture(154, 131, 9);
    auto* name = new QLabel("Harbour Bakery", &main);
    QFont f("Liberation Sans");
    f.setPointSize(16);
    name->setFont(f);
    name->setStyleSheet("color: rgb(0,192,0); background: transparent");
    name->move(b.Units().X(131) + 30, b.Units().Y(9) + 10);
    name->adjustSize();
    b.Check(1036, "Tips", 311, 172, 30, 10);
    Save(main, dir, "main-layout");

    CPluginArray plugins;
    plugins.LoadPlugins(std::string(VANTREL_APP_DIR) + "/Plugins");
    CReportTemplates templates;
    templates.LoadTemplates(VANTREL_APP_DIR);
    CStat hit;
    hit.m_time = time(nullptr) - 40 * 86400;
    site.m_arrStats = std::vector<CStat>(1234, hit);
    CViewStatsDlg viewer(&site, &plugins, templates.m_strTemplate, templates.m_strNoGraphTemplate);
    viewer.OnInitDialog();
    if (viewer.m_cbViewType->count() > 0) {
        viewer.m_cbViewType->setCurrentIndex(0);
        viewer.OnSelChangeViewType();
    }
    Save(viewer, dir, "viewer");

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
