#include "indexer/rename_samples.hpp"

#include <cerrno>
#include <unordered_set>
#include <utility>

#include <sys/stat.h>

#include "base/files.hpp"
#include "db/rename_journal.hpp"
#include "db/sample_edits.hpp"
#include "db/unicode_text.hpp"

namespace vesk::indexer {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxNameBytes = 200;
constexpr std::string_view kParkSuffix = ".vesk-renaming";

// Anything at the path, a dangling link included.
bool occupied(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

bool is_file(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

fs::path with_suffix(const fs::path& p, std::string_view suffix) {
    fs::path out = p;
    out += std::string(suffix);
    return out;
}

fs::path sidecar(const fs::path& p) {
    return with_suffix(p, ".asd");
}

std::string file_name_text(const fs::path& p) {
    return db::text::to_valid_utf8(p.filename().string());
}

// The clash key: the same file where letter case is ignored, as on the file systems
// samples are often shared on.
std::string clash_key(const fs::path& p) {
    return db::text::to_lower(db::text::to_valid_utf8(p.string()));
}

bool forbidden(char32_t c) {
    switch (c) {
        case U'/':
        case U'\\':
        case U':':
        case U'*':
        case U'?':
        case U'"':
        case U'<':
        case U'>':
        case U'|':
            return true;
        default:
            return c < 0x20 || (c >= 0x7F && c <= 0x9F);
    }
}

bool has_forbidden_char(std::string_view name) {
    for (std::size_t pos = 0; pos < name.size();)
        if (forbidden(db::text::next_code_point(name, pos)))
            return true;
    return false;
}

bool reserved_device_name(std::string_view name) {
    std::string upper(name);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL")
        return true;
    return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT"))
           && upper[3] >= '0' && upper[3] <= '9';
}

// The text after the last dot of the file name; none when the only dot starts it.
std::optional<std::string> extension_of(const fs::path& p) {
    const std::string name = p.filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return std::nullopt;
    return name.substr(dot + 1);
}

RenamePlan& fail_plan(RenamePlan& plan, std::string message) {
    plan.state = RenameState::Failed;
    plan.error = std::move(message);
    return plan;
}

std::string already_there(const fs::path& target) {
    return "There's already a file called " + file_name_text(target);
}

void move_sidecar_back(const RenamePlan& plan) {
    if (plan.has_sidecar)
        (void)rename_no_clobber(sidecar(plan.parking_path), sidecar(plan.old_path));
}

// Moves a parked file back to its old name and fails the plan with `message`; when
// the file can't go back the message names the parking file so the user finds it.
void fail_parked_rename(RenamePlan& plan, const std::string& message) {
    auto back = rename_no_clobber(plan.parking_path, plan.old_path);
    move_sidecar_back(plan);
    if (back) {
        fail_plan(plan, message);
        return;
    }
    fail_plan(plan, message + ". It's been left as " + file_name_text(plan.parking_path) + ": "
                        + back.error().message);
}

std::optional<db::FileIdentity> file_identity(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return db::FileIdentity{static_cast<std::uint64_t>(st.st_dev),
                            static_cast<std::uint64_t>(st.st_ino)};
}

fs::path free_parking_path(const fs::path& old_path) {
    fs::path candidate = with_suffix(old_path, kParkSuffix);
    for (unsigned n = 1; occupied(candidate) || occupied(sidecar(candidate)); ++n)
        candidate = with_suffix(old_path, std::string(kParkSuffix) + std::to_string(n));
    return candidate;
}

// Moves a Pending plan's file to a free parking name, with its sidecar when
// `with_sidecar` and one is there.
void park(RenamePlan& plan, bool with_sidecar) {
    if (plan.parking_path.empty())
        plan.parking_path = free_parking_path(plan.old_path);
    if (auto moved = rename_no_clobber(plan.old_path, plan.parking_path); !moved) {
        fail_plan(plan, "Couldn't rename it: " + moved.error().message);
        return;
    }
    plan.has_sidecar = with_sidecar && is_file(sidecar(plan.old_path))
                       && rename_no_clobber(sidecar(plan.old_path), sidecar(plan.parking_path));
    plan.state = RenameState::Parked;
}

// Returns the plans whose sidecar reached the new name.
std::vector<bool> finish(std::vector<RenamePlan>& plans) {
    for (bool changed = true; changed;) {
        changed = false;
        for (auto& plan : plans)
            if (plan.state == RenameState::Parked && occupied(plan.new_path)) {
                fail_parked_rename(plan, already_there(plan.new_path));
                changed = true;
            }
    }
    std::vector<bool> sidecar_followed(plans.size(), false);
    for (std::size_t i = 0; i < plans.size(); ++i) {
        auto& plan = plans[i];
        if (plan.state != RenameState::Parked)
            continue;
        if (auto moved = rename_no_clobber(plan.parking_path, plan.new_path); !moved) {
            fail_parked_rename(plan, "Couldn't rename it: " + moved.error().message);
            continue;
        }
        if (plan.has_sidecar) {
            sidecar_followed[i] =
                rename_no_clobber(sidecar(plan.parking_path), sidecar(plan.new_path)).has_value();
            if (!sidecar_followed[i])
                (void)rename_no_clobber(sidecar(plan.parking_path), sidecar(plan.old_path));
        }
        plan.state = RenameState::Done;
    }
    return sidecar_followed;
}

}  // namespace

RenamePlan plan_rename(const records::RenameRequest& request, const SamplesById& rows) {
    RenamePlan plan;
    plan.id = request.id;
    plan.to = request.name;
    const auto row = rows.find(request.id);
    if (row == rows.end())
        return fail_plan(plan, "No longer in the library");
    const records::Sample& sample = row->second;
    plan.from = sample.name;
    if (!sample.online)
        return fail_plan(plan, "This sample's drive isn't connected");
    const std::string_view name = db::text::trim_white(request.name);
    if (name.empty())
        return fail_plan(plan, "The new name is empty");
    if (has_forbidden_char(name))
        return fail_plan(plan, "Names can't contain / \\ : * ? \" < > |");
    if (name.front() == '.' || name.back() == '.')
        return fail_plan(plan, "Names can't start or end with a dot");
    if (name.size() > kMaxNameBytes)
        return fail_plan(plan, "That name is too long");
    if (reserved_device_name(name))
        return fail_plan(plan, "Windows keeps that name for itself");
    plan.to = std::string(name);
    plan.old_path = fs::path(sample.path);
    if (plan.to == sample.name) {
        plan.state = RenameState::Unchanged;
        return plan;
    }
    if (!is_file(plan.old_path))
        return fail_plan(plan, "The file isn't there any more");
    const auto ext = extension_of(plan.old_path);
    plan.new_path = plan.old_path.parent_path() / (ext ? plan.to + "." + *ext : plan.to);
    plan.state = RenameState::Pending;
    return plan;
}

base::Result<void> rename_no_clobber(const fs::path& from, const fs::path& to) {
    auto moved = base::move_no_replace(from, to);
    if (!moved && occupied(to) && occupied(from))
        return base::fail("there's already a file called " + file_name_text(to));
    return moved;
}

std::vector<records::RenameResult> rename_samples_worker(
    db::Db& db, const SamplesById& rows, std::span<const records::RenameRequest> requests) {
    std::vector<RenamePlan> plans;
    plans.reserve(requests.size());
    for (const auto& request : requests)
        plans.push_back(plan_rename(request, rows));

    // Two requests for one file: the first keeps the name.
    {
        std::unordered_set<std::string> targets;
        for (auto& plan : plans)
            if (plan.state == RenameState::Pending
                && !targets.insert(clash_key(plan.new_path)).second)
                fail_plan(plan, "Another file here is getting the same name");
    }

    // A target may be held only by a file that moves away in this batch. A plan that
    // fails keeps its file, which can block another plan: repeat until nothing fails.
    for (bool changed = true; changed;) {
        changed = false;
        std::unordered_set<std::string> leaving;
        for (const auto& plan : plans)
            if (plan.state == RenameState::Pending)
                leaving.insert(clash_key(plan.old_path));
        for (auto& plan : plans)
            if (plan.state == RenameState::Pending && occupied(plan.new_path)
                && !leaving.contains(clash_key(plan.new_path))) {
                fail_plan(plan, already_there(plan.new_path));
                changed = true;
            }
    }

    // The batch is recorded before the first move, so a batch cut short (a crash, a
    // kill) is put right at the next start.
    std::vector<db::RenameJournalEntry> journal;
    for (auto& plan : plans) {
        if (plan.state != RenameState::Pending)
            continue;
        plan.parking_path = free_parking_path(plan.old_path);
        const auto file = file_identity(plan.old_path);
        if (!file) {
            fail_plan(plan, "The file isn't there any more");
            continue;
        }
        journal.push_back({0, plan.id, plan.old_path.string(), plan.parking_path.string(),
                           plan.new_path.string(), *file, file_identity(sidecar(plan.old_path))});
    }
    std::int64_t batch = 0;
    if (!journal.empty()) {
        auto recorded = db::record_rename_batch(db, journal);
        if (!recorded) {
            for (auto& plan : plans)
                if (plan.state == RenameState::Pending)
                    fail_plan(plan, "Couldn't rename it: " + recorded.error().message);
        } else {
            batch = *recorded;
        }
    }

    for (auto& plan : plans)
        if (plan.state == RenameState::Pending)
            park(plan, true);
    const std::vector<bool> sidecar_followed = finish(plans);

    std::vector<db::RenameRow> changes;
    for (const auto& plan : plans)
        if (plan.state == RenameState::Done)
            changes.push_back({db::text::to_valid_utf8(plan.new_path.string()), plan.id, plan.to});
    // The rows change in the transaction that ends the batch's record.
    if (auto stored = batch ? db::finish_rename_batch(db, batch, changes) : base::Result<void>{};
        !stored) {
        // Every moved file goes back; a sidecar goes back only when it came along, so a
        // file that already had the new sidecar name is never carried off.
        const std::string message = "Couldn't rename it: " + stored.error().message;
        std::vector<std::size_t> reverted;
        std::vector<RenamePlan> back;
        for (std::size_t i = 0; i < plans.size(); ++i) {
            if (plans[i].state != RenameState::Done)
                continue;
            // Back through the recorded parking name, so the file is always under one
            // of the names the record knows.
            RenamePlan undo = plans[i];
            std::swap(undo.old_path, undo.new_path);
            undo.has_sidecar = false;
            undo.state = RenameState::Pending;
            reverted.push_back(i);
            back.push_back(std::move(undo));
        }
        for (std::size_t k = 0; k < back.size(); ++k)
            park(back[k], sidecar_followed[reverted[k]]);
        finish(back);
        for (std::size_t k = 0; k < back.size(); ++k) {
            RenamePlan& plan = plans[reverted[k]];
            if (back[k].state == RenameState::Done)
                fail_plan(plan, message);
            else
                fail_plan(plan, back[k].error);
        }
        // Every file is back; should this fail too, the next start finds them there.
        (void)db::clear_rename_journal(db, batch);
    }

    std::vector<records::RenameResult> results;
    results.reserve(plans.size());
    for (auto& plan : plans) {
        records::RenameResult result{plan.id, plan.from, plan.to, std::nullopt};
        if (plan.state == RenameState::Failed)
            result.error = plan.error;
        results.push_back(std::move(result));
    }
    return results;
}

}  // namespace vesk::indexer
