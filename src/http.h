#pragma once
// The one HTTPS client of the process: methods, extra headers, JSON bodies,
// the status and the whole body. System trust store and proxy settings;
// credentials never follow a redirect to another origin. A request that makes
// no progress for a while fails as a transport error, "timed out"; one that
// keeps moving has no time limit.

#include "error.h"

#include <QCoroTask>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;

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
    // Waits for the whole body.
    QCoro::Task<Result<std::string>> body();

private:
    friend class Client;
    struct Deleter {
        void operator()(QNetworkReply* reply) const;
    };
    Reply(std::unique_ptr<QNetworkReply, Deleter> reply, int status, std::string url);

    std::unique_ptr<QNetworkReply, Deleter> reply_;
    int status_ = 0;
    std::string url_;
};

// How long a request may go without progress.
inline constexpr std::chrono::milliseconds NO_PROGRESS_LIMIT{30000};

class Client {
public:
    explicit Client(std::chrono::milliseconds no_progress_limit = NO_PROGRESS_LIMIT);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Sends the request and waits for the answer's status line and headers.
    // A transport failure is an error with the client's reason as its cause.
    // Call it from one thread only: the network manager lives there.
    QCoro::Task<Result<Reply>> send(Request request);

private:
    QNetworkAccessManager& manager();
    std::chrono::milliseconds no_progress_limit_;
    std::unique_ptr<QNetworkAccessManager> manager_;
};

// The status code, a space and its standard reason phrase.
std::string status_text(int code);

} // namespace http

// The handle that the session, the engine and the exchanges share.
using HttpClient = std::shared_ptr<http::Client>;
