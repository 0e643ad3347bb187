/*
 * Answers the menu interface from the fixed MENU table. An entry's bus id is its position plus
 * one, and id 0 is the root that holds every entry. The status line's text is the only state:
 * set_status_label changes it and announces the change. Clicks on enabled entries reach on_clicked
 * under their string id.
 */
#include "tray/menu.h"

#include <iterator>

namespace tray {

namespace {

// The menu, top to bottom. Separators have no id; ids on the bus count from 1
// (0 is the root).
struct Entry {
    // The name passed to on_clicked; null marks a separator.
    const char* id;
    const char* text;
    bool enabled;
};
// Reordering these entries changes their bus ids, and STATUS_ID must keep pointing at the status
// line.
constexpr Entry MENU[] = {
    {"status", "Connecting…", false}, {nullptr, nullptr, false},
    {"show", "Show Tellvane", true},  {"new-call", "New call", true},
    {nullptr, nullptr, false},        {"sign-out", "Sign out of this computer", true},
    {"quit", "Quit Tellvane", true},
};
constexpr int MENU_SIZE = static_cast<int>(std::size(MENU));
constexpr int STATUS_ID = 1;

// Turns a bus id into a table entry: id 3 gives MENU[2], "show". Ids of 0 or below and ids past
// the 7 entries give null.
const Entry* entry(int id) {
    return id >= 1 && id <= MENU_SIZE ? &MENU[id - 1] : nullptr;
}

} // namespace

// The status line shows its table text until the first set_status_label.
MenuAdaptor::MenuAdaptor(QObject* menu)
    : QDBusAbstractAdaptor(menu), status_label_(QString::fromUtf8(MENU[STATUS_ID - 1].text)) {}

void MenuAdaptor::set_status_label(QString label) {
    if (label == status_label_)
        return;
    status_label_ = std::move(label);
    // Sends only the status item's new label, with no properties removed.
    bus::ItemProperties changed{STATUS_ID, {{QStringLiteral("label"), status_label_}}};
    Q_EMIT ItemsPropertiesUpdated({changed}, {});
}

uint MenuAdaptor::GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                            tray::bus::MenuItem& layout) {
    // An unknown parent gets an error reply, and the 0 returned here is not what the caller
    // receives.
    if (parentId != 0 && entry(parentId) == nullptr) {
        unknown_id(parentId);
        return 0;
    }
    layout = item(parentId, propertyNames);
    // Only the root has children, and they all sit at one level. Any non-zero depth, negative
    // included, brings them in, while a request for a single entry returns that entry alone.
    if (parentId == 0 && recursionDepth != 0) {
        for (int id = 1; id <= MENU_SIZE; ++id)
            layout.children.push_back(item(id, propertyNames));
    }
    return REVISION;
}

tray::bus::ItemPropertiesList MenuAdaptor::GetGroupProperties(const QList<int>& ids,
                                                              const QStringList& propertyNames) {
    // Unknown ids are left out without any error.
    bus::ItemPropertiesList out;
    for (int id : ids) {
        if (id == 0 || entry(id) != nullptr)
            out.push_back({id, properties(id, propertyNames)});
    }
    return out;
}

QDBusVariant MenuAdaptor::GetProperty(int id, const QString& name) {
    if (id != 0 && entry(id) == nullptr) {
        unknown_id(id);
        return {};
    }
    auto props = properties(id, {name});
    // Asking for a name the item lacks, such as "label" on a separator, gets an invalid-argument
    // error.
    if (!props.contains(name)) {
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("no property %1").arg(name));
        return {};
    }
    return QDBusVariant(props.value(name));
}

QList<int> MenuAdaptor::EventGroup(const tray::bus::MenuEvents& events) {
    QList<int> errors;
    for (const auto& e : events) {
        // Id 0 has no entry, so events sent to the root come back in the error list.
        if (entry(e.id) == nullptr)
            errors.push_back(e.id);
        else
            on_event(e.id, e.event_id);
    }
    return errors;
}

QList<int> MenuAdaptor::AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors) {
    for (int id : ids) {
        if (id != 0 && entry(id) == nullptr)
            idErrors.push_back(id);
    }
    // No entry ever needs refreshing before it is shown, so the list of updates is always empty.
    return {};
}

void MenuAdaptor::unknown_id(int id) {
    sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("no menu item %1").arg(id));
}

// Callers pass only 0 or an id that has an entry. An empty wanted list means every property;
// otherwise unknown names are skipped without being reported.
QVariantMap MenuAdaptor::properties(int id, const QStringList& wanted) const {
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

bus::MenuItem MenuAdaptor::item(int id, const QStringList& wanted) const {
    return {id, properties(id, wanted), {}};
}

void MenuAdaptor::on_event(int id, const QString& eventId) {
    const Entry* e = entry(id);
    // Only "clicked" on an enabled entry that has an id counts. The status line is disabled, so it
    // never reaches on_clicked.
    if (eventId != QLatin1String("clicked") || e == nullptr || e->id == nullptr || !e->enabled ||
        !on_clicked)
        return;
    on_clicked(e->id);
}

} // namespace tray
