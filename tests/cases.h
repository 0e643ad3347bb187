#pragma once
// Helpers for table-driven tests of the readers.

#include "json.h"

#include <cctype>
#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <ostream>
#include <sstream>
#include <string>

namespace {

// gtest names a parameterised test's case in every line it prints of it:
// a case with a `name` prints as that name rather than as a dump of its
// bytes. It is in the unnamed namespace, as the cases of the file that
// includes it are, so that gtest's lookup finds it by their type.
template <class Case>
requires requires(std::ostream& out, const Case& c) {
    out << c.name;
}
std::ostream& operator<<(std::ostream& out, const Case& c) {
    return out << c.name;
}

} // namespace

// A case's `name` with every character that a test name cannot hold as '_'.
template <class Case> std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    std::string n = info.param.name;
    for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return n;
}

// The bytes of a file under tests/data.
inline std::string fixture(const std::string& name) {
    std::ifstream in(std::string(TELLVANE_TEST_DATA) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << "missing fixture " << name;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// An instant given by its UTC date and time.
inline json::Timestamp utc(std::chrono::year_month_day d, int h, int m, int s, int us = 0) {
    using namespace std::chrono;
    return json::Timestamp(sys_days(d) + hours(h) + minutes(m) + seconds(s)) + microseconds(us);
}
