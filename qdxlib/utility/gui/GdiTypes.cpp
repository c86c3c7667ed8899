/*
 * Implements window messages, control ids and control replacement on top of Qt events and widgets.
 * A message travels as a CWindowMessage whose event type is registered once, on first use, so
 * receivers can recognise it by EventType. Control ids live in object names, which is why
 * replacing a control also moves its name.
 */
#include "GdiTypes.h"

#include <QApplication>
#include <QLayout>
#include <QMutex>
#include <QPalette>
#include <QWidget>
#include <algorithm>
#include <map>
#include <string>

#include "AsciiCase.h"
#include "DialogUnits.h"

COLORREF SysColorBtnFace() {
    return RefFromColor(QApplication::palette().color(QPalette::Button));
}
COLORREF SysColorWindowText() {
    return RefFromColor(QApplication::palette().color(QPalette::WindowText));
}

CWindowMessage::CWindowMessage(UINT msg, WPARAM w, LPARAM l)
    : QEvent(EventType()), message(msg), wParam(w), lParam(l) {}

QEvent::Type CWindowMessage::EventType() {
    static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
    return type;
}

bool SendWindowMessage(QWidget* target, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!target) return false;
    // sendEvent leaves ownership here, so a stack object will do; a posted event must be on the
    // heap because Qt deletes it.
    CWindowMessage msg(message, wParam, lParam);
    return QCoreApplication::sendEvent(target, &msg);
}

void PostWindowMessage(QWidget* target, UINT message, WPARAM wParam, LPARAM lParam) {
    if (target) QCoreApplication::postEvent(target, new CWindowMessage(message, wParam, lParam));
}

UINT RegisterWindowMessage(const char* name) {
    static QMutex mutex;
    static std::map<std::string, UINT> numbers;
    if (!name || !*name) return 0;
    const std::string key = AsciiLower(std::string(name));
    QMutexLocker lock(&mutex);
    auto it = numbers.find(key);
    if (it != numbers.end()) return it->second;
    // Names are not removed, so the map size gives the next free number: 0xC000, then 0xC001.
    UINT number = 0xC000 + UINT(numbers.size());
    if (number > 0xFFFF) return 0;
    numbers.emplace(key, number);
    return number;
}

size_t Utf8FitLength(const char* text, size_t length, size_t room) {
    // With bytes 61 C3 A9 and room for 2, the cut would fall before A9, so the length drops to 1.
    size_t n = std::min(length, room);
    while (n > 0 && n < length && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return n;
}

int GetDlgCtrlID(const QWidget* control) {
    bool ok = false;
    int id = control ? control->objectName().toInt(&ok) : 0;
    return ok ? id : 0;
}

bool SubclassDlgItem(QWidget* self, int id, QWidget* parent) {
    if (!self || !parent) return false;
    QWidget* old = FindControl<QWidget>(parent, id);
    if (old == self) return true;
    if (!old) return false;
    self->setParent(old->parentWidget());
    self->setObjectName(old->objectName());
    self->setGeometry(old->geometry());
    self->setFont(old->font());
    self->setEnabled(old->isEnabled());
    self->setToolTip(old->toolTip());
    self->setFocusPolicy(old->focusPolicy());
    if (QLayout* layout = old->parentWidget() ? old->parentWidget()->layout() : nullptr)
        delete layout->replaceWidget(old, self, Qt::FindChildrenRecursively);
    QWidget::setTabOrder(old, self);
    // setParent hid the new widget; isHidden tells an explicitly hidden control from one whose
    // dialog is not shown yet.
    self->setVisible(!old->isHidden());
    // deleteLater waits for the event loop, so the old control gives up its id now.
    old->setObjectName(QString());
    old->hide();
    old->deleteLater();
    return true;
}
