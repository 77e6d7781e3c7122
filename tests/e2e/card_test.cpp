// The library against the simulated card, through the platform's real
// device I/O path: the same tests run on the host twin and, under Wine,
// against the kernel-mode driver.
#include "simulated_card.h"

#include "guarded_buffer.h"
#include "sim_protocol.h"

#include <array>
#include <chrono>
#include <climits>
#include <future>
#include <ostream>
#include <thread>

namespace corvane::e2e {
namespace {

using test::GuardedBuffer;

const sim_config counter = {SIM_MODE_COUNTER, 48, 0};

// The destination of a transfer of `count` samples.
struct Samples {
    explicit Samples(int32_t count) : buffer(SIM_SAMPLE_SIZE * static_cast<size_t>(count), 512), count(count) {}
    void *data() { return buffer.data(); }
    // The card's stream from sample `first` on fills the buffer, and
    // nothing around it was written.
    void expect_stream(const sim_config &config, uint64_t first = 0) const {
        const uint64_t start = SIM_PREAMBLE_SIZE + SIM_SAMPLE_SIZE * first;
        EXPECT_EQ(buffer.mismatch(0, buffer.size(),
                                  [&config, start](size_t i) { return sim_stream_byte(&config, start + i); }),
                  "");
        EXPECT_EQ(buffer.guard_damage(), "");
    }
    GuardedBuffer buffer;
    int32_t count;
};

using Card = SimulatedCard;

// One request as the card's driver receives it, in the driver's own numbers.
struct WireRequest {
    uint32_t code;
    uint32_t pipe;
    uint32_t length;
    std::array<uint8_t, 16> head; // the block written; zero for reads
    bool operator==(const WireRequest &other) const {
        return code == other.code && pipe == other.pipe && length == other.length && head == other.head;
    }
};

std::ostream &operator<<(std::ostream &out, const WireRequest &r) {
    out << std::hex << "{code 0x" << r.code << std::dec << ", pipe " << r.pipe << ", " << r.length << " bytes, head";
    for (uint8_t byte : r.head) {
        out << ' ' << unsigned{byte};
    }
    return out << '}';
}

std::vector<WireRequest> on_the_wire(const std::vector<sim_journal_entry> &entries) {
    std::vector<WireRequest> got;
    for (const sim_journal_entry &entry : entries) {
        WireRequest request{entry.code, entry.pipe, entry.length, {}};
        if (entry.code != 0x22204E) {
            std::copy(entry.head, entry.head + request.head.size(), request.head.begin());
        }
        got.push_back(request);
    }
    return got;
}

// Literal numbers, apart from both the library's and the card's headers, so
// a wrong constant on either side fails here.
TEST_F(Card, RequestsOnTheWireCarryTheDriversNumbers) {
    ASSERT_NE(VXR_Configure(2, 48000, 1, device), 0);
    ASSERT_NE(VXR_Start(device), 0);
    Samples samples(32513);
    ASSERT_NE(VXR_DataIn(samples.data(), samples.count, device), 0);
    ASSERT_NE(VXR_Stop(device), 0);

    const std::vector<WireRequest> expected = {{0x222051, 0, 16, {0x00, 0x20, 0x30, 0x01}},
                                               {0x222051, 0, 16, {0x21, 0, 0, 0}},
                                               {0x22204E, 3, 512, {}},
                                               {0x22204E, 3, 512, {}},
                                               {0x22204E, 3, 65024, {}},
                                               {0x22204E, 3, 2, {}},
                                               {0x222051, 0, 16, {0x20, 0, 0, 0}}};
    const std::vector<sim_journal_entry> entries = journal();
    EXPECT_EQ(on_the_wire(entries), expected);
    for (const sim_journal_entry &entry : entries) {
        EXPECT_EQ(entry.status, SIM_OK) << WireRequest{entry.code, entry.pipe, entry.length, {}};
    }
    samples.expect_stream({SIM_MODE_TRIANGLE, 48, 1});
}

// The names of cards 1 and 9, written out: each open through the library
// reaches that card's object alone, with the library's share mode.
TEST_F(Card, OpensReachTheNamedCardWithWriteSharing) {
    for (const auto &[card, name] : {std::pair{1, "\\\\.\\VXR2417qq-1"}, std::pair{9, "\\\\.\\VXR2417qq-9"}}) {
        const HANDLE watched = CreateFileA(name, 0x40000000, 0x2, nullptr, 3, 0, nullptr);
        ASSERT_NE(watched, INVALID_HANDLE_VALUE) << name << " is not served, error " << GetLastError();
        ASSERT_NE(sim_reset(watched), 0);
        const sim_opens before = opens(control);

        const int32_t opened = VXR_OpenDevice(card);
        EXPECT_NE(opened, -1) << card;
        const sim_opens got = opens(watched);
        EXPECT_EQ(got.total, 1u) << name;
        EXPECT_EQ(got.share, 0x2u) << name;
        EXPECT_EQ(opens(control).total, before.total) << "card " << card << " opened card 0";
        VXR_CloseDevice(opened);
        CloseHandle(watched);
    }
}

TEST_F(Card, OpensPresentCardsAndRefusesAbsentOrInvalidOnes) {
    const int32_t second = VXR_OpenDevice(0);
    const int32_t other_card = VXR_OpenDevice(1);
    EXPECT_NE(second, -1);
    EXPECT_NE(second, device);
    EXPECT_NE(other_card, -1);
    EXPECT_EQ(VXR_OpenDevice(5), -1) << "card 5 is not present";
    EXPECT_NE(VXR_CloseDevice(second), 0);
    EXPECT_NE(VXR_CloseDevice(other_card), 0);
    EXPECT_EQ(VXR_CloseDevice(second), 0) << "closed twice";
}

class InvalidNumber : public Card, public ::testing::WithParamInterface<int32_t> {};

// No open is even tried: the platform's last error stays as it was.
TEST_P(InvalidNumber, GivesMinusOneWithoutAnOpen) {
    const sim_opens before = opens(control);
    SetLastError(0xC0DE);
    EXPECT_EQ(VXR_OpenDevice(GetParam()), -1);
    EXPECT_EQ(GetLastError(), 0xC0DEu);
    EXPECT_EQ(opens(control).total, before.total);
}

INSTANTIATE_TEST_SUITE_P(OutsideZeroToNine, InvalidNumber, ::testing::Values(-1, 10, 11, INT_MIN, INT_MAX));

struct ConfigureCase {
    int32_t mode, rate, option;
    std::array<uint8_t, 16> block;
};

std::ostream &operator<<(std::ostream &out, const ConfigureCase &c) {
    return out << "mode " << c.mode << ", rate " << c.rate << ", option " << c.option;
}

class ConfigureBlock : public Card, public ::testing::WithParamInterface<ConfigureCase> {};

TEST_P(ConfigureBlock, ReachesTheCardAsOneCommand) {
    const ConfigureCase &c = GetParam();
    EXPECT_NE(VXR_Configure(c.mode, c.rate, c.option, device), 0);
    const std::vector<sim_journal_entry> entries = journal();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(on_the_wire(entries)[0], (WireRequest{0x222051, 0, 16, c.block}));
    EXPECT_EQ(entries[0].status, SIM_OK);
}

INSTANTIATE_TEST_SUITE_P(Arguments, ConfigureBlock,
                         ::testing::Values(ConfigureCase{2, 48000, 1, {0, 0x20, 0x30, 1}},
                                           ConfigureCase{4, 1000000, 3, {0, 0x43, 0xE8, 3}},
                                           ConfigureCase{5, 2000000, 7, {0, 0x03, 0xE8, 0}},
                                           ConfigureCase{3, 256000, 0, {0, 0x31, 0x00, 0}},
                                           ConfigureCase{0, -300000, 0, {0, 0x00, 0x00, 0}}));

struct TransferCase {
    int32_t count;
    uint32_t requests;
};

std::ostream &operator<<(std::ostream &out, const TransferCase &c) { return out << c.count << " samples"; }

class Transfer : public Card, public ::testing::WithParamInterface<TransferCase> {};

// A transfer takes one read per 32,512 samples begun, and the next one goes
// on right where it ended.
TEST_P(Transfer, DeliversTheStreamContiguouslyInWholeChunks) {
    const TransferCase &c = GetParam();
    start_counter();
    uint32_t before = 0;
    journal(&before);
    Samples samples(c.count);
    EXPECT_NE(VXR_DataIn(samples.data(), c.count, device), 0);
    samples.expect_stream(counter);
    uint32_t after = 0;
    journal(&after);
    EXPECT_EQ(after - before, c.requests);

    Samples next(3);
    EXPECT_NE(VXR_DataIn(next.data(), next.count, device), 0);
    next.expect_stream(counter, static_cast<uint64_t>(c.count));
}

INSTANTIATE_TEST_SUITE_P(Counts, Transfer,
                         ::testing::Values(TransferCase{0, 1}, TransferCase{1, 1}, TransferCase{32511, 1},
                                           TransferCase{32512, 1}, TransferCase{32513, 2}, TransferCase{100000, 4},
                                           TransferCase{2000000, 62}));

TEST_F(Card, FirstTransferAfterStartGetsTheStreamRightAfterThePreamble) {
    const sim_config sine = {SIM_MODE_SINE, 48, 1};
    ASSERT_NE(VXR_Configure(SIM_MODE_SINE, 48000, 1, device), 0);
    ASSERT_NE(VXR_Start(device), 0);
    Samples samples(1000);
    EXPECT_NE(VXR_DataIn(samples.data(), samples.count, device), 0);
    samples.expect_stream(sine);
    EXPECT_NE(VXR_Stop(device), 0);
}

TEST_F(Card, ShortReadsAreContinuedWhereTheyStopped) {
    start_counter();
    set_faults({{SIM_FAULT_SHORT, 1000}, {SIM_FAULT_PASS, 0}, {SIM_FAULT_SHORT, 1}});
    Samples samples(100000);
    EXPECT_NE(VXR_DataIn(samples.data(), samples.count, device), 0);
    samples.expect_stream(counter);

    const std::vector<sim_journal_entry> entries = journal();
    ASSERT_GE(entries.size(), 4u);
    std::vector<std::pair<uint32_t, uint32_t>> got;
    for (size_t i = 4; i < entries.size(); ++i) {
        got.emplace_back(entries[i].length, entries[i].delivered);
    }
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {{65024, 1000},  {65024, 65024}, {65024, 1},
                                                                 {65024, 65024}, {65024, 65024}, {3927, 3927}};
    EXPECT_EQ(got, expected) << "(length asked, bytes delivered) of each read";
}

struct FaultCase {
    const char *name;
    std::vector<sim_fault> faults;
    uint32_t requests;
};

std::ostream &operator<<(std::ostream &out, const FaultCase &c) { return out << c.name; }

class FailedRead : public Card, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FailedRead, EndsTheTransferWithZeroAtThatRequest) {
    const FaultCase &c = GetParam();
    start_counter();
    uint32_t before = 0;
    journal(&before);
    set_faults(c.faults);
    Samples samples(100000);
    EXPECT_EQ(VXR_DataIn(samples.data(), samples.count, device), 0);
    uint32_t after = 0;
    journal(&after);
    EXPECT_EQ(after - before, c.requests);
    EXPECT_EQ(samples.buffer.guard_damage(), "");
}

INSTANTIATE_TEST_SUITE_P(Faults, FailedRead,
                         ::testing::Values(FaultCase{"first_fails", {{SIM_FAULT_FAIL, 0}}, 1},
                                           FaultCase{"second_fails", {{SIM_FAULT_PASS, 0}, {SIM_FAULT_FAIL, 0}}, 2},
                                           FaultCase{"last_fails", {{}, {}, {}, {SIM_FAULT_FAIL, 0}}, 4},
                                           FaultCase{"zero_bytes", {{SIM_FAULT_PASS, 0}, {SIM_FAULT_SHORT, 0}}, 2},
                                           FaultCase{"over_reported", {{SIM_FAULT_OVER_REPORT, 2}}, 1}));

class FailedStartRequest : public Card, public ::testing::WithParamInterface<size_t> {};

TEST_P(FailedStartRequest, FailsTheStartAfterAllThreeRequests) {
    std::vector<sim_fault> faults(3, sim_fault{SIM_FAULT_PASS, 0});
    faults[GetParam()].kind = SIM_FAULT_FAIL;
    set_faults(faults);
    EXPECT_EQ(VXR_Start(device), 0);
    EXPECT_EQ(journal().size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Requests, FailedStartRequest, ::testing::Values(0, 1, 2));

TEST_F(Card, CardsKeepTheirOwnStreams) {
    const int32_t other = VXR_OpenDevice(1);
    ASSERT_NE(other, -1);
    ASSERT_NE(VXR_Configure(SIM_MODE_SQUARE, 8000, 2, other), 0);
    ASSERT_NE(VXR_Start(other), 0);
    start_counter();

    Samples mine(5000), theirs(5000);
    EXPECT_NE(VXR_DataIn(theirs.data(), theirs.count, other), 0);
    EXPECT_NE(VXR_DataIn(mine.data(), mine.count, device), 0);
    mine.expect_stream(counter);
    theirs.expect_stream({SIM_MODE_SQUARE, 8, 2});
    VXR_Stop(other);
    VXR_CloseDevice(other);
}

TEST_F(Card, ReadsAfterStopFail) {
    start_counter();
    ASSERT_NE(VXR_Stop(device), 0);
    Samples samples(10);
    EXPECT_EQ(VXR_DataIn(samples.data(), samples.count, device), 0);
}

// One thread waits in a read of half a minute of samples, another stops the
// card: the read goes on waiting, and the next read fails. The read ends
// when the card streams again, with the new stream's samples.
TEST_F(Card, AStopDoesNotEndAReadAlreadyWaiting) {
    using namespace std::chrono_literals;
    ASSERT_NE(sim_set_pacing(control, 1, SIM_FIFO_DEFAULT_BYTES), 0);
    ASSERT_NE(VXR_Configure(SIM_MODE_COUNTER, 1000, 0, device), 0);
    ASSERT_NE(VXR_Start(device), 0);
    Samples waiting(32512);
    std::future<int32_t> read =
        std::async(std::launch::async, [&] { return VXR_DataIn(waiting.data(), waiting.count, device); });
    // Whatever fails below, an unpaced start ends the read before the test does.
    struct EndsTheRead {
        HANDLE control;
        int32_t device;
        std::future<int32_t> &read;
        ~EndsTheRead() {
            if (read.valid() && read.wait_for(0s) != std::future_status::ready &&
                sim_set_pacing(control, 0, SIM_FIFO_DEFAULT_BYTES))
                VXR_Start(device);
        }
    } ends_the_read{control, device, read};
    std::this_thread::sleep_for(100ms);

    ASSERT_NE(VXR_Stop(device), 0);
    ASSERT_EQ(read.wait_for(500ms), std::future_status::timeout) << "the stop ended the read with " << read.get();
    Samples next(10);
    EXPECT_EQ(VXR_DataIn(next.data(), next.count, device), 0) << "the next read";

    // At the new rate the read needs a third of a second of samples, long
    // after the start has taken its preamble.
    ASSERT_NE(VXR_Configure(SIM_MODE_COUNTER, 100000, 0, device), 0);
    ASSERT_NE(VXR_Start(device), 0);
    ASSERT_EQ(read.wait_for(10s), std::future_status::ready) << "the read waits on after the start";
    EXPECT_NE(read.get(), 0);
    waiting.expect_stream(counter);
    EXPECT_NE(VXR_Stop(device), 0);
}

} // namespace
} // namespace corvane::e2e
