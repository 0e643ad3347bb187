// The strict reader with every record reader over the same text, and both
// writers: a value written and read back equals itself.
#include "auth.h"
#include "fuzz.h"
#include "json.h"
#include "records.h"

#include <vector>

namespace {

template <class... T> void read_as(const json::Value& v) {
    (static_cast<void>(json::from_value<T>(v)), ...);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Result<json::Value> v = json::parse(fuzz::text(data, size));
    if (!v)
        return 0;
    read_as<Me, Privacy, Line, WaitingCaller, Mate, Department, Today, RecentCall, DeskView,
            RoomToken, OnShift, StationView, Found, Tokens, Credentials, Envelope<DeskView>,
            Envelope<StationView>, Envelope<RoomToken>, Envelope<std::vector<Found>>, AnyEnvelope>(
        *v);

    const std::string ordered = json::write_ordered(*v);
    Result<json::Value> back = json::parse(ordered);
    fuzz::check(back.ok(), "the ordered writer's text reads");
    fuzz::check(*back == *v, "the ordered writer's text reads back as the same value");
    fuzz::check(json::write_ordered(*back) == ordered, "the ordered writer is stable");

    const std::string sorted = json::write_sorted(*v);
    Result<json::Value> sorted_back = json::parse(sorted);
    fuzz::check(sorted_back.ok(), "the sorted writer's text reads");
    fuzz::check(json::write_sorted(*sorted_back) == sorted, "the sorted writer is stable");
    fuzz::check(sorted.size() == ordered.size(), "sorting changes only the order");
    return 0;
}
