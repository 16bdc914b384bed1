#pragma once

#include <deque>
#include <utility>

/// Takes out of `queue` the jobs for which `droppable` answers true, and leaves the others in their
/// order: what a phone's worker does with the downloads it has not started when the run stops.
template <typename Job, typename Droppable> std::deque<Job> takeDroppable(std::deque<Job>& queue, Droppable droppable) {
    std::deque<Job> taken;
    std::deque<Job> kept;
    for (Job& job : queue) {
        (droppable(job) ? taken : kept).push_back(std::move(job));
    }
    queue.swap(kept);
    return taken;
}
