#pragma once
// The one HTTPS client of the process: methods, extra headers, JSON bodies,
// the status and the whole body. System trust store and proxy settings;
// credentials never follow a redirect to another origin. A request that makes
// no progress for a while, or that has not ended within its overall limit
// however it trickles, fails as a transport error, "timed out". A body larger
// than the body limit, inflated where it comes compressed, fails whole, and
// its reading stops at the limit; so does one Qt reports any error on. A
// request that ends early ends its connection too, and a request over a
// plain connection is read by a network thread of its own, so that no other
// holds it. HTTP/1.1 only.

#include "error.h"

#include <QCoroTask>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;
class QUrl;

namespace http {

struct Request {
    std::string method;
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    // Sent with the content type "application/json".
    std::optional<std::string> json;
};

// An answer whose status line and headers have arrived; the body is read on
// demand, or never.
class Reply {
public:
    Reply(Reply&&) noexcept;
    Reply& operator=(Reply&&) noexcept;
    ~Reply();

    int status() const { return status_; }
    const std::string& url() const { return url_; }
    // The value of that header, letter case ignored; none when it is absent.
    std::optional<std::string> header(std::string_view name) const;
    // Waits for the whole body.
    QCoro::Task<Result<std::string>> body();

    // The body as it arrives and why the transfer was stopped, if it was.
    struct Transfer;

private:
    friend class Client;
    struct Deleter {
        void operator()(QNetworkReply* reply) const;
    };
    Reply(std::shared_ptr<QNetworkAccessManager> manager,
          std::unique_ptr<QNetworkReply, Deleter> reply, std::shared_ptr<Transfer> transfer,
          int status, std::string url);

    // The reply's manager outlives it: the reply is its child.
    std::shared_ptr<QNetworkAccessManager> manager_;
    std::unique_ptr<QNetworkReply, Deleter> reply_;
    std::shared_ptr<Transfer> transfer_;
    int status_ = 0;
    std::string url_;
};

// How long a request may go without progress.
inline constexpr std::chrono::milliseconds NO_PROGRESS_LIMIT{30000};
// How long a request may take in all, from sending to the body's end.
inline constexpr std::chrono::milliseconds OVERALL_LIMIT{30000};
// The largest body read. A desk answer of twenty departments of two hundred
// agents is about 0.5 MiB, and a search far less; the reader holds about
// 100 bytes per JSON value (sizeof(json::Value) is 104), so a body of the
// smallest values at this limit costs some 110 MiB to read and twice that
// where the engine keeps a copy of the data (bench/answers.cpp).
inline constexpr std::size_t BODY_LIMIT = std::size_t{2} << 20;

struct Limits {
    std::chrono::milliseconds no_progress = NO_PROGRESS_LIMIT;
    std::chrono::milliseconds overall = OVERALL_LIMIT;
    std::size_t body = BODY_LIMIT;
};

// Whether the engine may be reached at this URL: plain http:// only to this
// computer (127.0.0.0/8, ::1, "localhost"), where nothing crosses a network;
// any other scheme is left to the request to judge.
Status safe_engine_url(std::string_view url);

class Client {
public:
    explicit Client(Limits limits = {});
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Sends the request and waits for the answer's status line and headers.
    // A transport failure is an error with the client's reason as its cause.
    // Call it from one thread only: the network manager lives there.
    QCoro::Task<Result<Reply>> send(Request request);

private:
    // The manager for a request to `url`.
    std::shared_ptr<QNetworkAccessManager> manager(const QUrl& url);
    Limits limits_;
    // For encrypted connections: Qt's abort reaches its network thread.
    std::shared_ptr<QNetworkAccessManager> shared_;
};

// The status code, a space and its standard reason phrase.
std::string status_text(int code);

} // namespace http

// The handle that the session, the engine and the exchanges share.
using HttpClient = std::shared_ptr<http::Client>;
