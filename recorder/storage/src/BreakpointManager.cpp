// Debug-mode breakpoints of the replay clock.
#include <algorithm>
#include <iterator>

#include "qel/recording/storage/ReplayTimer.hpp"
#include "qel/rodidave/ServiceException.hpp"

namespace qel::recording::storage {

using qel::rodidave::ServiceException;

// Members are built in declaration order, so breakpoints_ must be declared before the two
// iterators that start at its end().
AbstractBreakpointManager::AbstractBreakpointManager(int64_t lower_bound, int64_t upper_bound)
    : cursor_(breakpoints_.end()),
      virtual_node_(breakpoints_.end()),
      lower_bound_(lower_bound),
      upper_bound_(upper_bound),
      current_(lower_bound)
{
}

AbstractBreakpointManager::~AbstractBreakpointManager() = default;

// Labels are not the key, so this walks the entries in order and takes the first match. Clearing
// skip_next_ lets the following next() move on from here. When nothing matches, the position stays
// as it was.
int64_t AbstractBreakpointManager::goto_breakpoint(const std::string &label)
{
    const auto found = std::find_if(breakpoints_.begin(), breakpoints_.end(), BreakpointPredicate{label});
    if (found == breakpoints_.end()) {
        throw ServiceException("goto_breakpoint", QEL_LOG_ANY_FAILURE_s, "breakpoint not found");
    }
    cursor_ = found;
    current_ = found->first;
    skip_next_ = false;
    return current_;
}

int64_t AbstractBreakpointManager::goto_breakpoint(int64_t timestamp)
{
    const auto found = breakpoints_.find(timestamp);
    if (found == breakpoints_.end()) {
        throw ServiceException("goto_breakpoint", QEL_LOG_ANY_FAILURE_s, "breakpoint not found");
    }
    cursor_ = found;
    current_ = found->first;
    skip_next_ = false;
    return current_;
}
BreakpointManager::~BreakpointManager() = default;
ReverseBreakpointManager::~ReverseBreakpointManager() = default;

// Where a walk starts: the lowest timestamp forwards, the highest in reverse, end() when there are
// none. reset() returns here, and remove() refuses to delete this entry. It is worked out on each
// call, so adding an earlier breakpoint to a forward walk changes which one is protected.
AbstractBreakpointManager::Breakpoints::iterator BreakpointManager::home()
{
    if (breakpoints_.empty()) {
        return breakpoints_.end();
    }
    return reverse() ? std::prev(breakpoints_.end()) : breakpoints_.begin();
}

void BreakpointManager::add(const std::vector<std::pair<int64_t, std::string>> &breakpoints)
{
    for (const auto &[timestamp, label] : breakpoints) {
        add(timestamp, label);
    }
}

// Both bounds are allowed values. The cursor is not moved; callers that want to stand on the entry
// use the returned iterator.
AbstractBreakpointManager::Breakpoints::iterator BreakpointManager::add(int64_t timestamp, const std::string &label)
{
    if (timestamp < lower_bound_ || timestamp > upper_bound_) {
        const std::string bounds = " [" + std::to_string(lower_bound_) + ", " + std::to_string(upper_bound_) + "]";
        throw ServiceException("add", QEL_LOG_ANY_FAILURE_ss, "breakpoint timestamp out of bounds=", bounds);
    }
    // An existing breakpoint keeps its label.
    return breakpoints_.emplace(timestamp, label).first;
}

// If the timestamp is already taken, the cursor goes to that entry, which keeps its own label
// instead of DEFAULT_LABEL.
void BreakpointManager::initial_breakpoint(int64_t timestamp)
{
    cursor_ = add(timestamp, DEFAULT_LABEL);
    current_ = cursor_->first;
}

// Moves current_ to the next stop, with 0 meaning that none is left. Forwards over 10, 20 and 30,
// starting on 10, the calls give 20, 30 and then 0.
void BreakpointManager::next()
{
    // virtual_breakpoint() has already set current_ to the new stop; stepping here would pass over
    // it.
    if (skip_next_) {
        skip_next_ = false;
        return;
    }
    // A virtual breakpoint serves one stop. With 10 and 30 set and the clock due at 30, a virtual
    // 20 becomes current. The first call only clears skip_next_; the second removes 20, which puts
    // the cursor back on 10, and then steps to 30.
    if (virtual_active_ && virtual_node_->first == current_) {
        remove_virtual_breakpoint();
    }
    if (cursor_ == breakpoints_.end()) {
        current_ = 0;
    } else if (reverse() && cursor_ == breakpoints_.begin()) {
        // Nothing lies before this entry in reverse. If a removal moved the cursor here, say to 10
        // while current_ is still 20, this call gives 10 and the following one 0.
        current_ = (current_ == 0 || current_ == cursor_->first) ? 0 : cursor_->first;
    } else if (current_ != cursor_->first) {
        // The cursor was moved by a removal.
        current_ = cursor_->first;
    } else if (reverse()) {
        --cursor_;
        current_ = cursor_->first;
    } else {
        ++cursor_;
        current_ = cursor_ == breakpoints_.end() ? 0 : cursor_->first;
    }
    skip_next_ = false;
}

void BreakpointManager::reset()
{
    // Must come before home(): an owned virtual breakpoint can be the first or last entry and
    // would be taken for the start.
    remove_virtual_breakpoint();
    virtual_owned_ = false;
    virtual_active_ = false;
    skip_next_ = false;
    cursor_ = home();
    current_ = cursor_ == breakpoints_.end() ? 0 : cursor_->first;
}

// Steps the cursor off the entry before erasing it, as erasing invalidates its iterator. current_
// normally keeps the removed timestamp, and next() tells from the mismatch that the cursor has
// already advanced. Forwards over 10, 20 and 30, removing 20 leaves the cursor on 30 and current_
// at 20, so next() gives 30 and not the end.
void BreakpointManager::erase_cursor_entry()
{
    const auto old = cursor_;
    if (!reverse()) {
        ++cursor_;
    } else if (cursor_ == breakpoints_.begin()) {
        // No breakpoint is left ahead in reverse.
        cursor_ = breakpoints_.end();
        current_ = 0;
    } else {
        --cursor_;
    }
    breakpoints_.erase(old);
}

void BreakpointManager::remove(int64_t timestamp)
{
    const auto default_entry = home();
    if (default_entry != breakpoints_.end() && default_entry->first == timestamp) {
        throw ServiceException("remove", QEL_LOG_ANY_FAILURE_s, "Default breakpoint can't be deleted");
    }
    // Comes before the cursor case, because the virtual breakpoint may be under the cursor and its
    // marks must be cleared as well.
    if (virtual_active_ && virtual_node_->first == timestamp) {
        remove_virtual_breakpoint();
        return;
    }
    if (cursor_ != breakpoints_.end() && cursor_->first == timestamp) {
        erase_cursor_entry();
        return;
    }
    const auto found = breakpoints_.find(timestamp);
    if (found == breakpoints_.end()) {
        throw ServiceException("remove", QEL_LOG_ANY_FAILURE_s, "breakpoint not found");
    }
    breakpoints_.erase(found);
}

void BreakpointManager::remove(const std::string &label)
{
    const auto default_entry = home();
    if (default_entry != breakpoints_.end() && default_entry->second == label) {
        throw ServiceException("remove", QEL_LOG_ANY_FAILURE_s, "Default breakpoint can't be deleted");
    }
    if (virtual_active_ && virtual_node_->second == label) {
        remove_virtual_breakpoint();
        return;
    }
    if (cursor_ != breakpoints_.end() && cursor_->second == label) {
        erase_cursor_entry();
        return;
    }
    // Removes all entries but the default one.
    if (label == "*") {
        for (auto it = breakpoints_.begin(); it != breakpoints_.end();) {
            it = it == default_entry ? std::next(it) : breakpoints_.erase(it);
        }
        // A virtual breakpoint went with the others (or was the default, which stays unmarked).
        virtual_active_ = false;
        virtual_owned_ = false;
        skip_next_ = false;
        virtual_node_ = breakpoints_.end();
        // The entry under the cursor may have been erased, so the walk starts over from the
        // default.
        cursor_ = default_entry;
        current_ = cursor_ == breakpoints_.end() ? 0 : cursor_->first;
        return;
    }
    // Only the first match goes; further breakpoints with the same label stay.
    const auto found = std::find_if(breakpoints_.begin(), breakpoints_.end(), BreakpointPredicate{label});
    if (found == breakpoints_.end()) {
        throw ServiceException("remove", QEL_LOG_ANY_FAILURE_s, "breakpoint not found");
    }
    breakpoints_.erase(found);
}

void BreakpointManager::virtual_breakpoint(int64_t timestamp, const std::string &label)
{
    // There is one virtual breakpoint at a time. The old one goes before the lookup: otherwise
    // setting the same timestamp again would find it, mark it as not owned, and leave it behind on
    // removal.
    if (virtual_active_) {
        remove_virtual_breakpoint();
    }
    const auto existing = breakpoints_.find(timestamp);
    if (existing != breakpoints_.end()) {
        // An ordinary breakpoint is only marked. Not being owned, it survives
        // remove_virtual_breakpoint().
        virtual_node_ = existing;
        virtual_owned_ = false;
        virtual_active_ = true;
        return;
    }
    const auto entry = add(timestamp, label);
    virtual_node_ = entry;
    // A virtual breakpoint ahead of the cursor (in walking direction) is where the clock stops next.
    const bool ahead = cursor_ != breakpoints_.end() && current_ != 0 &&
                       (reverse() ? cursor_->first < timestamp : cursor_->first > timestamp);
    if (ahead) {
        cursor_ = entry;
        current_ = timestamp;
        skip_next_ = true;
    }
    virtual_owned_ = true;
    virtual_active_ = true;
}

void BreakpointManager::remove_virtual_breakpoint()
{
    if (!virtual_active_) {
        return;
    }
    virtual_active_ = false;
    skip_next_ = false;
    if (virtual_owned_) {
        if (virtual_node_ == cursor_) {
            // Back to the breakpoint before it (the one the clock last stopped at).
            if (reverse()) {
                ++cursor_;
            } else if (cursor_ != breakpoints_.begin()) {
                --cursor_;
            } else {
                // It was the first entry, so the cursor takes the one after it, or end() with
                // current_ at 0 if there is none.
                ++cursor_;
            }
            current_ = cursor_ == breakpoints_.end() ? 0 : cursor_->first;
        }
        // Only after the cursor has left the entry, since erasing invalidates iterators to it.
        breakpoints_.erase(virtual_node_);
        virtual_node_ = breakpoints_.end();
    }
}

}  // namespace qel::recording::storage
