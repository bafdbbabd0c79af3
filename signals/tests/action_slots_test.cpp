/*
 * Checks that held actions run newest first, that a released slot can be taken again, and that a
 * full set turns a newcomer away. Each action appends its own letter to a plain buffer, so the
 * resulting string shows both which actions ran and in what order. The last test makes the same
 * run from inside a real signal handler.
 */
#include "signals/action_slots.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

namespace {

// What the actions said, in the order said: plain memory, as a handler may write it.
char said[signals::ActionSlots::kSlots + 1];
int said_count = 0;
// Letters beyond kSlots are dropped, so the buffer cannot overflow; no string or allocation is
// used because this also runs inside a handler.
void say(char word) {
    if (said_count < signals::ActionSlots::kSlots)
        said[said_count++] = word;
}
void sayA() {
    say('a');
}
void sayB() {
    say('b');
}
void sayC() {
    say('c');
}

// Starts the count afresh, so each result holds the letters of this one run only.
std::string saidByRunning(const signals::ActionSlots& slots) {
    said_count = 0;
    slots.runAll();
    return std::string(said, static_cast<size_t>(said_count));
}

TEST(ActionSlots, RunsWhatIsHeldNewestFirstAndNothingOfWhatWent) {
    signals::ActionSlots slots;
    EXPECT_EQ(saidByRunning(slots), "");
    {
        const signals::HeldAction a(slots, sayA);
        auto b = std::make_unique<signals::HeldAction>(slots, sayB);
        {
            const signals::HeldAction c(slots, sayC);
            EXPECT_EQ(saidByRunning(slots), "cba");
        }
        EXPECT_EQ(saidByRunning(slots), "ba");
        b.reset();
        EXPECT_EQ(saidByRunning(slots), "a");
        // The slot given up is taken again: nothing is used up by coming and going.
        const signals::HeldAction c(slots, sayC);
        EXPECT_EQ(saidByRunning(slots), "ca");
    }
    EXPECT_EQ(saidByRunning(slots), "");
}

TEST(ActionSlots, OneTooManyHoldsNothingAndTheOthersStillRun) {
    signals::ActionSlots slots;
    std::vector<std::unique_ptr<signals::HeldAction>> full;
    for (int i = 0; i < signals::ActionSlots::kSlots; ++i) {
        full.push_back(std::make_unique<signals::HeldAction>(slots, sayA));
        EXPECT_TRUE(full.back()->held()) << "slot " << i;
    }
    {
        const signals::HeldAction extra(slots, sayB);
        EXPECT_FALSE(extra.held());
        EXPECT_EQ(saidByRunning(slots), std::string(signals::ActionSlots::kSlots, 'a'));
    }
    // The one that held nothing gave up nobody's slot.
    EXPECT_EQ(saidByRunning(slots), std::string(signals::ActionSlots::kSlots, 'a'));
    full.pop_back();
    // The popped action freed one slot, which this one takes. Being the newest it must speak
    // first, whichever slot it landed in.
    const signals::HeldAction now_room(slots, sayB);
    EXPECT_TRUE(now_room.held());
    EXPECT_EQ(saidByRunning(slots).front(), 'b');
}

signals::ActionSlots* handler_slots = nullptr;
extern "C" void runFromHandler(int) {
    handler_slots->runAll();
}

TEST(ActionSlots, RunFromASignalHandler) {
    signals::ActionSlots slots;
    const signals::HeldAction a(slots, sayA);
    const signals::HeldAction b(slots, sayB);
    // Set before the handler is installed, because the handler dereferences it unchecked.
    handler_slots = &slots;
    struct sigaction handler {
    }, previous{};
    handler.sa_handler = runFromHandler;
    sigemptyset(&handler.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &handler, &previous), 0);
    said_count = 0;
    raise(SIGUSR1);
    // The old disposition goes back before the check, while slots is still alive, so no later
    // SIGUSR1 reaches a dead object.
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_EQ(std::string(said, static_cast<size_t>(said_count)), "ba");
}

}  // namespace
