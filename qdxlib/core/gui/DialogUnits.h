#pragma once
#include <QFont>
#include <QRect>
#include <QString>
#include <QWidget>

#include "QdxTypes.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

// Turns dialog-template geometry (dialog units) into pixels. A horizontal unit is a quarter of the
// font's average character width, a vertical unit an eighth of its height, so a dialog keeps its
// proportions whatever font and screen resolution it meets.
class QDX_API CDialogUnits {
public:
    explicit CDialogUnits(const QFont& font);

    // The font a template names, with the classic dialog face mapped to the sans face installed here.
    static QFont TemplateFont(const QString& face = QStringLiteral("MS Sans Serif"), int points = 8);

    int X(int dlu) const;
    int Y(int dlu) const;
    QRect Rect(int x, int y, int cx, int cy) const;
    QSize Size(int cx, int cy) const;
    int BaseX() const { return m_nBaseX; }
    int BaseY() const { return m_nBaseY; }

private:
    int m_nBaseX;
    int m_nBaseY;
};

// Object name of a control: its template id in decimal. Statics without an id (-1) stay unnamed.
QDX_API QString ControlName(int id);

template <class T>
T* FindControl(const QWidget* parent, int id) {
    return parent->findChild<T*>(ControlName(id));
}

// Creates the controls of a dialog template on a widget, in template order (which is the tab order).
class QDX_API CDialogBuilder {
public:
    // Applies the template font to the widget and sizes it to cx by cy dialog units.
    CDialogBuilder(QWidget* dialog, int cx, int cy, const QFont& font = CDialogUnits::TemplateFont());

    const CDialogUnits& Units() const { return m_units; }
    QWidget* Widget() const { return m_pDialog; }

    QPushButton* Button(int id, const QString& text, int x, int y, int cx, int cy, bool isDefault = false);
    QLabel* Static(int id, const QString& text, int x, int y, int cx, int cy);
    QLineEdit* Edit(int id, int x, int y, int cx, int cy, bool password = false);
    QCheckBox* Check(int id, const QString& text, int x, int y, int cx, int cy);
    // cy is the height of the closed box; the template's list height is not needed by Qt.
    QComboBox* DropList(int id, int x, int y, int cx);
    QGroupBox* Group(int id, const QString& text, int x, int y, int cx, int cy);
    // A list whose rows carry check boxes, with room around each row for its whole box.
    QListWidget* CheckList(int id, int x, int y, int cx, int cy);
    // Places any widget made by the caller, names it after its id and parents it to the dialog.
    template <class T>
    T* Place(T* widget, int id, int x, int y, int cx, int cy) {
        Adopt(widget, id, x, y, cx, cy);
        return widget;
    }

private:
    void Adopt(QWidget* widget, int id, int x, int y, int cx, int cy);

    QWidget* m_pDialog;
    CDialogUnits m_units;
};

// Text for QWidget::setToolTip that Qt shows literally, never as markup.
QDX_API QString PlainToolTip(const QString& text, int widthPixels = 0);
