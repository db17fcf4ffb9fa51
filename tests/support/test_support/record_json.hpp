/*
 * Turns JSON text and results into plain values that tests can compare.
 */
#pragma once

// Small helpers for the record tests.

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/json/value.hpp"

namespace vesk::records::test {

inline json::Value parse(const std::string& text) {
    auto v = json::parse_text(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : json::Value();
}

template <class R>
std::string error_of(const R& result) {
    // Success gives a marker, so a test expecting an error message fails readably.
    return result ? std::string("<ok>") : result.error().message;
}

}  // namespace vesk::records::test
