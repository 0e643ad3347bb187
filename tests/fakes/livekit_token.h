#pragma once
// LiveKit access tokens as a media server checks them: a JWT signed with
// HS256 under the server's API key and secret.

#include <chrono>
#include <string>

namespace fake {

struct RoomGrant {
    std::string identity;
    std::string name;
    std::string room;
    // Room administration (the server's room service) instead of joining.
    bool admin = false;
    std::chrono::seconds lifetime{std::chrono::hours(1)};
};

std::string livekit_token(const std::string& key, const std::string& secret,
                          const RoomGrant& grant);

} // namespace fake
