#pragma once
// The call desk. For now only the types the session, the window glue and the
// tray already pass around.

#include <string>
#include <variant>

namespace desk {

// A user request to the desk, in its fixed order.
namespace command {
struct Accept {};
struct Decline {
    std::string reason;
};
struct HangUp {};
struct ToggleMute {};
struct CallBack {
    std::string key;
};
struct SendKey {
    std::string key;
};
struct ImBack {};
struct Take {
    std::string call_id;
};
struct SignOut {};
struct EndShift {};
struct OpenDialPad {};
struct CloseDialPad {};
struct DialKey {
    std::string key;
};
struct NextLine {};
} // namespace command

using Command = std::variant<command::Accept, command::Decline, command::HangUp,
                             command::ToggleMute, command::CallBack, command::SendKey,
                             command::ImBack, command::Take, command::SignOut, command::EndShift,
                             command::OpenDialPad, command::CloseDialPad, command::DialKey,
                             command::NextLine>;

} // namespace desk

// How a desk ends.
enum class DeskExit { Quit, Unpaired, ShiftOver };
