/*
 * Reads the kernel's running count of bytes this process has read; a missing count fails the test
 * and returns 0.
 */
#include "test_support/bytes_read.hpp"

#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace vesk::test {

std::uint64_t bytes_read_so_far() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    ADD_FAILURE() << "no read count in /proc/self/io";
    return 0;
}

}  // namespace vesk::test
