// The sound server watcher over libpulse's threaded main loop.
#include "sound_server.h"

#include "logging.h"

#include <atomic>
#include <mutex>
#include <pulse/context.h>
#include <pulse/rtclock.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>
#include <utility>

namespace sound {

// Everything below but `listener` is touched only on the loop's thread, or
// with the loop's lock held before that thread runs or after it stopped.
struct PulseWatch::State {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_time_event* retry_event = nullptr;
    // The delay between a loss and the next connect attempt, set by start().
    std::chrono::milliseconds retry{RETRY};
    // Nothing until the first outcome, so the first ready or failure posts no change; only a
    // switch between Up and Down does.
    enum class Known { Nothing, Up, Down } known = Known::Nothing;

    // `known` as the other threads may read it.
    std::atomic<bool> up{false};

    std::mutex listener_mutex;
    // Replaced by listen() from other threads, so it has its own mutex rather than relying on the
    // loop's lock.
    async::Sender<Change> listener;

    void post(Change change) {
        std::lock_guard lock(listener_mutex);
        listener.send(change);
    }

    pa_mainloop_api* api() const { return pa_threaded_mainloop_get_api(loop); }

    void drop_context() {
        if (context == nullptr)
            return;
        // The callback is cleared first, so disconnecting does not report TERMINATED through
        // on_state for the context being dropped.
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
        context = nullptr;
    }

    void connect() {
        // Every attempt starts from a new context; the previous one, failed or not, is dropped
        // first.
        drop_context();
        context = pa_context_new(api(), "Tellvane");
        if (context == nullptr) {
            // Without a context there is nothing to hang a retry timer on, so lost() logs an error
            // and the watching stops.
            lost();
            return;
        }
        pa_context_set_state_callback(context, &State::on_state, this);
        // Never spawn a server: the program only watches the one there is.
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            lost();
    }

    void reached() {
        // exchange gives the previous state, so a first READY after Nothing only sets up and posts
        // no Back.
        const Known before = std::exchange(known, Known::Up);
        up = true;
        if (before == Known::Down) {
            logging::info(logging::target::sound, "the sound server is back");
            post(Change::Back);
        }
    }

    // No server now: say so if there was one, and try again in a while.
    void lost() {
        const Known before = std::exchange(known, Known::Down);
        up = false;
        if (before == Known::Up) {
            logging::warn(logging::target::sound, "the sound server went away");
            post(Change::Gone);
        }
        // The failed context stays until the retry replaces it; its timers
        // are the loop's, on the monotonic clock.
        if (context == nullptr) {
            logging::error(logging::target::sound, "can't watch the sound server any more");
            return;
        }
        // An absolute time in microseconds on libpulse's monotonic clock: a retry of 2000 ms fires
        // 2,000,000 µs from now.
        const pa_usec_t when =
            pa_rtclock_now() + static_cast<pa_usec_t>(retry.count()) * PA_USEC_PER_MSEC;
        // Created on the first loss and rearmed after that, so only one retry is ever pending.
        if (retry_event == nullptr)
            retry_event = pa_context_rttime_new(context, when, &State::on_retry, this);
        else
            pa_context_rttime_restart(context, retry_event, when);
    }

    static void on_state(pa_context* context, void* self) {
        auto* state = static_cast<State*>(self);
        // Runs on the loop's thread. Connecting and the other passing states are ignored; only
        // ready and the two end states change known.
        switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY:
            state->reached();
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            state->lost();
            break;
        default:
            break;
        }
    }

    static void on_retry(pa_mainloop_api* api, pa_time_event* event, const timeval*, void* self) {
        auto* state = static_cast<State*>(self);
        // Disarms the event so it fires once; lost() rearms it on the next failure.
        api->time_restart(event, nullptr);
        state->connect();
    }
};

Result<std::unique_ptr<PulseWatch>> PulseWatch::start(std::chrono::milliseconds retry) {
    auto state = std::make_unique<State>();
    state->retry = retry;
    state->loop = pa_threaded_mainloop_new();
    if (state->loop == nullptr)
        return Error("can't watch the sound server", {"libpulse made no main loop"});
    pa_threaded_mainloop_set_name(state->loop, "sound watch");
    // connect() runs under the loop lock before the thread exists, so no callback can interleave
    // with it. The thread then drives every later state change.
    pa_threaded_mainloop_lock(state->loop);
    state->connect();
    pa_threaded_mainloop_unlock(state->loop);
    if (pa_threaded_mainloop_start(state->loop) < 0) {
        // The context is dropped before the loop it was made on is freed.
        state->drop_context();
        pa_threaded_mainloop_free(state->loop);
        state->loop = nullptr;
        return Error("can't watch the sound server", {"libpulse's thread did not start"});
    }
    return std::unique_ptr<PulseWatch>(new PulseWatch(std::move(state)));
}

PulseWatch::PulseWatch(std::unique_ptr<State> state) : state_(std::move(state)) {}

PulseWatch::~PulseWatch() {
    // Teardown runs under the lock, then the lock is released before stop, which waits for the
    // loop's thread and must not be called while holding it.
    pa_threaded_mainloop_lock(state_->loop);
    state_->drop_context();
    if (state_->retry_event != nullptr) {
        state_->api()->time_free(state_->retry_event);
        state_->retry_event = nullptr;
    }
    pa_threaded_mainloop_unlock(state_->loop);
    pa_threaded_mainloop_stop(state_->loop);
    pa_threaded_mainloop_free(state_->loop);
}

async::Receiver<Change> PulseWatch::listen() {
    // Only one listener at a time: a later call replaces the sender, and the earlier receiver gets
    // nothing more.
    auto [sender, receiver] = async::channel<Change>();
    std::lock_guard lock(state_->listener_mutex);
    state_->listener = std::move(sender);
    return std::move(receiver);
}

bool PulseWatch::up() const {
    // Reads the atomic copy, since known belongs to the loop's thread; false until a connection
    // first becomes ready.
    return state_->up;
}

} // namespace sound
