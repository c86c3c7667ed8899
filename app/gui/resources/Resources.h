#pragma once
#include <QIcon>
#include <QPixmap>

// The program's pictures, drawn at build time and compiled in. Ids are the bitmap/icon numbers the
// dialogs use: 128 program icon, 129 splash (520x300), 130 side strip (75x348), 163 banner (398x53),
// 154 status picture (30x30), 168 scheduler icon, 131-153 and 169-171 button states (task cards 244x56
// with a 12-pixel white margin on the left, small buttons 120x34). Strip and banner fit the main window
// at 9-point Liberation Sans (7 by 14 pixel base units).

// A picture by id; a null pixmap when the program has none.
QPixmap LoadBitmapResource(int id);
// The program icon in all its sizes.
QIcon LoadIconResource(int id);
