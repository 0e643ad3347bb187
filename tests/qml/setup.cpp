// Runs the markup's Qt Quick tests with the program's own module and fonts.
#include "markup.h"

#include <QObject>
#include <QQmlEngine>
#include <QtQuickTest>

class Setup : public QObject {
    Q_OBJECT

public Q_SLOTS:
    void qmlEngineAvailable(QQmlEngine* engine) { markup::prepare(*engine); }
};

QUICK_TEST_MAIN_WITH_SETUP(tellvane, Setup)

#include "setup.moc"
