/*
 * Maps each Screen to the fixed text the window and its markup use, and a text back to its Screen,
 * by a linear search of one table. A compile-time check holds the table to the order and length of
 * all_screens.
 */
#include "screen.h"

#include "utf8.h"

#include <algorithm>
#include <utility>

namespace {

constexpr std::array<std::pair<Screen, std::string_view>, all_screens.size()> texts{{
    {Screen::Idle, "idle"},
    {Screen::Pairing, "pairing"},
    {Screen::Station, "station"},
    {Screen::DialPad, "dialpad"},
    {Screen::Ringing, "ringing"},
    {Screen::Dialing, "dialing"},
    {Screen::Connecting, "connecting"},
    {Screen::InCall, "in-call"},
}};

// The table holds every screen once, in the order of all_screens, each with a text.
constexpr bool complete() {
    for (std::size_t i = 0; i < texts.size(); ++i)
        if (texts[i].first != all_screens[i] || texts[i].second.empty())
            return false;
    return true;
}
// Adding a screen to the enum and all_screens without a row here fails the build.
static_assert(complete());

} // namespace

std::string_view screen_text(Screen screen) {
    const auto* found =
        std::ranges::find(texts, screen, &std::pair<Screen, std::string_view>::first);
    // Only a value outside the enum, such as one cast from an integer, misses the table; it gets
    // an empty view.
    return found == texts.end() ? std::string_view() : found->second;
}

QString screen_qtext(Screen screen) {
    return utf8::qstring(screen_text(screen));
}

std::optional<Screen> screen_from_text(std::string_view text) {
    const auto* found =
        std::ranges::find(texts, text, &std::pair<Screen, std::string_view>::second);
    // Matching is exact and case-sensitive, so "In-Call" or "in-call " finds nothing.
    if (found == texts.end())
        return std::nullopt;
    return found->first;
}
