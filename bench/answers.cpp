// What an engine answer can cost in memory: the peak (VmHWM) of this process
// before and after. One figure per run, as the peak only ever grows.
//   bench_answers refused   a refused 300 MB answer, announced and chunked
//   bench_answers reader    the reader on a body of the smallest values at the
//                           body limit, for each of the kinds below
//   bench_answers engine    the same bodies as the data of an answer whose data
//                           the engine reads and drops, and of the desk answer
// The fake engine serves from this process; it holds what it sends, a copy or
// two of the body, so the engine figures include a few MiB of its own.
#include "async.h"
#include "bench.h"
#include "engine.h"
#include "fakes/fake_engine.h"
#include "fakes/memory.h"
#include "fakes/wait.h"
#include "http.h"
#include "json.h"
#include "logging.h"

#include <QCoreApplication>
#include <cstdio>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr double MiB = 1024.0 * 1024.0;

// A figure of /proc/self/status in MiB.
double status_mib(std::string_view figure) {
    return static_cast<double>(tellvane_test::process_memory(figure)) / MiB;
}

double peak_mib() {
    return status_mib("VmHWM");
}

// What stays resident once the answer is gone, beyond `before`.
std::string kept(double before) {
    return "; kept after: " + bench::fixed(status_mib("VmRSS") - before, 1, "MiB");
}

// A JSON array of `item` repeated until the text is as long as the limit.
std::string body_of(const std::string& item, std::size_t limit) {
    std::string body = "[";
    while (body.size() + 2 * (item.size() + 1) <= limit) {
        body += item;
        body += ',';
    }
    body += item + "]";
    return body;
}

struct Kind {
    const char* name;
    std::string item;
};
const std::vector<Kind> KINDS = {{"[]", "[]"}, {"0", "0"}, {"{}", "{}"}, {"\"\"", "\"\""}};

// Runs `measure` in a child process of its own, so that each figure starts
// from the same peak; gives the child's row.
int in_child(const std::function<int()>& measure) {
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(measure());
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

int refused(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    constexpr std::uint64_t huge = 300'000'000;
    fake::FakeEngine engine;
    auto streamed = [](bool chunked) {
        fake::Answer answer = fake::Answer::json(200, "");
        answer.stream = fake::Answer::Stream{std::string(64 * 1024, ' '), huge, chunked};
        return answer;
    };
    engine.answer("GET", "/small", fake::Answer::json(200, "{}"));
    engine.answer("GET", "/announced", streamed(false));
    engine.answer("GET", "/chunked", streamed(true));
    http::Client client;
    auto get = [&](const char* path) -> Result<std::string> {
        auto reply = fake::wait_for(client.send({"GET", engine.url() + path, {}, std::nullopt}));
        if (!reply)
            return reply.error();
        return fake::wait_for(reply->body());
    };
    if (!get("/small"))
        return 1;
    for (const char* path : {"/announced", "/chunked"}) {
        const double before = peak_mib();
        const double resident = status_mib("VmRSS");
        const Result<std::string> body = get(path);
        const double after = peak_mib();
        const std::string figure = std::string("refused 300 MB answer (") + (path + 1) +
                                   "), peak growth" + (body ? ": READ WHOLE" : "") + kept(resident);
        bench::row(figure, bench::fixed(after - before, 1, "MiB"), bench::fixed(before, 1, "MiB"),
                   "-", "<= 20 MiB", !body && after - before <= 20 ? "ok" : "over");
    }
    return 0;
}

int reader() {
    for (const Kind& kind : KINDS) {
        in_child([&] {
            const std::string body = body_of(kind.item, http::BODY_LIMIT);
            const double before = peak_mib();
            const double resident = status_mib("VmRSS");
            std::size_t values = 0;
            {
                const Result<json::Value> value = json::parse(body);
                values = value ? value->items().size() : 0;
            }
            const double after = peak_mib();
            bench::row("reader, " + std::to_string(values) + " values " + kind.name + " in " +
                           bench::fixed(static_cast<double>(http::BODY_LIMIT) / MiB, 0, "MiB") +
                           ", peak growth" + kept(resident),
                       bench::fixed(after - before, 1, "MiB"), "-", "-", "-", "-");
            return values > 0 ? 0 : 1;
        });
    }
    return 0;
}

int through_engine(int argc, char** argv) {
    for (const Kind& kind : KINDS) {
        for (const char* call : {"dial", "desk"}) {
            in_child([&] {
                QCoreApplication app(argc, argv);
                fake::FakeEngine service;
                // The envelope around the data, within the limit.
                const std::string data =
                    body_of(kind.item, http::BODY_LIMIT -
                                           std::string_view(R"({"success":true,"data":})").size());
                service.answer("POST", "/v1/agent/calls", fake::Answer::ok(data));
                service.answer("GET", "/v1/agent/me", fake::Answer::ok(data));
                Credentials credentials{service.url(), "device-1", "PERSONAL", "", "refresh-0"};
                Paired paired{credentials, "access-bench",
                              async::real_clock().boot_now() + std::chrono::hours(24)};
                auto engine =
                    std::make_shared<Engine>(std::make_shared<http::Client>(), std::move(paired));
                const double before = peak_mib();
                const double resident = status_mib("VmRSS");
                std::string outcome;
                if (std::string_view(call) == "dial") {
                    const Status done = fake::wait_for(engine->dial("ln_1", "+255700000000"));
                    outcome = done ? "read" : "not read";
                } else {
                    const Result<DeskView> done = fake::wait_for(engine->desk());
                    outcome = done ? "read" : "not read";
                }
                const double after = peak_mib();
                bench::row(std::string("engine ") + call + ", data of " + kind.name +
                               " at the limit (" + outcome + "), peak growth" + kept(resident),
                           bench::fixed(after - before, 1, "MiB"), "-", "-", "-", "-");
                return 0;
            });
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    logging::init();
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "refused")
        return refused(argc, argv);
    if (mode == "reader")
        return reader();
    if (mode == "engine")
        return through_engine(argc, argv);
    std::fprintf(stderr, "usage: bench_answers refused|reader|engine\n");
    return 2;
}
