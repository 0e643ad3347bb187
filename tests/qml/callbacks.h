#pragma once
// Lets markup tests see every callback the screens raise: the window of the
// test's engine gets a handler for each that tells `raised`, with the
// callback's name and its argument (empty when it takes none).

#include <QObject>
#include <QString>

class AppWindow;

class Callbacks : public QObject {
    Q_OBJECT

public:
    explicit Callbacks(AppWindow* window, QObject* parent = nullptr);

Q_SIGNALS:
    void raised(const QString& name, const QString& argument);
};
