/*
 * Publishes a system-tray icon with a small menu on the session bus, using the StatusNotifierItem
 * and dbusmenu interfaces through two Qt adaptors. start and set_status may be called from any
 * thread: each queues its work onto the application object, so the Tray is built and updated on
 * the UI thread, and a look that arrives before the tray exists waits in LAST. Tray owns two bare
 * QObjects that carry the adaptors. It registers them, takes a unique bus name and announces that
 * name to every StatusNotifierWatcher that appears. Menu clicks become desk commands or window
 * actions. visible asks the watcher, on a separate thread and waiting at most PROBE_WAIT, whether
 * any host shows items.
 */
#include "tray.h"

#include "error.h"
#include "logging.h"
#include "window.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QSvgRenderer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

// D-Bus forms of what the item and its menu carry.
namespace tray::bus {

// One picture in the item's a(iiay) form: width, height, then pixel bytes, which pixmaps_of fills
// in A,R,G,B byte order.
struct Pixmap {
    int width = 0;
    int height = 0;
    QByteArray bytes;
};
using Pixmaps = QList<Pixmap>;

// The ToolTip property (sa(iiay)ss): icon name, pixmaps, title and body text; this file fills only
// the title.
struct ToolTip {
    QString icon_name;
    Pixmaps pixmaps;
    QString title;
    QString text;
};

// One dbusmenu node (ia{sv}av): an id, its properties, and children that go on the bus each
// wrapped in a variant.
struct MenuItem {
    int id = 0;
    QVariantMap properties;
    std::vector<MenuItem> children;
};

// One entry of ItemsPropertiesUpdated and GetGroupProperties: an item id with the properties that
// belong to it.
struct ItemProperties {
    int id = 0;
    QVariantMap properties;
};
using ItemPropertiesList = QList<ItemProperties>;

// The removed half of ItemsPropertiesUpdated, naming properties an item no longer has; this file
// always sends it empty.
struct RemovedProperties {
    int id = 0;
    QStringList names;
};
using RemovedPropertiesList = QList<RemovedProperties>;

// One event of EventGroup (isvu); only id and event_id are acted on, and data and timestamp are
// read and dropped.
struct MenuEvent {
    int id = 0;
    QString event_id;
    QDBusVariant data;
    uint timestamp = 0;
};
using MenuEvents = QList<MenuEvent>;

} // namespace tray::bus

// Lets QVariant hold these types, which wrapping menu children in QDBusVariant and the adaptors'
// properties both need.
Q_DECLARE_METATYPE(tray::bus::Pixmap)
Q_DECLARE_METATYPE(tray::bus::ToolTip)
Q_DECLARE_METATYPE(tray::bus::MenuItem)
Q_DECLARE_METATYPE(tray::bus::ItemProperties)
Q_DECLARE_METATYPE(tray::bus::RemovedProperties)
Q_DECLARE_METATYPE(tray::bus::MenuEvent)

namespace tray::bus {

// Each pair writes and reads the fields in the same order inside one structure, and that order is
// what gives the signature; changing it on one side only breaks the other side.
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

// Children go out as av rather than as a nested struct array, because dbusmenu wants each child as
// a variant; the reader's qdbus_cast relies on MenuItem being registered with
// qDBusRegisterMetaType.
QDBusArgument& operator<<(QDBusArgument& a, const MenuItem& m) {
    a.beginStructure();
    a << m.id << m.properties;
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
    // Cleared first, so reading into an item that already had children does not append to the old
    // ones.
    m.children.clear();
    a.beginArray();
    while (!a.atEnd()) {
        QDBusVariant v;
        a >> v;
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

// Registers every bus type once per process, however many times publish runs. This must happen
// before any adaptor property or slot that uses these types is reached over the bus, which is why
// publish calls it before registering objects.
void register_types() {
    static std::once_flag once;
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

namespace tray {

namespace {

// Names and paths of the watcher service, this item's two objects and the logo resource; the
// watcher's service name doubles as its interface name in register_with_watcher.
const QString WATCHER_SERVICE = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString WATCHER_PATH = QStringLiteral("/StatusNotifierWatcher");
const QString ITEM_PATH = QStringLiteral("/StatusNotifierItem");
const QString MENU_PATH = QStringLiteral("/MenuBar");
const QString LOGO = QStringLiteral(":/tellvane/icons/tellvane.svg");
const char* const TOOLTIP = "Quelbrin Tellvane";
// How long visible blocks the UI thread for the probe; the probe's own bus call is given twice
// this, 1000 ms.
constexpr auto PROBE_WAIT = std::chrono::milliseconds(500);

// Colours of the status dot drawn on the icon, plus RING, the dark disc drawn behind the dot so it
// stands out on the logo.
constexpr Rgb GREY{107, 114, 128};
constexpr Rgb GREEN{52, 211, 153};
constexpr Rgb BLUE{96, 165, 250};
constexpr Rgb AMBER{251, 191, 36};
constexpr Rgb RING{0x11, 0x12, 0x14};

// The menu, top to bottom. Separators have no id; ids on the bus count from 1
// (0 is the root).
struct Entry {
    // The action name passed to on_clicked, or nullptr for a separator.
    const char* id;
    const char* text;
    // on_event ignores clicks on disabled entries; the status line is disabled, so it only shows
    // text.
    bool enabled;
};
constexpr Entry MENU[] = {
    {"status", "Connecting…", false}, {nullptr, nullptr, false},
    {"show", "Show Tellvane", true},  {"new-call", "New call", true},
    {nullptr, nullptr, false},        {"sign-out", "Sign out of this computer", true},
    {"quit", "Quit Tellvane", true},
};
// Seven entries, so valid item ids are 1 to 7; the status line comes first, hence STATUS_ID is 1.
constexpr int MENU_SIZE = static_cast<int>(std::size(MENU));
constexpr int STATUS_ID = 1;

// Maps a bus id to its entry: id 3 gives MENU[2], the show entry. Id 0, the root, and any id past
// MENU_SIZE give nullptr, so callers handle the root separately.
const Entry* entry(int id) {
    return id >= 1 && id <= MENU_SIZE ? &MENU[id - 1] : nullptr;
}

// Turns one RGBA image into the single pixmap the item offers, reordered to A,R,G,B bytes; the
// caller checks the byte count first.
bus::Pixmaps pixmaps_of(const Image& rgba) {
    auto argb = to_argb32(rgba);
    return {bus::Pixmap{ICON_SIZE, ICON_SIZE,
                        QByteArray(reinterpret_cast<const char*>(argb.data()),
                                   static_cast<qsizetype>(argb.size()))}};
}

} // namespace

// The org.kde.StatusNotifierItem interface of the item object.
class ItemAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_CLASSINFO("D-Bus Introspection",
                "  <interface name=\"org.kde.StatusNotifierItem\">\n"
                "    <property name=\"Category\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"Id\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"Title\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"Status\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"WindowId\" type=\"i\" access=\"read\"/>\n"
                "    <property name=\"IconName\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"IconPixmap\" type=\"a(iiay)\" access=\"read\"/>\n"
                "    <property name=\"OverlayIconName\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"OverlayIconPixmap\" type=\"a(iiay)\" access=\"read\"/>\n"
                "    <property name=\"AttentionIconName\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"AttentionIconPixmap\" type=\"a(iiay)\" access=\"read\"/>\n"
                "    <property name=\"AttentionMovieName\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"ToolTip\" type=\"(sa(iiay)ss)\" access=\"read\"/>\n"
                "    <property name=\"ItemIsMenu\" type=\"b\" access=\"read\"/>\n"
                "    <property name=\"Menu\" type=\"o\" access=\"read\"/>\n"
                "    <method name=\"ContextMenu\">\n"
                "      <arg name=\"x\" type=\"i\" direction=\"in\"/>\n"
                "      <arg name=\"y\" type=\"i\" direction=\"in\"/>\n"
                "    </method>\n"
                "    <method name=\"Activate\">\n"
                "      <arg name=\"x\" type=\"i\" direction=\"in\"/>\n"
                "      <arg name=\"y\" type=\"i\" direction=\"in\"/>\n"
                "    </method>\n"
                "    <method name=\"SecondaryActivate\">\n"
                "      <arg name=\"x\" type=\"i\" direction=\"in\"/>\n"
                "      <arg name=\"y\" type=\"i\" direction=\"in\"/>\n"
                "    </method>\n"
                "    <method name=\"Scroll\">\n"
                "      <arg name=\"delta\" type=\"i\" direction=\"in\"/>\n"
                "      <arg name=\"orientation\" type=\"s\" direction=\"in\"/>\n"
                "    </method>\n"
                "    <signal name=\"NewTitle\"/>\n"
                "    <signal name=\"NewIcon\"/>\n"
                "    <signal name=\"NewAttentionIcon\"/>\n"
                "    <signal name=\"NewOverlayIcon\"/>\n"
                "    <signal name=\"NewToolTip\"/>\n"
                "    <signal name=\"NewStatus\">\n"
                "      <arg name=\"status\" type=\"s\"/>\n"
                "    </signal>\n"
                "  </interface>\n")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ window_id)
    Q_PROPERTY(QString IconName READ no_name)
    Q_PROPERTY(tray::bus::Pixmaps IconPixmap READ icon_pixmap)
    Q_PROPERTY(QString OverlayIconName READ no_name)
    Q_PROPERTY(tray::bus::Pixmaps OverlayIconPixmap READ no_pixmaps)
    Q_PROPERTY(QString AttentionIconName READ no_name)
    Q_PROPERTY(tray::bus::Pixmaps AttentionIconPixmap READ no_pixmaps)
    Q_PROPERTY(QString AttentionMovieName READ no_name)
    Q_PROPERTY(tray::bus::ToolTip ToolTip READ tool_tip)
    Q_PROPERTY(bool ItemIsMenu READ item_is_menu)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)

public:
    // Qt makes the adaptor a child of item, which then owns and deletes it.
    explicit ItemAdaptor(QObject* item) : QDBusAbstractAdaptor(item) {}

    // Set by Tray; left empty, a left click does nothing.
    std::function<void()> on_activate;

    // Fixed answers for the read-only properties. The icon names are empty so hosts use
    // IconPixmap, and Menu points hosts at the MenuAdaptor object.
    QString category() const { return QStringLiteral("Communications"); }
    QString id() const { return QStringLiteral("tellvane"); }
    QString title() const { return QStringLiteral("Tellvane"); }
    QString status() const { return QStringLiteral("Active"); }
    int window_id() const { return 0; }
    QString no_name() const { return {}; }
    bus::Pixmaps no_pixmaps() const { return {}; }
    bus::Pixmaps icon_pixmap() const { return pixmaps_; }
    bus::ToolTip tool_tip() const { return {QString(), {}, tooltip_, QString()}; }
    bool item_is_menu() const { return false; }
    QDBusObjectPath menu() const { return QDBusObjectPath(MENU_PATH); }

    // An image whose byte count is not ICON_SIZE squared times four is rejected and the old pixmap
    // stays. Otherwise the pixmap is stored and NewIcon is emitted so hosts read IconPixmap again.
    Status set_icon(const Image& rgba) {
        if (rgba.size() != static_cast<std::size_t>(ICON_SIZE * ICON_SIZE * 4))
            return Error("the icon image has the wrong size");
        pixmaps_ = pixmaps_of(rgba);
        Q_EMIT NewIcon();
        return {};
    }
    // Only the tooltip's title is filled; NewToolTip makes hosts read it again.
    void set_tooltip(QString text) {
        tooltip_ = std::move(text);
        Q_EMIT NewToolTip();
    }

public Q_SLOTS:
    // The host shows the menu itself; a right click asks nothing of us.
    void ContextMenu(int, int) {}
    // A click with the left button, on release.
    void Activate(int, int) {
        if (on_activate)
            on_activate();
    }
    // Middle clicks and scrolls are accepted and ignored, so hosts still get a normal reply.
    void SecondaryActivate(int, int) {}
    void Scroll(int, const QString&) {}

Q_SIGNALS:
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    void NewStatus(const QString& status);

private:
    // Empty until publish sets the first icon.
    bus::Pixmaps pixmaps_;
    QString tooltip_ = QString::fromUtf8(TOOLTIP);
};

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
    // Owned by menu, as with ItemAdaptor; QDBusContext gives the slots sendErrorReply for bad ids.
    explicit MenuAdaptor(QObject* menu) : QDBusAbstractAdaptor(menu) {}

    // Called with the id of an activated item.
    std::function<void(std::string_view)> on_clicked;

    // Version 3 of the dbusmenu protocol, left-to-right text, normal status and no extra icon
    // theme paths.
    uint version() const { return 3; }
    QString text_direction() const { return QStringLiteral("ltr"); }
    QString status() const { return QStringLiteral("normal"); }
    QStringList icon_theme_path() const { return {}; }

    // Emits ItemsPropertiesUpdated only when the text really changes, so repeated identical looks
    // send nothing. The update carries item 1's new label and no removals.
    void set_status_label(QString label) {
        if (label == status_label_)
            return;
        status_label_ = std::move(label);
        bus::ItemProperties changed{STATUS_ID, {{QStringLiteral("label"), status_label_}}};
        Q_EMIT ItemsPropertiesUpdated({changed}, {});
    }

public Q_SLOTS:
    // When parentId is 0 and recursionDepth is anything but 0, this returns the root with all
    // seven entries. Otherwise it returns just the one item without children, since the menu is
    // flat. An unknown id sends an InvalidArgs error, whose reply takes the place of the returned
    // value.
    uint GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                   tray::bus::MenuItem& layout) {
        if (parentId != 0 && entry(parentId) == nullptr) {
            unknown_id(parentId);
            return 0;
        }
        layout = item(parentId, propertyNames);
        if (parentId == 0 && recursionDepth != 0) {
            for (int id = 1; id <= MENU_SIZE; ++id)
                layout.children.push_back(item(id, propertyNames));
        }
        // The layout never changes, so the revision stays 1 and LayoutUpdated is never sent.
        return REVISION;
    }

    // Unknown ids are skipped rather than reported: asking for {1, 99} returns only item 1.
    tray::bus::ItemPropertiesList GetGroupProperties(const QList<int>& ids,
                                                     const QStringList& propertyNames) {
        bus::ItemPropertiesList out;
        for (int id : ids) {
            if (id == 0 || entry(id) != nullptr)
                out.push_back({id, properties(id, propertyNames)});
        }
        return out;
    }

    // Looks the name up through properties, which drops names the item lacks, so asking a
    // separator for label ends in an InvalidArgs error.
    QDBusVariant GetProperty(int id, const QString& name) {
        if (id != 0 && entry(id) == nullptr) {
            unknown_id(id);
            return {};
        }
        auto props = properties(id, {name});
        if (!props.contains(name)) {
            sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("no property %1").arg(name));
            return {};
        }
        return QDBusVariant(props.value(name));
    }

    // Data and timestamp are not used; on_event decides whether the event does anything.
    void Event(int id, const QString& eventId, const QDBusVariant&, uint) { on_event(id, eventId); }

    // Returns the ids that matched no entry, and id 0 is among them because entry(0) is nullptr.
    // Events for known ids go to on_event, even when it then ignores them.
    QList<int> EventGroup(const tray::bus::MenuEvents& events) {
        QList<int> errors;
        for (const auto& e : events) {
            if (entry(e.id) == nullptr)
                errors.push_back(e.id);
            else
                on_event(e.id, e.event_id);
        }
        return errors;
    }

    // The menu never needs refreshing before it is shown, so hosts are told no update is needed.
    bool AboutToShow(int) { return false; }

    // Reports unknown ids in idErrors, accepts the root, and never asks for an update.
    QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors) {
        for (int id : ids) {
            if (id != 0 && entry(id) == nullptr)
                idErrors.push_back(id);
        }
        return {};
    }

Q_SIGNALS:
    void ItemsPropertiesUpdated(const tray::bus::ItemPropertiesList& updatedProps,
                                const tray::bus::RemovedPropertiesList& removedProps);
    void LayoutUpdated(uint revision, int parent);
    void ItemActivationRequested(int id, uint timestamp);

private:
    // The menu's shape never changes, only the status item's text.
    static constexpr uint REVISION = 1;

    // Works only inside a slot called over the bus, where QDBusContext has a message to reply to.
    void unknown_id(int id) {
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("no menu item %1").arg(id));
    }

    // Builds every property of one item, then keeps only the wanted names; an empty wanted list
    // means all of them. For id 1 with wanted {label, icon-name}, the result is just label,
    // holding status_label_. The id must be 0 or known to entry, which every caller checks first,
    // because e is used here without a null check.
    QVariantMap properties(int id, const QStringList& wanted) const {
        QVariantMap all;
        if (id == 0) {
            all.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
        } else if (const Entry* e = entry(id); e->id == nullptr) {
            all.insert(QStringLiteral("type"), QStringLiteral("separator"));
        } else {
            all.insert(QStringLiteral("label"),
                       id == STATUS_ID ? status_label_ : QString::fromUtf8(e->text));
            all.insert(QStringLiteral("enabled"), e->enabled);
        }
        if (wanted.isEmpty())
            return all;
        QVariantMap some;
        for (const auto& name : wanted) {
            if (all.contains(name))
                some.insert(name, all.value(name));
        }
        return some;
    }

    // A node without children; GetLayout adds the root's children itself.
    bus::MenuItem item(int id, const QStringList& wanted) const {
        return {id, properties(id, wanted), {}};
    }

    // Acts only on a clicked event for an enabled entry that is not a separator, and only when a
    // handler is set. Id 3 yields show, while id 1 (the disabled status line) and id 2 (a
    // separator) do nothing.
    void on_event(int id, const QString& eventId) {
        const Entry* e = entry(id);
        if (eventId != QLatin1String("clicked") || e == nullptr || e->id == nullptr ||
            !e->enabled || !on_clicked)
            return;
        on_clicked(e->id);
    }

    // Starts as the status entry's text and then follows set_status_label.
    QString status_label_ = QString::fromUtf8(MENU[STATUS_ID - 1].text);
};

// The built tray: the item and its menu on the session bus.
class Tray : public QObject {
    Q_OBJECT

public:
    // item_ and menu_ are declared before the adaptor pointers, so both exist when the adaptors
    // are given them as parents; reordering those fields would break this. The callbacks capture
    // this, which stays valid because the adaptors are destroyed with item_ and menu_, both
    // members of this object.
    Tray(Ui ui, async::Sender<desk::Command> commands)
        : ui_(std::move(ui)), commands_(std::move(commands)), bus_(QDBusConnection::sessionBus()),
          item_adaptor_(new ItemAdaptor(&item_)), menu_adaptor_(new MenuAdaptor(&menu_)) {
        item_adaptor_->on_activate = [this] {
            bring_up();
        };
        menu_adaptor_->on_clicked = [this](std::string_view id) {
            clicked(id);
        };
    }

    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    // Runs in order: types, first icon, both objects, a bus name, then the watcher. The icon is
    // set before the item is registered, so the first read of IconPixmap already has a picture.
    // Any failure returns its error at once, skipping the steps after it.
    Status publish() {
        if (!bus_.isConnected())
            return Error("no session bus", {bus_.lastError().message().toStdString()});
        bus::register_types();
        if (auto st = item_adaptor_->set_icon(icon(std::nullopt)); !st)
            return st;
        if (!bus_.registerObject(ITEM_PATH, &item_, QDBusConnection::ExportAdaptors))
            return Error("can't publish the tray item", {bus_.lastError().message().toStdString()});
        if (!bus_.registerObject(MENU_PATH, &menu_, QDBusConnection::ExportAdaptors))
            return Error("can't publish the tray menu", {bus_.lastError().message().toStdString()});
        // The name holds the process id and a count shared by every Tray in the process: process
        // 4242's first tray takes org.kde.StatusNotifierItem-4242-1. Two trays in one process
        // therefore never ask for the same name.
        static std::atomic<int> instance{0};
        service_ = QStringLiteral("org.kde.StatusNotifierItem-%1-%2")
                       .arg(QCoreApplication::applicationPid())
                       .arg(++instance);
        if (!bus_.registerService(service_))
            return Error("can't take the tray item's bus name",
                         {bus_.lastError().message().toStdString()});

        // Panels come and go (a login that starts us before the panel, a
        // panel restart): register with each watcher that appears.
        watcher_ = std::make_unique<QDBusServiceWatcher>(WATCHER_SERVICE, bus_,
                                                         QDBusServiceWatcher::WatchForRegistration);
        // The connection is made before the first registration, so any watcher that appears from
        // here on receives the name again through serviceRegistered.
        connect(watcher_.get(), &QDBusServiceWatcher::serviceRegistered, this,
                [this] { register_with_watcher(); });
        register_with_watcher();
        return {};
    }

    void apply(const Look& look) {
        // A failure to change the picture leaves the old one; the text still changes.
        (void)item_adaptor_->set_icon(icon(look.colour));
        // The tooltip is the fixed title, a middle dot and the label; with the label Away it ends
        // in " · Away".
        item_adaptor_->set_tooltip(QString::fromUtf8(TOOLTIP) + QString::fromUtf8(" · ") +
                                   QString::fromStdString(look.label));
        menu_adaptor_->set_status_label(QString::fromStdString(look.label));
    }

private:
    // Sends the service name rather than the object path, and neither waits for the reply nor
    // reads it.
    void register_with_watcher() {
        auto call = QDBusMessage::createMethodCall(WATCHER_SERVICE, WATCHER_PATH, WATCHER_SERVICE,
                                                   QStringLiteral("RegisterStatusNotifierItem"));
        call << service_;
        // No watcher yet is fine: the service watcher calls again when one comes.
        bus_.call(call, QDBus::NoBlock);
    }

    // Raising the window goes through Ui::update, which hands the callback the window.
    void bring_up() {
        ui_.update([](AppWindow& window) { ui::bring_up(window); });
    }

    // A closed channel is ignored.
    void send(desk::Command command) { (void)commands_.send(std::move(command)); }

    // The ids are the Entry ids from MENU; the status line never arrives here because on_event
    // drops disabled entries. Each command is sent before the window is raised.
    void clicked(std::string_view id) {
        if (id == "show") {
            bring_up();
        } else if (id == "new-call") {
            send(desk::command::OpenDialPad{});
            bring_up();
        } else if (id == "sign-out") {
            send(desk::command::SignOut{});
            bring_up();
        } else if (id == "quit") {
            // exit, not quit: quit would first send close events to the
            // windows, and the window turns a close into hiding.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [] { QCoreApplication::exit(0); },
                Qt::QueuedConnection);
        }
    }

    Ui ui_;
    async::Sender<desk::Command> commands_;
    QDBusConnection bus_;
    // Bare objects whose only job is to carry the adaptors at ITEM_PATH and MENU_PATH.
    QObject item_;
    QObject menu_;
    ItemAdaptor* item_adaptor_; // owned by item_
    MenuAdaptor* menu_adaptor_; // owned by menu_
    QString service_;
    // Kept for the Tray's lifetime so registration signals keep arriving; as the last field, it is
    // destroyed first.
    std::unique_ptr<QDBusServiceWatcher> watcher_;
};

namespace {

// UI thread only. The tray lives as long as the application object.
QPointer<Tray> TRAY;
// The newest look given before a tray exists; only the latest is kept. It stays unused if publish
// fails, because TRAY then stays null.
std::optional<Look> LAST;

// Runs on the UI thread, queued by set_status; with no tray yet, it stores the look for build.
void apply(Look look) {
    if (TRAY.isNull()) {
        LAST = std::move(look);
        return;
    }
    TRAY->apply(look);
}

// A Tray that fails to publish is deleted on return and only a warning is logged, so visible then
// answers false.
void build(Ui ui, async::Sender<desk::Command> commands) {
    auto tray = std::make_unique<Tray>(std::move(ui), std::move(commands));
    if (auto st = tray->publish(); !st) {
        logging::warn(logging::target::tray, "no tray icon: " + st.error().text());
        return;
    }
    // Once the application object owns the tray, the QPointer TRAY turns null if the application
    // deletes it, and later apply calls fall back to LAST.
    tray->setParent(QCoreApplication::instance());
    TRAY = tray.release(); // owned by the application object from here
    // LAST is emptied before apply, so the stored look is applied once and not stored again.
    if (LAST) {
        auto last = std::move(*LAST);
        LAST.reset();
        apply(std::move(last));
    }
}

} // namespace

// Not being connected wins over any status: ("AVAILABLE", false) gives Connecting… in grey. BUSY
// and RINGING share On a call in blue, AWAY and WRAP_UP share amber, and any other string gives
// Offline in grey.
Look look(std::string_view status, bool connected) {
    if (!connected)
        return {"Connecting…", GREY};
    if (status == "AVAILABLE")
        return {"Available", GREEN};
    if (status == "BUSY" || status == "RINGING")
        return {"On a call", BLUE};
    if (status == "AWAY")
        return {"Away", AMBER};
    if (status == "WRAP_UP")
        return {"Wrapping up", AMBER};
    return {"Offline", GREY};
}

// Forwards to the free function, which queues the work for the UI thread.
void TrayStatus::set_status(std::string_view status, bool connected) {
    tray::set_status(status, connected);
}

// Turns a premultiplied RGBA pixel into straight colour by dividing each colour channel by
// alpha/255 and rounding. For {64, 32, 0, 128}, the scale is about 0.502, so 64 becomes 128 and 32
// becomes 64. Opaque pixels pass through unchanged, and fully transparent ones become all zero
// rather than being divided by zero.
std::array<std::uint8_t, 4> unpremultiply(std::array<std::uint8_t, 4> p) {
    const std::uint8_t a = p[3];
    if (a == 255)
        return p;
    if (a == 0)
        return {0, 0, 0, 0};
    const float scale = static_cast<float>(a) / 255.0f;
    for (int i = 0; i < 3; ++i) {
        const float c = static_cast<float>(p[i]) / scale + 0.5f;
        // The clamp keeps a channel larger than its alpha from overflowing the byte.
        p[i] = static_cast<std::uint8_t>(std::clamp(c, 0.0f, 255.0f));
    }
    return p;
}

// Draws the logo scaled to the icon width with its aspect kept, plus an optional status dot, then
// reads the canvas out as straight RGBA bytes, ICON_SIZE squared times four of them. Without a
// colour only the logo is drawn; a logo that fails to load leaves a transparent picture.
Image icon(std::optional<Rgb> colour) {
    // Painting happens in premultiplied form, so the loop below undoes it pixel by pixel.
    QImage canvas(ICON_SIZE, ICON_SIZE, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    {
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::Antialiasing);
        QSvgRenderer logo(LOGO);
        if (logo.isValid() && logo.viewBoxF().width() > 0) {
            const auto box = logo.viewBoxF();
            const double scale = ICON_SIZE / box.width();
            logo.render(&painter, QRectF(0, 0, box.width() * scale, box.height() * scale));
        }
        if (colour) {
            // A dark disc of radius 14 with a coloured disc of radius 10 on top, both centred at
            // (49, 49), leaves a 4-pixel dark rim around the dot.
            const QPointF centre(49, 49);
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(RING.r, RING.g, RING.b));
            painter.drawEllipse(centre, 14, 14);
            painter.setBrush(QColor(colour->r, colour->g, colour->b));
            painter.drawEllipse(centre, 10, 10);
        }
    }
    Image out(static_cast<std::size_t>(ICON_SIZE * ICON_SIZE * 4));
    auto* px = out.data();
    for (int y = 0; y < ICON_SIZE; ++y) {
        // Each scanline is read as QRgb values, and qRed and the like pick out the channels
        // whatever the byte order in memory.
        const auto* row = reinterpret_cast<const QRgb*>(canvas.constScanLine(y));
        for (int x = 0; x < ICON_SIZE; ++x, px += 4) {
            const QRgb c = row[x];
            auto straight = unpremultiply(
                {static_cast<std::uint8_t>(qRed(c)), static_cast<std::uint8_t>(qGreen(c)),
                 static_cast<std::uint8_t>(qBlue(c)), static_cast<std::uint8_t>(qAlpha(c))});
            std::copy(straight.begin(), straight.end(), px);
        }
    }
    return out;
}

// Reorders RGBA bytes to A,R,G,B, so {10, 20, 30, 255} becomes {255, 10, 20, 30}. The output
// length is rounded down to a multiple of four, dropping any trailing partial pixel: 10 bytes give
// 8.
std::vector<std::uint8_t> to_argb32(const Image& rgba) {
    std::vector<std::uint8_t> out(rgba.size() / 4 * 4);
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
        out[i] = rgba[i + 3];
        out[i + 1] = rgba[i];
        out[i + 2] = rgba[i + 1];
        out[i + 3] = rgba[i + 2];
    }
    return out;
}

// Callable from any thread: the build is queued to the application object's thread and runs when
// its event loop gets there. With no application object, nothing happens.
void start(Ui ui, async::Sender<desk::Command> commands) {
    auto* app = QCoreApplication::instance();
    if (app == nullptr)
        return;
    QMetaObject::invokeMethod(
        app,
        [ui = std::move(ui), commands = std::move(commands)]() mutable {
            build(std::move(ui), std::move(commands));
        },
        Qt::QueuedConnection);
}

// The look is worked out on the caller's thread and only applying it is queued, so looks sent from
// one thread are applied in the order sent. A look queued before the build is held in LAST.
void set_status(std::string_view status, bool connected) {
    auto* app = QCoreApplication::instance();
    if (app == nullptr)
        return;
    QMetaObject::invokeMethod(
        app, [shown = look(status, connected)]() mutable { apply(std::move(shown)); },
        Qt::QueuedConnection);
}

// Asks the watcher, through Properties.Get, whether a host is registered. It uses a fresh
// connection with a unique name, so the blocking call never ties up the shared session connection
// and two probes never share a name. Only a reply holding a boolean true counts; no bus, no
// watcher, a timeout or any other answer gives false.
bool desktop_has_tray() {
    static std::atomic<int> probes{0};
    const QString name = QStringLiteral("tellvane-tray-probe-%1").arg(++probes);
    bool answer = false;
    {
        auto bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
        if (bus.isConnected()) {
            auto call = QDBusMessage::createMethodCall(
                WATCHER_SERVICE, WATCHER_PATH, QStringLiteral("org.freedesktop.DBus.Properties"),
                QStringLiteral("Get"));
            call << WATCHER_SERVICE << QStringLiteral("IsStatusNotifierHostRegistered");
            // The UI waits only PROBE_WAIT; the thread gives up a little later.
            auto reply = bus.call(call, QDBus::Block, static_cast<int>(2 * PROBE_WAIT.count()));
            if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 1) {
                const QVariant v = reply.arguments().front().value<QDBusVariant>().variant();
                answer = v.typeId() == QMetaType::Bool && v.toBool();
            }
        }
    }
    QDBusConnection::disconnectFromBus(name);
    return answer;
}

// Blocks the caller for at most PROBE_WAIT while a detached thread runs the probe. Without a built
// tray, it answers false without probing.
bool visible() {
    if (TRAY.isNull())
        return false;
    struct Answer {
        std::mutex mutex;
        std::condition_variable ready;
        std::optional<bool> value;
    };
    // Shared, so the detached thread can still write its answer after this function has timed out
    // and returned.
    auto answer = std::make_shared<Answer>();
    try {
        std::thread([answer] {
            const bool has = desktop_has_tray();
            std::lock_guard lock(answer->mutex);
            answer->value = has;
            answer->ready.notify_one();
        }).detach();
    } catch (const std::system_error&) {
        return false;
    }
    std::unique_lock lock(answer->mutex);
    // The predicate covers spurious wakeups and a notify sent before the wait began. A probe
    // slower than PROBE_WAIT leaves value empty, which gives false.
    answer->ready.wait_for(lock, PROBE_WAIT, [&] { return answer->value.has_value(); });
    return answer->value.value_or(false);
}

} // namespace tray

#include "tray.moc"
