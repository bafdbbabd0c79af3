/*
 * Runs the card setup on a recording machine and checks the order and values of the register
 * writes it leaves.
 */
#include "play/soundcard.h"

#include "platform/platform.h"
#include "platform/recorded_test.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using InitSoundcard = platform::RecordedTest;

TEST_F(InitSoundcard, ResetsThenLoadsTheBuiltInInstrumentIntoChannelsZeroToTwo) {
    initSoundcard();

    auto writes = machine.fmWrites();
    // A wrong count ends the test here, because the fixed indexes below could read outside the
    // list. The 247 are 245 writes ending with 0xF5, then two more.
    ASSERT_EQ(writes.size(), 247u + 3 * 12);
    EXPECT_EQ(writes[0], (std::pair<uint8_t, uint8_t>{0x01, 0x00}));
    EXPECT_EQ(writes[244], (std::pair<uint8_t, uint8_t>{0xF5, 0x00}));
    EXPECT_EQ(writes[245], (std::pair<uint8_t, uint8_t>{0x01, 0x20}));
    EXPECT_EQ(writes[246], (std::pair<uint8_t, uint8_t>{0xBD, 0x20}));
    std::string voices;
    for (size_t i = 247; i < writes.size(); ++i) {
        char line[8];
        std::snprintf(line, sizeof line, "%02X=%02X ", writes[i].first, writes[i].second);
        voices += line;
        if ((i - 247) % 12 == 11)
            voices += "\n";
    }
    // From row to row the registers rise by one and the values stay the same; each row writes its
    // fourth register again last.
    EXPECT_EQ(voices, "20=21 23=31 40=4E 43=00 60=F1 63=F1 80=11 83=11 E0=00 E3=00 C0=06 43=00 \n"
                      "21=21 24=31 41=4E 44=00 61=F1 64=F1 81=11 84=11 E1=00 E4=00 C1=06 44=00 \n"
                      "22=21 25=31 42=4E 45=00 62=F1 65=F1 82=11 85=11 E2=00 E5=00 C2=06 45=00 \n");
}

}  // namespace
