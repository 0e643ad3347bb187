#pragma once
// A scripted engine on 127.0.0.1: plain HTTP/1.1 served from a thread of its
// own. Answers are scripted per method and target (path with query); every
// request is recorded with its headers and body.

#include <QtGlobal>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QSslCertificate;
class QSslKey;
class QThread;

namespace fake {

struct Request {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first header of that name, letter case ignored.
    std::optional<std::string> header(std::string_view name) const;
};

struct Answer {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // Wait this long before answering.
    std::chrono::milliseconds delay{0};
    // Send the headers and the body, but announce more body than is sent and
    // never send it.
    bool stall = false;
    // Announce more body than is sent, send the body, then hang up.
    bool cut = false;
    // Send the body one byte at a time, this long apart; the head too when
    // trickle_head is set.
    std::chrono::milliseconds trickle{0};
    bool trickle_head = false;
    // A body made while it is sent rather than held: `piece` over and over,
    // `bytes` in all, announced by its length or, when chunked, not at all.
    struct Stream {
        std::string piece;
        std::uint64_t bytes = 0;
        bool chunked = false;
        // Sent gzip-encoded ("Content-Encoding: gzip", in chunks); `bytes`
        // counts the body before it is compressed.
        bool gzip = false;
        // When set, one piece this long after the last, as a slow link
        // brings it, instead of as fast as the client takes them.
        std::chrono::milliseconds pace{0};
    };
    std::optional<Stream> stream;
    // Bytes without end instead of an answer: `head` once, then `piece` over
    // and over for as long as the client reads them (headers that never end,
    // a run of "100 Continue").
    struct Flood {
        std::string head;
        std::string piece;
    };
    std::optional<Flood> flood;

    static Answer json(int status, std::string body);
    // The body of tests/data/<name>.
    static Answer file(int status, const std::string& name);
    // An envelope with "success" true around the given data.
    static Answer ok(std::string data);
};

// The token answer body of the pair and token endpoints.
std::string tokens_body(const std::string& device_id, const std::string& access,
                        std::uint64_t expires_in, const std::string& refresh,
                        const std::optional<std::string>& kind = std::nullopt);

// `bytes` as one gzip member (RFC 1952), header and trailer included.
std::string gzip(std::string_view bytes);

// An instant as the engine writes it: UTC to the second, "Z".
std::string rfc3339(std::chrono::system_clock::time_point at);

class Server;

class FakeEngine {
public:
    using Handler = std::function<Answer(const Request&)>;

    FakeEngine();
    // Serves https instead, with this certificate and key.
    FakeEngine(const QSslCertificate& certificate, const QSslKey& key);
    ~FakeEngine();
    FakeEngine(const FakeEngine&) = delete;
    FakeEngine& operator=(const FakeEngine&) = delete;

    // "http://127.0.0.1:<port>", or "https://..."
    std::string url() const;
    quint16 port() const { return port_; }

    // The standing answer for every request to method and target.
    void answer(const std::string& method, const std::string& target, Answer answer);
    void answer(const std::string& method, const std::string& target, Handler handler);
    // One-off answers, used up in order before the standing one.
    void answer_once(const std::string& method, const std::string& target, Answer answer);
    // The answer to every request that nothing above is scripted for.
    void otherwise(Handler handler);
    // The pairing endpoint takes only this code, answering the tokens
    // "access-0" and "refresh-0"; any other code is refused with 400.
    void pair_with(const std::string& code, const std::string& device_id = "device-1");
    // The token endpoint hands out access tokens "access-1", "access-2", ...
    // and refresh tokens "refresh-1", "refresh-2", ..., each lasting
    // expires_in seconds.
    void rotate_tokens(std::uint64_t expires_in, const std::string& device_id = "device-1");

    std::vector<Request> requests() const;
    std::vector<Request> requests(std::string_view method, std::string_view target) const;
    std::size_t count(std::string_view method, std::string_view target) const;
    // The client connections open now.
    std::size_t open_connections() const { return open_; }

    // Called on the server thread.
    Answer respond(const Request& request);

private:
    friend class Server;
    mutable std::mutex lock_;
    std::map<std::pair<std::string, std::string>, Handler> standing_;
    std::map<std::pair<std::string, std::string>, std::deque<Answer>> once_;
    Handler otherwise_;
    std::vector<Request> seen_;

    std::atomic<std::size_t> open_{0};

    std::unique_ptr<QThread> thread_;
    Server* server_ = nullptr;
    bool tls_ = false;
    quint16 port_ = 0;
};

} // namespace fake
