#pragma once
// Up and down arrows beside a numeric edit field (its buddy): each press moves the number by one
// within the range, up raising it.
#include <QWidget>

class QLineEdit;
class QToolButton;

class CUpDownCtrl : public QWidget {
    Q_OBJECT
public:
    explicit CUpDownCtrl(QWidget* parent = nullptr);

    // Takes the buddy's place at its right edge, as wide as this control, and shrinks the buddy.
    void SetBuddy(QLineEdit* buddy);
    void SetRange(int lower, int upper);
    void Step(int delta);

private:
    QLineEdit* m_pBuddy = nullptr;
    QToolButton* m_pUp;
    QToolButton* m_pDown;
    int m_nLower = 0;
    int m_nUpper = 100;
};
