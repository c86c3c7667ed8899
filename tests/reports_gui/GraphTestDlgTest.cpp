// The developer's chart dialog: Button2 fills the control with its fixed table and the view redraws.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "DialogUnits.h"
#include "GraphTestDlg.h"
#include "GuiTestApp.h"

// The picture taken before the click is the baseline for the one taken after it, so the test shows
// both that the table is filled and that the view follows without a further call.
TEST(GraphTestDlg, Button2FillsTheTableAndRedraws) {
    EnsureApp();
    CGraphTestDlg dlg;
    auto* view = FindControl<QLabel>(&dlg, 1030);
    ASSERT_NE(view, nullptr);
    ASSERT_FALSE(view->pixmap().isNull()) << "the empty chart is drawn too";
    EXPECT_EQ(view->pixmap().size(), QSize(300, 300));
    // Must be copied before the click, because the view's pixmap is replaced by the redraw.
    const QImage empty = view->pixmap().toImage();

    auto* button = FindControl<QPushButton>(&dlg, 1);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), "Button2");
    QTest::mouseClick(button, Qt::LeftButton);

    const auto& cells = dlg.Chart().GetCells();
    const char* const rows[] = {"One", "Two", "Three"};
    const int values[3][2] = {{10, 15}, {20, 25}, {30, 35}};
    for (int row = 1; row <= 3; ++row) {
        // Keys are {row, column}, with data rows counted from 1: column 0 holds the label, columns
        // 1 and 2 the two values, so row 2 reads "Two", 20, 25.
        EXPECT_EQ(cells.at({row, 0}).AsText(), rows[row - 1]);
        EXPECT_EQ(cells.at({row, 1}).AsInt(), values[row - 1][0]);
        EXPECT_EQ(cells.at({row, 2}).AsInt(), values[row - 1][1]);
    }
    EXPECT_EQ(view->pixmap().size(), QSize(300, 300));
    EXPECT_NE(view->pixmap().toImage(), empty) << "the bars appear";
}
