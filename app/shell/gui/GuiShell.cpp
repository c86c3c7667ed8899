#include "GuiShell.h"

#include <QApplication>
#include <QFileDialog>
#include <QProxyStyle>
#include <QScreen>
#include <QUrl>

#include "MainDlg.h"
#include "Notifier.h"
#include "PageOpener.h"
#include "Progress.h"
#include "QtNotifier.h"
#include "ReportGenerator.h"
#include "Site.h"

std::unique_ptr<CMainCore> CGuiShellUi::CreateMain() {
    auto dlg = std::make_unique<CMainDlg>();
    if (CMainApp* app = CMainApp::Current()) dlg->m_strAppDir = app->m_strAppDir;
    return dlg;
}

void CGuiShellUi::CreateProgress(CMainCore& main) {
    auto& dlg = static_cast<CMainDlg&>(main);
    // The main window is the owner unless an operation starts from a modal dialog over it.
    dlg.m_dlgProgress.Create(&dlg);
    SetMainProgress(&dlg.m_dlgProgress);
}

BOOL CGuiShellUi::RunMainDialog(CMainCore& main) {
    static_cast<CMainDlg&>(main).exec();
    return TRUE;
}

void CGuiShellUi::OpenPage(const std::string& pagePath) {
    std::string why;
    if (!OpenInBrowser(QUrl::fromLocalFile(QString::fromLocal8Bit(pagePath)), why))
        CReportGenerator::ShowPageNotOpened(pagePath, why);
}

int CGuiShellUi::ScreenDpi() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? static_cast<int>(screen->logicalDotsPerInchX()) : 96;
}

namespace {

// Desktops without their own theme give dialog buttons Qt's stock pictures (a hand on OK, a floppy on
// Save) that clash with the program's own look: the buttons show their text only.
class CPlainButtonsStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == QStyle::SH_DialogButtonBox_ButtonsHaveIcons) return 0;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

}  // namespace

int RunWithDisplay(int argc, char** argv, const CAppCommandLineInfo& info) {
    // The options are the program's own: Qt must not take -plugin and the like as its own options.
    int qtArgc = argc > 0 ? 1 : 0;
    QApplication app(qtArgc, argv);
    QApplication::setApplicationName(QStringLiteral("Trafalyx"));
    QApplication::setStyle(new CPlainButtonsStyle);
    CQtNotifier notifier;
    CScopedNotifier scoped(&notifier);
    // The local variant of a retrieval asks for a text file.
    CSite::SetOpenFileChooser([](const std::string&, std::string& path) -> BOOL {
        const QString file = QFileDialog::getOpenFileName(
            nullptr, QString(), QString(), QStringLiteral("Text files (*.txt);;All files (*)"));
        if (file.isEmpty()) return FALSE;
        path = file.toLocal8Bit().toStdString();
        return TRUE;
    });
    CGuiShellUi ui;
    CMainApp mainApp;
    const int code = mainApp.InitInstance(info, ui);
    CSite::SetOpenFileChooser(nullptr);
    return code;
}
