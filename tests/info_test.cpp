// VwGetInfo: the answer to every query code, and not a byte more.
#include <gtest/gtest.h>

#include <array>
#include <regex>
#include <string>

#include "tests/support/frame_support.h"

namespace {

constexpr uint8_t kGuard = 0xCC;
// The answer goes one byte into the buffer: the byte before it must stay,
// and a host's buffer need not be aligned.
constexpr size_t kAnswerAt = 1;

struct InfoCase {
    uint16_t code;
    size_t written;               // 0: not answered
    std::vector<uint8_t> answer;  // empty for the build stamps, checked by form
};

const InfoCase kCases[] = {
    {0, 0, {}},
    {1, 2, {0x0C, 0x02}},  // 524, the save area
    {2, 2, {0x78, 0x12}},  // 4728, the filter's own part of the record
    {3, 2, {0x00, 0x00}},
    {4, 2, {0x90, 0x01}},  // 400
    {5, 2, {0xB8, 0x01}},  // 440
    {6, 2, {0x01, 0x00}},
    {7, 2, {0xE8, 0x05}},  // 1512, the file identifier
    {8, 12, {}},
    {9, 9, {}},
    {10, 2, {0x00, 0x00}},
    {11, 2, {0x00, 0x00}},
    {12, 4, {0x78, 0x56, 0x34, 0x12}},
    {13, 4, {0x00, 0x00, 0x00, 0x00}},
    {14, 0, {}},
    {15, 0, {}},
    {255, 0, {}},
    {256, 0, {}},
    {0x8000, 0, {}},  // negative if taken as signed
    {65535, 0, {}},
};

using InfoBuffer = std::array<uint8_t, 32>;

InfoBuffer Query(uint16_t code, int32_t* answer) {
    InfoBuffer buffer;
    buffer.fill(kGuard);
    *answer = Filter().getInfo()(buffer.data() + kAnswerAt, code);
    return buffer;
}

std::string Stamp(uint16_t code) {
    int32_t answer = 0;
    const InfoBuffer buffer = Query(code, &answer);
    const auto* text = reinterpret_cast<const char*>(buffer.data() + kAnswerAt);
    return {text, strnlen(text, buffer.size() - kAnswerAt)};
}

}  // namespace

TEST(InfoQuery, EachCodeWritesExactlyItsAnswer) {
    for (const InfoCase& c : kCases) {
        SCOPED_TRACE(testing::Message() << "info code " << c.code);
        int32_t answer = -1;
        const InfoBuffer buffer = Query(c.code, &answer);

        EXPECT_EQ(answer, c.written != 0 ? kInfoAnswered : kInfoNotAnswered);
        EXPECT_EQ(buffer[0], kGuard) << "wrote before infoOut";
        for (size_t i = kAnswerAt + c.written; i < buffer.size(); ++i) {
            EXPECT_EQ(buffer[i], kGuard) << "wrote byte " << i - kAnswerAt << " of infoOut";
        }
        const std::vector<uint8_t> written(buffer.begin() + kAnswerAt,
                                           buffer.begin() + kAnswerAt + c.written);
        if (!c.answer.empty()) {
            EXPECT_EQ(written, c.answer);
        } else if (c.written != 0) {
            // A build stamp: its characters, then exactly one zero byte.
            EXPECT_EQ(written.back(), 0);
            EXPECT_EQ(strnlen(reinterpret_cast<const char*>(written.data()), written.size()), c.written - 1);
        }
    }
}

TEST(InfoQuery, BuildStampsHaveTheirFormsAndNeverChange) {
    const std::string date = Stamp(kInfoBuildDate);
    const std::string time = Stamp(kInfoBuildTime);
    // "Jan  2 2019": the day right-aligned in two places.
    EXPECT_TRUE(std::regex_match(
        date, std::regex("(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) ( [1-9]|[12][0-9]|3[01]) [0-9]{4}")))
        << "date \"" << date << "\"";
    EXPECT_TRUE(std::regex_match(time, std::regex("([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]")))
        << "time \"" << time << "\"";

    for (int call = 0; call < 3; ++call) {
        EXPECT_EQ(Stamp(kInfoBuildDate), date);
        EXPECT_EQ(Stamp(kInfoBuildTime), time);
    }
}
