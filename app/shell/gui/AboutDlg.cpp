/*
 * Builds a small box with an icon, two lines of text and an OK button that accepts the dialog; the
 * builder places the controls in dialog units.
 */
#include "AboutDlg.h"

#include <QLabel>
#include <QPushButton>

#include "DialogUnits.h"
#include "QdxTypes.h"
#include "Resources.h"

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(ControlName(100));
    setWindowTitle(QStringLiteral("About Trafalyx"));
    CDialogBuilder b(this, 235, 68);
    auto* icon = b.Place(new QLabel, 128, 11, 17, 20, 20);
    QRect box = icon->geometry();
    // Dialog units need not be square in pixels, so the picture takes the shorter side to fit the
    // label.
    int side = std::min(box.width(), box.height());
    icon->setPixmap(LoadIconResource(128).pixmap(side, side));
    icon->setAlignment(Qt::AlignCenter);
    b.Static(-1, QStringLiteral("Trafalyx Version 4.0"), 40, 10, 119, 8);
    b.Static(-1, QStringLiteral("Copyright (C) Kestrine. All rights reserved."), 40, 25, 166, 8);
    auto* ok = b.Button(IDOK, QStringLiteral("OK"), 92, 47, 50, 14, true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    setWindowIcon(LoadIconResource(128));
}
