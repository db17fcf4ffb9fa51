#include "commands/id_lists.hpp"

#include <utility>

#include "base/json/read.hpp"
#include "base/json/writer.hpp"
#include "shell/dispatcher.hpp"

namespace vesk::commands {

base::Result<std::vector<std::int64_t>> read_ids(const json::Value& v) {
    return json::read_list(v, json::read_i64);
}

base::Result<std::vector<std::string>> read_strings(const json::Value& v) {
    return json::read_list(v, json::read_string);
}

base::Result<std::vector<std::int64_t>> ids_arg(const shell::CommandContext& ctx,
                                                std::string_view key) {
    if (auto kept = ctx.take_integer_list(key))
        return std::move(*kept);
    return ctx.arg(key, read_ids);
}

std::string ids_json(const std::vector<std::int64_t>& ids) {
    json::Writer w;
    w.begin_array();
    for (const std::int64_t id : ids)
        w.integer(id);
    w.end_array();
    return w.take();
}

}  // namespace vesk::commands
