#pragma once
// The client of the engine's REST API for one paired computer. Every
// authenticated call follows one request rule (send): a valid access token,
// the request with it as a bearer token, then the answer classified as signed
// out, unreadable, refused, empty or data.

#include "async.h"
#include "auth.h"
#include "error.h"
#include "http.h"
#include "json.h"
#include "records.h"

#include <QCoroTask>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace engine {

// How long a token exchange waits for the save of credentials owed to the
// vault before it goes on without it.
inline constexpr std::chrono::seconds SAVE_WAIT{2};
// How long a quit waits for that save: the last chance to stay paired, so
// most of the quit's five seconds, with one left for the call's hang-up.
inline constexpr std::chrono::seconds QUIT_SAVE_WAIT{4};
// How long a quit waits for a save begun before it: the vault library can
// lose a call's answer for good, so past this the newest credentials are
// written afresh.
inline constexpr std::chrono::seconds QUIT_SAVE_STALL{1};

// The answer text of a body that did not read as the expected envelope.
Error unreadable(const std::string& path, int status, const std::string& why);
// The wait a Retry-After header asks for, in seconds or until an HTTP date
// (none when it reads as neither); a date already past asks for none.
std::optional<std::chrono::seconds> retry_after(std::string_view value,
                                                std::chrono::system_clock::time_point now);
// What the client says of a body that is not the expected JSON.
std::string decoding_failure(const std::string& url);
// An id from the network as one URL path segment: letters, digits, "-",
// ".", "_" and "~" as they are, every other byte percent-encoded.
std::string segment(std::string_view id);
// "/v1/agent/calls/{id}/{action}" with the id as one segment; the ids "."
// and ".." are refused, as no encoding keeps them one segment.
Result<std::string> call_path(std::string_view call_id, std::string_view action);
// The typed search text as the query value: letters, digits and spaces
// only, each space as %20.
std::string search_query(std::string_view typed);
// The data of an answer that must carry some, or the error `missing`: a
// success without it is as good as no answer.
template <class T> Result<T> required(Result<std::optional<T>> data, const std::string& missing) {
    if (!data)
        return std::move(data).error();
    if (!*data)
        return Error::unanswered(Error(missing));
    return std::move(**data);
}
// A request body of text members.
json::Value body(std::vector<std::pair<std::string, std::string>> members);

} // namespace engine

class Engine : public std::enable_shared_from_this<Engine> {
public:
    // Shared by reference count: make it with std::make_shared.
    Engine(HttpClient http, Paired paired, async::Clock& clock = async::real_clock());

    const std::string& base() const { return base_; }
    const std::string& device_id() const { return device_id_; }

    // The request rule. T is the record of the answer's "data"; none when
    // the answer carries no data.
    template <class T>
    QCoro::Task<Result<std::optional<T>>> send(std::string method, std::string path,
                                               std::optional<json::Value> body = std::nullopt);
    // POST where data is required.
    template <class T>
    QCoro::Task<Result<T>> post(std::string path, std::optional<json::Value> body = std::nullopt);

    QCoro::Task<Result<StationView>> station();
    QCoro::Task<Result<RoomToken>> station_token();
    QCoro::Task<Result<RoomToken>> lobby_token();
    QCoro::Task<Result<DeskView>> desk();
    QCoro::Task<Status> dial(std::string number_id, std::string to);
    QCoro::Task<Result<RoomToken>> accept(std::string call_id);
    QCoro::Task<Result<RoomToken>> take(std::string call_id);
    QCoro::Task<Result<RoomToken>> join(std::string call_id);
    QCoro::Task<Status> decline(std::string call_id, std::string reason);
    QCoro::Task<Status> call_back(std::string call_id);
    QCoro::Task<Status> hang_up(std::string call_id);
    QCoro::Task<Result<std::vector<Found>>> search(std::string typed);
    QCoro::Task<Status> available();
    QCoro::Task<Status> end_shift();
    QCoro::Task<Status> sign_out();

    // The new credentials of a token exchange go to the vault beside the
    // requests, one save at a time, newest last; the exchange's access token
    // is used meanwhile. `retry_owed` starts a save again when one failed
    // and its gap is up (at once, then a second after a failure, then at
    // doubling gaps up to 16 s), and never waits: neither for a save nor for
    // an exchange. It gives why the vault does not hold the newest
    // credentials, once a save has failed; none otherwise.
    QCoro::Task<std::optional<std::string>> retry_owed();
    // Saves what is owed now and waits for the vault, at most
    // engine::QUIT_SAVE_WAIT, as at quit; gives what is still owed then.
    QCoro::Task<std::optional<std::string>> save_owed_now();
    // Whether a save is under way.
    bool saving_owed() const;
    // For a record about to be forgotten: no save starts from here on, and
    // the one under way is waited for, at most engine::SAVE_WAIT, so that it
    // does not write the record again after the vault let it go.
    QCoro::Task<> stop_saving();

private:
    // A valid access token: the cached one, or the outcome of the one token
    // exchange under way, which this call starts when none is. Callers that
    // need a token meanwhile share that outcome, a failure included.
    QCoro::Task<Result<std::string>> access_token();
    // The request with that token as its bearer, up to the answer's status
    // and headers.
    QCoro::Task<Result<http::Reply>> request(std::string method, std::string path,
                                             std::optional<json::Value> body);
    // A call whose data, if any, is dropped.
    QCoro::Task<Status> call(std::string method, std::string path,
                             std::optional<json::Value> body = std::nullopt);
    // POST to one call's action path (call_path); T is the data the answer
    // must carry, or void when its data is dropped.
    template <class T>
    QCoro::Task<Result<T>> post_to_call(std::string call_id, std::string_view action,
                                        std::optional<json::Value> body = std::nullopt);

    // Runs beside its callers: the owed save first (bounded), then the
    // exchange, whose outcome goes to every waiter.
    static QCoro::Task<> exchange(std::shared_ptr<Engine> self);
    // Runs beside its callers: one save, then the next when newer
    // credentials came meanwhile.
    static QCoro::Task<> save(std::shared_ptr<Engine> self, Credentials credentials,
                              bool after_exchange);
    // Saves what is owed, once, and waits up to `limit` for it; with a
    // `stall`, a save begun before that has not answered by then is left to
    // itself and the credentials are written afresh.
    QCoro::Task<std::optional<std::string>>
    save_owed_within(async::Duration limit, std::optional<async::Duration> stall = std::nullopt);
    // Under the lock: marks a save of the credentials as under way, unless
    // one is; the caller starts it once the lock is let go.
    std::optional<Credentials> begin_save();
    // Under the lock: takes a save's outcome; gives the credentials to save
    // next, when newer ones came while it ran.
    std::optional<Credentials> settle(const Credentials& written, const Status& outcome,
                                      bool after_exchange);

    HttpClient http_;
    std::string base_;
    std::string device_id_;
    async::Clock& clock_;
    // Guards what follows. It is held only between waits, never across one,
    // so no request, save or exchange holds up another caller.
    mutable std::mutex lock_;
    Paired paired_;
    // While a token exchange runs: the callers waiting for its outcome.
    std::optional<std::vector<async::Sender<Result<std::string>>>> exchange_waiters_;
    // While a save runs: what it writes, and who waits for its end.
    std::optional<Credentials> saving_;
    // Counts the saves begun; a save whose number is no longer the last was
    // left to itself, and what it answers later changes nothing.
    std::uint64_t save_serial_ = 0;
    std::vector<async::Sender<std::monostate>> save_waiters_;
    async::Instant retry_at_{};
    std::chrono::seconds retry_gap_{1};
    bool stopped_ = false;
};

template <class T>
QCoro::Task<Result<std::optional<T>>> Engine::send(std::string method, std::string path,
                                                   std::optional<json::Value> body) {
    // Keeps the engine alive while the call runs, when it is shared.
    auto self = weak_from_this().lock();
    auto reply = co_await request(std::move(method), path, std::move(body));
    if (!reply)
        co_return reply.error();
    if (reply->status() == 401)
        co_return Error::signed_out();
    const int status = reply->status();
    // A success whose body cannot be used says nothing of what the engine did.
    const auto lost = [status](Error error) {
        return status >= 200 && status < 300 ? Error::unanswered(std::move(error)) : error;
    };
    auto text = co_await reply->body();
    if (!text)
        co_return lost(engine::unreadable(path, status, text.error().text()));
    // A failed answer below 500 is the service's word on the request, not a fault on the way;
    // but 408 and 429 ask for the same request again, later.
    std::optional<std::chrono::seconds> wait;
    if (std::optional<std::string> asked = reply->header("Retry-After"))
        wait = engine::retry_after(*asked, clock_.utc_now());
    const auto answered = [status, wait](Error error) {
        error = error.answered(status, wait);
        const bool again = status >= 500 || status == 408 || status == 429;
        return again ? error : Error::refused(std::move(error));
    };
    auto envelope = read_envelope<T>(*text);
    if (!envelope)
        co_return lost(
            answered(engine::unreadable(path, status, engine::decoding_failure(reply->url()))));
    if (!envelope->success) {
        if (envelope->message)
            co_return answered(Error(*envelope->message));
        co_return answered(Error("HTTP " + http::status_text(status)));
    }
    co_return std::move(envelope->data);
}

template <class T>
QCoro::Task<Result<T>> Engine::post(std::string path, std::optional<json::Value> body) {
    auto data = co_await send<T>("POST", path, std::move(body));
    co_return engine::required(std::move(data), path + ": answer had no data");
}
