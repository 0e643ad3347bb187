/*
 * Each struct here travels as one D-Bus structure of its fields, in the order wire.cpp writes
 * them, and each list alias travels as an array of such structures. The Q_DECLARE_METATYPE lines
 * let the structs sit in a QVariant, which the menu's nested children and qdbus_cast both need.
 */
#pragma once
// The tray's D-Bus wire: the names it is found by, and the D-Bus forms of
// what the item and its menu carry, with their marshalling.

#include <QDBusArgument>
#include <QDBusVariant>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <vector>

namespace tray::bus {

// The watcher's bus name and path, and the object paths of the item and of its menu.
inline const QString WATCHER_SERVICE = QStringLiteral("org.kde.StatusNotifierWatcher");
inline const QString WATCHER_PATH = QStringLiteral("/StatusNotifierWatcher");
inline const QString ITEM_PATH = QStringLiteral("/StatusNotifierItem");
inline const QString MENU_PATH = QStringLiteral("/MenuBar");

struct Pixmap {
    int width = 0;
    int height = 0;
    QByteArray bytes;
};
using Pixmaps = QList<Pixmap>;

struct ToolTip {
    QString icon_name;
    Pixmaps pixmaps;
    QString title;
    QString text;
};

// A menu node holds its children by value, so a whole tree is copied along with its root and
// written out recursively.
struct MenuItem {
    int id = 0;
    QVariantMap properties;
    std::vector<MenuItem> children;
};

struct ItemProperties {
    int id = 0;
    QVariantMap properties;
};
using ItemPropertiesList = QList<ItemProperties>;

struct RemovedProperties {
    int id = 0;
    QStringList names;
};
using RemovedPropertiesList = QList<RemovedProperties>;

// data is kept as a QDBusVariant so that it is marshalled as a D-Bus variant of whatever type it
// holds.
struct MenuEvent {
    int id = 0;
    QString event_id;
    QDBusVariant data;
    uint timestamp = 0;
};
using MenuEvents = QList<MenuEvent>;

QDBusArgument& operator<<(QDBusArgument& a, const Pixmap& p);
const QDBusArgument& operator>>(const QDBusArgument& a, Pixmap& p);
QDBusArgument& operator<<(QDBusArgument& a, const ToolTip& t);
const QDBusArgument& operator>>(const QDBusArgument& a, ToolTip& t);
QDBusArgument& operator<<(QDBusArgument& a, const MenuItem& m);
const QDBusArgument& operator>>(const QDBusArgument& a, MenuItem& m);
QDBusArgument& operator<<(QDBusArgument& a, const ItemProperties& p);
const QDBusArgument& operator>>(const QDBusArgument& a, ItemProperties& p);
QDBusArgument& operator<<(QDBusArgument& a, const RemovedProperties& p);
const QDBusArgument& operator>>(const QDBusArgument& a, RemovedProperties& p);
QDBusArgument& operator<<(QDBusArgument& a, const MenuEvent& e);
const QDBusArgument& operator>>(const QDBusArgument& a, MenuEvent& e);

// Makes the types above known to Qt's D-Bus; any number of calls, any thread.
void register_types();

} // namespace tray::bus

// Needed for QVariant::fromValue and qdbus_cast on these structs, both of which the MenuItem
// operators use.
Q_DECLARE_METATYPE(tray::bus::Pixmap)
Q_DECLARE_METATYPE(tray::bus::ToolTip)
Q_DECLARE_METATYPE(tray::bus::MenuItem)
Q_DECLARE_METATYPE(tray::bus::ItemProperties)
Q_DECLARE_METATYPE(tray::bus::RemovedProperties)
Q_DECLARE_METATYPE(tray::bus::MenuEvent)
