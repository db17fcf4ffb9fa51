// Each list a command takes has a longest length that fits what it holds: one item
// more is refused with the list's sentence before any item is read, and nothing changes
// (no row, no file, no message to the engine, no request to the desktop). The
// framework commands' lists are bounded as the program's own are.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/command_table.hpp"
#include "commands/id_lists.hpp"
#include "db/filter_clauses.hpp"
#include "records/filters.hpp"
#include "records/note_bounds.hpp"
#include "shell/framework_commands.hpp"
#include "test_support/command_helpers.hpp"
#include "test_support/transport_state.hpp"
#include "test_support/window_commands_fixture.hpp"

namespace vesk::commands {
namespace {

using db::testing::count;

class ListBoundsTest : public testing::EditFixture {};

// `n` copies of `item`, as a JSON array.
std::string array_of(std::size_t n, const std::string& item) {
    std::string out = "[";
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0)
            out += ',';
        out += item;
    }
    return out + "]";
}

// Every file under `dir`, for "no file was written".
std::vector<std::string> files_under(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        out.push_back(it->path().string());
    return out;
}

TEST_F(ListBoundsTest, AListOneItemPastItsBoundIsRefusedWithItsSentence) {
    // The commands that reach the engine, with a channel the test reads; the framework
    // commands, with the scripted desktop.
    auto engine = testing::engine_channel();
    auto engine_states = std::make_shared<shell::StateRegistry>();
    engine_states->manage(std::make_shared<shell::AppState>(
        db_, engine.handle, midi_clock::ClockFollowerHandle{}, dir_ / "drag.png", dir_ / "Music",
        dir_ / "Renders", dir_ / "Takes", 2));
    shell::Dispatcher to_engine{command_table(), engine_states, runtime_.runtime()};
    testing::ScriptedHost host;
    shell::Dispatcher framework{shell::framework_command_table(), states_, runtime_.runtime(),
                                &host};
    // What a call may have changed beside the library's rows: messages to the engine,
    // requests to the desktop, files written.
    const auto changes = [&] {
        std::size_t n = 0;
        while (engine.next())
            ++n;
        n += host.scripted.calls().size();
        host.scripted.clear_calls();
        return n;
    };

    struct Case {
        const char* command;
        ListBound bound;
        const char* item;  // one item of the list
        // The arguments around the list, which stands in for "@".
        std::string args;
        shell::Dispatcher* on = nullptr;  // none: the library's dispatcher
        // Items of other lists counted with this one.
        std::size_t others = 0;
    };
    const std::string left_out = R"({"/x": )" + array_of(kLeftOutFolders.most / 2, R"("a")")
                                 + R"(, "/y": )" + array_of(kLeftOutFolders.most / 2, R"("b")");
    const ListBound filter_values{db::kMaxFilterValues,
                                  "A filter can hold at most 1,000 values in each of its lists"};
    const ListBound revealed{16, "At most 16 files can be shown in a folder at once"};
    const Case cases[] = {
        {"set_user_tags", kUserTags, R"("Vox")", R"({"id": 4, "tags": @})"},
        {"rename_samples", kRenames, R"({"id": 999, "name": "x"})", R"({"renames": @})"},
        {"get_samples", kSampleIds, "1", R"({"ids": @})"},
        {"ids_for_paths", kFilePaths, R"("/nowhere/a.wav")", R"({"paths": @})"},
        {"folder_candidates", kFolders, R"("/nowhere")", R"({"paths": @})"},
        {"add_sources", kFolders, R"("/nowhere")", R"({"paths": @})"},
        {"add_sources", kLeftOutFolders, R"("a")",
         R"({"paths": [], "exclude": )" + left_out + R"(, "/z": @}})", nullptr,
         kLeftOutFolders.most},
        {"set_excluded_names", kExcludedNames, R"("Backup")", R"({"names": @})"},
        {"query_ids", filter_values, R"("vox")", R"({"filters": {"tags": @}})"},
        {"get_facets", filter_values, R"("wav")", R"({"filters": {"formats": @}})"},
        {"query_samples", records::kFilterValues, "44100",
         R"({"request": {"filters": {"sampleRates": @}}})"},
        {"play_notes", records::kPlayedNotes, R"({"note": 60, "length": 0.5})",
         R"({"notes": @, "preset": "keys"})", &to_engine},
        {"play_sequence", records::kPatternNotes, R"({"note": 60, "start": 0, "length": 0.5})",
         R"({"sequence": {"notes": @, "beats": 16, "bpm": 120, "preset": "pad"}})", &to_engine},
        {"save_midi", records::kClipNotes, R"({"note": 60, "start": 0, "length": 0.5})",
         R"({"notes": @, "beats": 4, "bpm": 120, "name": "Clip", "label": "x"})"},
        {"plugin:opener|reveal_item_in_dir", revealed, R"("/music/a.wav")", R"({"paths": @})",
         &framework},
        {"plugin:drag|start_drag",
         {1'000, "At most 1,000 files can be dragged at once"},
         R"("/music/a.wav")",
         R"({"item": @})",
         &framework},
        {"plugin:dialog|open",
         {100, "A file dialog can have at most 100 filters"},
         R"({"name": "Audio", "extensions": ["wav"]})",
         R"({"options": {"filters": @}})",
         &framework},
        {"plugin:dialog|open",
         {100, "A file dialog's filter can name at most 100 extensions"},
         R"("wav")",
         R"({"options": {"filters": [{"name": "Audio", "extensions": @}]}})",
         &framework},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command + std::string(" ") + std::string(c.bound.refusal));
        const auto with = [&](std::size_t n) {
            std::string args = c.args;
            args.replace(args.find('@'), 1, array_of(n, c.item));
            return run_on(c.on ? *c.on : dispatcher_, c.command, args);
        };
        const std::size_t most = c.bound.most - c.others;
        const testing::Answer at_bound = with(most);
        EXPECT_NE(at_bound.payload, c.bound.refusal);
        (void)changes();
        const auto files = files_under(dir_.path());
        const testing::Answer past = with(most + 1);
        EXPECT_FALSE(past.ok);
        EXPECT_EQ(past.payload, c.bound.refusal);
        EXPECT_EQ(changes(), 0u);
        EXPECT_EQ(files_under(dir_.path()), files);
    }
    // The refused tags left the sample's own as they were.
    EXPECT_EQ(count(*db_, "SELECT COUNT(*) FROM samples WHERE id = 4 AND user_tags = ',vox,'"), 1);
}

// The notes of a call are bounded in how long they sound together too, not only in
// how many they are.
TEST_F(ListBoundsTest, NotesAreBoundedInHowLongTheySoundTogether) {
    auto engine = testing::engine_channel();
    auto engine_states = std::make_shared<shell::StateRegistry>();
    engine_states->manage(std::make_shared<shell::AppState>(
        db_, engine.handle, midi_clock::ClockFollowerHandle{}, dir_ / "drag.png", dir_ / "Music",
        dir_ / "Renders", dir_ / "Takes", 2));
    shell::Dispatcher to_engine{command_table(), engine_states, runtime_.runtime()};
    const auto notes = [](int n, double length) {
        return array_of(n, R"({"note": 60, "length": )" + std::to_string(length) + "}");
    };
    const struct {
        const char* command;
        std::string args;
        const char* refusal;  // none: played
    } cases[] = {
        {"play_notes", R"({"preset": "keys", "notes": )" + notes(64, 56.25) + "}", nullptr},
        {"play_notes", R"({"preset": "keys", "notes": )" + notes(64, 56.3) + "}",
         "The notes of one call can sound for at most an hour together"},
        {"play_sequence",
         R"({"sequence": {"beats": 2, "bpm": 120, "preset": "pad", "notes": )"
             + array_of(64, R"({"note": 60, "start": 0, "length": 2})") + "}}",
         nullptr},
        {"play_sequence",
         R"({"sequence": {"beats": 2, "bpm": 120, "preset": "pad", "notes": )"
             + array_of(65, R"({"note": 60, "start": 0, "length": 2})") + "}}",
         "A pattern's notes can sound together for at most 64 times the pattern's length"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.substr(0, 80));
        const testing::Answer answer = run_on(to_engine, c.command, c.args);
        EXPECT_EQ(answer.ok, c.refusal == nullptr) << answer.payload;
        if (c.refusal) {
            EXPECT_EQ(answer.payload, c.refusal);
        }
        EXPECT_EQ(engine.next().has_value(), c.refusal == nullptr);
    }
}

}  // namespace
}  // namespace vesk::commands
