#pragma once
// The dialog in which the user sets up one scheduled job of the program: schedule, profile, task
// name, retrieval, report (view type, options, date range) and e-mail delivery.
#include <QDialog>
#include <functional>
#include <memory>
#include <string>

#include "QdxTypes.h"

class CCheckDateEdit;
class CPluginArray;
class CRecentListCombo;
class CTaskJob;
class CUpDownCtrl;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTimeEdit;

class CAutomateTaskDlg : public QDialog {
    Q_OBJECT
public:
    enum {
        IDD = 166,
        IDC_TASKNAME = 1004,
        IDC_STARTDATE = 1006,
        IDC_STARTTIME = 1007,
        IDC_ENDDATE = 1008,
        IDC_VIEWTYPE = 1024,
        IDC_DATERANGE = 1025,
        IDC_ACCOUNTTEXT = 1026,
        IDC_USERNAME = 1027,
        IDC_PASSWORD = 1028,
        IDC_NOTE1 = 1031,
        IDC_OPTIONS = 1034,
        IDC_PROFILE = 1042,
        IDC_BROWSE = 1045,
        IDC_SPIN = 1046,
        IDC_COUNT = 1047,
        IDC_RETRIEVE = 1048,
        IDC_SENDEMAIL = 1049,
        IDC_SMTP = 1051,
        IDC_EMAIL = 1052,
        IDC_EMAILLABEL = 1053,
        IDC_SMTPLABEL = 1054,
        IDC_UNIT = 1076,
        IDC_USERLABEL = 1149,
        IDC_PASSWORDLABEL = 1150,
        IDC_PROFILEGROUP = 1151,
        IDC_SCHEDULEGROUP = 1152,
        IDC_NOTE2 = 1180,
    };

    // A new job.
    explicit CAutomateTaskDlg(CPluginArray* plugins, QWidget* parent = nullptr);
    // An existing job: its task name (without the job-name prefix) and the job, borrowed.
    CAutomateTaskDlg(CPluginArray* plugins, const std::string& taskName, std::shared_ptr<CTaskJob> task,
                     QWidget* parent = nullptr);

    int exec() override;
    void OnInitDialog();
    void OnSelChangeViewType();
    void OnBrowseProfile();
    void OnSendEmail();
    void OnOK();

    // The task name without the prefix; after IDOK the name written.
    std::string m_strTaskName;
    // The job being edited (nullptr for a new one); after IDOK the job written.
    std::shared_ptr<CTaskJob> m_pTask;
    CPluginArray* m_pPlugins;

    // The profile file picker: TRUE with a path, FALSE when cancelled. Replaceable for tests.
    std::function<BOOL(std::string& path)> m_chooseProfile;

private:
    void Build();
    void ReadJob();

    QDateEdit* m_dateStart = nullptr;
    QTimeEdit* m_timeStart = nullptr;
    CCheckDateEdit* m_dateEnd = nullptr;
    QLineEdit* m_editCount = nullptr;
    CUpDownCtrl* m_spin = nullptr;
    QComboBox* m_comboUnit = nullptr;
    QLineEdit* m_editProfile = nullptr;
    QLineEdit* m_editTaskName = nullptr;
    QCheckBox* m_chkRetrieve = nullptr;
    QCheckBox* m_chkEmail = nullptr;
    QLabel* m_lblEmail = nullptr;
    CRecentListCombo* m_comboEmail = nullptr;
    QLabel* m_lblSmtp = nullptr;
    QLineEdit* m_editSmtp = nullptr;
    QComboBox* m_comboViewType = nullptr;
    QListWidget* m_listOptions = nullptr;
    QComboBox* m_comboRange = nullptr;
    QLineEdit* m_editUser = nullptr;
    QLineEdit* m_editPassword = nullptr;
    bool m_bInitialized = false;
};
