/*
 * Removes bidirectional formatting controls from text and wraps text that holds right-to-left
 * letters or Arabic digits in an isolate, so it cannot reorder the text around it. The std::string
 * forms go through UTF-8 to QString and back.
 */
#include "bidi.h"

#include <QList>
#include <QStringView>
#include <algorithm>

namespace bidi {
namespace {

constexpr char16_t LRI = u'\u2066';
constexpr char16_t FSI = u'\u2068';
constexpr char16_t PDI = u'\u2069';

// Covers U+202A to U+202E, the embeddings and overrides, and U+2066 to U+2069, the isolates.
bool control(char16_t c) {
    return (c >= u'\u202a' && c <= u'\u202e') || (c >= u'\u2066' && c <= u'\u2069');
}

// Whether the text could lay out right to left, or turn the text beside it.
bool turns(QStringView text) {
    // Decoding to UCS-4 checks a surrogate pair as one code point, so letters outside the BMP are
    // seen.
    const auto characters = text.toUcs4();
    return std::any_of(characters.begin(), characters.end(), [](char32_t c) {
        const QChar::Direction d = QChar::direction(c);
        return d == QChar::DirR || d == QChar::DirAL || d == QChar::DirAN;
    });
}

// Controls are stripped first, so a PDI in the input cannot close the isolate early; text with no
// right-to-left character comes back with no marks, "abc" unchanged.
QString wrapped(char16_t opening, const QString& text) {
    QString out = plain(text);
    if (!turns(out))
        return out;
    out.prepend(QChar(opening));
    out.append(QChar(PDI));
    return out;
}

QString from(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

QString plain(const QString& text) {
    QString out = text;
    out.removeIf([](QChar c) { return control(c.unicode()); });
    return out;
}

std::string plain(std::string_view text) {
    return plain(from(text)).toStdString();
}

// FSI takes its direction from the text's first strong character, while `number` uses LRI to force
// left-to-right order.
QString isolate(const QString& text) {
    return wrapped(FSI, text);
}

std::string isolate(std::string_view text) {
    return isolate(from(text)).toStdString();
}

QString number(const QString& text) {
    return wrapped(LRI, text);
}

std::string number(std::string_view text) {
    return number(from(text)).toStdString();
}

} // namespace bidi
