/*
 * Decides which one or two channels of an input are recorded and what its takes are called. The
 * selection comes first, because the label prints the channels that were really chosen, not those
 * asked for.
 */
#include "capture/input_selection.hpp"

#include <algorithm>

namespace vesk::capture {
namespace {

std::string_view trim(std::string_view text) {
    const auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

}  // namespace

std::vector<std::uint16_t> select_channels(const std::vector<std::uint16_t>& asked,
                                           std::uint16_t device_channels) {
    // A device reporting 0 channels is treated as mono, so the fallback below is always possible.
    const std::uint16_t c = std::max<std::uint16_t>(device_channels, 1);
    std::vector<std::uint16_t> selection;
    // Channels out of range are skipped without using up one of the two places. Duplicates are
    // kept: {1, 1} stays {1, 1}.
    for (std::uint16_t channel : asked) {
        if (selection.size() == 2)
            break;
        if (channel < c)
            selection.push_back(channel);
    }
    if (selection.empty()) {
        selection.push_back(0);
        if (c >= 2)
            selection.push_back(1);
    }
    return selection;
}

std::string input_label(std::string_view base_name, const std::vector<std::uint16_t>& selection,
                        std::uint16_t device_channels) {
    std::string label;
    const std::size_t open = base_name.find('(');
    const std::size_t close = base_name.rfind(')');
    // The ")" must be the very last character, with at least one character between the brackets.
    if (open != std::string_view::npos && close != std::string_view::npos
        && close == base_name.size() - 1 && close > open + 1)
        label = std::string(trim(base_name.substr(open + 1, close - open - 1)));
    else
        label = std::string(trim(base_name));
    if (device_channels >= 3) {
        label += " In ";
        for (std::size_t i = 0; i < selection.size(); ++i) {
            if (i > 0)
                label += "+";
            // The sum is done as int, so even channel 65535 prints correctly as 65536.
            label += std::to_string(selection[i] + 1);
        }
    }
    return label;
}

}  // namespace vesk::capture
