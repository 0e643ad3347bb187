// Preloaded into the real program (LD_PRELOAD) so that a test can find what
// a user sees: where a named item of the window is, whether it shows and
// what it says. It only reads; the test clicks through the display server
// like a user. Requests and answers are one line each on the local socket
// named by TELLVANE_PROBE_SOCKET:
//   item NAME    {"shown":bool,"x":..,"y":..,"focused":bool,"text":..} for the
//                first shown item of that name (else the first one), x and y
//                its centre in display pixels from the window's corner,
//                focused while it has the keyboard
//   screen       {"screen":..}

#include <QCoreApplication>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

namespace {

bool shown(const QQuickItem* item) {
    if (!item->isVisible() || item->width() <= 0 || item->height() <= 0)
        return false;
    for (const QQuickItem* at = item; at; at = at->parentItem())
        if (at->opacity() <= 0)
            return false;
    return true;
}

QQuickWindow* program_window() {
    for (QWindow* window : QGuiApplication::topLevelWindows())
        if (auto* quick = qobject_cast<QQuickWindow*>(window))
            return quick;
    return nullptr;
}

// The visual tree, where the items of loaders and repeaters hang too.
void named(QQuickItem* item, const QString& name, QList<QQuickItem*>& out) {
    if (item->objectName() == name)
        out << item;
    for (QQuickItem* child : item->childItems())
        named(child, name, out);
}

QJsonObject describe(const QString& name) {
    QQuickWindow* window = program_window();
    if (!window)
        return {{"error", "no window"}};
    QList<QQuickItem*> all;
    named(window->contentItem(), name, all);
    if (all.isEmpty())
        return {{"shown", false}, {"found", false}};
    QQuickItem* item = all.front();
    for (QQuickItem* candidate : all)
        if (shown(candidate)) {
            item = candidate;
            break;
        }
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)) *
                           window->devicePixelRatio();
    QJsonObject out{{"found", true},
                    {"shown", shown(item) && window->isVisible()},
                    {"x", centre.x()},
                    {"y", centre.y()},
                    {"focused", item->hasActiveFocus() && window->isActive()}};
    const QVariant text = item->property("text");
    if (text.isValid())
        out.insert("text", text.toString());
    return out;
}

QJsonObject answer(const QByteArray& line) {
    const QList<QByteArray> words = line.trimmed().split(' ');
    if (words.value(0) == "item" && words.size() == 2)
        return describe(QString::fromUtf8(words[1]));
    if (words.value(0) == "screen") {
        QQuickWindow* window = program_window();
        return {{"screen", window ? window->property("screen_name").toString() : QString()}};
    }
    return {{"error", "unknown request"}};
}

void listen() {
    const QString path = qEnvironmentVariable("TELLVANE_PROBE_SOCKET");
    if (path.isEmpty() || !qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return;
    auto* server = new QLocalServer(QCoreApplication::instance());
    QLocalServer::removeServer(path);
    if (!server->listen(path)) {
        qWarning("window probe: can't listen on %s", qPrintable(path));
        return;
    }
    QObject::connect(server, &QLocalServer::newConnection, server, [server] {
        while (QLocalSocket* socket = server->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket] {
                while (socket->canReadLine()) {
                    const QByteArray reply =
                        QJsonDocument(answer(socket->readLine())).toJson(QJsonDocument::Compact);
                    socket->write(reply + '\n');
                }
            });
        }
    });
}

// Once the application object is whole: this runs inside its constructor.
void start_probe() {
    QTimer::singleShot(0, QCoreApplication::instance(), listen);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(start_probe)
