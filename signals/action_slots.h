#pragma once
// A fixed set of slots for actions that a signal handler runs: ordinary code fills and
// empties them (through HeldAction), a handler runs what they hold without a lock or an
// allocation.
#include <atomic>

namespace signals {

class ActionSlots {
public:
    using Action = void (*)();
    static constexpr int kSlots = 16;

    // Runs every action held, the last slot first: newest first while the holders are made
    // and destroyed in nesting order, as scoped objects are. Async-signal-safe.
    void runAll() const;

private:
    friend class HeldAction;
    int add(Action action);  // the slot taken, or -1 when every slot is
    void remove(int slot);

    std::atomic<Action> actions_[kSlots]{};
    static_assert(std::atomic<Action>::is_always_lock_free,
                  "a handler reads the actions; it must not take a lock");
};

// Holds an action in a set of slots for as long as it lives. With every slot taken it
// holds nothing, and the action is not run.
class HeldAction {
public:
    HeldAction(ActionSlots& slots, ActionSlots::Action action);
    ~HeldAction();
    HeldAction(const HeldAction&) = delete;
    HeldAction& operator=(const HeldAction&) = delete;

    bool held() const { return slot_ >= 0; }

private:
    ActionSlots& slots_;
    int slot_;  // -1 when every slot was taken
};

}  // namespace signals
