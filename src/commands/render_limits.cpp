/*
 * Admits renders to a bounded line, gives each its own stop when its turn comes, and ends them all
 * at closing. A caller first takes a place, which can fail, then hands it over with the work; both
 * steps consult the same stop source for the closing sentence.
 */
#include "commands/render_limits.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace vesk::commands {
namespace {

base::Error closing_reason(const shell::AppState& state) {
    return dsp::RenderStop(state.render_stop.get_token(), *state.render_clock, {}).reason();
}

}  // namespace

base::Result<render::RenderTurns::Place> take_render_place(shell::AppState& state) {
    if (state.render_stop.stop_requested())
        return base::fail(closing_reason(state));
    auto place = state.render_turns.take_place();
    // The program may begin closing after the check above, so the stop is asked again before a
    // refusal is put down to a full line.
    if (!place)
        return base::fail(state.render_stop.stop_requested() ? closing_reason(state).message
                                                             : std::string(kTooManyRenders));
    return std::move(*place);
}

void render_in_turn(shell::AppState& state, render::RenderTurns::Place place,
                    const shell::LaterAnswer& later, RenderWork work) {
    shell::AppState* s = &state;  // the line lives in the state, so the state outlives it
    state.render_turns.ask(std::move(place), [s, later, work = std::move(work)](
                                                 std::optional<render::RenderTurns::Turn> turn) {
        if (!turn) {
            later.answer(base::fail(closing_reason(*s)));
            return;
        }
        RenderTurn started{
            std::move(*turn),
            dsp::RenderStop(s->render_stop.get_token(), *s->render_clock, s->render_time_limit)};
        later.on_blocking(
            [work, started = std::move(started)]() mutable { work(std::move(started)); });
    });
}

void stop_renders(shell::AppState& state) {
    // The stop comes before the close, so a waiting render that gets no turn finds the closing
    // reason already set.
    state.render_stop.request_stop();
    state.render_turns.close();
}

}  // namespace vesk::commands
