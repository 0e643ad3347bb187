// The strict reader with every record reader over the same text, and both
// writers: a value written and read back equals itself. The reader accepts
// exactly what a plain JSON parser accepts, wherever that parser can tell.
// The C library's locale is the environment's, as the toolkit sets it in the
// program; scripts/fuzz runs this target once more where it is a locale whose
// decimal point is a comma.
#include "auth.h"
#include "fuzz.h"
#include "json.h"
#include "records.h"

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

// nlohmann's own parser with a long double: the same grammar, and numbers
// up to about 1e4932 read rather than stop it.
using WideJson = nlohmann::basic_json<std::map, std::vector, std::string, bool, std::int64_t,
                                      std::uint64_t, long double>;

// What that parser saw besides whether the text reads: how deep it went,
// and whether it stopped on a number beyond even its range.
struct Plain {
    int depth = 0, deepest = 0;
    bool overflow = false;

    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(std::int64_t) { return true; }
    bool number_unsigned(std::uint64_t) { return true; }
    bool number_float(long double, const std::string&) { return true; }
    bool string(std::string&) { return true; }
    bool binary(WideJson::binary_t&) { return true; }
    bool start_object(std::size_t) { return open(); }
    bool key(std::string&) { return true; }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        overflow = e.id == 406;
        return false;
    }

private:
    bool open() {
        deepest = std::max(deepest, ++depth);
        return true;
    }
    bool close() {
        --depth;
        return true;
    }
};

// Where the plain parser decides, the reader agrees, but for what it refuses
// on purpose: a NUL byte (the plain parser ends the text there), a
// byte-order mark (it skips one) and nesting beyond the limit.
void check_against_plain_json(std::string_view text, bool reads) {
    Plain plain;
    const bool plain_reads = WideJson::sax_parse(text.begin(), text.end(), &plain);
    if (plain.overflow)
        return;
    const bool refused_on_purpose = text.find('\0') != std::string_view::npos ||
                                    text.starts_with("\xEF\xBB\xBF") ||
                                    plain.deepest > json::max_depth;
    fuzz::check(reads == (plain_reads && !refused_on_purpose),
                "the reader accepts exactly what plain JSON does");
}

template <class... T> void read_as(const json::Value& v) {
    (static_cast<void>(json::from_value<T>(v)), ...);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::setlocale(LC_ALL, "");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::text(data, size);
    Result<json::Value> v = json::parse(text);
    check_against_plain_json(text, v.ok());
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
