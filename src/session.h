#pragma once
// The one long-lived task around the desk: it pairs the computer, keeps a
// shared station computer on its station screen while nobody is on shift,
// hands over to the desk and goes back to pairing when the computer is
// signed out. It tells the user everything through the window and the tray,
// never through the log.

#include <filesystem>
#include <string>
#include <string_view>

namespace session {

// The sentence the pairing screen shows after every sign-out.
inline constexpr std::string_view SIGNED_OUT_NOTICE =
    "This computer was signed out. Ask for a new code on your dashboard to connect again.";

// "Tellvane on {}" with the computer's name: COMPUTERNAME, else HOSTNAME (each
// taken as it is, even empty), else the trimmed hostname file, else "this
// computer". A variable or file that is not UTF-8 counts as absent.
std::string device_name(const std::filesystem::path& hostname_file = "/etc/hostname");

// The engine URL as the pairing screen names the service: without its
// leading "https://" and then "http://" prefixes.
std::string host_text(std::string_view engine_url);

// The ASCII digits of a typed code, in their order.
std::string code_digits(std::string_view text);

} // namespace session
