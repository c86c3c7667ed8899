// Image buttons: which picture shows in which state, and the one-hot-button rule.
#include <gtest/gtest.h>

#include <QEnterEvent>
#include <QTest>
#include <memory>
#include <vector>

#include "GuiTestApp.h"
#include "ImageButton.h"
#include "Notifier.h"
#include "Resources.h"

namespace {
// Shot and Picture convert to the same format because QImage's comparison also looks at the
// format: equal pixels stored in two formats would count as different.
QImage Shot(QWidget& w) {
    return w.grab().toImage().convertToFormat(QImage::Format_RGB32);
}
QImage Picture(int id) {
    return LoadBitmapResource(id).toImage().convertToFormat(QImage::Format_RGB32);
}
// sendEvent delivers the event before it returns, so the tests can check the state on the next
// line. The button entered before gets no leave event.
void PointerEnters(QWidget& w) {
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&w, &enter);
}

class ImageButtons : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApp();
        owner = std::make_unique<QWidget>();
        owner->resize(400, 200);
    }
    // The owner is the Qt parent and deletes the button with itself, so the tests keep plain
    // pointers. A hot id of 0 stands for no hot picture.
    CImageButton* Make(int up, int down, int hot) {
        auto* b = new CImageButton(owner.get());
        b->LoadBitmaps(up, down, hot);
        return b;
    }
    std::unique_ptr<QWidget> owner;
};
}  // namespace

TEST_F(ImageButtons, UpDownAndHotPictures) {
    CImageButton* exit = Make(133, 134, 142);
    owner->show();
    EXPECT_EQ(exit->size(), LoadBitmapResource(133).size()) << "sized to the up picture";
    EXPECT_EQ(exit->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(Shot(*exit), Picture(133));
    exit->setDown(true);
    EXPECT_EQ(Shot(*exit), Picture(134));
    exit->setDown(false);
    PointerEnters(*exit);
    EXPECT_TRUE(exit->IsHot());
    EXPECT_EQ(Shot(*exit), Picture(142));
    exit->setDown(true);
    EXPECT_EQ(Shot(*exit), Picture(134)) << "pressed wins over hot";
}

TEST_F(ImageButtons, HotMovesStraightFromButtonToButtonAndClears) {
    CImageButton* tutorial = Make(131, 132, 145);
    CImageButton* profile = Make(146, 147, 147);  // hot picture is the down picture
    CImageButton* noHot = Make(137, 138, 0);
    owner->show();
    // No leave event reaches the tutorial button, so its hot look can end only through the pointer
    // entering the next one.
    PointerEnters(*tutorial);
    EXPECT_TRUE(tutorial->IsHot());
    PointerEnters(*profile);
    EXPECT_TRUE(profile->IsHot());
    EXPECT_FALSE(tutorial->IsHot()) << "only one button looks hot";
    EXPECT_EQ(Shot(*profile), Picture(147));
    EXPECT_EQ(Shot(*tutorial), Picture(131));
    PointerEnters(*noHot);
    EXPECT_FALSE(noHot->IsHot()) << "no hot picture, no hot look";
    EXPECT_FALSE(profile->IsHot()) << "but it still ends the other's";
    PointerEnters(*profile);
    CImageButton::ClearHotState();
    EXPECT_FALSE(profile->IsHot());
    EXPECT_EQ(Shot(*profile), Picture(146));
}

TEST_F(ImageButtons, ThirtyThirdButtonIsNotTrackedButStillWorks) {
    std::vector<CImageButton*> buttons;
    // One button more than there are slots: 0 to 31 fill the registry, and number 32 finds no
    // room.
    for (int i = 0; i < CImageButton::kRegistrySlots + 1; ++i) buttons.push_back(Make(131, 132, 145));
    EXPECT_TRUE(buttons[31]->IsRegistered());
    CImageButton* extra = buttons[32];
    EXPECT_FALSE(extra->IsRegistered());
    PointerEnters(*extra);
    EXPECT_TRUE(extra->IsHot());
    CImageButton::ClearHotState();
    EXPECT_TRUE(extra->IsHot()) << "an unregistered button is never cleared";
    EXPECT_EQ(extra->cursor().shape(), Qt::PointingHandCursor);
    // A freed slot is taken by the next button.
    delete buttons[3];
    CImageButton* next = Make(131, 132, 145);
    EXPECT_TRUE(next->IsRegistered());
}

TEST_F(ImageButtons, MissingPicturesAreReportedAndKeepTheSize) {
    // The recorder is declared before the scope that installs it, so it is still alive when the
    // scope ends.
    CRecordingNotifier boxes;
    CScopedNotifier scope(&boxes);
    CImageButton* b = Make(131, 132, 145);
    // Loading sizes a button to its up picture, so the size is taken before the failing load to
    // show that a missing picture does not change it.
    QSize before = b->size();
    b->LoadBitmaps(9001, 9002, 9003);
    ASSERT_EQ(boxes.boxes.size(), 3u);
    EXPECT_EQ(boxes.boxes[0].text, " Error loading Up bitmap");
    EXPECT_EQ(boxes.boxes[1].text, " Error loading Down bitmap");
    EXPECT_EQ(boxes.boxes[2].text, " Error loading Hot bitmap");
    EXPECT_EQ(boxes.boxes[0].caption, "Trafalyx");
    EXPECT_EQ(boxes.boxes[0].type, unsigned(MB_OK));
    EXPECT_EQ(b->size(), before);
}
