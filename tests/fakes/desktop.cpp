#include "fakes/desktop.h"

#include "fakes/fake_watcher.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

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

} // namespace tellvane_test
