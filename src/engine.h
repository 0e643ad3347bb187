#pragma once
// The client of the engine's REST API for one paired computer. Every
// authenticated call follows one request rule (send): a valid access token
// under the lock, the request with it as a bearer token, then the answer
// classified as signed out, unreadable, refused, empty or data.

#include "async.h"
#include "auth.h"
#include "error.h"
#include "http.h"
#include "json.h"
#include "records.h"

#include <QCoroTask>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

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
// The data of an answer that must carry some, or the error `missing`.
template <class T> Result<T> required(Result<std::optional<T>> data, const std::string& missing) {
    if (!data)
        return std::move(data).error();
    if (!*data)
        return Error(missing);
    return std::move(**data);
}
// A request body of text members.
json::Value body(std::vector<std::pair<std::string, std::string>> members);

} // namespace engine

class Engine : public std::enable_shared_from_this<Engine> {
public:
    // Shared by reference count: make it with std::make_shared.
    Engine(HttpClient http, Paired paired, const async::Clock& clock = async::real_clock());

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

    // Credentials a token exchange could not save are saved again, never by
    // another exchange. `retry_owed` starts a save when one is due (a second
    // after a failure, then at doubling gaps up to 16 s) and collects one
    // that has ended, waiting for neither, so a vault that hangs holds up no
    // request. Both give why the vault does not hold the newest credentials,
    // none once it does.
    // `now` starts one whatever the gap, as the agent asks.
    QCoro::Task<std::optional<std::string>> retry_owed(bool now = false);
    // Saves what is owed now and waits for the vault, as at quit.
    QCoro::Task<std::optional<std::string>> save_owed_now();
    // Whether a retried save is under way.
    bool saving_owed() const { return saving_.has_value(); }

private:
    // A valid access token, taken under the lock, which is released at once.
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

    HttpClient http_;
    std::string base_;
    std::string device_id_;
    async::Mutex<Paired> paired_;
    const async::Clock& clock_;
    // A retried save under way, with what it writes.
    struct Saving {
        Credentials credentials;
        async::Receiver<Status> outcome;
    };
    std::optional<Saving> saving_;
    async::Instant retry_at_{};
    std::chrono::seconds retry_gap_{1};
    // Takes a retried save's outcome into `paired`.
    void settle(Paired& paired, Status outcome);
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
    auto text = co_await reply->body();
    if (!text)
        co_return engine::unreadable(path, reply->status(), text.error().text());
    // A failed answer below 500 is the service's word on the request, not a fault on the way;
    // but 408 and 429 ask for the same request again, later.
    const int status = reply->status();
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
        co_return answered(
            engine::unreadable(path, reply->status(), engine::decoding_failure(reply->url())));
    if (!envelope->success) {
        if (envelope->message)
            co_return answered(Error(*envelope->message));
        co_return answered(Error("HTTP " + http::status_text(reply->status())));
    }
    co_return std::move(envelope->data);
}

template <class T>
QCoro::Task<Result<T>> Engine::post(std::string path, std::optional<json::Value> body) {
    auto data = co_await send<T>("POST", path, std::move(body));
    co_return engine::required(std::move(data), path + ": answer had no data");
}
