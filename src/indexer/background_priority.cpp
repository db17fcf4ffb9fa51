#include "indexer/background_priority.hpp"

#include <algorithm>
#include <cerrno>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace vesk::indexer {

void enter_background_priority() {
    // On Linux both settings belong to the thread named by its id (0: the caller).
    const sched_param param{};
    (void)sched_setscheduler(0, SCHED_BATCH, &param);
    errno = 0;
    const int process = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    if (errno != 0)
        return;
    const int nice = std::min(process + kBackgroundNiceness, 19);
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice);
}

}  // namespace vesk::indexer
