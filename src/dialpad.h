#pragma once
// The dial pad's logic: what a key does to the typed text, the "From" line,
// the search hits as rows, and the call key's checks. The pure steps here
// say what to post and what to ask of the engine; the desk runs them on its
// task. Searches go beside the desk's loop: each key shows at once, and the
// hits follow when the search for the text typed by then has answered.

#include "desk.h"
#include "records.h"
#include "window.h"

#include <QCoroTask>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

class AppWindow;
class Engine;
class Ui;
namespace async {
class Clock;
}

namespace desk {

// Digits and "+" go in while the text is shorter than this many bytes.
inline constexpr std::size_t DIGITS_BELOW = 16;
// Name characters go in while the text is shorter than this many bytes.
inline constexpr std::size_t NAME_BELOW = 30;
// A number to call has at least this many bytes.
inline constexpr std::size_t WHOLE_NUMBER = 9;
// The pad shows at most this many hits.
inline constexpr std::size_t MAX_HITS = 4;

// Letters of any script, the space, the apostrophe and the hyphen.
bool name_character(char32_t c);

// The typed text after one key other than "call": "back" takes off the
// last character; any other key is appended whole when the text may take
// it, and otherwise changes nothing.
std::string typed(std::string_view digits, std::string_view key);

// The typed text without its last character (one scalar value).
std::string erased(std::string_view digits);

// The line index after a step to the next line, wrapping round.
std::size_t next_line(std::size_t line_index, std::size_t lines);

// The line calls are placed from: none without a desk answer or past its
// lines. Points into `desk`.
const Line* current_line(const std::optional<DeskView>& desk, std::size_t line_index);

// "From {}" with the line's label or readable number, "From {}  ›" when the
// business has more lines to step through; empty without a line.
std::string line_text(const std::optional<DeskView>& desk, std::size_t line_index);

// One search hit as the pad shows it.
FoundRow found_row(const Found& hit, std::chrono::system_clock::time_point now);

// What one refresh of the pad writes, in writing order. Without results the
// hits shown stay as they are.
struct PadPosting {
    std::string text;
    std::string display;
    std::string message;
    std::string line;
    std::optional<std::vector<FoundRow>> results;

    // Writes dial_text, dial_display, dial_message, dial_line and
    // search_results, in that order. UI thread only.
    void write(AppWindow& window) const;
    bool operator==(const PadPosting&) const = default;
};

// The pad for the typed text, with its message and line text, and the first
// hits when there are any to show.
PadPosting pad_posting(std::string text, std::string message, std::string line,
                       const std::vector<Found>* hits, std::chrono::system_clock::time_point now);

// A call to place: the line's id and the callee.
struct Dial {
    std::string number_id;
    std::string to;
    bool operator==(const Dial&) const = default;
};

// The call key: the call to place, or the message that refuses it.
std::variant<Dial, std::string> call_key(const std::optional<DeskView>& desk,
                                         std::size_t line_index, std::string_view digits);

// The number of a "dial:" key of a search hit, every leading "dial:"
// removed; none for a key that names a recent call.
std::optional<std::string> dial_number(std::string_view key);

// ---------------------------------------------------------------- on the desk task

// What the pad reads and changes of the desk. It refers to the desk's own
// fields, so it is made for one step and dropped when that ends.
struct DialPad {
    std::shared_ptr<Engine> engine;
    Searches& searches;
    const Ui& ui;
    const async::Clock& clock;
    // The held desk answer.
    const std::optional<DeskView>& desk;
    std::string& digits;
    // What the message line says.
    std::string& message;
    std::size_t& line_index;
    // A call the service took is still awaited: the call key does nothing.
    bool placing = false;
};

// Posts the pad with the message at once, hits as they were, and has the
// typed text searched beside the loop.
void show_dial_pad(DialPad pad, std::string message);

// A search's answer: its hits posted with the pad when its text is still the
// one typed, otherwise dropped. A failed search shows no hits and says nothing.
void show_hits(DialPad pad, SearchAnswer answer);

// Command::OpenDialPad up to its screen: the text emptied and the pad shown
// without hits until its search answers. The desk then shows the "dialpad"
// screen.
void open_dial_pad(DialPad pad);

// Command::NextLine: the next line, round to the first, and the pad shown.
void next_line(DialPad pad);

// Command::DialKey: the key applied, or the call key's checks and the call;
// true when the service took the call. A failed call is shown on the pad,
// whatever the error.
QCoro::Task<bool> dial_key(DialPad pad, std::string key);

} // namespace desk
