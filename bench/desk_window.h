#pragma once
// The program's window with the desk's state behind it, as the desk posts
// into it: what the benchmarks of the desk on screen share.
#include "async.h"
#include "markup.h"
#include "tray.h"
#include "ui.h"
#include "view.h"
#include "window.h"

#include <QQmlEngine>
#include <QQuickWindow>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace bench {

struct DeskWindow {
    AppWindow window;
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> quick;
    async::Runtime runtime;
    tray::TrayStatus tray;
    DeskState state;
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
    // Where the tray's menu sends its commands; nothing reads them.
    std::optional<async::Receiver<desk::Command>> commands;

    // Makes the window, not shown yet, and starts the tray, which is drawn on
    // every render as in the program; why the window can't be made, if not.
    std::optional<std::string> open() {
        auto made = markup::create_window(engine, window);
        if (!made)
            return made.error().text();
        quick = std::move(*made);
        auto [sender, receiver] = async::channel<desk::Command>();
        tray::start(Ui(&window), std::move(sender));
        commands.emplace(std::move(receiver));
        return std::nullopt;
    }
};

} // namespace bench
