#include "testsupport/sound_server.h"

#include <gtest/gtest.h>

namespace {

// Lines as PipeWire 0.3 logs them at info level for the graph's nodes.
const char* const kLog =
    "[I][16849.568708] pw.node      | [     impl-node.c: 1058 dump_states()] (sink-recorder-36) "
    "client too slow! rate:2048/48000 pos:2369536 status:triggered\n"
    "[I][16849.568769] pw.node      | [     impl-node.c: 1058 dump_states()] (play-45) client "
    "too slow! rate:2048/48000 pos:2369536 status:triggered\n"
    "[I][16850.001000] pw.node      | [     impl-node.c:  409 node_update_state()] "
    "(sink-recorder-36) suspended -> running\n"
    "[I][16851.568178] pw.node      | [     impl-node.c: 1058 dump_states()] (sink-recorder-36) "
    "client too slow! rate:2048/48000 pos:2465792 status:awake\n"
    "[I][16852.100000] pw.node      | [     impl-node.c: 1058 dump_states()] (sink-recorder-two-7) "
    "client too slow! rate:2048/48000 pos:2500000 status:awake";

TEST(LateCyclesOf, CountsTheGraphsLateReportsThatNameTheStream) {
    EXPECT_EQ(testsupport::lateCyclesOf("sink-recorder", kLog), 2u);
    EXPECT_EQ(testsupport::lateCyclesOf("sink-recorder-two", kLog), 1u);
    EXPECT_EQ(testsupport::lateCyclesOf("play", kLog), 1u);
    EXPECT_EQ(testsupport::lateCyclesOf("reference_tone", kLog), 0u);
    EXPECT_EQ(testsupport::lateCyclesOf("sink-recorder", ""), 0u);
}

}  // namespace
