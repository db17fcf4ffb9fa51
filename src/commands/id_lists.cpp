#include "commands/id_lists.hpp"

#include "base/json/read.hpp"
#include "base/json/writer.hpp"

namespace vesk::commands {

base::Result<std::vector<std::int64_t>> read_ids(const json::Value& v) {
    return json::read_list(v, json::read_i64);
}

base::Result<std::vector<std::string>> read_strings(const json::Value& v) {
    return json::read_list(v, json::read_string);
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
