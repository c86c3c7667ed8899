/*
 * Turns picture ids into pixmaps and icons by building paths below the compiled-in /bitmaps
 * prefix, after registering the resources once.
 */
#include "Resources.h"

#include <QFile>

static void InitOnce() {
    static const bool done = [] {
        Q_INIT_RESOURCE(pictures);
        return true;
    }();
    (void)done;
}

QPixmap LoadBitmapResource(int id) {
    InitOnce();
    QPixmap pixmap;
    pixmap.load(QStringLiteral(":/bitmaps/%1.png").arg(id));
    return pixmap;
}

QIcon LoadIconResource(int id) {
    InitOnce();
    QIcon icon;
    // Sizes that do not exist are skipped; an id without files gives a null icon.
    for (const char* suffix : {"", "-48", "-32", "-16"}) {
        QString path = QStringLiteral(":/bitmaps/%1%2.png").arg(id).arg(QLatin1String(suffix));
        if (QFile::exists(path)) icon.addFile(path);
    }
    return icon;
}
