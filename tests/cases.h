#pragma once
// Names for table-driven tests: a case's `name` with every character that a
// test name cannot hold turned into '_'.

#include <cctype>
#include <gtest/gtest.h>
#include <string>

template <class Case> std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    std::string n = info.param.name;
    for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return n;
}
