/*
 * Lets the user set up or edit one scheduled job and turns the input into a command line and a
 * repeating trigger. The constructors lay out the controls through Build; exec then calls
 * OnInitDialog, which fills in defaults or, when m_pTask is set, has ReadJob load the stored job.
 * Choosing a view type rebuilds the option list. OnOK checks the input, builds the parameters that
 * a later run parses, saves the job through CScheduledTask and closes the dialog only on success;
 * m_strTaskName and m_pTask then describe the saved job.
 */
#include "AutomateTaskDlg.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFileDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTimeEdit>
#include <cstdlib>

#include "AppCommandLineInfo.h"
#include "CheckDateEdit.h"
#include "CivilTime.h"
#include "Clock.h"
#include "DialogUnits.h"
#include "MessageHelpers.h"
#include "Notifier.h"
#include "PluginArray.h"
#include "QdxUtility.h"
#include "RecentListCombo.h"
#include "ReportMail.h"
#include "ScheduledTask.h"
#include "SettingsStore.h"
#include "TaskJob.h"
#include "UpDownCtrl.h"

namespace {

const char kSection[] = "Settings";
const char kEmailKey[] = "Email Addresses";
const char kSmtpKey[] = "Smtp Server";
// The index is the unit code used throughout: ReadJob selects by it, and OnOK looks up kLimit and
// kMinutes with it, so the order must stay the same in all three.
const char* const kUnits[] = {"Minute(s)", "Hour(s)", "Day(s)", "Week(s)"};
const char* const kRanges[] = {"Today", "This Week", "This Month", "This Year", "All time"};
// Parallel to kRanges: index 1 shows "This Week" and writes "-time Week". ReadJob puts the parsed
// range number straight back as the combo index, so both lists need the same order and length.
const char* const kRangeKeywords[] = {"Day", "Week", "Month", "Year", "All"};

std::string Bytes(const QString& text) {
    return text.toLocal8Bit().toStdString();
}
QString Text(const std::string& bytes) {
    return QString::fromLocal8Bit(bytes.data(), static_cast<qsizetype>(bytes.size()));
}
// Returns void so that OnOK can write "return Box(...)" to report a problem and leave in one
// statement.
void Box(const char* text) {
    ShowMessage(text, "", MB_OK);
}
QDateTime Local(time_t t) {
    return QDateTime::fromSecsSinceEpoch(t);
}
time_t MakeLocal(const QDate& date, const QTime& time) {
    std::tm tm = LocalTm(date.year(), date.month(), date.day(), time.hour(), time.minute(), time.second());
    return std::mktime(&tm);
}

}  // namespace

// Leaves m_pTask empty, which is what later marks the job as new: OnInitDialog then sets defaults
// and OnOK has no old name to delete.
CAutomateTaskDlg::CAutomateTaskDlg(CPluginArray* plugins, QWidget* parent)
    : QDialog(parent), m_pPlugins(plugins) {
    Build();
}

// Keeps a shared reference to the job. Nothing is read from it here; that waits for OnInitDialog.
// With a null job the dialog acts as for a new one and does not show taskName.
CAutomateTaskDlg::CAutomateTaskDlg(CPluginArray* plugins, const std::string& taskName,
                                   std::shared_ptr<CTaskJob> task, QWidget* parent)
    : QDialog(parent), m_strTaskName(taskName), m_pTask(std::move(task)), m_pPlugins(plugins) {
    Build();
}

void CAutomateTaskDlg::Build() {
    setObjectName(ControlName(IDD));
    setWindowTitle(QStringLiteral("Automated Task"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    CDialogBuilder b(this, 347, 298);
    b.Group(IDC_SCHEDULEGROUP, QStringLiteral("SCHEDULE"), 7, 7, 333, 58);
    b.Static(-1, QStringLiteral("Start Date :"), 27, 23, 37, 8);
    m_dateStart = b.Place(new QDateEdit, IDC_STARTDATE, 67, 23, 72, 14);
    m_dateStart->setCalendarPopup(true);
    m_dateStart->setDisplayFormat(QLocale().dateFormat(QLocale::ShortFormat));
    m_dateStart->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    b.Static(-1, QStringLiteral("End Date :"), 27, 41, 35, 8);
    m_dateEnd = b.Place(new CCheckDateEdit, IDC_ENDDATE, 67, 39, 72, 14);
    b.Static(-1, QStringLiteral("Start Time :"), 210, 23, 37, 8);
    m_timeStart = b.Place(new QTimeEdit, IDC_STARTTIME, 254, 20, 67, 14);
    m_timeStart->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    b.Static(-1, QStringLiteral("Frequency: once evety"), 155, 42, 74, 8);
    m_editCount = b.Edit(IDC_COUNT, 235, 41, 34, 12);
    m_editCount->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), m_editCount));
    m_spin = b.Place(new CUpDownCtrl, IDC_SPIN, 260, 44, 13, 11);
    m_spin->SetBuddy(m_editCount);
    m_comboUnit = b.DropList(IDC_UNIT, 272, 41, 49);
    for (const char* unit : kUnits) m_comboUnit->addItem(QString::fromLatin1(unit));
    // A combo box selects its first entry as soon as one is added; -1 undoes that, so a job whose
    // trigger cannot be read leaves the unit open and OnOK asks for it.
    m_comboUnit->setCurrentIndex(-1);

    b.Group(IDC_PROFILEGROUP, QStringLiteral("PROFILE"), 7, 68, 333, 150);
    b.Static(-1, QStringLiteral("Profile name:"), 18, 80, 42, 8);
    m_editProfile = b.Edit(IDC_PROFILE, 17, 92, 140, 12);
    auto* browse = b.Button(IDC_BROWSE, QStringLiteral("..."), 160, 92, 17, 12);
    auto* taskLabel = b.Static(-1, QStringLiteral("Tas&k name"), 17, 108, 38, 8);
    m_editTaskName = b.Edit(IDC_TASKNAME, 17, 117, 141, 12);
    taskLabel->setBuddy(m_editTaskName);
    m_chkRetrieve = b.Check(IDC_RETRIEVE, QStringLiteral("&Retrieve data from the server"), 17, 137, 141, 10);
    m_chkEmail = b.Check(IDC_SENDEMAIL, QStringLiteral("&Send results by e-mail"), 18, 151, 84, 10);
    m_lblEmail =
        b.Static(IDC_EMAILLABEL, QStringLiteral("Recipient address(es) (separated by ;)"), 30, 165, 120, 8);
    m_comboEmail = b.Place(new CRecentListCombo(FALSE), IDC_EMAIL, 30, 178, 147, 14);
    m_comboEmail->setEditable(true);
    m_lblSmtp = b.Static(IDC_SMTPLABEL, QStringLiteral("SMTP server:"), 30, 199, 44, 8);
    m_editSmtp = b.Edit(IDC_SMTP, 79, 197, 98, 12);
    auto* line = b.Place(new QFrame, -1, 183, 78, 1, 136);
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setFixedWidth(2);
    b.Static(-1, QStringLiteral("Select View type:"), 191, 80, 56, 8);
    m_comboViewType = b.DropList(IDC_VIEWTYPE, 191, 92, 140);
    b.Static(-1, QStringLiteral("Options:"), 191, 107, 27, 8);
    m_listOptions = b.CheckList(IDC_OPTIONS, 191, 117, 140, 73);
    b.Static(-1, QStringLiteral("Select date range:"), 191, 199, 59, 8);
    m_comboRange = b.DropList(IDC_DATERANGE, 262, 197, 69);
    for (const char* range : kRanges) m_comboRange->addItem(QString::fromLatin1(range));
    m_comboRange->setCurrentIndex(-1);

    auto* account =
        b.Static(IDC_ACCOUNTTEXT,
                 QStringLiteral("You need to specify the username and password for your machine for the "
                                "automation to work.  Please enter your username and password below."),
                 58, 225, 231, 16);
    auto* userLabel = b.Static(IDC_USERLABEL, QStringLiteral("Username"), 99, 247, 32, 10);
    m_editUser = b.Edit(IDC_USERNAME, 142, 245, 108, 12);
    auto* passwordLabel = b.Static(IDC_PASSWORDLABEL, QStringLiteral("Password"), 99, 261, 31, 10);
    m_editPassword = b.Edit(IDC_PASSWORD, 142, 260, 108, 12, true);
    auto* note1 =
        b.Static(IDC_NOTE1,
                 QStringLiteral("Make sure that your Task Scheduler is ON before you click the \"Save and "
                                "Automate this Task\" button.  Upon automation, the task will be executed at "
                                "the schedule you specify"),
                 33, 236, 281, 16);
    auto* note2 =
        b.Static(IDC_NOTE2,
                 QStringLiteral("here.  So please ensure that you check the date and time carefully before "
                                "you automate a task."),
                 33, 252, 279, 16);
    for (QLabel* l : {account, note1, note2}) l->setWordWrap(true);
    // Cron runs a job as the owner of the crontab: there is never an account to enter.
    for (QWidget* w :
         std::initializer_list<QWidget*>{account, userLabel, m_editUser, passwordLabel, m_editPassword})
        w->hide();
    auto* ok = b.Button(IDOK, QStringLiteral("Save and Automate"), 95, 279, 101, 12, true);
    auto* cancel = b.Button(IDCANCEL, QStringLiteral("Exit"), 206, 279, 40, 12);

    connect(browse, &QPushButton::clicked, this, &CAutomateTaskDlg::OnBrowseProfile);
    // This signal also fires when code changes the index, so choosing a view type in OnInitDialog
    // or ReadJob fills the option list at once.
    connect(m_comboViewType, &QComboBox::currentIndexChanged, this, &CAutomateTaskDlg::OnSelChangeViewType);
    connect(m_chkEmail, &QCheckBox::clicked, this, &CAutomateTaskDlg::OnSendEmail);
    connect(ok, &QPushButton::clicked, this, &CAutomateTaskDlg::OnOK);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    // The default picker; being a function object set in Build, it can be replaced any time after
    // construction. A cancelled file dialog returns an empty string, and path is then left as it
    // was.
    m_chooseProfile = [this](std::string& path) {
        const QString chosen = QFileDialog::getOpenFileName(
            this, QString(), QString(), QStringLiteral("Trafalyx files (*.kpv);;All files (*.*)"));
        if (chosen.isEmpty()) return FALSE;
        path = Bytes(chosen);
        return TRUE;
    };
}

int CAutomateTaskDlg::exec() {
    OnInitDialog();
    return QDialog::exec();
}

void CAutomateTaskDlg::OnInitDialog() {
    if (m_bInitialized) return;
    m_bInitialized = true;
    m_comboEmail->LoadHistory(kSection, kEmailKey, TRUE, nullptr);
    {
        // Adding the first entry would select it and run OnSelChangeViewType. Blocked and reset to
        // -1, the box starts without a selection, so the later setCurrentIndex(0) is a real change
        // that emits the signal; if 0 were already current, the option list would stay empty.
        QSignalBlocker quiet(m_comboViewType);
        for (int i = 0; m_pPlugins && i < m_pPlugins->GetSize(); ++i) {
            const char* name = m_pPlugins->GetAt(i)->GetPluginName();
            // The plugin's array index travels as item data, and OnSelChangeViewType uses it to
            // find the plugin again.
            m_comboViewType->addItem(Text(name ? name : ""), i);
        }
        m_comboViewType->setCurrentIndex(-1);
    }
    const QDateTime now = Local(ClockNow());
    m_dateStart->setDate(now.date());
    m_timeStart->setTime(QTime(0, 0));
    if (!m_pTask) {
        m_timeStart->setTime(now.time());
        m_dateEnd->SetDate(QDate());
        m_editCount->setText(QStringLiteral("1"));
        // Index 2 is "Day(s)": with the count of 1 a new job runs daily, starting now, with no end
        // date and the range "Today".
        m_comboUnit->setCurrentIndex(2);
        m_comboViewType->setCurrentIndex(m_comboViewType->count() > 0 ? 0 : -1);
        m_comboRange->setCurrentIndex(0);
    } else {
        ReadJob();
    }
    // Called by hand because setChecked in ReadJob does not emit clicked, so the e-mail fields
    // would otherwise not follow the box.
    OnSendEmail();
    m_editSmtp->setText(Text(CSettingsStore::AppSettings().GetString(kSection, kSmtpKey, "")));
    m_comboEmail->lineEdit()->setMaxLength(32767);
    m_dateStart->setFocus();
}

// Works in three independent parts: parameters, account and trigger. A part that cannot be read
// leaves its controls as they were and does not stop the others. The view type must be selected
// before the options, because the selection rebuilds the list.
void CAutomateTaskDlg::ReadJob() {
    m_editTaskName->setText(Text(m_strTaskName));
    std::string parameters;
    m_pTask->GetParameters(parameters);
    CAppCommandLineInfo info;
    info.ParseString(parameters);
    if (info.m_bError) {
        Box("Unable to parse task properties. Resetting to defaults.");
    } else {
        m_editProfile->setText(Text(info.m_strProfile));
        m_chkRetrieve->setChecked(info.m_bRetrieve);
        if (info.m_bHasPlugin) {
            const QString name = Text(info.m_strPluginName);
            // Takes the first view type whose name begins with the stored one, ignoring case.
            // Without a match found stays -1, no view type is selected, and OnOK asks for one.
            int found = -1;
            for (int i = 0; i < m_comboViewType->count() && found < 0; ++i)
                if (m_comboViewType->itemText(i).startsWith(name, Qt::CaseInsensitive)) found = i;
            m_comboViewType->setCurrentIndex(found);  // lists the options with their defaults
            // The parameters list only the options that were ticked. Without this reset, an option
            // that is on by default but was switched off for the job would come back ticked.
            for (int i = 0; i < m_listOptions->count(); ++i)
                m_listOptions->item(i)->setCheckState(Qt::Unchecked);
            std::string options = info.m_strPluginOptions, part;
            while (GetToken(options, part, ';'))
                for (int i = 0; i < m_listOptions->count(); ++i)
                    if (Bytes(m_listOptions->item(i)->text().toLower()) == part)
                        m_listOptions->item(i)->setCheckState(Qt::Checked);
        }
        m_comboRange->setCurrentIndex(info.m_nDateRange);
        m_chkEmail->setChecked(info.m_bHasEmail);
        m_comboEmail->setEditText(Text(info.m_strEmail));
    }
    std::string account;
    const HRESULT hr = m_pTask->GetAccountInformation(account);
    if (hr == S_OK)
        m_editUser->setText(Text(account));
    else if (hr != SCHED_E_NO_SECURITY_SERVICES)
        Box("Unable to get account unformation.");

    WORD count = 0;
    TASK_TRIGGER t;
    if (m_pTask->GetTriggerCount(count) == S_OK && count == 1 && m_pTask->GetTrigger(0, t) == S_OK) {
        const DWORD m = t.MinutesInterval;
        int unit;
        DWORD shown;
        // Picks the unit by size and divides: 45 stays 45 minutes, 120 becomes 2 hours, 2880
        // becomes 2 days, and 50400 becomes 5 weeks. Weeks begin only at 43200, so one week
        // (10080) reads as 7 days. An interval of 0, a single run, shows as 0 minutes, which OnOK
        // does not accept.
        if (m < 60)
            unit = 0, shown = m;
        else if (m < 1440)
            unit = 1, shown = m / 60;
        else if (m < 43200)
            unit = 2, shown = m / 1440;
        else
            unit = 3, shown = m / 10080;
        m_editCount->setText(QString::number(shown));
        m_comboUnit->setCurrentIndex(unit);
        m_dateStart->setDate(QDate(t.wBeginYear, t.wBeginMonth, t.wBeginDay));
        // The trigger stores hours and minutes only, so the seconds are shown as 0.
        m_timeStart->setTime(QTime(t.wStartHour, t.wStartMinute, 0));
        if (t.rgFlags & TASK_TRIGGER_FLAG_HAS_END_DATE)
            m_dateEnd->SetDate(QDate(t.wEndYear, t.wEndMonth, t.wEndDay));
        else
            m_dateEnd->SetDate(QDate());
    }
}

// Rebuilds the option list from the chosen plugin, with its default ticks; ticks made for the
// previous view type are lost.
void CAutomateTaskDlg::OnSelChangeViewType() {
    const int sel = m_comboViewType->currentIndex();
    if (sel < 0 || !m_pPlugins) return;
    m_listOptions->clear();
    CReportPlugin* plugin = m_pPlugins->GetAt(m_comboViewType->itemData(sel).toInt());
    for (const CReportPlugin::Option& option :
         CReportPlugin::ParseOptions(plugin ? plugin->GetOptions() : nullptr)) {
        // Constructing the item with the list as parent adds it and hands over ownership; the
        // clear above deletes it on the next change.
        auto* item = new QListWidgetItem(Text(option.text), m_listOptions);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // Qt draws a check box only for an item that has a check state, so it is set for unticked
        // options too.
        item->setCheckState(option.checked ? Qt::Checked : Qt::Unchecked);
        if (!option.group.empty()) item->setData(Qt::UserRole, Text(option.group));
    }
}

void CAutomateTaskDlg::OnBrowseProfile() {
    std::string path;
    if (!m_chooseProfile || !m_chooseProfile(path)) return;
    m_editProfile->setText(Text(path));
    m_editProfile->setCursorPosition(static_cast<int>(m_editProfile->text().size()));
}

// Only enables or disables: text typed before stays, and OnOK adds it to the job's parameters only
// while the box is ticked.
void CAutomateTaskDlg::OnSendEmail() {
    const bool on = m_chkEmail->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{m_lblEmail, m_lblSmtp, m_editSmtp, m_comboEmail})
        w->setEnabled(on);
}

// Each failed check shows a message and returns, so the dialog stays open with the input intact.
// The order matters: later steps index arrays by unit and range and look at the first characters
// of strings that earlier checks proved non-empty.
void CAutomateTaskDlg::OnOK() {
    const QDate startDate = m_dateStart->date();
    const QTime startTime = m_timeStart->time();
    const QDate endDate = m_dateEnd->GetDate();
    std::string profile = Bytes(m_editProfile->text());
    const std::string taskName = Bytes(m_editTaskName->text());
    // Counted wide, so that a number beyond the field's range is refused rather than wrapped.
    const unsigned long long count = std::strtoull(Bytes(m_editCount->text()).c_str(), nullptr, 10);
    const bool retrieve = m_chkRetrieve->isChecked(), email = m_chkEmail->isChecked();
    const int range = m_comboRange->currentIndex();

    if (profile.empty()) return Box("Please enter profile name.");
    struct stat st {};
    if (stat(profile.c_str(), &st) != 0) return Box("Can not access profile file.");
    if (taskName.empty()) return Box("Please enter task name.");
    const int unit = m_comboUnit->currentIndex();
    if (unit < 0) return Box("Please select run frequency");
    // Both tables are indexed by unit: at most 60 minutes, 24 hours, 31 days or 100 weeks. Twelve
    // hours give 12 * 60 = 720 minutes; the largest value, 100 * 10080 = 1008000, fits a DWORD.
    static const DWORD kLimit[] = {60, 24, 31, 100}, kMinutes[] = {1, 60, 1440, 10080};
    if (m_comboUnit->currentText() != QString::fromLatin1(kUnits[unit]))
        return Box("Incorrect frequency type selected");
    // strtoull gives 0 for an empty field and its largest value on overflow; both are refused
    // here.
    if (count == 0 || count > kLimit[unit]) return Box("Incorrect frequency value entered.");
    const DWORD minutes = static_cast<DWORD>(count) * kMinutes[unit];
    if (m_comboViewType->currentIndex() < 0) return Box("Please select view type.");
    if (m_editUser->isVisible() && (m_editUser->text().isEmpty() || m_editPassword->text().isEmpty()))
        return Box(
            "Please enter the account information. Task will not run if you supply incorrect credentials.");
    const std::string addresses = Bytes(m_comboEmail->currentText());
    const std::string server = Bytes(m_editSmtp->text());
    if (email) {
        if (addresses.empty())
            return Box("Please enter one or more e-mail addresses, separated by semicolon.");
        if (server.empty())
            return Box(
                "Please enter the address of the SMTP server that will be used to send e-mails. Contact your "
                "Internet "
                "Service Provider if you are not sure what your SMTP server is.");
        // Only a remembered value: the task is saved all the same.
        CSettingsStore settings = CSettingsStore::AppSettings();
        if (!settings.SetString(kSection, kSmtpKey, server) && !settings.GetError().empty())
            ShowMessage(settings.GetError(), "", MB_OK);
    }
    // A job whose stored range were empty would not run at all.
    if (range < 0 || range > 4) return Box("Please select date range.");

    // Each ticked option is closed by ";", the separator at which ReadJob splits the list: two
    // options give "A;B;", none gives an empty text.
    std::string options;
    for (int i = 0; i < m_listOptions->count(); ++i)
        if (m_listOptions->item(i)->checkState() == Qt::Checked)
            options += Bytes(m_listOptions->item(i)->text()) + ";";
    const std::string view = Bytes(m_comboViewType->currentText());
    // The run reads the parameters back with the command-line grammar, which has no escapes: a double
    // quote would end a value early and let the rest pass as further options, and a value's leading
    // "-" would be taken off.
    for (const std::string* value :
         std::initializer_list<const std::string*>{&profile, &view, &options, &addresses, &server})
        if (value->find('"') != std::string::npos)
            return Box(
                "Double quotes cannot be used in a scheduled task. Please remove them from the profile name, "
                "the "
                "e-mail addresses and the SMTP server.");
    if (email && (addresses[0] == '-' || server[0] == '-'))
        return Box("The e-mail addresses and the SMTP server of a scheduled task cannot begin with \"-\".");
    // The server goes in unquoted: a blank would end it and pass the rest as further options.
    if (email && server.find(' ') != std::string::npos)
        return Box("The SMTP server of a scheduled task cannot contain blanks.");
    // The job starts elsewhere than this dialog: it gets the file that was checked above.
    if (profile[0] != '/') {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd)) profile = std::string(cwd) + "/" + profile;
    }

    // With the view "Sales", the option "Totals" ticked, "This Month" and retrieval, this gives
    // -profile "/home/u/a.kpv" -plugin "Sales:Totals;" -time Month -retrieve. The profile and
    // plugin values are quoted because they may contain blanks.
    std::string parameters = "-profile \"" + profile + "\" -plugin \"" + view + ":" + options + "\" -time " +
                             kRangeKeywords[range];
    if (retrieve) parameters += " -retrieve";
    if (email) parameters += " -email \"" + addresses + "\" -smtp " + server;

    CScheduledTask task;
    task.SetAccountName(Bytes(m_editUser->text()));
    task.SetAccountPassword(Bytes(m_editPassword->text()));
    task.SetApplicationName(CQdxUtility::GetAppExecutable());
    task.SetParameters(parameters);
    task.SetWorkingDirectory(CQdxUtility::GetAppDir());
    task.SetMinutesInterval(minutes);
    task.SetStartTime(MakeLocal(startDate, startTime));
    // An unticked end date comes back invalid and sets no limit; otherwise midnight at the start
    // of that day is passed on.
    if (endDate.isValid()) task.SetEndDate(MakeLocal(endDate, QTime(0, 0)));
    // Taken before CreateTask, which receives the address of m_pTask: afterwards a new job could
    // no longer be told from an edited one. Empty means there is no earlier job to remove.
    const std::string oldName = m_pTask ? m_strTaskName : std::string();
    // The old job of a renamed task is deleted only after this succeeds, so a failure does not
    // lose it.
    if (Failed(task.CreateTask(kJobNamePrefix + taskName, &m_pTask, FALSE))) {
        ShowMessage(task.GetErrorText(), "", MB_OK);
        return;
    }
    // A renamed job replaces the old one rather than running beside it.
    if (!oldName.empty() && oldName != taskName) CScheduledTask::DeleteTask(kJobNamePrefix + oldName);
    m_strTaskName = taskName;
    m_comboEmail->SaveHistory(TRUE);
    // Saved all the same: the sender can be set before the first run.
    if (email) {
        CSettingsStore settings = CSettingsStore::AppSettings();
        if (settings.GetString(CReportMail::kSenderSection, CReportMail::kSenderName, "").empty())
            ShowMessage(CReportMail::NoSenderText(settings), "", MB_OK | MB_ICONWARNING);
    }
    accept();
}
