// The program: start-up with the real room client over the media library.

#include "app.h"
#include "livekit/client.h"
#include "livekit/ffi.h"
#include "sound_server.h"

#include <memory>
#include <string>

int main(int argc, char** argv) {
    // Both lambdas capture the path by value, so the self-test and the client load the same
    // library.
    const std::string library = livekit::default_library_path();
    return app::run(
        argc, argv,
        app::Platform{.self_test = [library] { return livekit::self_test(library); },
                      .rooms = [library]() -> Result<std::shared_ptr<room::RoomClient>> {
                          auto client = livekit::Client::open(library);
                          // On failure the error is moved out into the returned Result, and no
                          // client is made.
                          if (!client)
                              return std::move(client).error();
                          // The opened client is moved into shared ownership under the room
                          // interface.
                          return std::shared_ptr<room::RoomClient>(std::move(*client));
                      },
                      .sound = []() -> Result<std::shared_ptr<sound::Watch>> {
                          auto watch = sound::PulseWatch::start();
                          // The same pattern as for rooms: a start failure becomes the returned
                          // Result's error.
                          if (!watch)
                              return std::move(watch).error();
                          return std::shared_ptr<sound::Watch>(std::move(*watch));
                      }});
}
