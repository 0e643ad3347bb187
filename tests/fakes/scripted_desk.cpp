/*
 * Plays the desk for session tests. runner() hands out a callable that shares one State, and each
 * coroutine it starts appends a Run there. then_exit feeds the script, while runs, count and
 * running read it, all under State's mutex.
 */
#include "fakes/scripted_desk.h"

#include <optional>
#include <utility>

namespace fake {

namespace {

QCoro::Task<session::DeskOutcome> run_desk(std::shared_ptr<ScriptedDesk::State> state,
                                           std::shared_ptr<Engine> engine,
                                           session::Commands commands) {
    std::optional<DeskExit> scripted;
    std::size_t index = 0;
    {
        std::lock_guard lock(state->mutex);
        ScriptedDesk::Run run;
        run.engine = engine;
        // try_recv takes only what is already queued, and an empty value ends the loop without
        // waiting.
        while (auto queued = commands.try_recv().value)
            run.queued.push_back(queued->index());
        if (!state->script.empty()) {
            scripted = state->script.front();
            state->script.pop_front();
        }
        // Later updates go through this index rather than a reference, because later runs may
        // push_back and move the vector's storage.
        index = state->runs.size();
        state->runs.push_back(std::move(run));
    }
    auto finish = [&](DeskExit exit) {
        engine.reset(); // a desk holds its engine only while it runs
        std::lock_guard lock(state->mutex);
        state->runs[index].exit = exit;
        state->runs[index].ended = true;
    };
    if (scripted) {
        finish(*scripted);
        // The outcome carries the channel back, so any commands still in it stay for whoever runs
        // next.
        co_return session::DeskOutcome{*scripted, std::move(commands)};
    }
    for (;;) {
        std::optional<desk::Command> command = co_await commands.recv();
        std::optional<DeskExit> exit;
        if (!command)
            exit = DeskExit::Quit;
        else if (std::holds_alternative<desk::command::SignOut>(*command))
            exit = DeskExit::Unpaired;
        else if (std::holds_alternative<desk::command::EndShift>(*command))
            exit = DeskExit::ShiftOver;
        // The command that ends the run is recorded too, so received ends with SignOut or EndShift
        // unless the channel closed.
        if (command) {
            std::lock_guard lock(state->mutex);
            state->runs[index].received.push_back(command->index());
        }
        if (exit) {
            finish(*exit);
            co_return session::DeskOutcome{*exit, std::move(commands)};
        }
    }
}

} // namespace

ScriptedDesk::ScriptedDesk() : state_(std::make_shared<State>()) {}

void ScriptedDesk::then_exit(DeskExit exit) {
    std::lock_guard lock(state_->mutex);
    state_->script.push_back(exit);
}

session::DeskRunner ScriptedDesk::runner() const {
    return [state = state_](std::shared_ptr<Engine> engine, Ui, session::Commands commands) {
        return run_desk(state, std::move(engine), std::move(commands));
    };
}

std::vector<ScriptedDesk::Run> ScriptedDesk::runs() const {
    std::lock_guard lock(state_->mutex);
    return state_->runs;
}

std::size_t ScriptedDesk::count() const {
    std::lock_guard lock(state_->mutex);
    return state_->runs.size();
}

bool ScriptedDesk::running() const {
    std::lock_guard lock(state_->mutex);
    return !state_->runs.empty() && !state_->runs.back().ended;
}

} // namespace fake
