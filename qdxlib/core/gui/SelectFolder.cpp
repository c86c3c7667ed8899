// The folder picker of CQdxUtility lives in the widget library so that libqdx.so stays free of Qt.
#include <QFileDialog>
#include <cstring>

#include "QdxUtility.h"

int CQdxUtility::SelectFolder(const char* title, const char* initialFolder, char* chosenPath, unsigned flags,
                              QWidget* owner) {
    QString start = initialFolder ? QString::fromLocal8Bit(initialFolder) : QString();
    QString folder = QFileDialog::getExistingDirectory(owner, QString::fromLocal8Bit(title ? title : ""),
                                                       start, QFileDialog::ShowDirsOnly);
    if (folder.isEmpty() || !chosenPath) return 2;
    QByteArray path = folder.toLocal8Bit();
    // The caller's buffer holds 260 bytes; a longer path cannot be handed back whole.
    if (path.size() > 259) return 2;
    std::memcpy(chosenPath, path.constData(), static_cast<size_t>(path.size()) + 1);
    return 1;
}
