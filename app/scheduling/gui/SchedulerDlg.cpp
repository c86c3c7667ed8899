/*
 * Shows the scheduled jobs as rows of a list, each row carrying its job object, and keeps the rows
 * in step with what the user adds, changes or deletes. exec fills the list once through
 * OnInitDialog, which enumerates the jobs by name prefix, and then runs the dialog modally. Adding
 * and modifying both go through CAutomateTaskDlg, whose resulting name and job become a row by way
 * of InsertTask. The two buttons that act on a row follow the selection through
 * OnSelChangeTaskList.
 */
#include "SchedulerDlg.h"

#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>

#include "AutomateTaskDlg.h"
#include "DialogUnits.h"
#include "Notifier.h"
#include "Resources.h"
#include "ScheduledTask.h"
#include "TaskJob.h"

namespace {

// A list entry that holds its job.
class CTaskItem : public QListWidgetItem {
public:
    CTaskItem(const QString& text, std::shared_ptr<CTaskJob> task)
        : QListWidgetItem(text), m_pTask(std::move(task)) {}
    // Shared ownership keeps the job alive after its row is deleted, for as long as a caller of
    // GetTask still holds it.
    std::shared_ptr<CTaskJob> m_pTask;
};

QString Text(const std::string& bytes) {
    return QString::fromLocal8Bit(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

}  // namespace

CSchedulerDlg::CSchedulerDlg(CPluginArray* plugins, QWidget* parent) : QDialog(parent), m_pPlugins(plugins) {
    setObjectName(ControlName(IDD));
    setWindowTitle(QStringLiteral("Task sheduler"));
    setWindowIcon(LoadIconResource(128));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    CDialogBuilder b(this, 231, 192);
    b.Static(-1, QStringLiteral("Existing tasks"), 67, 7, 44, 8);
    m_listTasks = b.Place(new QListWidget, IDC_TASKLIST, 7, 19, 154, 166);
    auto* add = b.Button(IDC_ADD, QStringLiteral("&Add task"), 174, 19, 50, 14);
    m_btnModify = b.Button(IDC_MODIFY, QStringLiteral("&Modify task"), 174, 39, 50, 14);
    m_btnDelete = b.Button(IDC_DELETE, QStringLiteral("&Delete task"), 174, 59, 50, 14);
    auto* close = b.Button(IDOK, QStringLiteral("&Close"), 174, 79, 50, 14, true);
    auto* icon = b.Place(new QLabel, -1, 203, 165, 21, 20);
    icon->setPixmap(LoadIconResource(168).pixmap(32, 32));
    icon->setAlignment(Qt::AlignCenter);

    connect(add, &QPushButton::clicked, this, &CSchedulerDlg::OnAddTask);
    connect(m_btnModify, &QPushButton::clicked, this, &CSchedulerDlg::OnModifyTask);
    connect(m_btnDelete, &QPushButton::clicked, this, &CSchedulerDlg::OnDeleteTask);
    connect(close, &QPushButton::clicked, this, &CSchedulerDlg::OnOK);
    connect(m_listTasks, &QListWidget::currentRowChanged, this, &CSchedulerDlg::OnSelChangeTaskList);
    // Current row and selection are separate states in Qt and can change one without the other;
    // the handler reads both, so it listens to both signals.
    connect(m_listTasks, &QListWidget::itemSelectionChanged, this, &CSchedulerDlg::OnSelChangeTaskList);
    connect(m_listTasks, &QListWidget::itemDoubleClicked, this, &CSchedulerDlg::OnModifyTask);
}

int CSchedulerDlg::exec() {
    OnInitDialog();
    return QDialog::exec();
}

void CSchedulerDlg::OnInitDialog() {
    // OnInitDialog is public and exec calls it too; the flag keeps a second call from listing the
    // jobs again.
    if (m_bInitialized) return;
    m_bInitialized = true;
    CScheduledTask listing;
    listing.EnumTasks(
        [this](const std::string& name, std::shared_ptr<CTaskJob> job) { InsertTask(Text(name), job); },
        kJobNamePrefix);
    // Jobs enumerated before an error have already been inserted and stay listed after the
    // message.
    if (!listing.GetErrorText().empty()) ShowMessage(listing.GetErrorText(), "", MB_OK);
    if (m_listTasks->count() > 0) m_listTasks->setCurrentRow(0);
    // Called directly because an empty list sends no selection signal, which would leave Modify
    // and Delete enabled.
    OnSelChangeTaskList();
}

std::shared_ptr<CTaskJob> CSchedulerDlg::GetTask(int index) const {
    // An index outside the list gives a null item, which the cast passes on, so the caller gets a
    // null job.
    auto* item = dynamic_cast<CTaskItem*>(m_listTasks->item(index));
    return item ? item->m_pTask : nullptr;
}

void CSchedulerDlg::InsertTask(const QString& name, std::shared_ptr<CTaskJob> task, int index) {
    // The search stops at the first row that sorts after the name, ignoring case: "Daily" goes to
    // index 1 between "backup" and "Mail". An equal name goes after the ones already there.
    if (index < 0) {
        index = 0;
        while (index < m_listTasks->count() &&
               m_listTasks->item(index)->text().compare(name, Qt::CaseInsensitive) <= 0)
            ++index;
    }
    // The list widget owns the item from here on; takeItem gives that ownership back, which is why
    // its callers delete the result.
    m_listTasks->insertItem(index, new CTaskItem(name, std::move(task)));
}

void CSchedulerDlg::OnSelChangeTaskList() {
    const bool selected = m_listTasks->currentItem() && m_listTasks->currentItem()->isSelected();
    m_btnModify->setEnabled(selected);
    m_btnDelete->setEnabled(selected);
}

void CSchedulerDlg::OnAddTask() {
    CAutomateTaskDlg dlg(m_pPlugins);
    if (dlg.exec() != QDialog::Accepted) return;
    // Names are compared here with case, unlike in the sorting, so "Daily" leaves a row "daily"
    // alone. The loop runs from the end because removing a row shifts those after it.
    const QString name = Text(dlg.m_strTaskName);
    // A job written under the name of a listed one has replaced it.
    for (int i = m_listTasks->count() - 1; i >= 0; --i)
        if (m_listTasks->item(i)->text() == name) delete m_listTasks->takeItem(i);
    InsertTask(name, dlg.m_pTask);
}

void CSchedulerDlg::OnModifyTask() {
    const int row = m_listTasks->currentRow();
    if (row < 0 || !m_listTasks->item(row)->isSelected()) return;
    CAutomateTaskDlg dlg(m_pPlugins, m_listTasks->item(row)->text().toLocal8Bit().toStdString(),
                         GetTask(row));
    if (dlg.exec() != QDialog::Accepted) return;
    // The old row goes first, so that the same index then puts the changed job in its place; for
    // the last of 3 rows, index 2 equals the new count and appends.
    delete m_listTasks->takeItem(row);
    InsertTask(Text(dlg.m_strTaskName), dlg.m_pTask, row);
    m_listTasks->setCurrentRow(row);
}

void CSchedulerDlg::OnDeleteTask() {
    const int row = m_listTasks->currentRow();
    // After a deletion no row is current although the button stays enabled, so pressing it again
    // ends here.
    if (row < 0 || !m_listTasks->item(row)->isSelected()) return;
    // Rows show the name without the prefix, which has to be put back to address the job.
    const std::string name = kJobNamePrefix + m_listTasks->item(row)->text().toLocal8Bit().toStdString();
    if (Failed(CScheduledTask::DeleteTask(name))) ShowMessage("Failed to delete the task.", "", MB_OK);
    {
        QSignalBlocker quiet(m_listTasks);  // the buttons keep their state
        delete m_listTasks->takeItem(row);
        m_listTasks->setCurrentRow(-1);
        m_listTasks->clearSelection();
    }
}

void CSchedulerDlg::OnOK() {
    m_listTasks->clear();
    accept();
}
