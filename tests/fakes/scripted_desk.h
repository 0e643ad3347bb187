#pragma once
// Stands in for the desk in session tests. Each run records what it was
// handed, then either ends at once with the next scripted exit or, with the
// script used up, reads commands as the desk would end on them: sign out
// gives Unpaired, end of shift gives ShiftOver, a closed channel gives Quit.

#include "session.h"

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace fake {

class ScriptedDesk {
public:
    struct Run {
        // The engine it was handed; expired once everybody let it go.
        std::weak_ptr<Engine> engine;
        // Indexes of the commands already queued when the run started.
        std::vector<std::size_t> queued;
        // Indexes of the commands read while it ran, the last one included.
        std::vector<std::size_t> received;
        DeskExit exit = DeskExit::Quit;
        bool ended = false;
    };

    ScriptedDesk();

    // The next run not yet scripted ends at once with this exit.
    void then_exit(DeskExit exit);

    session::DeskRunner runner() const;

    std::vector<Run> runs() const;
    std::size_t count() const;
    // Whether the latest run is still going.
    bool running() const;

    struct State {
        mutable std::mutex mutex;
        std::deque<DeskExit> script;
        std::vector<Run> runs;
    };

private:
    std::shared_ptr<State> state_;
};

} // namespace fake
