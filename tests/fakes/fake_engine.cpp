/*
 * Serves HTTP/1.1 on localhost, plain or over TLS, from a thread of its own, answering each
 * request with what a test scripted. Server accepts connections. Each Connection buffers the
 * incoming bytes, takes one whole request at a time, asks FakeEngine::respond for an Answer, and
 * writes it out in one of several ways: all at once, after a delay, trickled a byte at a time,
 * streamed in pieces (optionally chunked, gzip-compressed or paced), or as an endless flood, then
 * stalls or cuts the connection. respond first takes a queued one-time answer, then a standing
 * handler, then the fallback, and otherwise sends 404. The scripting tables and the record of
 * requests are guarded by lock_, because tests script from their own thread while the server
 * thread answers.
 */
#include "fakes/fake_engine.h"

#include "http.h"

#include <QFile>
#include <QHostAddress>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <zlib.h>

namespace fake {

namespace {

bool same_name(std::string_view a, std::string_view b) {
    // The four-iterator std::equal also requires equal lengths, so "Content-Length" matches
    // "content-length" but not "content-len".
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

// Strips spaces and tabs at both ends; a value made only of blanks gives an empty string.
std::string trim(std::string_view s) {
    auto first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    auto last = s.find_last_not_of(" \t");
    return std::string(s.substr(first, last - first + 1));
}

// A gzip stream made piece by piece.
class Deflater {
public:
    Deflater() {
        // Window bits of 15 + 16 make zlib write a gzip header and trailer instead of a zlib
        // wrapper.
        deflateInit2(&z_, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    }
    ~Deflater() { deflateEnd(&z_); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // The compressed bytes that `input` gives, and the stream's end with the last.
    std::string add(std::string_view input, bool last) {
        std::string out;
        char buffer[16 * 1024];
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
        z_.avail_in = static_cast<uInt>(input.size());
        int result = Z_OK;
        // Loops while deflate fills the whole buffer, since more output may be pending. When
        // `last` is set, it also loops until Z_STREAM_END. Without `last`, zlib may hold the input
        // back and return nothing, which callers must expect.
        do {
            z_.next_out = reinterpret_cast<Bytef*>(buffer);
            z_.avail_out = sizeof buffer;
            result = deflate(&z_, last ? Z_FINISH : Z_NO_FLUSH);
            out.append(buffer, sizeof buffer - z_.avail_out);
        } while (z_.avail_out == 0 || (last && result != Z_STREAM_END));
        return out;
    }

private:
    // Zeroed, so zalloc, zfree and opaque are null and zlib uses its default allocator.
    z_stream z_{};
};

// One client connection: requests are parsed from the byte stream and
// answered one after the other.
struct Connection {
    QTcpSocket* socket = nullptr;
    FakeEngine* engine = nullptr;
    QByteArray buffer;
    // While set, no further request is taken from the buffer; answers on one connection go out in
    // order.
    bool answering = false;
    // Set after a stall answer and never cleared, so later requests on that connection are
    // buffered but never answered.
    bool stalled = false;

    // A whole request from the front of the buffer, if one has arrived.
    std::optional<Request> take_request() {
        // Returns nothing until the blank line ending the head has arrived.
        int end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return std::nullopt;
        std::string head = buffer.left(end).toStdString();
        Request request;
        std::size_t line_end = head.find("\r\n");
        std::string first = head.substr(0, line_end);
        // The method runs up to the first space and the target up to the last, so "GET /v1/x?a=1
        // HTTP/1.1" gives "GET" and "/v1/x?a=1".
        auto sp1 = first.find(' ');
        auto sp2 = first.rfind(' ');
        request.method = first.substr(0, sp1);
        request.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
        std::size_t length = 0;
        std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
        while (pos < head.size()) {
            std::size_t next = head.find("\r\n", pos);
            if (next == std::string::npos)
                next = head.size();
            std::string line = head.substr(pos, next - pos);
            auto colon = line.find(':');
            if (colon != std::string::npos) {
                std::string name = line.substr(0, colon);
                std::string value = trim(std::string_view(line).substr(colon + 1));
                // Matched case-insensitively. A repeated header overwrites the length, so the last
                // one counts; without one, the body is empty.
                if (same_name(name, "content-length"))
                    length = std::stoul(value);
                request.headers.emplace_back(std::move(name), std::move(value));
            }
            pos = next + 2;
        }
        // The head, the four bytes of "\r\n\r\n" and the body: a 40-byte head with a length of 10
        // needs 54 bytes. Only those are removed, so a pipelined next request stays in the buffer.
        const std::size_t total = static_cast<std::size_t>(end) + 4 + length;
        if (static_cast<std::size_t>(buffer.size()) < total)
            return std::nullopt;
        request.body = buffer.mid(end + 4, static_cast<qsizetype>(length)).toStdString();
        buffer.remove(0, static_cast<qsizetype>(total));
        return request;
    }

    void pump() {
        if (answering || stalled)
            return;
        auto request = take_request();
        if (!request)
            return;
        answering = true;
        Answer answer = engine->respond(*request);
        // The answer is captured by value, since the send may run later on a timer.
        auto send = [this, answer]() {
            if (!socket)
                return;
            if (answer.flood) {
                write(answer.flood->head);
                flood(answer.flood->piece);
                return;
            }
            std::string reason = http::status_text(answer.status).substr(4);
            std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " " + reason + "\r\n";
            if (answer.stream && answer.stream->gzip)
                out += "Content-Encoding: gzip\r\n";
            if (answer.stream && (answer.stream->chunked || answer.stream->gzip)) {
                out += "Transfer-Encoding: chunked\r\n";
            } else {
                std::uint64_t announced = answer.stream ? answer.stream->bytes : answer.body.size();
                // A stall or cut answer announces 1000 bytes more than it sends, so the client
                // waits for a body that never completes: 20 bytes of body announce 1020.
                announced += answer.stall || answer.cut ? 1000 : 0;
                out += "Content-Length: " + std::to_string(announced) + "\r\n";
            }
            bool typed = false;
            for (const auto& [name, value] : answer.headers) {
                // A test's own Content-Type, in any case, suppresses the JSON default added below.
                typed = typed || same_name(name, "content-type");
                out += name + ": " + value + "\r\n";
            }
            if (!typed && (!answer.body.empty() || answer.stream))
                out += "Content-Type: application/json\r\n";
            out += "\r\n";
            if (answer.stream) {
                write(out);
                stream(*answer.stream, 0,
                       answer.stream->gzip ? std::make_shared<Deflater>() : nullptr);
                return;
            }
            if (answer.trickle.count() > 0) {
                // Unless trickle_head is set, the whole head goes at once and only the body is
                // dripped.
                const std::size_t head = answer.trickle_head ? 0 : out.size();
                trickle(out + answer.body, head, answer.trickle);
                return;
            }
            write(out + answer.body);
            finish(answer);
        };
        // The timer uses the socket as its context, so a delayed send is dropped if the socket is
        // deleted first.
        if (answer.delay.count() > 0)
            QTimer::singleShot(answer.delay, socket, send);
        else
            send();
    }

    void write(std::string_view bytes) {
        socket->write(bytes.data(), static_cast<qint64>(bytes.size()));
        socket->flush();
    }

    void finish(const Answer& answer) {
        answering = false;
        // A cut leaves `answering` cleared but takes nothing more, as the connection is closing.
        if (answer.cut) {
            socket->disconnectFromHost();
            return;
        }
        if (answer.stall)
            stalled = true;
        else
            pump();
    }

    // The first `at` bytes at once, then one byte per pace.
    void trickle(std::string out, std::size_t at, std::chrono::milliseconds pace) {
        write(std::string_view(out).substr(0, at));
        drip(std::move(out), at, pace);
    }

    // Sends one byte each pace through timers bound to the socket, and finishes once the whole
    // string is out.
    void drip(std::string out, std::size_t at, std::chrono::milliseconds pace) {
        if (at >= out.size()) {
            finish({});
            return;
        }
        QTimer::singleShot(pace, socket, [this, out = std::move(out), at, pace]() mutable {
            if (!socket)
                return;
            write(std::string_view(out).substr(at, 1));
            drip(std::move(out), at + 1, pace);
        });
    }

    // Runs `next` once the socket has sent some of what waits (an encrypted
    // one says so of its encrypted bytes).
    void when_drained(std::function<void()> next) {
        struct Once {
            QMetaObject::Connection plain, encrypted;
        };
        // The shared Once keeps both connection handles reachable from inside the slot, so the
        // first signal to fire disconnects both and `next` runs once.
        auto once = std::make_shared<Once>();
        auto resume = [next = std::move(next), once] {
            QObject::disconnect(once->plain);
            QObject::disconnect(once->encrypted);
            next();
        };
        once->plain = QObject::connect(socket, &QTcpSocket::bytesWritten, socket, resume);
        if (auto* tls = qobject_cast<QSslSocket*>(socket))
            once->encrypted =
                QObject::connect(tls, &QSslSocket::encryptedBytesWritten, tls, resume);
    }

    // 256 KiB: the most that may wait unsent before writing pauses.
    static constexpr qint64 WAITING = 256 * 1024;

    // What waits to go, encrypted or not.
    qint64 waiting() const {
        auto* tls = qobject_cast<QSslSocket*>(socket);
        return socket->bytesToWrite() + (tls ? tls->encryptedBytesToWrite() : 0);
    }

    // Whether more may be written now: a socket the client has left takes
    // no bytes, so nothing would ever wait on it.
    bool room() const {
        return socket && socket->state() == QAbstractSocket::ConnectedState && waiting() < WAITING;
    }

    // Never finishes: it refills whenever the socket drains, until the client leaves and `room`
    // turns false, so `answering` stays set for good.
    void flood(const std::string& piece) {
        while (room())
            socket->write(piece.data(), static_cast<qint64>(piece.size()));
        if (socket)
            when_drained([this, piece] { flood(piece); });
    }

    void chunk(std::string_view bytes) {
        char size[24];
        // Chunk sizes are hex, so a 4096-byte chunk starts with "1000\r\n".
        std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
        socket->write(size);
        socket->write(bytes.data(), static_cast<qint64>(bytes.size()));
        socket->write("\r\n");
    }

    // Writes while little is waiting to go, so that the fake never holds
    // much of the body itself; resumes as the socket drains. A compressed
    // body is compressed as it is made, with `deflater`.
    void stream(const Answer::Stream& body, std::uint64_t sent,
                const std::shared_ptr<Deflater>& deflater) {
        // Compression goes some pieces at a turn, since the bytes it makes may
        // never fill the socket; enough for bursts of tens of KiB, as a
        // server sends them.
        std::uint64_t turn = 0;
        const bool paced = body.pace.count() > 0;
        // The deflate cap allows 1024 pieces per call. Without compression, the pacing test
        // `turn++ == 0` lets one piece through per call.
        while (room() && sent < body.bytes && (!deflater || turn++ < 1024) &&
               (!paced || turn++ == 0)) {
            const std::uint64_t left = body.bytes - sent;
            // The last piece is cut to what is left: 10000 bytes in 4096-byte pieces go as 4096,
            // 4096 and 1808.
            const std::string_view piece =
                std::string_view(body.piece)
                    .substr(0, static_cast<std::size_t>(
                                   std::min<std::uint64_t>(left, body.piece.size())));
            sent += piece.size();
            if (deflater) {
                // Only the final piece ends the gzip stream. Empty compressor output is skipped,
                // since an empty chunk would end a chunked body.
                const std::string out = deflater->add(piece, sent == body.bytes);
                if (!out.empty())
                    chunk(out);
            } else if (body.chunked) {
                chunk(piece);
            } else {
                socket->write(piece.data(), static_cast<qint64>(piece.size()));
            }
        }
        if (!socket)
            return;
        if (sent < body.bytes) {
            auto next = [this, body, sent, deflater] {
                stream(body, sent, deflater);
            };
            if (paced)
                QTimer::singleShot(body.pace, socket, next);
            else if (waiting() < WAITING)
                QTimer::singleShot(0, socket, next);
            else
                when_drained(next);
            return;
        }
        if (body.chunked || deflater)
            write("0\r\n\r\n");
        finish({});
    }
};

} // namespace

// Lives on the server thread; everything it owns is made and dropped there.
class Server : public QObject {
public:
    explicit Server(FakeEngine* engine) : engine_(engine) {}

    quint16 listen() {
        tcp_ = new QTcpServer(this);
        QObject::connect(tcp_, &QTcpServer::newConnection, this, [this] { take_connections(); });
        // Port 0 lets the system pick a free port, which serverPort then reports.
        tcp_->listen(QHostAddress::LocalHost, 0);
        return tcp_->serverPort();
    }

    quint16 listen(const QSslCertificate& certificate, const QSslKey& key) {
        auto* server = new QSslServer(this);
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(certificate);
        config.setPrivateKey(key);
        server->setSslConfiguration(config);
        tcp_ = server;
        // For the TLS server, connections are taken when pendingConnectionAvailable fires, which
        // is after the handshake.
        QObject::connect(tcp_, &QTcpServer::pendingConnectionAvailable, this,
                         [this] { take_connections(); });
        tcp_->listen(QHostAddress::LocalHost, 0);
        return tcp_->serverPort();
    }

private:
    void take_connections() {
        while (QTcpSocket* socket = tcp_->nextPendingConnection()) {
            // Each Connection is kept alive by the slots connected to its socket, not by the
            // Server.
            auto connection = std::make_shared<Connection>();
            connection->socket = socket;
            connection->engine = engine_;
            // open_ counts the connections still open; the disconnect slot below decreases it.
            ++engine_->open_;
            auto read = [connection] {
                connection->buffer += connection->socket->readAll();
                connection->pump();
            };
            QObject::connect(socket, &QTcpSocket::readyRead, socket, read);
            // Not `this`: a socket dropped with the server says so from
            // inside the server's destructor.
            QObject::connect(socket, &QTcpSocket::disconnected, socket,
                             [engine = engine_, connection] {
                                 --engine->open_;
                                 connection->socket->deleteLater();
                                 // Clearing the pointer makes any pending timers, drips and sends
                                 // on this connection return without touching the deleted socket.
                                 connection->socket = nullptr;
                             });
            // An encrypted connection can come with its request already read.
            if (socket->bytesAvailable() > 0)
                read();
        }
    }

private:
    FakeEngine* engine_;
    QTcpServer* tcp_ = nullptr;
};

std::optional<std::string> Request::header(std::string_view name) const {
    // Returns the first header whose name matches without regard to case.
    for (const auto& [n, v] : headers)
        if (same_name(n, name))
            return v;
    return std::nullopt;
}

Answer Answer::json(int status, std::string body) {
    Answer a;
    a.status = status;
    a.body = std::move(body);
    return a;
}

Answer Answer::file(int status, const std::string& name) {
    // A missing data file becomes a 500 whose message names the file, so the test fails with that
    // name in view.
    QFile f(QString::fromStdString(std::string(TELLVANE_TEST_DATA) + "/" + name));
    if (!f.open(QIODevice::ReadOnly))
        return json(500, "{\"success\":false,\"message\":\"test data missing: " + name + "\"}");
    return json(status, f.readAll().toStdString());
}

Answer Answer::ok(std::string data) {
    // `data` is inserted as raw JSON text, so it must already be valid JSON.
    return json(200, "{\"success\":true,\"data\":" + data + "}");
}

// Compresses all of it as one complete gzip stream.
std::string gzip(std::string_view bytes) {
    return Deflater().add(bytes, true);
}

std::string rfc3339(std::chrono::system_clock::time_point at) {
    const std::time_t t = std::chrono::system_clock::to_time_t(at);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32];
    // UTC to the second, e.g. "2000-01-02T03:04:05Z".
    std::strftime(text, sizeof text, "%FT%TZ", &utc);
    return text;
}

std::string tokens_body(const std::string& device_id, const std::string& access,
                        std::uint64_t expires_in, const std::string& refresh,
                        const std::optional<std::string>& kind) {
    // ordered_json keeps insertion order, so the fields come as deviceId, kind (only when given),
    // accessToken, expiresIn, refreshToken.
    nlohmann::ordered_json data;
    data["deviceId"] = device_id;
    if (kind)
        data["kind"] = *kind;
    data["accessToken"] = access;
    data["expiresIn"] = expires_in;
    data["refreshToken"] = refresh;
    nlohmann::ordered_json body;
    body["success"] = true;
    body["data"] = data;
    return body.dump();
}

FakeEngine::FakeEngine() : thread_(std::make_unique<QThread>()) {
    // Made on the calling thread and then moved, so its children, created later in listen, belong
    // to the server thread.
    server_ = new Server(this);
    server_->moveToThread(thread_.get());
    thread_->start();
    // The blocking call returns only after listen has run on the server thread, so port_ is set
    // before the constructor returns.
    QMetaObject::invokeMethod(
        server_, [this] { port_ = server_->listen(); }, Qt::BlockingQueuedConnection);
}

FakeEngine::FakeEngine(const QSslCertificate& certificate, const QSslKey& key)
    : thread_(std::make_unique<QThread>()), tls_(true) {
    server_ = new Server(this);
    server_->moveToThread(thread_.get());
    thread_->start();
    // Capturing the certificate and key by reference holds only because this call blocks until
    // listen returns.
    QMetaObject::invokeMethod(
        server_, [&] { port_ = server_->listen(certificate, key); }, Qt::BlockingQueuedConnection);
}

FakeEngine::~FakeEngine() {
    // The thread deletes the server and its connections as it finishes.
    server_->deleteLater();
    thread_->quit();
    thread_->wait();
}

std::string FakeEngine::url() const {
    return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
}

void FakeEngine::answer(const std::string& method, const std::string& target, Answer answer) {
    // The answer is copied into a handler, so it becomes a standing answer given again for every
    // matching request.
    this->answer(method, target, Handler([answer](const Request&) { return answer; }));
}

void FakeEngine::answer(const std::string& method, const std::string& target, Handler handler) {
    std::lock_guard guard(lock_);
    // Replaces any earlier standing handler for the same method and target.
    standing_[{method, target}] = std::move(handler);
}

void FakeEngine::answer_once(const std::string& method, const std::string& target, Answer answer) {
    std::lock_guard guard(lock_);
    // One-time answers queue up per method and target and are used in order before any standing
    // handler.
    once_[{method, target}].push_back(std::move(answer));
}

void FakeEngine::otherwise(Handler handler) {
    std::lock_guard guard(lock_);
    otherwise_ = std::move(handler);
}

void FakeEngine::pair_with(const std::string& code, const std::string& device_id) {
    answer("POST", "/v1/agent/pair", Handler([code, device_id](const Request& request) {
               // Matches the code by substring, so the body must contain it written exactly as
               // "code":"…", with no spaces.
               if (request.body.find("\"code\":\"" + code + "\"") == std::string::npos)
                   return Answer::json(400, R"({"success":false,"message":"wrong code"})");
               return Answer::json(200, tokens_body(device_id, "access-0", 3600, "refresh-0"));
           }));
}

void FakeEngine::rotate_tokens(std::uint64_t expires_in, const std::string& device_id) {
    // The counter is shared by every call of this handler: the first exchange gives access-1 and
    // refresh-1, the next access-2 and refresh-2.
    auto counter = std::make_shared<int>(0);
    answer("POST", "/v1/agent/token", Handler([counter, expires_in, device_id](const Request&) {
               const std::string n = std::to_string(++*counter);
               return Answer::json(
                   200, tokens_body(device_id, "access-" + n, expires_in, "refresh-" + n));
           }));
}

std::vector<Request> FakeEngine::requests() const {
    std::lock_guard guard(lock_);
    return seen_;
}

std::vector<Request> FakeEngine::requests(std::string_view method, std::string_view target) const {
    std::lock_guard guard(lock_);
    std::vector<Request> out;
    // The target must match exactly, query string included.
    for (const auto& r : seen_)
        if (r.method == method && r.target == target)
            out.push_back(r);
    return out;
}

std::size_t FakeEngine::count(std::string_view method, std::string_view target) const {
    return requests(method, target).size();
}

// Runs on the server thread. Every request is recorded first, even one that ends in 404.
Answer FakeEngine::respond(const Request& request) {
    Handler handler;
    {
        std::lock_guard guard(lock_);
        seen_.push_back(request);
        auto key = std::make_pair(request.method, request.target);
        if (auto it = once_.find(key); it != once_.end() && !it->second.empty()) {
            Answer a = std::move(it->second.front());
            it->second.pop_front();
            return a;
        }
        if (auto it = standing_.find(key); it != standing_.end())
            handler = it->second;
        else
            handler = otherwise_;
    }
    // The handler runs after the lock is released, so it never runs while lock_ is held.
    if (handler)
        return handler(request);
    // Unscripted requests get a 404 whose message names the method and target, e.g. "nothing
    // scripted for GET /v1/x".
    nlohmann::json body = {
        {"success", false},
        {"message", "nothing scripted for " + request.method + " " + request.target}};
    return Answer::json(404, body.dump());
}

} // namespace fake
