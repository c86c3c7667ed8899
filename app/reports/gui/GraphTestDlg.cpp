/*
 * Shows a chart control's rendered picture in a label and lets a button fill the chart with sample
 * data. The chart itself is not a widget here: after each change Redraw has to render it to GIF
 * bytes and decode them into the label's pixmap.
 */
#include "GraphTestDlg.h"

#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

#include "DialogUnits.h"

namespace {
constexpr int kChartPixels = 300;
}

CGraphTestDlg::CGraphTestDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(ControlName(160));
    m_pChartView = new QLabel(this);
    m_pChartView->setObjectName(ControlName(1030));
    m_pChartView->setFixedSize(kChartPixels, kChartPixels);
    m_pChartView->move(8, 8);
    auto* button = new QPushButton(QStringLiteral("Button2"), this);
    button->setObjectName(ControlName(1));
    button->adjustSize();
    button->move(8 + kChartPixels + 8, 8);
    connect(button, &QPushButton::clicked, this, &CGraphTestDlg::OnButton2);
    setFixedSize(8 + kChartPixels + 8 + button->width() + 8, 8 + kChartPixels + 8);
    m_chart.Create(kChartPixels, kChartPixels);
    Redraw();
}

void CGraphTestDlg::OnButton2() {
    static const char* const kRows[] = {"One", "Two", "Three"};
    m_chart.SetProp34(3);
    // Table rows count from 1 but kRows from 0. Row 2 becomes "Two", 20, 25.
    for (int row = 1; row <= 3; ++row) {
        m_chart.SetCellData(row, 0, kRows[row - 1]);
        m_chart.SetCellData(row, 1, 10 * row);
        m_chart.SetCellData(row, 2, 10 * row + 5);
    }
    Redraw();
}

void CGraphTestDlg::Redraw() {
    const std::string gif = m_chart.RenderGif(kChartPixels, kChartPixels);
    QImage image;
    // If the bytes do not decode, the image stays null and the label goes blank.
    image.loadFromData(reinterpret_cast<const uchar*>(gif.data()), static_cast<int>(gif.size()), "GIF");
    m_pChartView->setPixmap(QPixmap::fromImage(image));
}
