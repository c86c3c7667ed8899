#pragma once
// The program's resources as the utility widgets look them up by number: bitmaps (the bytes of a
// bitmap resource: info header, colour table, pixels, no file header), icons, cursors, menus and
// strings. The program registers what it has at start-up; a number nobody registered is missing.
#include <QByteArray>
#include <QCursor>
#include <QIcon>
#include <QString>
#include <functional>
#include <optional>

#include "QdxTypes.h"
#include "UtilityTypes.h"

class QMenu;

class QDX_API CQdxResources {
public:
    // A menu resource: a menu whose entries open the submenus; item command ids are the actions'
    // data. The caller of the factory owns the menu it returns.
    using MenuFactory = std::function<QMenu*()>;

    static void RegisterBitmap(UINT id, QByteArray dib);
    static void RegisterIcon(UINT id, const QIcon& icon);
    static void RegisterIcon(const QString& name, const QIcon& icon);
    static void RegisterCursor(UINT id, const QCursor& cursor);
    static void RegisterMenu(UINT id, MenuFactory factory);
    static void RegisterString(UINT id, const QByteArray& text);
    // Forgets everything registered (for tests).
    static void Clear();

    static std::optional<QByteArray> FindBitmap(UINT id);
    static std::optional<QIcon> FindIcon(UINT id);
    static std::optional<QIcon> FindIcon(const QString& name);
    static std::optional<QCursor> FindCursor(UINT id);
    // A new menu, nullptr when none is registered under the id.
    static QMenu* LoadMenu(UINT id);
    static std::optional<QByteArray> FindString(UINT id);
};
