#include "http.h"

#include <QCoroNetworkReply>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <arpa/inet.h>
#include <coroutine>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <set>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace http {

namespace {

// A gzip or zlib stream inflated piece by piece.
class Inflater {
public:
    Inflater() { ready_ = inflateInit2(&z_, 15 + 32) == Z_OK; }
    ~Inflater() {
        if (ready_)
            inflateEnd(&z_);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // Appends what `input` inflates to, but not past `limit` bytes of `out`;
    // false once `out` would pass it.
    bool add(std::string_view input, std::string& out, std::size_t limit) {
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
        z_.avail_in = static_cast<uInt>(input.size());
        char buffer[16 * 1024];
        while (ready_ && (z_.avail_in > 0 || pending_)) {
            // A gzip body may be several members one after the other
            // (RFC 1952): what follows the end of one starts the next.
            if (ended_ && inflateReset(&z_) != Z_OK) {
                failure_ = "not a gzip or zlib stream";
                return true;
            }
            ended_ = false;
            z_.next_out = reinterpret_cast<Bytef*>(buffer);
            z_.avail_out = sizeof buffer;
            const int result = inflate(&z_, Z_NO_FLUSH);
            if (result == Z_BUF_ERROR && z_.avail_in == 0)
                break; // all that has come is out
            if (result != Z_OK && result != Z_STREAM_END) {
                failure_ = z_.msg ? z_.msg : "not a gzip or zlib stream";
                return true;
            }
            ended_ = result == Z_STREAM_END;
            const std::size_t made = sizeof buffer - z_.avail_out;
            // The end of a member comes with all of its output.
            pending_ = !ended_ && z_.avail_out == 0;
            if (out.size() + made > limit)
                return false;
            out.append(buffer, made);
        }
        if (!ready_)
            failure_ = "no memory to inflate it";
        return true;
    }

    // Why the stream does not inflate, once it does not.
    const std::optional<std::string>& failure() const { return failure_; }
    // Whether what has come ends where a stream (a member) ends.
    bool ended() const { return ended_; }

private:
    z_stream z_{};
    bool ready_ = false, ended_ = false, pending_ = false;
    std::optional<std::string> failure_;
};

// The requests under way over plain connections to one port of this
// computer, in every thread: a stuck connection is ended only while none
// is, since the descriptor is found by its address (see
// `end_stuck_connections`).
class Live {
public:
    explicit Live(int port) : port_(port) {
        const std::lock_guard guard(lock_);
        ++count_[port_];
    }
    ~Live() {
        if (port_ < 0)
            return;
        const std::lock_guard guard(lock_);
        if (--count_[port_] == 0)
            count_.erase(port_);
    }
    Live(Live&& other) noexcept : port_(std::exchange(other.port_, -1)) {}
    Live(const Live&) = delete;
    Live& operator=(const Live&) = delete;
    Live& operator=(Live&&) = delete;

    static bool any(int port) {
        const std::lock_guard guard(lock_);
        return count_.count(port) > 0;
    }

private:
    int port_;
    static inline std::mutex lock_;
    static inline std::map<int, int> count_;
};

} // namespace

struct Reply::Transfer {
    enum class Stop { No, TooLong, TooBig, Undecodable };
    std::size_t limit = BODY_LIMIT;
    std::string body;
    Stop stop = Stop::No;
    std::string why;
    // Set once the headers say the body is compressed.
    std::unique_ptr<Inflater> inflater;
    // Held from the sending until the reply has finished.
    std::optional<Live> live;
};

namespace {

using Transfer = Reply::Transfer;

constexpr qint64 READ_AHEAD = 256 * 1024;

bool has_status(QNetworkReply* reply) {
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

// Headers that Qt goes on to follow, or refuse, as a redirect.
bool redirect(QNetworkReply* reply) {
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool redirect_status = status == 301 || status == 302 || status == 303 || status == 305 ||
                                 status == 307 || status == 308;
    return redirect_status && reply->hasRawHeader("Location");
}

// Resumes the awaiting coroutine once the headers of the final answer are
// in (not those of a redirect that Qt follows or refuses), or at the end.
// The resumption runs from the event loop rather than inside the signal.
struct AnswerHeaders {
    QNetworkReply* reply;

    bool await_ready() const { return reply->isFinished(); }
    void await_suspend(std::coroutine_handle<> handle) {
        struct Once {
            QMetaObject::Connection meta, finished;
            bool fired = false;
        };
        auto once = std::make_shared<Once>();
        QNetworkReply* r = reply;
        auto resume = [handle, once, r]() {
            if (once->fired)
                return;
            once->fired = true;
            QObject::disconnect(once->meta);
            QObject::disconnect(once->finished);
            QMetaObject::invokeMethod(
                r, [handle] { handle.resume(); }, Qt::QueuedConnection);
        };
        once->meta = QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [r, resume] {
            if (!redirect(r))
                resume();
        });
        once->finished = QObject::connect(reply, &QNetworkReply::finished, reply, resume);
    }
    void await_resume() const {}
};

std::string size_text(std::size_t bytes) {
    constexpr std::size_t mib = std::size_t{1} << 20;
    if (bytes % mib == 0)
        return std::to_string(bytes / mib) + " MiB";
    return std::to_string(bytes) + " bytes";
}

// Why a transfer broke. Besides the limits below, nothing of ours cancels a
// transfer while someone waits for it, so a cancelled one is the no-progress
// limit's doing.
std::string cause_of(QNetworkReply* reply, const Transfer& transfer) {
    if (transfer.stop == Transfer::Stop::TooBig)
        return "the answer is larger than " + size_text(transfer.limit);
    if (transfer.stop == Transfer::Stop::Undecodable)
        return transfer.why;
    if (transfer.stop == Transfer::Stop::TooLong ||
        reply->error() == QNetworkReply::OperationCanceledError ||
        reply->error() == QNetworkReply::TimeoutError)
        return "timed out";
    return reply->errorString().toStdString();
}

struct Connection {
    int fd;
    ino_t inode;
    int unread;
};

// This process's connections to the origin of a plain http:// URL given by
// an address or "localhost", with the bytes each holds unread.
std::vector<Connection> plain_connections_to(const QUrl& url) {
    std::vector<Connection> out;
    const bool localhost = url.host() == QLatin1String("localhost");
    QHostAddress host;
    if (url.scheme() != QLatin1String("http") || (!localhost && !host.setAddress(url.host())))
        return out;
    const int port = url.port(80);
    DIR* fds = ::opendir("/proc/self/fd");
    if (!fds)
        return out;
    while (const dirent* entry = ::readdir(fds)) {
        char* end = nullptr;
        const long number = std::strtol(entry->d_name, &end, 10);
        const int fd = static_cast<int>(number);
        struct stat about {};
        if (*end != '\0' || end == entry->d_name || fd == ::dirfd(fds) ||
            ::fstat(fd, &about) != 0 || !S_ISSOCK(about.st_mode))
            continue;
        sockaddr_storage peer{};
        socklen_t size = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0)
            continue;
        const QHostAddress address(reinterpret_cast<const sockaddr*>(&peer));
        quint16 peer_port = 0;
        if (peer.ss_family == AF_INET)
            peer_port = ntohs(reinterpret_cast<const sockaddr_in*>(&peer)->sin_port);
        else if (peer.ss_family == AF_INET6)
            peer_port = ntohs(reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_port);
        const bool same = localhost ? address.isLoopback() : address.isEqual(host);
        int unread = 0;
        if (same && peer_port == port && ::ioctl(fd, FIONREAD, &unread) == 0)
            out.push_back({fd, about.st_ino, unread});
    }
    ::closedir(fds);
    return out;
}

// What a flooded connection holds unread however fast the thread reads it;
// an answer being read normally holds far less between two reads.
constexpr int STUCK_UNREAD = 16 * 1024;

// A network manager, shared or a request's own.
using Manager = std::shared_ptr<QNetworkAccessManager>;

// Deleting a manager quits its network thread and waits up to 5 s for it
// to end (QNetworkAccessManagerPrivate::destroyThread, Qt 6.4). A thread
// that has read its answer's head is free: its reads are bounded by the
// reply's buffer, and the abort reaches it. One whose request ended early
// may still be held by a flood for that long, so its manager is deleted on
// a thread kept for that, never the client's.
struct LetGo {
    // Its request ended early.
    bool held = false;

    void operator()(QNetworkAccessManager* manager) const {
        // Later in any case: the last holder may be running inside a signal
        // of the manager's reply.
        if (!held) {
            manager->deleteLater();
            return;
        }
        // Moved once its replies, which are on their way out, are gone: an
        // object moved with running timers leaves Qt a list to register them
        // again by, which it loses if the object is deleted first.
        const auto replies = manager->findChildren<QNetworkReply*>(Qt::FindDirectChildrenOnly);
        if (replies.isEmpty()) {
            QMetaObject::invokeMethod(
                manager, [manager] { move_away(manager); }, Qt::QueuedConnection);
            return;
        }
        auto left = std::make_shared<qsizetype>(replies.size());
        for (QNetworkReply* reply : replies)
            QObject::connect(reply, &QObject::destroyed, manager, [manager, left] {
                if (--*left == 0)
                    QMetaObject::invokeMethod(
                        manager, [manager] { move_away(manager); }, Qt::QueuedConnection);
            });
    }

    static void move_away(QNetworkAccessManager* manager) {
        static QThread* const letting_go = [] {
            auto* thread = new QThread; // runs until the process ends
            thread->setObjectName(QStringLiteral("http let go"));
            thread->start();
            return thread;
        }();
        manager->moveToThread(letting_go);
        manager->deleteLater();
    }
};

// How long a stuck connection waits at most for the other requests to its
// port to end: their own overall limit, and a little more.
constexpr std::chrono::milliseconds LIVE_WAIT = OVERALL_LIMIT + std::chrono::seconds(5);
constexpr std::chrono::milliseconds LOOK_PACE{25};

// Qt reads the head of an answer on a plain connection straight from the
// socket, a byte per read, and its network thread goes back to its events
// only once the socket runs dry: a peer that sends head bytes faster than
// that holds the thread for good, so the abort never reaches it. A request
// over a plain connection has a manager, so a network thread and
// connections, of its own (see `Client::send`): that flood holds no other
// request, and the connection is reset, so that the thread's next read
// fails and it closes the connection itself. Qt names no descriptor of a
// manager's, so the connection is found by its address: one to the port
// that was open as the request ended and still holds many unread bytes,
// looked for while no other request to that port is under way (`Live`),
// since a busy thread can leave a healthy answer unread that long. What
// is left to that port then is the stuck request's connection and idle
// ones of requests that have ended, whose managers are being let go. The
// looks go on a while, as the thread may have just drained the socket.
// Encrypted connections are read through a buffer, and the abort reaches
// them.
void end_stuck_connections(Manager manager, const QUrl& url, const std::set<ino_t>& open, int looks,
                           int waits) {
    if (Live::any(url.port(80))) {
        if (waits > 0)
            QTimer::singleShot(LOOK_PACE, [manager = std::move(manager), url, open, looks, waits] {
                end_stuck_connections(manager, url, open, looks, waits - 1);
            });
        return;
    }
    for (const Connection& c : plain_connections_to(url)) {
        if (open.count(c.inode) == 0 || c.unread < STUCK_UNREAD)
            continue;
        // Through a copy of the descriptor, checked to be that connection:
        // Qt's thread may close the number and open another under it at any
        // moment. A connect to no address resets the connection itself.
        const int copy = ::fcntl(c.fd, F_DUPFD_CLOEXEC, 0);
        if (copy < 0)
            continue;
        struct stat about {};
        if (::fstat(copy, &about) == 0 && about.st_ino == c.inode) {
            sockaddr none{};
            none.sa_family = AF_UNSPEC;
            ::connect(copy, &none, sizeof none);
        }
        ::close(copy);
        return;
    }
    // The timer holds the manager, and so its thread, until the looks end.
    if (looks > 1)
        QTimer::singleShot(LOOK_PACE, [manager = std::move(manager), url, open, looks, waits] {
            end_stuck_connections(manager, url, open, looks - 1, waits);
        });
}

void end_stuck_connections(Manager manager, const QUrl& url) {
    // Only those with bytes waiting: an idle one may be kept for the next
    // request, which must not lose it. A few looks in a row, as a flooded
    // one may be drained for an instant; nothing new can come to an idle one
    // meanwhile, as this thread sends the requests.
    std::set<ino_t> open;
    for (int look = 0; look < 20; ++look)
        for (const Connection& c : plain_connections_to(url))
            if (c.unread > 0)
                open.insert(c.inode);
    // The resets wait for this thread's next turn: Qt sends the abort to its
    // network thread only after the reply's finished signal (a queued
    // signal, abortHttpRequest, that QNetworkReplyHttpImpl::abort emits after
    // finished), and a reset that reaches that thread before the abort makes
    // it send the request again on a new connection, which floods it anew.
    if (!open.empty())
        QTimer::singleShot(0, [manager = std::move(manager), url, open] {
            end_stuck_connections(manager, url, open, 40, static_cast<int>(LIVE_WAIT / LOOK_PACE));
        });
}

void stop(QNetworkReply* reply, Transfer& transfer, Transfer::Stop why) {
    if (reply->isFinished())
        return;
    transfer.stop = why;
    transfer.body = {};
    reply->abort();
}

// Takes what has arrived of the body out of the reply, inflated where it is
// compressed, unless the whole would pass the limit: then the transfer stops
// there.
void take_body(QNetworkReply* reply, Transfer& transfer) {
    if (transfer.stop != Transfer::Stop::No || !reply->isOpen())
        return;
    const QByteArray got = reply->readAll();
    const std::string_view bytes(got.constData(), static_cast<std::size_t>(got.size()));
    if (transfer.inflater) {
        if (!transfer.inflater->add(bytes, transfer.body, transfer.limit)) {
            stop(reply, transfer, Transfer::Stop::TooBig);
        } else if (const auto& failure = transfer.inflater->failure()) {
            const std::string why = "the compressed answer does not inflate (" + *failure + ")";
            stop(reply, transfer, Transfer::Stop::Undecodable);
            transfer.why = why;
        }
        return;
    }
    if (transfer.body.size() + bytes.size() > transfer.limit) {
        stop(reply, transfer, Transfer::Stop::TooBig);
        return;
    }
    transfer.body.append(bytes);
}

// The error Qt derives from an answer's status: no failure of the transfer,
// since the body of such an answer is read as any other.
QNetworkReply::NetworkError status_error(int status) {
    using E = QNetworkReply::NetworkError;
    static const std::map<int, E> named = {
        {400, E::ProtocolInvalidOperationError},
        {401, E::AuthenticationRequiredError},
        {403, E::ContentAccessDenied},
        {404, E::ContentNotFoundError},
        {405, E::ContentOperationNotPermittedError},
        {407, E::ProxyAuthenticationRequiredError},
        {409, E::ContentConflictError},
        {410, E::ContentGoneError},
        {418, E::ProtocolInvalidOperationError},
        {500, E::InternalServerError},
        {501, E::OperationNotImplementedError},
        {503, E::ServiceUnavailableError},
    };
    if (status < 400)
        return E::NoError;
    if (auto it = named.find(status); it != named.end())
        return it->second;
    return status > 500 ? E::UnknownServerError : E::UnknownContentError;
}

// The overall limit, and the body limit both on an announced length and on
// the bytes as they come.
void watch(QNetworkReply* reply, const std::shared_ptr<Transfer>& transfer, const Limits& limits,
           const Manager& own) {
    // Bounds what Qt's network thread reads ahead of ours, so that a body is
    // stopped near the limit however busy this thread is.
    reply->setReadBufferSize(READ_AHEAD);
    QTimer::singleShot(limits.overall, reply,
                       [reply, transfer] { stop(reply, *transfer, Transfer::Stop::TooLong); });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, transfer] {
        if (redirect(reply))
            return;
        const QByteArray coding = reply->rawHeader("Content-Encoding").trimmed().toLower();
        if (coding == "gzip" || coding == "x-gzip" || coding == "deflate")
            transfer->inflater = std::make_unique<Inflater>();
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toULongLong() > static_cast<qulonglong>(transfer->limit))
            stop(reply, *transfer, Transfer::Stop::TooBig);
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply,
                     [reply, transfer] { take_body(reply, *transfer); });
    // However it ended early: by a limit of ours, Qt's own no-progress limit,
    // or a refusal. Only a plain connection's own manager can be held.
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, transfer, own] {
        transfer->live.reset();
        if (own &&
            reply->error() !=
                status_error(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt())) {
            std::get_deleter<LetGo>(own)->held = true;
            end_stuck_connections(own, reply->url());
        }
    });
}

bool loopback_host(const QString& host) {
    if (host == QLatin1String("localhost"))
        return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

} // namespace

void Reply::Deleter::operator()(QNetworkReply* reply) const {
    if (!reply)
        return;
    reply->disconnect();
    if (!reply->isFinished())
        reply->abort();
    reply->deleteLater();
}

Reply::Reply(Manager manager, std::unique_ptr<QNetworkReply, Deleter> reply,
             std::shared_ptr<Transfer> transfer, int status, std::string url)
    : manager_(std::move(manager)), reply_(std::move(reply)), transfer_(std::move(transfer)),
      status_(status), url_(std::move(url)) {}
Reply::Reply(Reply&&) noexcept = default;
Reply& Reply::operator=(Reply&&) noexcept = default;
Reply::~Reply() = default;

std::optional<std::string> Reply::header(std::string_view name) const {
    const QByteArray key(name.data(), static_cast<qsizetype>(name.size()));
    if (!reply_ || !reply_->hasRawHeader(key))
        return std::nullopt;
    return reply_->rawHeader(key).toStdString();
}

QCoro::Task<Result<std::string>> Reply::body() {
    QNetworkReply* reply = reply_.get();
    if (!reply->isFinished())
        co_await qCoro(reply).waitForFinished();
    take_body(reply, *transfer_);
    if (transfer_->stop == Transfer::Stop::No && reply->error() == QNetworkReply::NoError &&
        transfer_->inflater && !transfer_->inflater->ended()) {
        transfer_->stop = Transfer::Stop::Undecodable;
        transfer_->why = "the compressed answer ends early";
    }
    if (transfer_->stop != Transfer::Stop::No || reply->error() != status_error(status_))
        co_return Error("error reading response body for url (" + url_ +
                        "): " + cause_of(reply, *transfer_));
    co_return std::move(transfer_->body);
}

Status safe_engine_url(std::string_view url) {
    const QUrl parsed(QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size())));
    if (parsed.scheme() != QLatin1String("http") || loopback_host(parsed.host()))
        return {};
    return Error("the engine URL " + std::string(url) +
                 " is plain http:// to another computer, which would send the pairing code "
                 "and the tokens unencrypted; use https://, or http:// only to this computer "
                 "(127.0.0.1, ::1 or localhost)");
}

namespace {

QNetworkAccessManager* configured(QNetworkAccessManager* manager, const Limits& limits) {
    // A bearer token or a DPoP proof must never reach another origin.
    manager->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
    manager->setTransferTimeout(static_cast<int>(limits.no_progress.count()));
    return manager;
}

} // namespace

Client::Client(Limits limits) : limits_(limits) {}
Client::~Client() = default;

Manager Client::manager(const QUrl& url) {
    // http_proxy, https_proxy and no_proxy, as the desktop sets them.
    static const bool system_proxies = [] {
        QNetworkProxyFactory::setUseSystemConfiguration(true);
        return true;
    }();
    (void)system_proxies;
    // Each manager has one network thread, made for its first request
    // (QNetworkAccessManagerPrivate::createThread), which reads every
    // connection of the manager. A plain request gets a manager of its own,
    // let go once its reply is, so that a flood on its connection holds no
    // other request and no connection of its is another's; on this computer
    // a new connection per request costs next to nothing.
    if (url.scheme() == QLatin1String("http"))
        return Manager(configured(new QNetworkAccessManager, limits_), LetGo{});
    if (!shared_)
        shared_.reset(configured(new QNetworkAccessManager, limits_));
    return shared_;
}

QCoro::Task<Result<Reply>> Client::send(Request request) {
    const std::string url_text = request.url;
    const Error failed("request to " + url_text + " failed");
    QUrl url(QString::fromStdString(request.url));
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        co_return failed.with_cause("the URL does not parse");

    QNetworkRequest req(url);
    // Asking for these ourselves keeps Qt from inflating the body: the client
    // inflates it, so that the limit holds for the inflated bytes.
    req.setRawHeader("Accept-Encoding", "gzip, deflate");
    // Over HTTP/2 Qt reads a body ahead however little this thread has taken
    // of it: it renews the flow-control windows as data arrives, not as it is
    // read, so the read-ahead bound holds only over HTTP/1.1.
    req.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    for (const auto& [name, value] : request.headers)
        req.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
    QByteArray body;
    if (request.json) {
        req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        body = QByteArray::fromStdString(*request.json);
    }

    QNetworkReply* raw = nullptr;
    const QByteArray verb = QByteArray::fromStdString(request.method);
    // Before the reply, so that it goes after it.
    const Manager manager = this->manager(url);
    const bool own = manager != shared_;
    if (request.json)
        raw = manager->sendCustomRequest(req, verb, body);
    else
        raw = manager->sendCustomRequest(req, verb);
    std::unique_ptr<QNetworkReply, Reply::Deleter> reply(raw);
    auto transfer = std::make_shared<Transfer>();
    transfer->limit = limits_.body;
    if (own)
        transfer->live.emplace(url.port(80));
    watch(reply.get(), transfer, limits_, own ? manager : nullptr);

    co_await AnswerHeaders{reply.get()};

    const auto error = reply->error();
    if (!has_status(reply.get()) || error == QNetworkReply::InsecureRedirectError ||
        error == QNetworkReply::TooManyRedirectsError)
        co_return failed.with_cause(cause_of(reply.get(), *transfer));

    int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    co_return Reply(manager, std::move(reply), std::move(transfer), status, url_text);
}

std::string status_text(int code) {
    static const std::map<int, const char*> reasons = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {102, "Processing"},
        {103, "Early Hints"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non-Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {207, "Multi-Status"},
        {208, "Already Reported"},
        {226, "IM Used"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Entity"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {425, "Too Early"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"},
        {508, "Loop Detected"},
        {510, "Not Extended"},
        {511, "Network Authentication Required"},
    };
    auto it = reasons.find(code);
    return std::to_string(code) + " " +
           (it != reasons.end() ? it->second : "<unknown status code>");
}

} // namespace http
