// Renders the scheduling dialogs to PNG files for a look by eye:
//   xvfb-run -a build/tests/scheduling_gallery <output folder>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>

#include "AutomateTaskDlg.h"
#include "DialogUnits.h"
#include "PluginArray.h"
#include "SchedulerDlg.h"

// Each dialog is set up by calling OnInitDialog directly, filled with sample values through
// numeric control ids, then passed to Save, which shows it and grabs its pixels. main never enters
// app.exec(), so Save pumps the pending events itself before the grab. Both dialogs receive a
// pointer to the one plug-in array, which is declared first and so outlives them.
static void Save(QWidget& w, const QString& dir, const QString& name) {
    w.show();
    QApplication::processEvents();
    w.grab().save(dir + "/" + name + ".png");
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("gallery");
    // Creates missing parent folders too; QPixmap::save does not create any.
    QDir().mkpath(dir);
    CPluginArray plugins;
    plugins.LoadPlugins(std::string(VANTREL_APP_DIR) + "/Plugins");

    CAutomateTaskDlg task(&plugins);
    task.OnInitDialog();
    FindControl<QLineEdit>(&task, 1042)->setText("/home/anna/Sites/Harbour Bakery.kpv");
    FindControl<QLineEdit>(&task, 1004)->setText("Weekly report");
    FindControl<QCheckBox>(&task, 1048)->setChecked(true);
    // click() also emits clicked(), which setChecked() does not, and it flips whatever state
    // OnInitDialog left.
    FindControl<QCheckBox>(&task, 1049)->click();
    FindControl<QComboBox>(&task, 1052)->setEditText("anna@harbour-bakery.test");
    FindControl<QLineEdit>(&task, 1051)->setText("mail.harbour-bakery.test");
    Save(task, dir, "automated-task");

    CSchedulerDlg list(&plugins);
    list.OnInitDialog();
    auto* box = FindControl<QListWidget>(&list, 1038);
    for (const char* name : {"Daily retrieval", "Monthly summary", "Weekly report"}) box->addItem(name);
    box->setCurrentRow(0);
    Save(list, dir, "task-sheduler");
    return 0;
}
