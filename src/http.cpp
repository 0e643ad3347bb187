#include "http.h"

#include <QCoroNetworkReply>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <arpa/inet.h>
#include <coroutine>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace http {

struct Reply::Transfer {
    enum class Stop { No, TooLong, TooBig };
    std::size_t limit = BODY_LIMIT;
    std::string body;
    Stop stop = Stop::No;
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

// Errors that mean the answer itself did not arrive whole, as opposed to the
// ones Qt derives from an HTTP status.
bool broken_transfer(QNetworkReply::NetworkError e) {
    return (e > QNetworkReply::NoError && e < QNetworkReply::ContentAccessDenied) ||
           e == QNetworkReply::ProtocolFailure;
}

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
    if (transfer.stop == Transfer::Stop::TooLong ||
        reply->error() == QNetworkReply::OperationCanceledError ||
        reply->error() == QNetworkReply::TimeoutError)
        return "timed out";
    return reply->errorString().toStdString();
}

// Qt reads the head of an answer on a plain connection straight from the
// socket, a byte per read, and its network thread goes back to its events
// only once the socket runs dry: a peer that sends head bytes faster than
// that holds the thread for good, so the abort, and every later request,
// never reaches it. Each connection to the origin that still holds unread
// bytes is swapped for a socket at its end, where the thread reads the end
// and closes the connection itself. Encrypted connections are read through a
// buffer, and the abort reaches them.
void end_unread_connections(const QUrl& url) {
    if (url.scheme() != QLatin1String("http"))
        return;
    const bool localhost = url.host() == QLatin1String("localhost");
    QHostAddress host;
    if (!localhost && !host.setAddress(url.host()))
        return;
    const int port = url.port(80);
    DIR* fds = ::opendir("/proc/self/fd");
    if (!fds)
        return;
    while (const dirent* entry = ::readdir(fds)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        struct stat about {};
        if (*end != '\0' || end == entry->d_name || fd == ::dirfd(fds) ||
            ::fstat(static_cast<int>(fd), &about) != 0 || !S_ISSOCK(about.st_mode))
            continue;
        sockaddr_storage peer{};
        socklen_t size = sizeof peer;
        if (::getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &size) != 0)
            continue;
        const QHostAddress address(reinterpret_cast<const sockaddr*>(&peer));
        quint16 peer_port = 0;
        if (peer.ss_family == AF_INET)
            peer_port = ntohs(reinterpret_cast<const sockaddr_in*>(&peer)->sin_port);
        else if (peer.ss_family == AF_INET6)
            peer_port = ntohs(reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_port);
        else
            continue;
        const bool same = localhost ? address.isLoopback() : address.isEqual(host);
        int unread = 0;
        if (!same || peer_port != port || ::ioctl(static_cast<int>(fd), FIONREAD, &unread) != 0 ||
            unread <= 0)
            continue;
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            continue;
        ::close(ends[1]);
        ::dup3(ends[0], static_cast<int>(fd), O_CLOEXEC);
        ::close(ends[0]);
    }
    ::closedir(fds);
}

void stop(QNetworkReply* reply, Transfer& transfer, Transfer::Stop why) {
    if (reply->isFinished())
        return;
    transfer.stop = why;
    transfer.body = {};
    reply->abort();
    end_unread_connections(reply->url());
}

// Takes what has arrived of the body out of the reply, unless the whole
// would pass the limit: then the transfer stops there.
void take_body(QNetworkReply* reply, Transfer& transfer) {
    if (transfer.stop != Transfer::Stop::No || !reply->isOpen())
        return;
    const QByteArray got = reply->readAll();
    if (transfer.body.size() + static_cast<std::size_t>(got.size()) > transfer.limit) {
        stop(reply, transfer, Transfer::Stop::TooBig);
        return;
    }
    transfer.body.append(got.constData(), static_cast<std::size_t>(got.size()));
}

// The overall limit, and the body limit both on an announced length and on
// the bytes as they come.
void watch(QNetworkReply* reply, const std::shared_ptr<Transfer>& transfer, const Limits& limits) {
    // Bounds what Qt's network thread reads ahead of ours, so that a body is
    // stopped near the limit however busy this thread is.
    reply->setReadBufferSize(READ_AHEAD);
    QTimer::singleShot(limits.overall, reply,
                       [reply, transfer] { stop(reply, *transfer, Transfer::Stop::TooLong); });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, transfer] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (!redirect(reply) && length.isValid() &&
            length.toULongLong() > static_cast<qulonglong>(transfer->limit))
            stop(reply, *transfer, Transfer::Stop::TooBig);
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply,
                     [reply, transfer] { take_body(reply, *transfer); });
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
    if (!reply->isFinished()) {
        reply->abort();
        end_unread_connections(reply->url());
    }
    reply->deleteLater();
}

Reply::Reply(std::unique_ptr<QNetworkReply, Deleter> reply, std::shared_ptr<Transfer> transfer,
             int status, std::string url)
    : reply_(std::move(reply)), transfer_(std::move(transfer)), status_(status),
      url_(std::move(url)) {}
Reply::Reply(Reply&&) noexcept = default;
Reply& Reply::operator=(Reply&&) noexcept = default;
Reply::~Reply() = default;

QCoro::Task<Result<std::string>> Reply::body() {
    QNetworkReply* reply = reply_.get();
    if (!reply->isFinished())
        co_await qCoro(reply).waitForFinished();
    take_body(reply, *transfer_);
    if (transfer_->stop != Transfer::Stop::No || broken_transfer(reply->error()))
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

Client::Client(Limits limits) : limits_(limits) {}
Client::~Client() = default;

QNetworkAccessManager& Client::manager() {
    if (!manager_) {
        // http_proxy, https_proxy and no_proxy, as the desktop sets them.
        QNetworkProxyFactory::setUseSystemConfiguration(true);
        manager_ = std::make_unique<QNetworkAccessManager>();
        // A bearer token or a DPoP proof must never reach another origin.
        manager_->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
        manager_->setTransferTimeout(static_cast<int>(limits_.no_progress.count()));
    }
    return *manager_;
}

QCoro::Task<Result<Reply>> Client::send(Request request) {
    const std::string url_text = request.url;
    const Error failed("request to " + url_text + " failed");
    QUrl url(QString::fromStdString(request.url));
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        co_return failed.with_cause("the URL does not parse");

    QNetworkRequest req(url);
    for (const auto& [name, value] : request.headers)
        req.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
    QByteArray body;
    if (request.json) {
        req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        body = QByteArray::fromStdString(*request.json);
    }

    QNetworkReply* raw = nullptr;
    const QByteArray verb = QByteArray::fromStdString(request.method);
    if (request.json)
        raw = manager().sendCustomRequest(req, verb, body);
    else
        raw = manager().sendCustomRequest(req, verb);
    std::unique_ptr<QNetworkReply, Reply::Deleter> reply(raw);
    auto transfer = std::make_shared<Transfer>();
    transfer->limit = limits_.body;
    watch(reply.get(), transfer, limits_);

    co_await AnswerHeaders{reply.get()};

    const auto error = reply->error();
    if (!has_status(reply.get()) || error == QNetworkReply::InsecureRedirectError ||
        error == QNetworkReply::TooManyRedirectsError)
        co_return failed.with_cause(cause_of(reply.get(), *transfer));

    int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    co_return Reply(std::move(reply), std::move(transfer), status, url_text);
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
