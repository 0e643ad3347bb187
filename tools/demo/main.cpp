// The program as somebody without a Quelbrin account can try it: the real
// start-up, against a sample engine of its own on 127.0.0.1 and rooms that
// always join (see world.h for what happens in them).
//   tellvane_demo [--station] [--flaky] [program arguments...]

#include "app.h"
#include "livekit/client.h"
#include "livekit/ffi.h"
#include "probe.h"
#include "world.h"

#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
    demo::Options options;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (i > 0 && arg == "--station")
            options.station = true;
        else if (i > 0 && arg == "--flaky")
            options.flaky = true;
        else
            args.push_back(argv[i]);
    }
    args.push_back(nullptr);
    int count = static_cast<int>(args.size()) - 1;

    demo::World world(options);
    std::optional<demo::Probe> probe;
    const std::string library = livekit::default_library_path();
    return app::run(count, args.data(),
                    app::Platform{[library] { return livekit::self_test(library); },
                                  [&world]() -> Result<std::shared_ptr<room::RoomClient>> {
                                      return world.rooms();
                                  },
                                  [&world, &probe] {
                                      world.start();
                                      setenv(app::ENGINE_URL_VARIABLE, world.url().c_str(), 1);
                                      if (std::getenv(demo::PROBE_VARIABLE))
                                          probe.emplace();
                                  },
                                  [&world, &probe] {
                                      probe.reset();
                                      world.stop();
                                  }});
}
