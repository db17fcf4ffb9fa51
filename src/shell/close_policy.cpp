/*
 * Decides whether a close request is held back for the page to confirm. It checks the state, the
 * quitting flag and the page before it reads the database, and the first check that fails lets the
 * window close.
 */
#include "shell/close_policy.hpp"

#include <string>

#include "db/sample_edits.hpp"
#include "db/settings.hpp"
#include "shell/app_state.hpp"

namespace vesk::shell {

bool handle_close_request(const StateRegistry& states, const HostLink& link) {
    const std::shared_ptr<AppState> state = states.find<AppState>();
    if (!state)
        return false;
    if (state->quitting.load())
        return false;
    // No page to answer the question: asking would keep the window open for good.
    if (!link.page_alive())
        return false;
    const auto retention = db::get_setting(*state->db, "takes_retention");
    if (!retention || *retention != "quit")
        return false;
    const auto takes = db::samples_of_source(*state->db, state->takes_source_id);
    if (!takes || takes->empty())
        return false;
    // Sent only after every check has passed, so a true result means the question went out.
    link.emit("quit-requested", std::to_string(takes->size()));
    return true;
}

}  // namespace vesk::shell
