#include "fakes/livekit_token.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <nlohmann/json.hpp>

namespace fake {

namespace {

QByteArray base64url(const QByteArray& bytes) {
    // JWT encoding uses the URL alphabet and drops the trailing '='.
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray part(const nlohmann::json& value) {
    return base64url(QByteArray::fromStdString(value.dump()));
}

} // namespace

std::string livekit_token(const std::string& key, const std::string& secret,
                          const RoomGrant& grant) {
    using std::chrono::duration_cast;
    using std::chrono::seconds;
    // nbf lies 10 seconds back, so a server clock slightly behind still accepts the token; now
    // 1000 with a one-hour lifetime gives nbf 990 and exp 4600.
    const auto now =
        duration_cast<seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    nlohmann::json video = {{"room", grant.room}};
    if (grant.admin) {
        video["roomAdmin"] = true;
    } else {
        video["roomJoin"] = true;
        video["canPublish"] = true;
        video["canSubscribe"] = true;
        video["canPublishData"] = true;
    }
    nlohmann::json claims = {{"iss", key},
                             {"sub", grant.identity},
                             {"nbf", now - 10},
                             {"exp", now + grant.lifetime.count()},
                             {"video", video}};
    if (!grant.name.empty())
        claims["name"] = grant.name;
    const QByteArray signed_part = part({{"alg", "HS256"}, {"typ", "JWT"}}) + '.' + part(claims);
    const QByteArray signature = QMessageAuthenticationCode::hash(
        signed_part, QByteArray::fromStdString(secret), QCryptographicHash::Sha256);
    return (signed_part + '.' + base64url(signature)).toStdString();
}

} // namespace fake
