/*
 * Ui::update queues a callable on the application object and, when it runs, applies it to the
 * window if the window still exists and the loop runs on the thread recorded at construction;
 * bring_up restores and raises the window.
 */
#include "ui.h"

#include "window.h"

#include <QCoreApplication>
#include <QWindow>
#include <memory>

Ui::Ui(AppWindow* window) : window_(window), thread_(QThread::currentThread()) {}

void Ui::update(Update f) const {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || !f)
        return;
    auto task = [window = window_, thread = thread_, f = std::make_shared<Update>(std::move(f))] {
        if (QThread::currentThread() != thread)
            return;
        if (AppWindow* w = window.data())
            (*f)(*w);
    };
    QMetaObject::invokeMethod(app, std::move(task), Qt::QueuedConnection);
}

namespace ui {

void bring_up(AppWindow& window) {
    // The flag is cleared before anything else, even when the window has no QWindow.
    const bool was_minimized = minimized_by_close.exchange(false);
    window.note_brought_up();
    QWindow* w = window.window();
    if (!w)
        return;
    if (was_minimized)
        w->hide();
    w->setWindowStates(w->windowStates() & ~Qt::WindowMinimized);
    w->show();
    // Showing alone leaves a covered window behind others on some desktops.
    w->raise();
    w->requestActivate();
}

} // namespace ui
