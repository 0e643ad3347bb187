/*
 * Each boundary after the start ends one cluster, so the empty text counts 0.
 */
#include "graphemes.h"

#include <QTextBoundaryFinder>

int Graphemes::count(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}
