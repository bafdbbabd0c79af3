/*
 * Fills and empties slots by single atomic operations, so a handler that interrupts finds either
 * null or a whole action.
 */
#include "signals/action_slots.h"

namespace signals {

void ActionSlots::runAll() const {
    for (int slot = kSlots - 1; slot >= 0; --slot)
        if (const Action action = actions_[slot].load())
            action();
}

int ActionSlots::add(Action action) {
    for (int slot = 0; slot < kSlots; ++slot) {
        // Set to null again for each slot, because a failed exchange overwrites it with the action
        // found there.
        Action empty = nullptr;
        if (actions_[slot].compare_exchange_strong(empty, action))
            return slot;
    }
    return -1;
}

void ActionSlots::remove(int slot) {
    if (slot >= 0)
        actions_[slot].store(nullptr);
}

HeldAction::HeldAction(ActionSlots& slots, ActionSlots::Action action)
    : slots_(slots), slot_(slots.add(action)) {}

HeldAction::~HeldAction() {
    slots_.remove(slot_);
}

}  // namespace signals
