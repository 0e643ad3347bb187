/*
 * Marshals the tray's structs to and from D-Bus structures whose members follow the field order
 * used here, so each << and its >> must list the same fields in the same order. A MenuItem nests:
 * its children go out as an array of variants, each wrapping a child MenuItem marshalled by the
 * same operator, and come back through qdbus_cast. register_types makes every struct and list
 * known to Qt's D-Bus once per process, and it must have run before any of them is sent or
 * received.
 */
#include "tray/wire.h"

#include <QDBusMetaType>
#include <mutex>

namespace tray::bus {

QDBusArgument& operator<<(QDBusArgument& a, const Pixmap& p) {
    a.beginStructure();
    a << p.width << p.height << p.bytes;
    a.endStructure();
    return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, Pixmap& p) {
    a.beginStructure();
    a >> p.width >> p.height >> p.bytes;
    a.endStructure();
    return a;
}

QDBusArgument& operator<<(QDBusArgument& a, const ToolTip& t) {
    a.beginStructure();
    a << t.icon_name << t.pixmaps << t.title << t.text;
    a.endStructure();
    return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, ToolTip& t) {
    a.beginStructure();
    a >> t.icon_name >> t.pixmaps >> t.title >> t.text;
    a.endStructure();
    return a;
}

QDBusArgument& operator<<(QDBusArgument& a, const MenuItem& m) {
    a.beginStructure();
    a << m.id << m.properties;
    // Declaring the element type as QDBusVariant keeps the array's signature as an array of
    // variants even when there are no children, where no element would show D-Bus what the array
    // holds.
    a.beginArray(QMetaType::fromType<QDBusVariant>());
    for (const auto& child : m.children)
        a << QDBusVariant(QVariant::fromValue(child));
    a.endArray();
    a.endStructure();
    return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, MenuItem& m) {
    a.beginStructure();
    a >> m.id >> m.properties;
    // Children are cleared first so that reading into a reused MenuItem does not append to the
    // ones it already had.
    m.children.clear();
    a.beginArray();
    while (!a.atEnd()) {
        QDBusVariant v;
        a >> v;
        // Each variant holds a nested structure, which qdbus_cast unpacks through this same
        // operator, recursing to any depth.
        m.children.push_back(qdbus_cast<MenuItem>(v.variant()));
    }
    a.endArray();
    a.endStructure();
    return a;
}

QDBusArgument& operator<<(QDBusArgument& a, const ItemProperties& p) {
    a.beginStructure();
    a << p.id << p.properties;
    a.endStructure();
    return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, ItemProperties& p) {
    a.beginStructure();
    a >> p.id >> p.properties;
    a.endStructure();
    return a;
}

QDBusArgument& operator<<(QDBusArgument& a, const RemovedProperties& p) {
    a.beginStructure();
    a << p.id << p.names;
    a.endStructure();
    return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, RemovedProperties& p) {
    a.beginStructure();
    a >> p.id >> p.names;
    a.endStructure();
    return a;
}

QDBusArgument& operator<<(QDBusArgument& a, const MenuEvent& e) {
    a.beginStructure();
    a << e.id << e.event_id << e.data << e.timestamp;
    a.endStructure();
    return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, MenuEvent& e) {
    a.beginStructure();
    a >> e.id >> e.event_id >> e.data >> e.timestamp;
    a.endStructure();
    return a;
}

void register_types() {
    static std::once_flag once;
    // call_once makes concurrent first calls wait for a single registration, and later calls do
    // nothing.
    std::call_once(once, [] {
        qDBusRegisterMetaType<Pixmap>();
        qDBusRegisterMetaType<Pixmaps>();
        qDBusRegisterMetaType<ToolTip>();
        qDBusRegisterMetaType<MenuItem>();
        qDBusRegisterMetaType<ItemProperties>();
        qDBusRegisterMetaType<ItemPropertiesList>();
        qDBusRegisterMetaType<RemovedProperties>();
        qDBusRegisterMetaType<RemovedPropertiesList>();
        // The menu's signal names its lists by these spellings; without them
        // Qt cannot relay it and panels never see the status line change.
        qRegisterMetaType<ItemPropertiesList>("tray::bus::ItemPropertiesList");
        qRegisterMetaType<RemovedPropertiesList>("tray::bus::RemovedPropertiesList");
        qDBusRegisterMetaType<MenuEvent>();
        qDBusRegisterMetaType<MenuEvents>();
    });
}

} // namespace tray::bus
