/*
 * Builds the engine's request paths, query values and bodies, reads Retry-After, and runs the
 * Engine's token and vault work. Every endpoint goes through send (via call, post or
 * post_to_call), which gets its bearer from access_token. When no cached token is valid, the first
 * caller starts one exchange and every caller meanwhile waits on a channel for its shared outcome.
 * Each exchange first waits, bounded, for any owed vault save, then starts a save of the new
 * credentials that runs beside the requests. Saves run one at a time, stamped by save_serial_;
 * settle chains the newest credentials after a save and sets the retry gap after a failure.
 */
#include "engine.h"

#include <QDateTime>
#include <QString>
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <type_traits>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace engine {

// The status is shown through http::status_text and the reason goes in parentheses after it.
Error unreadable(const std::string& path, int status, const std::string& why) {
    return Error(path + ": HTTP " + http::status_text(status) + ", unreadable answer (" + why +
                 ")");
}

// Spaces and tabs are trimmed first; then the value is read either as whole seconds or as an HTTP
// date. For example, "120" gives 120 s, a digit run too long for 64 bits gives 86400 s, and a date
// one hour ahead gives 3600 s.
std::optional<std::chrono::seconds> retry_after(std::string_view value,
                                                std::chrono::system_clock::time_point now) {
    // Bounded so that no later sum overflows; the callers cap it far lower.
    constexpr std::int64_t longest = 24 * 3600;
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
    if (value.empty())
        return std::nullopt;
    // Only an unsigned run of digits is read as seconds, so "-5" or "1.5" falls through to the
    // date reader and usually yields none.
    if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        std::uint64_t seconds = 0;
        const auto [end, failed] =
            std::from_chars(value.data(), value.data() + value.size(), seconds);
        // from_chars on a non-empty run of digits fails only by overflow, which is mapped to the
        // cap like any value above it.
        if (failed == std::errc::result_out_of_range || seconds > std::uint64_t(longest))
            return std::chrono::seconds(longest);
        return std::chrono::seconds(static_cast<std::int64_t>(seconds));
    }
    // An HTTP date ends in "GMT", which Qt's reader of the same layout takes
    // only as a numeric zone.
    QString date = QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
    if (date.endsWith(QLatin1String(" GMT")))
        date = date.chopped(4) + QLatin1String(" +0000");
    const QDateTime at = QDateTime::fromString(date, Qt::RFC2822Date);
    if (!at.isValid())
        return std::nullopt;
    const std::int64_t left =
        at.toSecsSinceEpoch() -
        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    // A date already past clamps to zero seconds rather than none, so it still counts as a
    // Retry-After that asks for no wait.
    return std::chrono::seconds(std::clamp<std::int64_t>(left, 0, longest));
}

std::string decoding_failure(const std::string& url) {
    return "error decoding response body for url (" + url + ")";
}

// Every byte other than an unreserved one becomes a percent escape, so "a/b c" becomes
// "a%2Fb%20c". Multi-byte UTF-8 is escaped byte by byte.
std::string segment(std::string_view id) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : id) {
        // Only the unreserved characters stand for themselves: every other
        // one may end the segment, start an escape, or be read anew on the way.
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                                c == '~';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // The high nibble comes first, then the low one: '/' (0x2F) becomes "%2F".
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Walks the text one UTF-8 scalar at a time. A space becomes %20, alphabetic and numeric
// characters are copied as their original UTF-8 bytes, and everything else is dropped. For
// example, "Ann-Marie 07" becomes "AnnMarie%2007".
std::string search_query(std::string_view typed) {
    std::string out;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(typed.data());
    const auto length = static_cast<std::int32_t>(typed.size());
    std::int32_t i = 0;
    while (i < length) {
        const std::int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        // U8_NEXT has already moved i past an ill-formed sequence, so skipping it cannot loop
        // forever.
        if (c < 0)
            continue;
        if (c == 0x20) {
            out += "%20";
            continue;
        }
        const auto category = u_charType(c);
        if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || category == U_DECIMAL_DIGIT_NUMBER ||
            category == U_LETTER_NUMBER || category == U_OTHER_NUMBER)
            out.append(
                typed.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
    return out;
}

Result<std::string> call_path(std::string_view call_id, std::string_view action) {
    // RFC 3986 reads %2E as ".", so no encoding keeps these from being
    // taken as a step up or a no-op in the path; an empty one names the
    // calls' collection instead of a call.
    if (call_id.empty() || call_id == "." || call_id == "..")
        return Error("a call id of \"" + std::string(call_id) + "\" cannot be sent");
    // The action is appended unencoded; every caller in this file passes a fixed literal.
    return "/v1/agent/calls/" + segment(call_id) + "/" + std::string(action);
}

// Members keep the given order here; request writes the body with json::write_sorted.
json::Value body(std::vector<std::pair<std::string, std::string>> members) {
    std::vector<json::Member> out;
    out.reserve(members.size());
    for (auto& [key, value] : members)
        out.push_back({std::move(key), json::Value(std::move(value))});
    return json::Value::object(std::move(out));
}

} // namespace engine

// base_ and device_id_ read from the parameter before it is moved into paired_. This works only
// while paired_ is declared after them, since members initialise in declaration order.
Engine::Engine(HttpClient http, Paired paired, async::Clock& clock)
    : http_(std::move(http)), base_(paired.credentials.engine_url),
      device_id_(paired.credentials.device_id), clock_(clock), paired_(std::move(paired)) {}

// The channel is made before the lock is taken, so that pushing the sender needs no wait while the
// lock is held.
QCoro::Task<Result<std::string>> Engine::access_token() {
    auto [sender, outcome] = async::channel<Result<std::string>>();
    bool first = false;
    {
        std::lock_guard guard(lock_);
        if (std::optional<std::string> token = paired_.valid_token(clock_))
            co_return std::move(*token);
        // Whether the waiter list exists tells if an exchange is running. Only the caller that
        // creates the list starts one; later callers join the list.
        first = !exchange_waiters_;
        if (first)
            exchange_waiters_.emplace();
        exchange_waiters_->push_back(std::move(sender));
    }
    if (first)
        auto running = exchange(shared_from_this());
    std::optional<Result<std::string>> got = co_await outcome.recv();
    // No value means the exchange ended without sending, so its Waiters guard dropped this sender.
    if (!got)
        co_return Error("the token exchange did not finish");
    co_return std::move(*got);
}

QCoro::Task<> Engine::exchange(std::shared_ptr<Engine> self) {
    // Whatever ends the exchange, its waiters hear of it: an unwound one
    // drops their senders, which ends their wait.
    struct Waiters {
        // take moves the list out and resets exchange_waiters_, so the next caller without a token
        // starts a fresh exchange. The destructor does this on any early end, and taken keeps it
        // from happening twice.
        Engine& engine;
        bool taken = false;
        std::vector<async::Sender<Result<std::string>>> take() {
            std::lock_guard guard(engine.lock_);
            taken = true;
            auto waiters = std::move(*engine.exchange_waiters_);
            engine.exchange_waiters_.reset();
            return waiters;
        }
        ~Waiters() {
            if (!taken)
                (void)take();
        }
    } waiters{*self};
    // The vault first gets what an earlier exchange could not save, so a
    // failure now does not leave it two refresh tokens behind; a vault that
    // does not answer holds the exchange only so long.
    (void)co_await self->save_owed_within(engine::SAVE_WAIT);
    // The credentials are copied under the lock so that the exchange can await without holding it.
    Credentials credentials;
    {
        std::lock_guard guard(self->lock_);
        credentials = self->paired_.credentials;
    }
    Result<Tokens> tokens = co_await auth::exchange_tokens(self->http_, credentials, self->clock_);
    // The placeholder is overwritten in both branches below.
    Result<std::string> outcome = Error("");
    std::optional<Credentials> to_save;
    {
        std::lock_guard guard(self->lock_);
        if (tokens) {
            // take turns the new tokens into this exchange's outcome. begin_save marks the save
            // under the same lock, so no other path starts a second save of these credentials.
            outcome = self->paired_.take(*tokens, self->clock_);
            to_save = self->begin_save();
        } else {
            outcome = std::move(tokens).error();
        }
    }
    // The token is usable from here; its save runs on by itself.
    if (to_save)
        auto running = save(self, std::move(*to_save), true);
    // Each waiter receives its own copy of the same outcome, a failure included.
    for (auto& waiter : waiters.take())
        (void)waiter.send(outcome);
}

// Returns none when saving has stopped, a save is already under way or nothing is owed. Otherwise
// it records what is written in saving_ and bumps the serial that the started save reads.
std::optional<Credentials> Engine::begin_save() {
    if (stopped_ || saving_ || !paired_.unsaved)
        return std::nullopt;
    saving_ = paired_.credentials;
    ++save_serial_;
    return saving_;
}

QCoro::Task<> Engine::save(std::shared_ptr<Engine> self, Credentials credentials,
                           bool after_exchange) {
    // The serial is read before the first wait, so a later stall that bumps it marks this save as
    // abandoned.
    std::uint64_t serial = 0;
    {
        std::lock_guard guard(self->lock_);
        serial = self->save_serial_;
    }
    async::Receiver<Status> written = credentials.start_save();
    std::optional<Status> got = co_await written.recv();
    // A receiver that closes without an answer counts as a failed write.
    const Status outcome = got ? std::move(*got) : Status(Error("the vault never answered"));
    std::optional<Credentials> next;
    std::vector<async::Sender<std::monostate>> waiters;
    {
        std::lock_guard guard(self->lock_);
        if (serial != self->save_serial_)
            co_return; // left to itself by a quit, which wrote afresh
        next = self->settle(credentials, outcome, after_exchange);
        // Waiters wake only after settle, so they see saving_ and unsaved as updated.
        waiters = std::move(self->save_waiters_);
        self->save_waiters_.clear();
    }
    for (auto& waiter : waiters)
        (void)waiter.send({});
    if (next)
        auto running = save(self, std::move(*next), false);
}

namespace {
constexpr auto LAST_RETRY_GAP = std::chrono::seconds(16);
}

// saving_ is cleared first, so the begin_save below can start the next save.
std::optional<Credentials> Engine::settle(const Credentials& written, const Status& outcome,
                                          bool after_exchange) {
    saving_.reset();
    if (paired_.credentials != written) {
        // An exchange came between with newer credentials; they go next, so
        // the vault ends with the newest.
        if (!outcome)
            paired_.unsaved = auth::vault_cause(outcome.error());
        return begin_save();
    }
    if (outcome) {
        paired_.unsaved.reset();
        retry_gap_ = std::chrono::seconds(1);
        return std::nullopt;
    }
    paired_.unsaved = auth::vault_cause(outcome.error());
    // An exchange's own save that failed is tried again at the next look;
    // a retry that failed waits its gap.
    if (after_exchange) {
        retry_at_ = clock_.now();
        return std::nullopt;
    }
    // Successive failed retries wait 1, 2, 4, 8, 16, 16… seconds. A success resets the gap to 1.
    retry_at_ = clock_.now() + retry_gap_;
    retry_gap_ = std::min(retry_gap_ * 2, LAST_RETRY_GAP);
    return std::nullopt;
}

QCoro::Task<Result<http::Reply>> Engine::request(std::string method, std::string path,
                                                 std::optional<json::Value> body) {
    // A token failure is returned unchanged; only a transport failure is wrapped as unanswered.
    auto token = co_await access_token();
    if (!token)
        co_return std::move(token).error();
    http::Request request;
    request.method = std::move(method);
    // The path is appended directly, so it must begin with "/", as every path here does.
    request.url = base_ + path;
    request.headers.emplace_back("Authorization", "Bearer " + *token);
    if (body)
        request.json = json::write_sorted(*body);
    Result<http::Reply> reply = co_await http_->send(std::move(request));
    if (!reply)
        co_return Error::unanswered(std::move(reply).error());
    co_return std::move(reply);
}

QCoro::Task<Status> Engine::call(std::string method, std::string path,
                                 std::optional<json::Value> body) {
    auto data = co_await send<json::Value>(std::move(method), std::move(path), std::move(body));
    if (!data)
        co_return std::move(data).error();
    co_return Status{};
}

// Unlike search, an answer without data is an error here.
QCoro::Task<Result<StationView>> Engine::station() {
    auto data = co_await send<StationView>("GET", "/v1/agent/station");
    co_return engine::required(std::move(data), "station: answer had no data");
}

// post requires data, so an empty success becomes an unanswered error.
QCoro::Task<Result<RoomToken>> Engine::station_token() {
    return post<RoomToken>("/v1/agent/station-token");
}

QCoro::Task<Result<RoomToken>> Engine::lobby_token() {
    return post<RoomToken>("/v1/agent/lobby-token");
}

QCoro::Task<Result<DeskView>> Engine::desk() {
    auto data = co_await send<DeskView>("GET", "/v1/agent/me");
    co_return engine::required(std::move(data), "desk: answer had no data");
}

// The body is {"numberId", "to"}.
QCoro::Task<Status> Engine::dial(std::string number_id, std::string to) {
    return call("POST", "/v1/agent/calls",
                engine::body({{"numberId", std::move(number_id)}, {"to", std::move(to)}}));
}

template <class T>
QCoro::Task<Result<T>> Engine::post_to_call(std::string call_id, std::string_view action,
                                            std::optional<json::Value> body) {
    auto path = engine::call_path(call_id, action);
    // Refused errors return before any token or request.
    if (!path) // no request could ever name this call
        co_return Error::refused(std::move(path).error());
    // With void, call drops the answer's data; otherwise post requires it.
    if constexpr (std::is_void_v<T>)
        co_return co_await call("POST", std::move(*path), std::move(body));
    else
        co_return co_await post<T>(std::move(*path), std::move(body));
}

QCoro::Task<Result<RoomToken>> Engine::accept(std::string call_id) {
    return post_to_call<RoomToken>(std::move(call_id), "accept");
}

QCoro::Task<Result<RoomToken>> Engine::take(std::string call_id) {
    return post_to_call<RoomToken>(std::move(call_id), "take");
}

QCoro::Task<Result<RoomToken>> Engine::join(std::string call_id) {
    return post_to_call<RoomToken>(std::move(call_id), "join");
}

QCoro::Task<Status> Engine::decline(std::string call_id, std::string reason) {
    return post_to_call<void>(std::move(call_id), "decline",
                              engine::body({{"reason", std::move(reason)}}));
}

QCoro::Task<Status> Engine::call_back(std::string call_id) {
    return post_to_call<void>(std::move(call_id), "call-back");
}

QCoro::Task<Status> Engine::hang_up(std::string call_id) {
    return post_to_call<void>(std::move(call_id), "hangup");
}

// The typed text is filtered by search_query. An answer without data gives an empty list instead
// of an error.
QCoro::Task<Result<std::vector<Found>>> Engine::search(std::string typed) {
    auto data = co_await send<std::vector<Found>>("GET", "/v1/agent/search?digits=" +
                                                             engine::search_query(typed));
    if (!data)
        co_return std::move(data).error();
    if (!*data)
        co_return std::vector<Found>{};
    co_return std::move(**data);
}

QCoro::Task<Status> Engine::available() {
    return call("POST", "/v1/agent/available");
}

QCoro::Task<Status> Engine::end_shift() {
    return call("DELETE", "/v1/agent/shift");
}

QCoro::Task<Status> Engine::sign_out() {
    return call("DELETE", "/v1/agent/device");
}

// retry_at_ starts at the zero instant, so the first look after a failed exchange save starts a
// retry at once. Nothing here awaits.
QCoro::Task<std::optional<std::string>> Engine::retry_owed() {
    std::optional<Credentials> to_save;
    std::optional<std::string> unsaved;
    {
        std::lock_guard guard(lock_);
        if (clock_.now() >= retry_at_)
            to_save = begin_save();
        // A first save under way has not failed: nothing to tell yet.
        if (paired_.unsaved && !paired_.unsaved->empty())
            unsaved = paired_.unsaved;
    }
    // The save is started after the lock is released, because save takes the lock itself.
    if (to_save)
        auto running = save(shared_from_this(), std::move(*to_save), false);
    co_return unsaved;
}

QCoro::Task<std::optional<std::string>> Engine::save_owed_now() {
    return save_owed_within(engine::QUIT_SAVE_WAIT, engine::QUIT_SAVE_STALL);
}

// Each round registers a waiter and then sleeps until the save ends, the limit passes or the stall
// fires.
QCoro::Task<std::optional<std::string>>
Engine::save_owed_within(async::Duration limit, std::optional<async::Duration> stall_after) {
    auto self = shared_from_this();
    async::Timer limit_timer = async::Timer::after(clock_, limit);
    std::optional<async::Timer> stall;
    if (stall_after)
        stall = async::Timer::after(clock_, *stall_after);
    // One save of its own at most: the one under way is waited for, and the
    // newer credentials an exchange brought meanwhile, which follow it.
    bool tried = false;
    for (;;) {
        auto [sender, ended] = async::channel<std::monostate>();
        std::optional<Credentials> to_save;
        {
            std::lock_guard guard(lock_);
            // The loop ends when nothing is owed, or when its own single save has finished and
            // none is under way.
            if (!paired_.unsaved || (!saving_ && tried))
                co_return std::optional<std::string>(paired_.unsaved);
            if (!saving_) {
                to_save = begin_save();
                tried = true;
            }
            save_waiters_.push_back(std::move(sender));
        }
        if (to_save)
            auto running = save(self, std::move(*to_save), false);
        // When ended wins (index 0), the loop runs again to see whether newer credentials
        // followed.
        auto winner = co_await async::select(ended, limit_timer, stall);
        if (winner.index() == 1) {
            std::lock_guard guard(lock_);
            co_return std::optional<std::string>(paired_.unsaved);
        }
        // The stall timer is dropped so that it wins at most once.
        if (winner.index() == 2) {
            stall.reset();
            std::lock_guard guard(lock_);
            // Not answered: left to itself, and the loop writes afresh.
            if (saving_ && !tried) {
                saving_.reset();
                ++save_serial_;
            }
        }
    }
}

bool Engine::saving_owed() const {
    std::lock_guard guard(lock_);
    return saving_.has_value();
}

// stopped_ is set on every round, so begin_save refuses from now on. After the first wake, settle
// cannot chain another save, and the next round returns.
QCoro::Task<> Engine::stop_saving() {
    auto self = shared_from_this();
    async::Timer limit_timer = async::Timer::after(clock_, engine::SAVE_WAIT);
    for (;;) {
        auto [sender, ended] = async::channel<std::monostate>();
        {
            std::lock_guard guard(lock_);
            stopped_ = true;
            if (!saving_)
                co_return;
            save_waiters_.push_back(std::move(sender));
        }
        auto winner = co_await async::select(ended, limit_timer);
        // When the limit wins, the method returns even if the save is still running.
        if (winner.index() == 1)
            co_return;
    }
}
