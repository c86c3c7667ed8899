#pragma once
// The program's main window: ten picture buttons around the loaded site's name and status picture.
#include <QDialog>
#include <functional>
#include <string>

#include "MainCore.h"
#include "ProgressDlg.h"
#include "QdxTypes.h"

class CImageButton;
class QCheckBox;

class CMainDlg : public QDialog, public CMainCore {
    Q_OBJECT
public:
    enum {
        IDD = 102,
        IDC_PROFILE = 1000,
        IDC_SHOWCODE = 1001,
        IDC_TUTORIAL = 1002,
        IDC_SAVE = 1003,
        IDC_LOAD = 1004,
        IDC_VIEWSTATS = 1005,
        IDC_RETRIEVE = 1006,
        IDC_STATUS = 1007,
        IDC_TIPS = 1036,
        IDC_SCHEDULER = 1037,
        IDC_EXIT = 1,
        IDC_HELP = 57670,
        IDM_ABOUTBOX = 16,
    };

    explicit CMainDlg(QWidget* parent = nullptr);
    ~CMainDlg() override;

    // Builds the window (once), shows the splash, then the dialog modally.
    int exec() override;
    void OnInitDialog();

    void OnProfile();
    void OnShowCode();
    void OnTutorial();
    void OnSave();
    void OnLoad();
    void OnViewStats();
    void OnRetrieveStats();
    void OnScheduler();
    void OnHelp();
    // Exit: stores the Tips state and saves a modified profile; the dialog stays open when that fails.
    void OnCancel();
    void OnAbout();

    // The tip a control shows while Tips is ticked ("" for none).
    static QString TipText(int id);
    // The page Help opens: the "HelpUrl" setting, else the tutorial page.
    QString HelpUrl() const;

    // File pickers of Load and Save: TRUE with a path, FALSE when cancelled. Replaceable for tests.
    std::function<BOOL(std::string& path)> m_chooseOpenFile;
    std::function<BOOL(std::string& path)> m_chooseSaveFile;
    // The splash shows at start unless switched off (tests).
    static void EnableSplash(bool enable);

    CProgressDlg m_dlgProgress;
    std::string m_strAppDir;

protected:
    void DialogBox(const std::string& text) override;
    void reject() override;  // Esc and the close box
    void accept() override;  // Enter, routed to Exit
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool event(QEvent* event) override;

private:
    void UpdateTips();
    QString StartFolder() const;
    void RepaintStatus();
    // Tutorial and Help: a page that no browser opens is said in a box, with its path or address.
    void OpenPage(const QUrl& url);

    CImageButton* m_btn[10] = {};
    QCheckBox* m_chkTips = nullptr;
    QWidget* m_status = nullptr;
    bool m_bInitialized = false;
};
