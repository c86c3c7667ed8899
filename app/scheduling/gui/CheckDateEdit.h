#pragma once
// A date picker that may hold no date: a check box in front of the date, unchecked meaning none.
#include <QDate>
#include <QWidget>

class QCheckBox;
class QDateEdit;

class CCheckDateEdit : public QWidget {
    Q_OBJECT
public:
    explicit CCheckDateEdit(QWidget* parent = nullptr);

    // The date, or a null date when the box is unchecked.
    QDate GetDate() const;
    // A null date unchecks the box and leaves the shown date as it is.
    void SetDate(const QDate& date);

    QCheckBox* CheckBox() const { return m_pCheck; }
    QDateEdit* DateEdit() const { return m_pDate; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QCheckBox* m_pCheck;
    QDateEdit* m_pDate;
};
