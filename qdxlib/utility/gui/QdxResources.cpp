/*
 * Keeps the registered resources in one process-wide Registry whose maps share a single mutex.
 * Registering under a key that is already taken replaces the entry. Lookups go through Find, which
 * hands back a copy, so a result stays valid after the entry is replaced or Clear has run.
 */
#include "QdxResources.h"

#include <QMenu>
#include <QMutex>
#include <map>

namespace {
struct Registry {
    QMutex mutex;
    std::map<UINT, QByteArray> bitmaps;
    std::map<UINT, QIcon> icons;
    std::map<QString, QIcon> namedIcons;
    std::map<UINT, QCursor> cursors;
    std::map<UINT, CQdxResources::MenuFactory> menus;
    std::map<UINT, QByteArray> strings;
};
Registry& Reg() {
    static Registry registry;
    return registry;
}
// The map arrives as a bare reference and is read under the lock taken here. QMutex is not
// recursive, so a caller that already held it would deadlock.
template <class Map, class Key>
auto Find(const Map& map, const Key& key) -> std::optional<typename Map::mapped_type> {
    QMutexLocker lock(&Reg().mutex);
    auto it = map.find(key);
    if (it == map.end()) return std::nullopt;
    return it->second;
}
}  // namespace

void CQdxResources::RegisterBitmap(UINT id, QByteArray dib) {
    QMutexLocker lock(&Reg().mutex);
    Reg().bitmaps[id] = std::move(dib);
}
void CQdxResources::RegisterIcon(UINT id, const QIcon& icon) {
    QMutexLocker lock(&Reg().mutex);
    Reg().icons[id] = icon;
}
void CQdxResources::RegisterIcon(const QString& name, const QIcon& icon) {
    QMutexLocker lock(&Reg().mutex);
    // Upper-casing here and in FindIcon is what makes names match without case.
    Reg().namedIcons[name.toUpper()] = icon;
}
void CQdxResources::RegisterCursor(UINT id, const QCursor& cursor) {
    QMutexLocker lock(&Reg().mutex);
    Reg().cursors[id] = cursor;
}
void CQdxResources::RegisterMenu(UINT id, MenuFactory factory) {
    QMutexLocker lock(&Reg().mutex);
    Reg().menus[id] = std::move(factory);
}
void CQdxResources::RegisterString(UINT id, const QByteArray& text) {
    QMutexLocker lock(&Reg().mutex);
    Reg().strings[id] = text;
}
void CQdxResources::Clear() {
    QMutexLocker lock(&Reg().mutex);
    Reg().bitmaps.clear();
    Reg().icons.clear();
    Reg().namedIcons.clear();
    Reg().cursors.clear();
    Reg().menus.clear();
    Reg().strings.clear();
}

std::optional<QByteArray> CQdxResources::FindBitmap(UINT id) {
    return Find(Reg().bitmaps, id);
}
std::optional<QIcon> CQdxResources::FindIcon(UINT id) {
    return Find(Reg().icons, id);
}
// Resource names compare without case, and "#123" names the number 123.
std::optional<QIcon> CQdxResources::FindIcon(const QString& name) {
    if (name.startsWith('#')) {
        bool ok = false;
        UINT id = name.mid(1).toUInt(&ok);
        if (ok) return FindIcon(id);
    }
    // A name such as "#abc", whose rest is not a number, ends up here and is looked up like any
    // other name.
    return Find(Reg().namedIcons, name.toUpper());
}
std::optional<QCursor> CQdxResources::FindCursor(UINT id) {
    return Find(Reg().cursors, id);
}
std::optional<QByteArray> CQdxResources::FindString(UINT id) {
    return Find(Reg().strings, id);
}

QMenu* CQdxResources::LoadMenu(UINT id) {
    // Find returns a copy of the factory and releases the lock before the call below, so a factory
    // may itself look up icons or strings. An empty std::function counts as no menu.
    auto factory = Find(Reg().menus, id);
    return factory && *factory ? (*factory)() : nullptr;
}
