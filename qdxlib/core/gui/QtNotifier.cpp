/*
 * Translates an MB_* style into a QMessageBox and the button pressed back into an ID* code. The
 * icon and the button set are separate fields of the style, each masked out and mapped by itself.
 */
#include "QtNotifier.h"

#include <QApplication>
#include <QMessageBox>

int CQtNotifier::MessageBox(const std::string& text, const std::string& caption, unsigned type) {
    // The modal widget comes first: a box owned by a window behind it would not belong to the
    // dialog the user is working in.
    QWidget* owner = QApplication::activeModalWidget();
    if (!owner) owner = QApplication::activeWindow();

    QMessageBox box(owner);
    box.setWindowTitle(QString::fromLocal8Bit(caption));
    box.setTextFormat(Qt::PlainText);
    box.setText(QString::fromLocal8Bit(text));
    switch (type & MB_ICONMASK) {
        case MB_ICONSTOP:
            box.setIcon(QMessageBox::Critical);
            break;
        case MB_ICONQUESTION:
            box.setIcon(QMessageBox::Question);
            break;
        case MB_ICONEXCLAMATION:
            box.setIcon(QMessageBox::Warning);
            break;
        case MB_ICONINFORMATION:
            box.setIcon(QMessageBox::Information);
            break;
        default:
            box.setIcon(QMessageBox::NoIcon);
            break;
    }
    // The answer for a box closed without a button. It follows the button set below: Cancel where
    // there is one, No for yes/no, and OK otherwise.
    QMessageBox::StandardButton escape = QMessageBox::Ok;
    switch (type & MB_TYPEMASK) {
        case MB_OKCANCEL:
            box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
            escape = QMessageBox::Cancel;
            break;
        case MB_YESNO:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            escape = QMessageBox::No;
            break;
        case MB_YESNOCANCEL:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
            escape = QMessageBox::Cancel;
            break;
        // A button style without a case above also gets a single OK button.
        default:
            box.setStandardButtons(QMessageBox::Ok);
            break;
    }
    box.setEscapeButton(escape);
    switch (box.exec()) {
        case QMessageBox::Ok:
            return IDOK;
        case QMessageBox::Yes:
            return IDYES;
        case QMessageBox::No:
            return IDNO;
        case QMessageBox::Cancel:
            return IDCANCEL;
        default:
            // Reached when exec() returns none of the four buttons; the escape choice still gives
            // an answer that fits the buttons shown, such as IDNO for a yes/no box.
            return escape == QMessageBox::Ok ? IDOK : (escape == QMessageBox::No ? IDNO : IDCANCEL);
    }
}
