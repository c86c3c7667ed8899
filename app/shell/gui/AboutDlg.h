#pragma once
#include <QDialog>

// "About Trafalyx", opened from the main window's system menu.
class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};
