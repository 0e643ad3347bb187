// The program's window on its own: the markup module loaded and shown for an
// AppWindow as it starts (the desk, before any answer).
#include "window.h"

#include "markup.h"

#include <QGuiApplication>
#include <QQmlEngine>
#include <clocale>
#include <cstdio>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C"); // as the program: the toolkit took the user's locale
    AppWindow window;
    QQmlEngine engine;
    auto quick = markup::create_window(engine, window);
    if (!quick) {
        std::fprintf(stderr, "window: %s\n", quick.error().text().c_str());
        return 1;
    }
    window.show();
    return app.exec();
}
