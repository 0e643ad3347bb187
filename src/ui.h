#pragma once
// The async side's handle on the window: it never keeps the window alive and
// reaches it only by posting work to the UI thread.

#include <QPointer>
#include <QThread>
#include <atomic>
#include <functional>

class AppWindow;

class Ui {
public:
    using Update = std::function<void(AppWindow&)>;

    // Made on the UI thread, which it remembers.
    explicit Ui(AppWindow* window = nullptr);

    // Posts f to the UI thread and returns at once. Postings run in the order
    // made; one is dropped when the event loop or the window is gone.
    void update(Update f) const;

    QThread* thread() const { return thread_; }

private:
    QPointer<AppWindow> window_;
    QThread* thread_;
};

namespace ui {

// Set while a close request minimised the window instead of hiding it.
inline std::atomic<bool> minimized_by_close{false};

// Shows the window, out of the minimised state and in front. UI thread only.
void bring_up(AppWindow& window);

} // namespace ui
