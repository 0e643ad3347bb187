/*
 * Turns dial pad keys into the typed text, checks that text before a call, and turns search hits
 * into rows for the window. Each change goes to the window as one PadPosting in a single update.
 * Every change of the text also starts a search through the desk's OneAtATime searches. Its answer
 * comes back later through show_hits, which drops hits meant for an older text. dial_key hands
 * back true only when the engine accepted a call.
 */
#include "dialpad.h"

#include "async.h"
#include "bidi.h"
#include "engine.h"
#include "ui.h"
#include "view.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace desk {
namespace {

// Calls f with each character of the text; false at the first ill-formed
// sequence or the first character f refuses.
template <class F> bool every_character(std::string_view text, F f) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length) {
        UChar32 c = 0;
        // U8_NEXT moves i past one whole character and sets c negative for an ill-formed sequence,
        // which ends the walk with false.
        U8_NEXT(bytes, i, length, c);
        if (c < 0 || !f(static_cast<char32_t>(c)))
            return false;
    }
    // Empty text passes every check; typed returns before this for an empty key.
    return true;
}

bool alphabetic(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool ascii_digits(std::string_view key) {
    return every_character(key, [](char32_t c) { return c >= U'0' && c <= U'9'; });
}

bool name_characters(std::string_view key) {
    return every_character(key, name_character);
}

} // namespace

bool name_character(char32_t c) {
    return c == U' ' || c == U'\'' || c == U'-' || alphabetic(c);
}

std::string typed(std::string_view digits, std::string_view key) {
    if (key == "back")
        return erased(digits);
    std::string out(digits);
    if (key.empty())
        return out;
    // Sizes are in bytes. Below DIGITS_BELOW a key may be "+" (only as the first key), ASCII
    // digits or name characters; from there up to NAME_BELOW only name characters; after that keys
    // are dropped. A key of several characters must pass as a whole: digits "12" with key "+"
    // stays "12", since "+" is neither a digit nor a name character.
    const bool accepted =
        digits.size() < DIGITS_BELOW
            ? (key == "+" && digits.empty()) || ascii_digits(key) || name_characters(key)
            : digits.size() < NAME_BELOW && name_characters(key);
    if (accepted)
        out += key;
    return out;
}

// Drops one whole UTF-8 character: for "abé" (bytes a b C3 A9), end moves from 4 back over A9 to
// 3, then to 2, giving "ab". Empty text stays empty.
std::string erased(std::string_view digits) {
    std::size_t end = digits.size();
    // Step back over continuation bytes to the start of the last character.
    while (end > 0 && (static_cast<unsigned char>(digits[end - 1]) & 0xc0) == 0x80)
        --end;
    if (end > 0)
        --end;
    return std::string(digits.substr(0, end));
}

std::size_t next_line(std::size_t line_index, std::size_t lines) {
    // Wraps around, so index 2 of 3 lines gives 0; zero lines count as one, so the result is 0 and
    // there is no modulo by zero.
    return (line_index + 1) % std::max<std::size_t>(lines, 1);
}

const Line* current_line(const std::optional<DeskView>& desk, std::size_t line_index) {
    if (!desk || line_index >= desk->lines.size())
        return nullptr;
    return &desk->lines[line_index];
}

std::string line_text(const std::optional<DeskView>& desk, std::size_t line_index) {
    const Line* line = current_line(desk, line_index);
    if (!line)
        return "";
    // A non-empty label wins over the number. The › mark appears only with two or more lines,
    // which next_line cycles through.
    const std::string name = line->label && !line->label->empty()
                                 ? bidi::isolate(*line->label)
                                 : bidi::number(view::readable(line->e164));
    return "From " + name + (desk->lines.size() < 2 ? "" : "  \u203a");
}

FoundRow found_row(const Found& hit, std::chrono::system_clock::time_point now) {
    const std::string number = bidi::plain(view::readable(hit.number));
    const std::string calls =
        hit.calls == 1 ? std::string("1 call") : std::to_string(hit.calls) + " calls";
    const std::string time = hit.at ? view::when(*hit.at, now) : "";
    std::string title;
    std::string detail;
    // For a named hit the detail gives count and time when both are known, else the label, else
    // the number alone. An unnamed hit shows its number as the title.
    if (hit.name) {
        title = bidi::plain(*hit.name);
        if (hit.calls != 0 && hit.at)
            detail = bidi::number(number) + " · " + calls + " · " + time;
        else if (hit.label)
            detail = bidi::number(number) + " · " + bidi::isolate(*hit.label);
        else
            detail = number;
    } else {
        title = number;
        if (hit.at)
            detail = calls + " · " + time;
    }
    // dial_number turns a "dial:" key back into the number.
    const std::string key = hit.call_id ? *hit.call_id : "dial:" + hit.number;
    return FoundRow{QString::fromStdString(key), QString::fromStdString(detail),
                    QString::fromStdString(title)};
}

void PadPosting::write(AppWindow& window) const {
    window.set_dial_text(QString::fromStdString(text));
    window.set_dial_display(QString::fromStdString(display));
    window.set_dial_message(QString::fromStdString(message));
    window.set_dial_line(QString::fromStdString(line));
    if (results)
        window.set_search_results(make_model<FoundRow>(*results));
}

PadPosting pad_posting(std::string text, std::string message, std::string line,
                       const std::vector<Found>* hits, std::chrono::system_clock::time_point now) {
    PadPosting posting;
    posting.display = view::readable(text);
    posting.text = std::move(text);
    posting.message = std::move(message);
    posting.line = std::move(line);
    // With no hits, results stays unset and write leaves the window's list as it was. An empty
    // vector clears the list instead.
    if (!hits)
        return posting;
    const std::size_t shown = std::min(hits->size(), MAX_HITS);
    posting.results.emplace();
    posting.results->reserve(shown);
    for (std::size_t i = 0; i < shown; ++i)
        posting.results->push_back(found_row((*hits)[i], now));
    return posting;
}

std::variant<Dial, std::string> call_key(const std::optional<DeskView>& desk,
                                         std::size_t line_index, std::string_view digits) {
    const Line* line = current_line(desk, line_index);
    if (!line)
        return std::string("This business has no line to call from");
    // The typed text is made of accepted keys only, so it is well-formed.
    if (!every_character(digits, [](char32_t c) { return !alphabetic(c); }))
        return std::string("Pick a name from the list");
    if (digits.size() < WHOLE_NUMBER)
        return std::string("Type the whole number");
    return Dial{line->id, std::string(digits)};
}

std::optional<std::string> dial_number(std::string_view key) {
    constexpr std::string_view prefix = "dial:";
    if (!key.starts_with(prefix))
        return std::nullopt;
    // Every repeated prefix goes: "dial:dial:123" gives "123".
    while (key.starts_with(prefix))
        key.remove_prefix(prefix.size());
    return std::string(key);
}

namespace {

void post(const DialPad& pad, const std::vector<Found>* hits) {
    auto posting = pad_posting(pad.digits, pad.message, line_text(pad.desk, pad.line_index), hits,
                               pad.clock.utc_now());
    pad.ui.update([posting = std::move(posting)](AppWindow& window) { posting.write(window); });
}

QCoro::Task<SearchAnswer> searched(std::shared_ptr<Engine> engine, std::string text) {
    auto hits = co_await engine->search(text);
    co_return SearchAnswer{std::move(text), std::move(hits)};
}

void search(const DialPad& pad) {
    // The engine and text are copied now. While one search is on its way, only the latest text
    // asked for waits behind it.
    pad.searches.start([engine = pad.engine, text = pad.digits] { return searched(engine, text); });
}

} // namespace

void show_dial_pad(DialPad pad, std::string message) {
    pad.message = std::move(message);
    post(pad, nullptr);
    search(pad);
}

void show_hits(DialPad pad, SearchAnswer answer) {
    // A newer text's search follows: these hits are not for what shows.
    if (answer.text != pad.digits)
        return;
    const std::vector<Found> none;
    // A failed search shows as an empty list.
    post(pad, answer.hits ? &*answer.hits : &none);
}

void open_dial_pad(DialPad pad) {
    pad.digits.clear();
    pad.message.clear();
    // The hits of the last text typed are not for this one.
    const std::vector<Found> none;
    post(pad, &none);
    search(pad);
}

void next_line(DialPad pad) {
    // Without a desk answer the line index falls back to 0.
    pad.line_index = next_line(pad.line_index, pad.desk ? pad.desk->lines.size() : 0);
    show_dial_pad(pad, "");
}

QCoro::Task<bool> dial_key(DialPad pad, std::string key) {
    if (key != "call") {
        pad.digits = typed(pad.digits, key);
        show_dial_pad(pad, "");
        co_return false;
    }
    // The pad stays up until the service dials: a second press is no second call.
    if (pad.placing)
        co_return false;
    auto checked = call_key(pad.desk, pad.line_index, pad.digits);
    if (auto* refused = std::get_if<std::string>(&checked)) {
        show_dial_pad(pad, std::move(*refused));
        co_return false;
    }
    auto& call = std::get<Dial>(checked);
    // A refused call, even one signed out, is only shown as the pad's message; true goes back only
    // when the engine accepted the call.
    auto placed = co_await pad.engine->dial(std::move(call.number_id), std::move(call.to));
    // Even a signed-out answer is only shown here: the desk goes on.
    if (!placed)
        show_dial_pad(pad, placed.error().text());
    co_return placed.ok();
}

} // namespace desk
