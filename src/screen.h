#pragma once
// The window's screens. AppWindow.screen holds a screen's text, which the
// markup compares through its Screens singleton (qml/Screens.qml); a test
// keeps the two lists equal.

#include <QString>
#include <array>
#include <optional>
#include <string_view>

enum class Screen { Idle, Pairing, Station, DialPad, Ringing, Dialing, Connecting, InCall };

inline constexpr std::array all_screens{Screen::Idle,       Screen::Pairing, Screen::Station,
                                        Screen::DialPad,    Screen::Ringing, Screen::Dialing,
                                        Screen::Connecting, Screen::InCall};

std::string_view screen_text(Screen screen);
QString screen_qtext(Screen screen);
// The screen a text names; nothing for any other text.
std::optional<Screen> screen_from_text(std::string_view text);
