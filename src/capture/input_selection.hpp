#pragma once

// How an input device is recorded: which of its channels (at most two), and the label
// its takes are named by.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::capture {

// The asked channels (0-based) below `device_channels`, at most two, in the order
// asked; none left: [0] on a mono device, else [0, 1].
std::vector<std::uint16_t> select_channels(const std::vector<std::uint16_t>& asked,
                                           std::uint16_t device_channels);

// The text inside a final "( ... )" of the name, trimmed, else the whole name trimmed;
// on a device of 3 or more channels followed by " In " and the 1-based channels
// joined by "+".
std::string input_label(std::string_view base_name, const std::vector<std::uint16_t>& selection,
                        std::uint16_t device_channels);

}  // namespace vesk::capture
