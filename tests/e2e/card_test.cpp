// The library against the simulated card, through the platform's real
// device I/O path: the same tests run on the host twin and, under Wine,
// against the kernel-mode driver.
#include "simulated_card.h"

#include "vxr_requests.h"

#include <array>
#include <climits>

namespace corvane::e2e {
namespace {

constexpr uint16_t sentinel = 0xA5A5;
constexpr size_t guard = 256;
const sim_config counter = {SIM_MODE_COUNTER, 48, 0};

// A transfer's destination with a guard zone after it, all pre-filled.
struct Samples {
    explicit Samples(int32_t count) : values(static_cast<size_t>(count) + guard, sentinel), count(count) {}
    std::vector<uint16_t> values;
    int32_t count;

    // Compares with the stream from sample `first` on; reports the first
    // difference only, so a misplaced chunk gives one readable line.
    void expect_stream(const sim_config &config, uint64_t first = 0) const {
        for (int32_t i = 0; i < count; ++i) {
            const uint16_t expected = sim_sample(&config, first + i);
            if (values[i] != expected) {
                ADD_FAILURE() << "sample " << i << " is " << values[i] << ", the card sent " << expected;
                return;
            }
        }
        for (size_t i = count; i < values.size(); ++i) {
            if (values[i] != sentinel) {
                ADD_FAILURE() << "guard sample " << i - count << " was written: " << values[i];
                return;
            }
        }
    }
};

using Card = SimulatedCard;

TEST_F(Card, OpensPresentCardsAndRefusesAbsentOrInvalidOnes) {
    const int32_t second = VXR_OpenDevice(0);
    const int32_t other_card = VXR_OpenDevice(1);
    EXPECT_NE(second, -1);
    EXPECT_NE(second, device);
    EXPECT_NE(other_card, -1);
    for (int32_t absent : {5, 9, -1, 10, INT_MIN}) {
        EXPECT_EQ(VXR_OpenDevice(absent), -1) << absent;
    }
    EXPECT_NE(VXR_CloseDevice(second), 0);
    EXPECT_NE(VXR_CloseDevice(other_card), 0);
    EXPECT_EQ(VXR_CloseDevice(second), 0) << "closed twice";
}

struct ConfigureCase {
    int32_t mode, rate, option;
    std::array<uint8_t, 4> head;
};

std::ostream &operator<<(std::ostream &out, const ConfigureCase &c) {
    return out << "mode " << c.mode << ", rate " << c.rate << ", option " << c.option;
}

TEST_F(Card, ConfigureBlocksReachTheCard) {
    const ConfigureCase cases[] = {{2, 48000, 1, {0, 0x20, 0x30, 1}},
                                   {4, 1000000, 3, {0, 0x43, 0xE8, 3}},
                                   {5, 2000000, 7, {0, 0x03, 0xE8, 0}},
                                   {3, 256000, 0, {0, 0x31, 0x00, 0}},
                                   {0, -300000, 0, {0, 0x00, 0x00, 0}}};
    for (const ConfigureCase &c : cases) {
        EXPECT_NE(VXR_Configure(c.mode, c.rate, c.option, device), 0) << c;
    }
    const std::vector<sim_journal_entry> entries = journal();
    ASSERT_EQ(entries.size(), std::size(cases));
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].code, VXR_IOCTL_PIPE_WRITE) << cases[i];
        EXPECT_EQ(entries[i].pipe, VXR_PIPE_COMMAND) << cases[i];
        EXPECT_EQ(entries[i].length, VXR_COMMAND_BLOCK_SIZE) << cases[i];
        EXPECT_EQ(entries[i].status, SIM_OK) << cases[i];
        std::array<uint8_t, 16> expected{};
        std::copy(cases[i].head.begin(), cases[i].head.end(), expected.begin());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), entries[i].head)) << cases[i];
    }
}

TEST_F(Card, FirstTransferAfterStartGetsTheStreamRightAfterThePreamble) {
    const sim_config sine = {SIM_MODE_SINE, 48, 1};
    ASSERT_NE(VXR_Configure(SIM_MODE_SINE, 48000, 1, device), 0);
    ASSERT_NE(VXR_Start(device), 0);
    Samples samples(1000);
    EXPECT_NE(VXR_DataIn(samples.values.data(), samples.count, device), 0);
    samples.expect_stream(sine);

    const std::vector<sim_journal_entry> entries = journal();
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[1].head[0], VXR_COMMAND_START);
    for (int i : {2, 3}) {
        EXPECT_EQ(entries[i].code, VXR_IOCTL_PIPE_READ) << i;
        EXPECT_EQ(entries[i].pipe, VXR_PIPE_DATA) << i;
        EXPECT_EQ(entries[i].length, VXR_START_READ_SIZE) << i;
    }
    EXPECT_NE(VXR_Stop(device), 0);
}

TEST_F(Card, TransfersOfEverySizeDeliverTheStreamContiguously) {
    start_counter();
    uint64_t first = 0;
    uint32_t requests_before = 0;
    journal(&requests_before);
    for (int32_t count : {0, 1, 32511, 32512, 32513, 100000, 2000000}) {
        Samples samples(count);
        EXPECT_NE(VXR_DataIn(samples.values.data(), count, device), 0) << count;
        samples.expect_stream(counter, first);
        first += count;

        uint32_t requests_after = 0;
        journal(&requests_after);
        const uint32_t chunks = count == 0 ? 1 : (static_cast<uint32_t>(count) + VXR_CHUNK_SAMPLES - 1) / VXR_CHUNK_SAMPLES;
        EXPECT_EQ(requests_after - requests_before, chunks) << count << " samples";
        requests_before = requests_after;
    }
}

TEST_F(Card, ShortReadsAreContinuedWhereTheyStopped) {
    start_counter();
    set_faults({{SIM_FAULT_SHORT, 1000}, {SIM_FAULT_PASS, 0}, {SIM_FAULT_SHORT, 1}});
    Samples samples(100000);
    EXPECT_NE(VXR_DataIn(samples.values.data(), samples.count, device), 0);
    samples.expect_stream(counter);

    const std::vector<sim_journal_entry> entries = journal();
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {
        {65024, 1000}, {65024, 65024}, {65024, 1}, {65024, 65024}, {65024, 65024}, {3927, 3927}};
    ASSERT_EQ(entries.size(), 4 + expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(entries[4 + i].length, expected[i].first) << "request " << i;
        EXPECT_EQ(entries[4 + i].delivered, expected[i].second) << "request " << i;
    }
}

struct FaultCase {
    const char *name;
    std::vector<sim_fault> faults;
    size_t requests;
};

TEST_F(Card, TransferEndsWithZeroAtTheRequestThatGoesWrong) {
    const FaultCase cases[] = {{"first fails", {{SIM_FAULT_FAIL, 0}}, 1},
                               {"second fails", {{SIM_FAULT_PASS, 0}, {SIM_FAULT_FAIL, 0}}, 2},
                               {"last fails", {{}, {}, {}, {SIM_FAULT_FAIL, 0}}, 4},
                               {"zero bytes", {{SIM_FAULT_PASS, 0}, {SIM_FAULT_SHORT, 0}}, 2},
                               {"over-reported", {{SIM_FAULT_OVER_REPORT, 2}}, 1}};
    start_counter();
    for (const FaultCase &c : cases) {
        uint32_t before = 0;
        journal(&before);
        set_faults(c.faults);
        Samples samples(100000);
        EXPECT_EQ(VXR_DataIn(samples.values.data(), samples.count, device), 0) << c.name;
        uint32_t after = 0;
        journal(&after);
        EXPECT_EQ(after - before, c.requests) << c.name;
        for (size_t i = samples.count; i < samples.values.size(); ++i) {
            ASSERT_EQ(samples.values[i], sentinel) << c.name << ": guard sample " << i - samples.count;
        }
    }
}

TEST_F(Card, StartFailsWhenAnyOfItsRequestsFails) {
    for (size_t failing = 0; failing < 3; ++failing) {
        std::vector<sim_fault> faults(3, sim_fault{SIM_FAULT_PASS, 0});
        faults[failing].kind = SIM_FAULT_FAIL;
        set_faults(faults);
        uint32_t before = 0;
        journal(&before);
        EXPECT_EQ(VXR_Start(device), 0) << "request " << failing << " failed";
        uint32_t after = 0;
        journal(&after);
        EXPECT_EQ(after - before, 3u) << "request " << failing << " failed";
    }
}

TEST_F(Card, CardsKeepTheirOwnStreams) {
    const int32_t other = VXR_OpenDevice(1);
    ASSERT_NE(other, -1);
    ASSERT_NE(VXR_Configure(SIM_MODE_SQUARE, 8000, 2, other), 0);
    ASSERT_NE(VXR_Start(other), 0);
    start_counter();

    Samples mine(5000), theirs(5000);
    EXPECT_NE(VXR_DataIn(theirs.values.data(), theirs.count, other), 0);
    EXPECT_NE(VXR_DataIn(mine.values.data(), mine.count, device), 0);
    mine.expect_stream(counter);
    theirs.expect_stream({SIM_MODE_SQUARE, 8, 2});
    VXR_Stop(other);
    VXR_CloseDevice(other);
}

TEST_F(Card, ReadsAfterStopFail) {
    start_counter();
    ASSERT_NE(VXR_Stop(device), 0);
    Samples samples(10);
    EXPECT_EQ(VXR_DataIn(samples.values.data(), samples.count, device), 0);
}

} // namespace
} // namespace corvane::e2e
