/*
 * Builds the main window from a table of picture buttons and carries out their commands on one
 * loaded site, held in members inherited from CMainCore. exec() first runs OnInitDialog, which
 * creates the controls once and holds back until the splash is gone, and then starts the modal
 * loop. Commands that can change the site end by repainting the status view, which reads the site
 * directly. Enter, Esc, the close box and the Exit button all lead to OnCancel, the one place that
 * decides whether the window may close.
 */
#include "MainDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QThread>
#include <QUrl>
#include <cerrno>
#include <cstdio>

#include "AboutDlg.h"
#include "DialogUnits.h"
#include "ImageButton.h"
#include "MessageHelpers.h"
#include "Notifier.h"
#include "PageOpener.h"
#include "ProfileDlg.h"
#include "Progress.h"
#include "QdxUtility.h"
#include "ReportGenerator.h"
#include "Resources.h"
#include "SchedulerDlg.h"
#include "SettingsStore.h"
#include "SplashWindow.h"
#include "ViewStatsDlg.h"

namespace {

// Read once, in OnInitDialog, so EnableSplash has an effect only before the first exec().
bool g_bSplash = true;

const char* const kFilter = "Trafalyx Files (*.kpv)";

// The loaded site's status picture and name, drawn over the banner where the hidden "Status" static
// sits.
class CStatusView : public QWidget {
public:
    CStatusView(CMainDlg* dlg, QWidget* parent) : QWidget(parent), m_pDlg(dlg) {
        // Mouse events pass through to whatever lies below, so the view does not block the banner
        // area.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        m_bitmap = LoadBitmapResource(154);
        m_font.setFamilies({QStringLiteral("Arial"), QStringLiteral("Liberation Sans")});
        m_font.setPointSize(16);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        // Until a profile is loaded the view paints nothing and the banner shows through.
        if (!m_pDlg->m_bProfileLoaded) return;
        QPainter p(this);
        p.drawPixmap(QRect(0, 0, 30, 30), m_bitmap, QRect(0, 0, 30, 30));
        p.setFont(m_font);
        p.setPen(QColor(0, 192, 0));
        // The text starts right of the 30 pixel picture and 10 pixels down: in a view of 273 by 41
        // it gets 243 by 31 pixels, and a longer name is cut with an ellipsis.
        const QRect text(30, 10, width() - 30, height() - 10);
        // The name is read at each paint rather than kept here, so after a change of site an
        // update() is enough.
        const QString name = QString::fromLocal8Bit(m_pDlg->m_site.m_strSiteName);
        p.drawText(text, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                   QFontMetrics(m_font).elidedText(name, Qt::ElideRight, text.width()));
    }

private:
    CMainDlg* m_pDlg;
    QPixmap m_bitmap;
    QFont m_font;
};

// One row of the button table. Position is in the same units CDialogBuilder takes, and the three
// picture numbers go straight to CImageButton::LoadBitmaps. A row may use one picture twice:
// Profile has 147 for both down and hot, so it looks the same pressed and pointed at.
struct ButtonSpec {
    int id;
    const char* text;  // accessible name; the pictures carry the label
    int x, y;
    uint16_t up, down, hot;
    // A member function pointer, so OnInitDialog can connect each row's click to its command
    // without a switch on the id.
    void (CMainDlg::*handler)();
};

// Template order (the tab order), template positions and each button's pictures.
const ButtonSpec kButtons[10] = {
    {CMainDlg::IDC_EXIT, "Exit", 281, 37, 133, 134, 142, &CMainDlg::OnCancel},
    {CMainDlg::IDC_HELP, "Help", 281, 60, 135, 136, 143, &CMainDlg::OnHelp},
    {CMainDlg::IDC_PROFILE, "Profile", 43, 30, 146, 147, 147, &CMainDlg::OnProfile},
    {CMainDlg::IDC_SHOWCODE, "Show Code", 44, 70, 148, 149, 149, &CMainDlg::OnShowCode},
    {CMainDlg::IDC_TUTORIAL, "Tutorial", 281, 7, 131, 132, 145, &CMainDlg::OnTutorial},
    {CMainDlg::IDC_SAVE, "Save", 281, 108, 137, 138, 144, &CMainDlg::OnSave},
    {CMainDlg::IDC_LOAD, "Load", 281, 132, 139, 140, 141, &CMainDlg::OnLoad},
    {CMainDlg::IDC_VIEWSTATS, "View Stats", 43, 145, 152, 153, 153, &CMainDlg::OnViewStats},
    {CMainDlg::IDC_RETRIEVE, "Retrieve Stats", 43, 106, 150, 151, 151, &CMainDlg::OnRetrieveStats},
    {CMainDlg::IDC_SCHEDULER, "Scheduler", 281, 84, 169, 170, 171, &CMainDlg::OnScheduler},
};

}  // namespace

void CMainDlg::EnableSplash(bool enable) {
    g_bSplash = enable;
}

// With /home/u/sites/shop.kpv as the current profile the pickers start in /home/u/sites; with no
// profile path they start in the home folder.
QString CMainDlg::StartFolder() const {
    // The current directory is the program's folder; profiles live with the user.
    if (!m_strProfilePath.empty()) return QFileInfo(QString::fromLocal8Bit(m_strProfilePath)).absolutePath();
    return QDir::homePath();
}

CMainDlg::CMainDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(ControlName(IDD));
    setWindowTitle(QStringLiteral("Trafalyx"));
    setWindowIcon(LoadIconResource(128));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    // Both pickers are stored as functions that fill in path only when they return TRUE. They
    // capture this, so they must not be called after the dialog is gone.
    m_chooseOpenFile = [this](std::string& path) {
        const QString file =
            QFileDialog::getOpenFileName(nullptr, QString(), StartFolder(), QString::fromLatin1(kFilter));
        if (file.isEmpty()) return FALSE;
        path = file.toLocal8Bit().toStdString();
        return TRUE;
    };
    m_chooseSaveFile = [this](std::string& path) {
        // The dialog is built by hand instead of with getSaveFileName so that a default suffix can
        // be set: "shop" typed without an extension comes back as "shop.kpv".
        QFileDialog dlg(nullptr, QString(),
                        m_strProfilePath.empty() ? StartFolder() : QString::fromLocal8Bit(m_strProfilePath),
                        QString::fromLatin1(kFilter));
        dlg.setAcceptMode(QFileDialog::AcceptSave);
        dlg.setDefaultSuffix(QStringLiteral("kpv"));
        // The picker itself does not ask before an existing file is chosen.
        dlg.setOption(QFileDialog::DontConfirmOverwrite);
        if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return FALSE;
        path = dlg.selectedFiles().front().toLocal8Bit().toStdString();
        return TRUE;
    };
}

CMainDlg::~CMainDlg() {
    // The shared progress pointer is cleared only if it still refers to this dialog's own member,
    // which is about to be destroyed. A progress object set by someone else is left in place.
    if (&GetMainProgress() == &m_dlgProgress) SetMainProgress(nullptr);
    m_dlgProgress.DestroyWindow();
}

// Building the controls is tied to exec(), not to the constructor, so a caller can replace the
// pickers or set m_strAppDir in between.
int CMainDlg::exec() {
    OnInitDialog();
    return QDialog::exec();
}

QString CMainDlg::TipText(int id) {
    switch (id) {
        case IDC_SHOWCODE:
            return QStringLiteral(
                "The HTML code you need has been copied to the clipboard. Please paste the code anywhere in "
                "your HTML code. (We recommend just before the last <HTML> tag.) For more detailed "
                "instructions, please click on the \"Help\" button.");
        case IDC_PROFILE:
            return QStringLiteral("Setup information for new website, or edit existing information");
        case IDC_SAVE:
            return QStringLiteral("Saves profile information for website");
        case IDC_LOAD:
            return QStringLiteral(
                "Loads profile information for a website so you can retrieve and view statistics");
        case IDC_VIEWSTATS:
            return QStringLiteral("View statistics information for profiled website");
        case IDC_RETRIEVE:
            return QStringLiteral("Downloads statistics information from a profiled website");
        case IDC_TIPS:
            return QStringLiteral("If checked, tips for controls are displayed");
        default:
            return QString();
    }
}

void CMainDlg::OnInitDialog() {
    // Makes a second exec() reuse the controls; without it they would all be created and connected
    // again.
    if (m_bInitialized) return;
    m_bInitialized = true;

    CDialogBuilder b(this, 361, 199);
    auto* strip = b.Place(new QLabel, 130, 0, 0, 43, 199);
    strip->setPixmap(LoadBitmapResource(130));
    strip->setScaledContents(true);
    auto* banner = b.Place(new QLabel, 163, 43, 0, 227, 30);
    banner->setPixmap(LoadBitmapResource(163));
    banner->setScaledContents(true);

    // The count 10 must agree with kButtons here and m_btn in the class; a new button means
    // changing all three.
    for (int i = 0; i < 10; ++i) {
        const ButtonSpec& def = kButtons[i];
        auto* button = b.Place(new CImageButton, def.id, def.x, def.y, 50, 14);
        button->setAccessibleName(QString::fromLatin1(def.text));
        // Loading also resizes the button to its up picture, so the 50 by 14 given to Place lasts
        // only if that picture cannot be loaded.
        button->LoadBitmaps(def.up, def.down, def.hot);
        connect(button, &QAbstractButton::clicked, this, def.handler);
        m_btn[i] = button;
    }

    // The hidden "Status" static only places the drawing; the view spans the banner's free part.
    const QRect statusRect = b.Units().Rect(131, 9, 21, 8);
    auto* marker = b.Static(IDC_STATUS, QStringLiteral("Status"), 131, 9, 21, 8);
    marker->hide();
    const QRect bannerRect = b.Units().Rect(43, 0, 227, 30);
    m_status = new CStatusView(this, this);
    // The view starts at the marker's corner and runs to the banner's right edge less 4 pixels. If
    // a unit were 2 pixels, the marker would start at 262, 18 and the banner end at 539, 59,
    // giving a view 273 wide and 41 high.
    m_status->setGeometry(statusRect.left(), statusRect.top(), bannerRect.right() - statusRect.left() - 4,
                          bannerRect.bottom() - statusRect.top());
    // The view overlaps the banner label and has to stay in front of it to be seen.
    m_status->raise();

    m_chkTips = b.Check(IDC_TIPS, QStringLiteral("Tips"), 311, 172, 32, 10);
    // Tips are on when nothing is stored yet. The box is set before its signal is connected, so
    // the first pass over the controls comes from the direct UpdateTips call below.
    m_chkTips->setChecked(CSettingsStore::AppSettings().GetInt("Settings", "ToolTips", 1) != 0);
    connect(m_chkTips, &QCheckBox::toggled, this, &CMainDlg::UpdateTips);
    UpdateTips();

    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    setAutoFillBackground(true);
    setFixedSize(size());

    // The splash is switched on first, because ShowSplashScreen does nothing while its own flag is
    // FALSE. The loop then asks every 100 milliseconds whether it is still visible; asking also
    // processes events, which lets the splash timer and the user's clicks end the wait. The main
    // window is shown only after that.
    if (g_bSplash) {
        CSplashWindow::EnableSplashScreen(TRUE);
        CSplashWindow::ShowSplashScreen(nullptr);
        while (CSplashWindow::IsSplashVisible()) QThread::msleep(100);
    }
}

// Finds the controls by their object names: a name that parses as a number is taken as the control
// id, others are skipped. Unticking Tips sets an empty tip, which removes the one shown before.
void CMainDlg::UpdateTips() {
    const bool on = m_chkTips && m_chkTips->isChecked();
    for (QWidget* w : findChildren<QWidget*>()) {
        bool isNumber = false;
        const int id = w->objectName().toInt(&isNumber);
        if (!isNumber) continue;
        const QString tip = on ? TipText(id) : QString();
        // Only the long Show Code text gets a width of 300; the other tips pass 0.
        w->setToolTip(tip.isEmpty() ? QString() : PlainToolTip(tip, id == IDC_SHOWCODE ? 300 : 0));
    }
}

void CMainDlg::RepaintStatus() {
    if (m_status) m_status->update();
    update();
}

void CMainDlg::DialogBox(const std::string& text) {
    ShowMessage(text, "", MB_OK);
}

// --- Profile file commands ---------------------------------------------------------------------------

void CMainDlg::OnSave() {
    std::string path;
    if (m_chooseSaveFile && m_chooseSaveFile(path)) SaveProfile(path);
}

void CMainDlg::OnLoad() {
    std::string path;
    // The function is tested before the call because calling an empty std::function throws.
    if (!m_chooseOpenFile || !m_chooseOpenFile(path)) return;
    LoadProfile(path);
    // Repaints whatever LoadProfile did, since the view decides by m_bProfileLoaded what to draw.
    RepaintStatus();
}

void CMainDlg::OnRetrieveStats() {
    // Local mode: Shift and Alt held while the button is pressed (read now, not from a queued event).
    const Qt::KeyboardModifiers mods = QGuiApplication::queryKeyboardModifiers();
    // Both keys are needed: Shift alone or Alt alone gives FALSE.
    const BOOL local = (mods & Qt::ShiftModifier) && (mods & Qt::AltModifier);
    RetrieveStats(local);
    RepaintStatus();
}

// The Tips state is stored first and a failure there is only reported; it does not keep the window
// open. Then a modified site is saved, to its known path or to one the user picks.
void CMainDlg::OnCancel() {
    if (m_chkTips) {
        CSettingsStore settings = CSettingsStore::AppSettings();
        if (!settings.SetInt("Settings", "ToolTips", m_chkTips->isChecked() ? 1 : 0) &&
            !settings.GetError().empty())
            ShowMessage(settings.GetError(), "", MB_OK);
    }
    if (m_site.IsModified()) {
        if (!m_strProfilePath.empty()) {
            // Never leave with the hits only in memory: a failed save keeps the window open.
            if (!SaveChanges(m_strProfilePath)) return;
        } else if (!m_site.OnlyPasswordToSeal()) {
            // A cancelled picker lets the window close without saving; only a save that was tried
            // and failed keeps it open. A site where OnlyPasswordToSeal() holds is not asked about
            // at all.
            std::string path;
            if (m_chooseSaveFile && m_chooseSaveFile(path) && !SaveProfile(path)) return;
        }
    }
    // Calls done() directly, because reject() and accept() are overridden to come back to this
    // method and would recurse.
    done(QDialog::Rejected);
}

void CMainDlg::reject() {
    OnCancel();
}

void CMainDlg::accept() {
    OnCancel();
}

void CMainDlg::keyPressEvent(QKeyEvent* event) {
    // Enter is the Exit button's command, whichever control has the focus.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Returning without the base class keeps QDialog from also clicking a default button.
        // Other keys go on, so Esc still arrives through reject().
        OnCancel();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CMainDlg::closeEvent(QCloseEvent* event) {
    // The event is refused first, so the window stays unless OnCancel reaches done().
    event->ignore();
    OnCancel();
}

// --- Commands on the site ----------------------------------------------------------------------------

void CMainDlg::OnProfile() {
    // One dialog object serves all rounds of the loop, so after a failed connection the user finds
    // the values entered before. On OK it has already written them to m_site and marked it
    // modified, whatever the steps below return.
    CProfileDlg dlg(&m_site, nullptr);
    IProgress& progress = GetMainProgress();
    for (;;) {
        progress.ShowControls(TRUE, FALSE, FALSE);
        if (dlg.exec() != QDialog::Accepted) return;
        progress.ResetCancel();  // the scan and installation start afresh
        // Three outcomes: -1 reports the failure and opens the dialog again, 0 falls back to
        // ScanFolders from an empty path, and a positive count goes straight to the script search.
        // Only when the fallback also returns 0 does the command give up.
        const int candidates = m_site.ListCandidateFolders(m_pInternetSession, m_scriptDefs);
        if (candidates == -1) {
            DialogBox("Error connecting with server.  Please verify your settings");
            continue;
        }
        if (candidates == 0 && m_site.ScanFolders(m_pInternetSession, std::string()) == 0) {
            progress.Show(FALSE);
            AppMessageBox("Error determining folder structure");
            return;
        }
        // Cleared so that a value found after FindAndInstallScript was set during that call and is
        // not left over from earlier work.
        errno = 0;
        if (m_site.FindAndInstallScript(m_scriptDefs)) {
            m_bProfileLoaded = TRUE;
            RepaintStatus();
            progress.Show(FALSE);
            return;
        }
        // Copied at once, because hiding the progress window may itself change errno.
        const int error = errno;
        progress.Show(FALSE);
        ShowLastErrorMessage(error);
        // Also on standard error, where whoever helps the user can read it back.
        const std::string text = WithReason("Unable to locate acceptable script", m_site.m_strInstallProblem);
        std::fprintf(stderr, "%s: %s\n", GetAppTitle().c_str(), text.c_str());
        std::fflush(stderr);
        AppMessageBox(text);
        return;
    }
}

void CMainDlg::OnShowCode() {
    if (!m_bProfileLoaded) {
        DialogBox("Please load a website or setup a profile first");
        return;
    }
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) {
        DialogBox("Unable to paste text to the clipboard");
        return;
    }
    clipboard->setText(QString::fromLocal8Bit(m_site.m_strInsertCode));
    DialogBox(
        "The HTML code you need to insert into your HTML files or scripts has been copied to the clipboard.");
}

void CMainDlg::OnViewStats() {
    if (!m_bProfileLoaded) {
        DialogBox("Please load a website or setup a profile first");
        return;
    }
    // The viewer gets pointers to the live site and plug-ins, not copies; it is modal, so both
    // outlive it.
    CViewStatsDlg viewer(&m_site, &m_plugins, m_templates.m_strTemplate, m_templates.m_strNoGraphTemplate,
                         nullptr);
    viewer.exec();
}

void CMainDlg::OnScheduler() {
    CSchedulerDlg dlg(&m_plugins, nullptr);
    dlg.exec();
}

void CMainDlg::OpenPage(const QUrl& url) {
    std::string why;
    if (!OpenInBrowser(url, why))
        CReportGenerator::ShowPageNotOpened(
            (url.isLocalFile() ? url.toLocalFile() : url.toString()).toLocal8Bit().toStdString(), why);
}

void CMainDlg::OnTutorial() {
    // m_strAppDir has to be set by then and is joined without a trailing slash.
    OpenPage(QUrl::fromLocalFile(QString::fromLocal8Bit(m_strAppDir + "/tutorial.html")));
}

QString CMainDlg::HelpUrl() const {
    const std::string url = CSettingsStore::AppSettings().GetString("Settings", "HelpUrl", "");
    if (!url.empty()) return QString::fromLocal8Bit(url);
    // Returned in file URL form, so that OnHelp can parse this and a configured address in the
    // same way.
    return QUrl::fromLocalFile(QString::fromLocal8Bit(m_strAppDir + "/tutorial.html")).toString();
}

void CMainDlg::OnHelp() {
    OpenPage(QUrl(HelpUrl()));
}

void CMainDlg::OnAbout() {
    CAboutDlg about(this);
    about.exec();
}

// --- Window messages ---------------------------------------------------------------------------------

void CMainDlg::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    QDialog::paintEvent(event);
}

void CMainDlg::contextMenuEvent(QContextMenuEvent* event) {
    // Stands in for the window menu's "About" entry, which a Qt window cannot extend.
    QMenu menu(this);
    QAction* about = menu.addAction(QStringLiteral("&About Trafalyx..."));
    // A menu closed without a choice returns a null action, which matches no entry.
    if (menu.exec(event->globalPos()) == about) OnAbout();
}

bool CMainDlg::event(QEvent* event) {
    // The pointer over the dialog itself ends every button's hot look.
    // Leaving the window (also for a modal box or file dialog) ends it too, so no button stays lit.
    if (event->type() == QEvent::Enter || event->type() == QEvent::Leave ||
        event->type() == QEvent::WindowDeactivate)
        CImageButton::ClearHotState();
    return QDialog::event(event);
}
