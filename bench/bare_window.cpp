// The floor of the start-up and memory figures: the least a Qt Quick program
// with one window does, built with the program's settings.
#include <QByteArray>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <clocale>

namespace {

// The program window's size and colour, and one line of text so that the
// font stack loads as in any program that shows words.
constexpr const char* markup = R"(
import QtQuick
import QtQuick.Window
Window {
    width: 540
    height: 820
    visible: true
    color: "#05060d"
    Text { x: 28; y: 22; text: "Tellvane"; color: "#f1f5f9"; font.pixelSize: 13 }
}
)";

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C"); // as the program: the toolkit took the user's locale
    QQmlApplicationEngine engine;
    engine.loadData(QByteArray(markup));
    if (engine.rootObjects().isEmpty())
        return 1;
    return app.exec();
}
