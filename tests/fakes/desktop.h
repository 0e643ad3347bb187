#pragma once
// The desktop around a whole program under test: a keyring on the test's
// bus, and a panel's clicks on the program's tray menu.

#include "fakes/child.h"

#include <QString>
#include <QtGlobal>
#include <memory>

namespace tellvane_test {

// A keyring daemon on the bus at `address`, serving secrets unlocked; none
// when it did not take the secrets name within 10 s.
std::unique_ptr<Child> start_keyring(const QString& address);

// Clicks the item with that label in the tray menu of the program with that
// process id, the way a panel does; false when no such item showed in 10 s.
bool click_tray_item(qint64 pid, const QString& label);

} // namespace tellvane_test
