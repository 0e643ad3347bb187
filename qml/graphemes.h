#pragma once
// User-perceived characters (extended grapheme clusters) of a text, for the
// markup: its JavaScript has no text segmentation of its own.

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class Graphemes : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // The number of grapheme clusters in `text`; 0 for the empty text.
    Q_INVOKABLE static int count(const QString& text);
};
