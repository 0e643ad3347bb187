// The link parser and the query decoder; the first line is the link, the
// rest the engine's address it is judged against.
#include "fuzz.h"
#include "links.h"
#include "utf8.h"

#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [link, engine_url] = fuzz::split_line(fuzz::text(data, size));
    fuzz::check(utf8::valid(links::decode(link)), "a decoded value is UTF-8");
    if (const auto parsed = links::parse(link)) {
        fuzz::check(utf8::valid(parsed->code) && utf8::valid(parsed->host),
                    "a parsed link's keys are UTF-8");
        static_cast<void>(links::verdict(*parsed, engine_url));
    }
    static_cast<void>(links::trusted(link, engine_url));
    const std::vector<std::string> args{"tellvane", std::string(link), std::string(engine_url)};
    if (const auto found = links::from_args(args))
        fuzz::check(found->starts_with(links::scheme_prefix),
                    "a link from the arguments has the scheme");
    return 0;
}
