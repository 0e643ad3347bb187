#pragma once
// Texts from outside the program (names, numbers, labels, departments, lines)
// laid out on their own, so that they never reorder the program's own text
// around them. The view and the markup both go through these.

#include <QString>
#include <string>
#include <string_view>

namespace bidi {

// The text without the embedding and override controls (U+202A-U+202E) and
// the isolate controls (U+2066-U+2069), which would reach past its end.
std::string plain(std::string_view text);
QString plain(const QString& text);

// The plain text, made an isolate of its own (U+2068 ... U+2069) where it
// holds a right-to-left letter or an Arabic digit. Any other text lays out
// the same in a line of the program's with or without one, and stays bare.
std::string isolate(std::string_view text);
QString isolate(const QString& text);

// A phone number: the plain text, laid out left to right (U+2066 ... U+2069)
// where it holds a character that could turn it.
std::string number(std::string_view text);
QString number(const QString& text);

} // namespace bidi
