#pragma once
#include <QApplication>
#include <QTimer>
#include <functional>

// One QApplication per test process (each test case runs as its own process).
inline QApplication* EnsureApp() {
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return app;
    static int argc = 1;
    static char name[] = "vantrel-gui-test";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);  // lives until the process ends
}

// Runs `action` on the modal widget of type T once it is up (polling the event loop), for dialogs that
// block in exec().
template <class T>
void WhenModal(std::function<void(T*)> action, int timeoutMs = 5000) {
    auto* timer = new QTimer;
    auto* waited = new int(0);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, waited, action, timeoutMs] {
        *waited += 10;
        if (auto* w = qobject_cast<T*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            delete waited;
            action(w);
        } else if (*waited > timeoutMs) {
            timer->stop();
            timer->deleteLater();
            delete waited;
            if (QWidget* other = QApplication::activeModalWidget()) other->close();
        }
    });
    timer->start();
}
