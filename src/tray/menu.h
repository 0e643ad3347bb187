/*
 * Declares the menu object's bus interface over a fixed table of entries. Its properties report
 * protocol version 3, left-to-right text and a normal status. The slots answer layout and property
 * reads from the table, and pass single and grouped events through on_event to on_clicked. Unknown
 * ids are reported either as an error reply through the QDBusContext base or in an error list,
 * depending on the method. set_status_label makes the only change that is pushed to hosts, through
 * ItemsPropertiesUpdated.
 */
#pragma once
// The tray's menu as a desktop panel reads it: the com.canonical.dbusmenu
// interface over a fixed list of entries (src/tray/menu.cpp), of which only
// the status line changes. A click on an entry is handed to on_clicked.

#include "tray/wire.h"

#include <QDBusAbstractAdaptor>
#include <QDBusContext>
#include <functional>
#include <string_view>

namespace tray {

// The com.canonical.dbusmenu interface of the menu object.
class MenuAdaptor : public QDBusAbstractAdaptor, public QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_CLASSINFO("D-Bus Introspection",
                "  <interface name=\"com.canonical.dbusmenu\">\n"
                "    <property name=\"Version\" type=\"u\" access=\"read\"/>\n"
                "    <property name=\"TextDirection\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"Status\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"IconThemePath\" type=\"as\" access=\"read\"/>\n"
                "    <method name=\"GetLayout\">\n"
                "      <arg name=\"parentId\" type=\"i\" direction=\"in\"/>\n"
                "      <arg name=\"recursionDepth\" type=\"i\" direction=\"in\"/>\n"
                "      <arg name=\"propertyNames\" type=\"as\" direction=\"in\"/>\n"
                "      <arg name=\"revision\" type=\"u\" direction=\"out\"/>\n"
                "      <arg name=\"layout\" type=\"(ia{sv}av)\" direction=\"out\"/>\n"
                "    </method>\n"
                "    <method name=\"GetGroupProperties\">\n"
                "      <arg name=\"ids\" type=\"ai\" direction=\"in\"/>\n"
                "      <arg name=\"propertyNames\" type=\"as\" direction=\"in\"/>\n"
                "      <arg name=\"properties\" type=\"a(ia{sv})\" direction=\"out\"/>\n"
                "    </method>\n"
                "    <method name=\"GetProperty\">\n"
                "      <arg name=\"id\" type=\"i\" direction=\"in\"/>\n"
                "      <arg name=\"name\" type=\"s\" direction=\"in\"/>\n"
                "      <arg name=\"value\" type=\"v\" direction=\"out\"/>\n"
                "    </method>\n"
                "    <method name=\"Event\">\n"
                "      <arg name=\"id\" type=\"i\" direction=\"in\"/>\n"
                "      <arg name=\"eventId\" type=\"s\" direction=\"in\"/>\n"
                "      <arg name=\"data\" type=\"v\" direction=\"in\"/>\n"
                "      <arg name=\"timestamp\" type=\"u\" direction=\"in\"/>\n"
                "    </method>\n"
                "    <method name=\"EventGroup\">\n"
                "      <arg name=\"events\" type=\"a(isvu)\" direction=\"in\"/>\n"
                "      <arg name=\"idErrors\" type=\"ai\" direction=\"out\"/>\n"
                "    </method>\n"
                "    <method name=\"AboutToShow\">\n"
                "      <arg name=\"id\" type=\"i\" direction=\"in\"/>\n"
                "      <arg name=\"needUpdate\" type=\"b\" direction=\"out\"/>\n"
                "    </method>\n"
                "    <method name=\"AboutToShowGroup\">\n"
                "      <arg name=\"ids\" type=\"ai\" direction=\"in\"/>\n"
                "      <arg name=\"updatesNeeded\" type=\"ai\" direction=\"out\"/>\n"
                "      <arg name=\"idErrors\" type=\"ai\" direction=\"out\"/>\n"
                "    </method>\n"
                "    <signal name=\"ItemsPropertiesUpdated\">\n"
                "      <arg name=\"updatedProps\" type=\"a(ia{sv})\"/>\n"
                "      <arg name=\"removedProps\" type=\"a(ias)\"/>\n"
                "    </signal>\n"
                "    <signal name=\"LayoutUpdated\">\n"
                "      <arg name=\"revision\" type=\"u\"/>\n"
                "      <arg name=\"parent\" type=\"i\"/>\n"
                "    </signal>\n"
                "    <signal name=\"ItemActivationRequested\">\n"
                "      <arg name=\"id\" type=\"i\"/>\n"
                "      <arg name=\"timestamp\" type=\"u\"/>\n"
                "    </signal>\n"
                "  </interface>\n")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ text_direction)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ icon_theme_path)

public:
    // The adaptor is a child of menu and is deleted along with it.
    explicit MenuAdaptor(QObject* menu);

    // Called with the id of an activated item.
    std::function<void(std::string_view)> on_clicked;

    // The menu protocol version this adaptor reports.
    uint version() const { return 3; }
    QString text_direction() const { return QStringLiteral("ltr"); }
    QString status() const { return QStringLiteral("normal"); }
    // No icon theme paths are given, since no entry carries an icon.
    QStringList icon_theme_path() const { return {}; }

    // Changes the text of the status item, and tells the host when it differs.
    void set_status_label(QString label);

public Q_SLOTS:
    // The returned revision is the first out argument and layout the second, matching the order in
    // the introspection.
    uint GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                   tray::bus::MenuItem& layout);
    tray::bus::ItemPropertiesList GetGroupProperties(const QList<int>& ids,
                                                     const QStringList& propertyNames);
    // Sends an error reply for an unknown id or for a property the item lacks.
    QDBusVariant GetProperty(int id, const QString& name);
    // The event data and timestamp are not used. The id and event name go to on_event, just as
    // they do from EventGroup.
    void Event(int id, const QString& eventId, const QDBusVariant&, uint) { on_event(id, eventId); }
    QList<int> EventGroup(const tray::bus::MenuEvents& events);
    // Never asks the host to fetch again, since the layout has a single revision.
    bool AboutToShow(int) { return false; }
    // Returns the ids that need an update and fills idErrors with the unknown ones. Id 0, the
    // root, counts as known here.
    QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors);

Q_SIGNALS:
    // Emitted by set_status_label when the status text changes.
    void ItemsPropertiesUpdated(const tray::bus::ItemPropertiesList& updatedProps,
                                const tray::bus::RemovedPropertiesList& removedProps);
    void LayoutUpdated(uint revision, int parent);
    void ItemActivationRequested(int id, uint timestamp);

private:
    // The menu's shape never changes, only the status item's text.
    static constexpr uint REVISION = 1;

    // Replies to the current bus call with an invalid-argument error. It only has a call to answer
    // while a slot is running, through the QDBusContext base.
    void unknown_id(int id);
    // Gives all properties of id, or only those wanted names it has; id must be 0 or a known
    // entry.
    QVariantMap properties(int id, const QStringList& wanted) const;
    // Builds a layout node for id with no children.
    bus::MenuItem item(int id, const QStringList& wanted) const;
    // Shared by Event and EventGroup. It forwards only clicks on enabled entries that have an id.
    void on_event(int id, const QString& eventId);

    // The current status line text. A new label is compared against it first, so an equal label
    // emits nothing.
    QString status_label_;
};

} // namespace tray
