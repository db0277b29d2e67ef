// VwGetInfo: the host's info queries.
#include <cstring>

#include "filter/exports.h"
#include "filter/tga_proc.h"

namespace {

// Both are fixed when the library is built: "Jan  2 2019" and "10:31:48".
constexpr char kBuildDate[] = __DATE__;
constexpr char kBuildTime[] = __TIME__;
static_assert(sizeof(kBuildDate) == 12);
static_assert(sizeof(kBuildTime) == 9);

struct InfoAnswer {
    uint8_t width;       // bytes written; 0 for a code that is not answered
    uint32_t value;      // for widths 2 and 4
    const char* text;    // for the build stamps, written with their zero byte
};

constexpr uint8_t kHalf = 2;
constexpr uint8_t kWord = 4;

constexpr InfoAnswer kAnswers[] = {
    {0, 0, nullptr},                        // 0
    {kHalf, kSaveAreaSize, nullptr},        // 1
    {kHalf, kProcOwnSize, nullptr},         // 2
    {kHalf, 0, nullptr},                    // 3
    {kHalf, 400, nullptr},                  // 4
    {kHalf, 440, nullptr},                  // 5
    {kHalf, 1, nullptr},                    // 6
    {kHalf, kTgaFileId, nullptr},           // 7
    {sizeof(kBuildDate), 0, kBuildDate},    // 8
    {sizeof(kBuildTime), 0, kBuildTime},    // 9
    {kHalf, 0, nullptr},                    // 10
    {kHalf, 0, nullptr},                    // 11
    {kWord, 0x12345678, nullptr},           // 12
    {kWord, 0, nullptr},                    // 13
};
constexpr uint16_t kAnswerCount = sizeof(kAnswers) / sizeof(kAnswers[0]);

}  // namespace

extern "C" int32_t VwGetInfo(void* infoOut, uint16_t infoCode) {
    if (infoCode >= kAnswerCount) return kInfoNotAnswered;
    const InfoAnswer& answer = kAnswers[infoCode];
    if (answer.width == 0) return kInfoNotAnswered;
    if (answer.text != nullptr) {
        memcpy(infoOut, answer.text, answer.width);
    } else if (answer.width == kHalf) {
        const auto half = static_cast<uint16_t>(answer.value);
        memcpy(infoOut, &half, sizeof(half));
    } else {
        memcpy(infoOut, &answer.value, sizeof(answer.value));
    }
    return kInfoAnswered;
}
