#pragma once
// Lists the program's scheduled jobs and lets the user add, change and delete them.
#include <QDialog>
#include <memory>

class CPluginArray;
class CTaskJob;
class QListWidget;
class QPushButton;

class CSchedulerDlg : public QDialog {
    Q_OBJECT
public:
    enum { IDD = 164, IDC_TASKLIST = 1038, IDC_DELETE = 1039, IDC_ADD = 1040, IDC_MODIFY = 1041 };

    explicit CSchedulerDlg(CPluginArray* plugins, QWidget* parent = nullptr);

    int exec() override;
    void OnInitDialog();
    void OnSelChangeTaskList();
    void OnAddTask();
    void OnModifyTask();
    void OnDeleteTask();
    void OnOK();

    // The job of a list entry.
    std::shared_ptr<CTaskJob> GetTask(int index) const;

    CPluginArray* m_pPlugins;

private:
    // Inserts where the sorted list puts it (index -1) or at the index given.
    void InsertTask(const QString& name, std::shared_ptr<CTaskJob> task, int index = -1);

    QListWidget* m_listTasks;
    QPushButton* m_btnModify;
    QPushButton* m_btnDelete;
    bool m_bInitialized = false;
};
