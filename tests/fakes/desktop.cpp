#include "fakes/desktop.h"

#include "fakes/fake_watcher.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>
// Last: its macros would rename what comes after.
#include <X11/Xlib.h>

namespace tellvane_test {

using namespace std::chrono_literals;

std::unique_ptr<Child> start_keyring(const QString& address) {
    auto keyring = std::make_unique<Child>(std::vector<std::string>{
        "sh", "-c",
        "printf tellvane-test | exec gnome-keyring-daemon --foreground --unlock "
        "--components=secrets"});
    auto bus = QDBusConnection::connectToBus(address, QStringLiteral("desktop-probe"));
    const bool serving = spin_until(
        [&bus] {
            return bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets"));
        },
        10s);
    return serving ? std::move(keyring) : nullptr;
}

bool click_tray_item(qint64 pid, const QString& label) {
    Panel panel(QStringLiteral("org.kde.StatusNotifierItem-%1-1").arg(pid));
    std::optional<int> id;
    spin_until(
        [&] {
            for (const auto& item : panel.menu())
                if (item.properties.value(QStringLiteral("label")).toString() == label)
                    id = item.id;
            return id.has_value();
        },
        10s);
    if (!id)
        return false;
    panel.click(*id);
    return true;
}

bool keep_talking_to(const QString& display) {
    Display* connection = XOpenDisplay(display.toUtf8().constData());
    if (!connection)
        return false;
    std::thread([connection] {
        for (;;) {
            XSync(connection, False);
            std::this_thread::sleep_for(5ms);
        }
    }).detach();
    return true;
}

OwnDisplay::OwnDisplay() {
    // Xvfb picks a free display and writes its number on standard output.
    std::string number;
    server_ =
        std::make_unique<Child>(std::vector<std::string>{"Xvfb", "-displayfd", "1", "-screen", "0",
                                                         "1280x1024x24", "-nolisten", "tcp"},
                                &number);
    if (!number.empty())
        name_ = QLatin1Char(':') + QString::fromStdString(number);
}

} // namespace tellvane_test
