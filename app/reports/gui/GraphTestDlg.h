#pragma once
#include <QDialog>

#include "ChartControl.h"

class QLabel;

// Developer's look at the chart control: the control shown 300 by 300 pixels, and "Button2" filling it
// with a small fixed table. The main window never offers it to users.
class CGraphTestDlg : public QDialog {
    Q_OBJECT
public:
    explicit CGraphTestDlg(QWidget* parent = nullptr);

    void OnButton2();
    CChartControl& Chart() { return m_chart; }

private:
    void Redraw();

    CChartControl m_chart;
    QLabel* m_pChartView = nullptr;
};
