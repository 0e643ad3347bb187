/*
 * Serves the item object on the bus with fixed names, category and status, an empty icon name and
 * no overlay or attention pictures, so IconPixmap is the only picture offered. The picture and the
 * tooltip text are its only state. set_icon and set_tooltip change them, and each emits the
 * matching New signal so the host rereads the property. The introspection text is what the bus
 * reports for this interface, so it has to stay in step with the properties, slots and signals
 * declared here.
 */
#pragma once
// The tray item as a desktop panel reads it: the org.kde.StatusNotifierItem
// interface, with its picture and tooltip. A left click is handed to
// on_activate.

#include "error.h"
#include "tray.h"
#include "tray/wire.h"

#include <QDBusAbstractAdaptor>
#include <QDBusObjectPath>
#include <functional>

namespace tray {

// The tooltip's title, before the status.
inline constexpr const char* TOOLTIP = "Quelbrin Tellvane";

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
    // The adaptor is a child of item and is deleted along with it.
    explicit ItemAdaptor(QObject* item) : QDBusAbstractAdaptor(item) {}

    // May be left empty, in which case Activate does nothing.
    std::function<void()> on_activate;

    QString category() const { return QStringLiteral("Communications"); }
    QString id() const { return QStringLiteral("tellvane"); }
    QString title() const { return QStringLiteral("Tellvane"); }
    QString status() const { return QStringLiteral("Active"); }
    int window_id() const { return 0; }
    // Serves every icon-name property as an empty string, leaving the pixmaps as the only picture.
    QString no_name() const { return {}; }
    // Serves the overlay and attention pixmaps, always as an empty list.
    bus::Pixmaps no_pixmaps() const { return {}; }
    bus::Pixmaps icon_pixmap() const { return pixmaps_; }
    // The text goes in the tooltip's title slot; the icon name, pixmaps and description stay
    // empty.
    bus::ToolTip tool_tip() const { return {QString(), {}, tooltip_, QString()}; }
    // Returns false, marking the primary click as a call to Activate rather than a request for the
    // menu only.
    bool item_is_menu() const { return false; }
    // Must name the same path the menu object is registered at, since the host finds the menu
    // through this property.
    QDBusObjectPath menu() const { return QDBusObjectPath(bus::MENU_PATH); }

    // Shows the image, one of ICON_SIZE x ICON_SIZE, and tells the host.
    Status set_icon(const Image& rgba);
    // Stores the text and emits NewToolTip without comparing it with the old text.
    void set_tooltip(QString text);

public Q_SLOTS:
    // The host shows the menu itself; a right click asks nothing of us.
    void ContextMenu(int, int) {}
    // A click with the left button, on release.
    void Activate(int, int) {
        // The click coordinates are not used. With no handler set, the call returns having done
        // nothing.
        if (on_activate)
            on_activate();
    }
    // A middle click is accepted and ignored.
    void SecondaryActivate(int, int) {}
    // Scrolling is accepted and ignored.
    void Scroll(int, const QString&) {}

Q_SIGNALS:
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    void NewStatus(const QString& status);

private:
    // Empty until the first set_icon; Tray sets a plain logo before it publishes the item.
    bus::Pixmaps pixmaps_;
    // Starts as the title alone, until the first status arrives.
    QString tooltip_ = QString::fromUtf8(TOOLTIP);
};

} // namespace tray
