#include "sim_device.h"
#include "sim_protocol.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace {

constexpr uint32_t kSentinel = 0xEEEEEEEE;

struct Reply {
    sim_result result;
    std::vector<uint8_t> data;
};

class Device : public testing::Test {
  protected:
    void SetUp() override {
        const sim_pacing unpaced{0, SIM_FIFO_DEFAULT_BYTES};
        ASSERT_EQ(SIM_OK, sim_device_power_on(&device_, &unpaced, SIM_SEED_DEFAULT));
    }

    sim_result request(uint32_t code, const void *in, uint32_t in_size, void *out, uint32_t out_size) {
        const sim_request r{code, in, in_size, out, out_size};
        sim_wait wait{};
        return sim_device_request(&device_, &r, 0, &wait);
    }

    sim_result command(std::initializer_list<uint8_t> head, uint32_t pipe = SIM_PIPE_COMMAND) {
        std::array<uint8_t, SIM_COMMAND_BLOCK_SIZE> block{};
        std::copy(head.begin(), head.end(), block.begin());
        return request(SIM_REQUEST_PIPE_WRITE, &pipe, sizeof pipe, block.data(), SIM_COMMAND_BLOCK_SIZE);
    }

    // The buffer after the read, one byte beyond the length asked included.
    Reply read(uint32_t length, uint32_t pipe = SIM_PIPE_DATA) {
        Reply reply{{}, std::vector<uint8_t>(length + 1, 0xEE)};
        reply.result = request(SIM_REQUEST_PIPE_READ, &pipe, sizeof pipe, reply.data.data(), length);
        return reply;
    }

    void set_faults(std::vector<sim_fault> faults) {
        ASSERT_EQ(SIM_OK, request(SIM_IOCTL_SET_FAULTS, faults.data(),
                                  static_cast<uint32_t>(faults.size() * sizeof(sim_fault)), nullptr, 0)
                              .status);
    }

    sim_journal journal() {
        sim_journal j;
        j.total = j.count = kSentinel;
        const sim_result r = request(SIM_IOCTL_READ_JOURNAL, nullptr, 0, &j, sizeof j);
        EXPECT_EQ(SIM_OK, r.status);
        EXPECT_EQ(SIM_JOURNAL_HEADER_SIZE + j.count * sizeof(sim_journal_entry), r.reported);
        return j;
    }

    sim_device device_{};
};

std::vector<uint8_t> expected_stream(uint64_t from, uint32_t length) {
    const sim_config counter{SIM_MODE_COUNTER, 0, 0};
    std::vector<uint8_t> bytes;
    for (uint32_t i = 0; i < length; ++i)
        bytes.push_back(sim_stream_byte(&counter, from + i));
    return bytes;
}

struct Malformed {
    const char *name;
    uint32_t code;
    uint32_t in_size;
    uint32_t pipe;
    uint32_t out_size;
    sim_status expected;
};

void PrintTo(const Malformed &c, std::ostream *os) { *os << c.name; }

class MalformedRequest : public Device, public testing::WithParamInterface<Malformed> {};

TEST_P(MalformedRequest, FailsAndIsJournalledUnlessTestControl) {
    const Malformed &m = GetParam();
    ASSERT_EQ(SIM_OK, command({SIM_COMMAND_START}).status);
    // The selector's pipe; as a pacing, unpaced with a FIFO of 1 byte.
    const uint8_t in[8] = {static_cast<uint8_t>(m.pipe), 0, 0, 0, 1, 0, 0, 0};
    std::vector<uint8_t> out(m.out_size + 1, 0xEE);

    const sim_result r = request(m.code, in, m.in_size, out.data(), m.out_size);
    EXPECT_EQ(m.expected, r.status);
    EXPECT_EQ(0u, r.reported);
    EXPECT_EQ(std::vector<uint8_t>(out.size(), 0xEE), out);

    const sim_journal j = journal();
    const bool control = (m.code >> 2 & 0xFFF) >= SIM_CONTROL_FUNCTION_FIRST;
    ASSERT_EQ(control ? 1u : 2u, j.total);
    if (!control) {
        EXPECT_EQ(m.code, j.entries[1].code);
        EXPECT_EQ(static_cast<uint32_t>(m.expected), j.entries[1].status);
        EXPECT_EQ(m.out_size, j.entries[1].length);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedRequest,
    testing::Values(Malformed{"short_selector", SIM_REQUEST_PIPE_READ, 3, SIM_PIPE_DATA, 8, SIM_ERR_BAD_BUFFER},
                    Malformed{"long_selector", SIM_REQUEST_PIPE_READ, 5, SIM_PIPE_DATA, 8, SIM_ERR_BAD_BUFFER},
                    Malformed{"no_selector", SIM_REQUEST_PIPE_WRITE, 0, 0, 16, SIM_ERR_BAD_BUFFER},
                    Malformed{"unknown_code", 0x222052, 4, SIM_PIPE_DATA, 8, SIM_ERR_UNKNOWN_REQUEST},
                    Malformed{"unknown_control", SIM_CONTROL_CODE(0xA7F), 0, 0, 8, SIM_ERR_UNKNOWN_REQUEST},
                    Malformed{"read_command_pipe", SIM_REQUEST_PIPE_READ, 4, SIM_PIPE_COMMAND, 8, SIM_ERR_BAD_PIPE},
                    Malformed{"read_pipe_1", SIM_REQUEST_PIPE_READ, 4, 1, 8, SIM_ERR_BAD_PIPE},
                    Malformed{"write_data_pipe", SIM_REQUEST_PIPE_WRITE, 4, SIM_PIPE_DATA, 0, SIM_ERR_BAD_PIPE},
                    Malformed{"opens_too_small", SIM_IOCTL_READ_OPENS, 0, 0, 7, SIM_ERR_BAD_BUFFER},
                    Malformed{"journal_too_small", SIM_IOCTL_READ_JOURNAL, 0, 0, 7, SIM_ERR_BAD_BUFFER},
                    Malformed{"reset_with_input", SIM_IOCTL_RESET, 4, 0, 0, SIM_ERR_BAD_BUFFER},
                    Malformed{"faults_part_entry", SIM_IOCTL_SET_FAULTS, 6, 0, 0, SIM_ERR_BAD_BUFFER},
                    Malformed{"pacing_short", SIM_IOCTL_SET_PACING, 4, 0, 0, SIM_ERR_BAD_BUFFER},
                    Malformed{"pacing_odd_fifo", SIM_IOCTL_SET_PACING, 8, 1, 0, SIM_ERR_BAD_COMMAND}));

TEST_F(Device, OpensAreCountedWithTheLatestShareModeUntilReset) {
    sim_opens opens{kSentinel, kSentinel};
    sim_device_opened(&device_, 2);
    sim_device_opened(&device_, 3);
    const sim_result r = request(SIM_IOCTL_READ_OPENS, nullptr, 0, &opens, sizeof opens);
    EXPECT_EQ(SIM_OK, r.status);
    EXPECT_EQ(sizeof opens, r.reported);
    EXPECT_EQ(2u, opens.total);
    EXPECT_EQ(3u, opens.share);
    EXPECT_EQ(0u, journal().total) << "opens are not requests";

    ASSERT_EQ(SIM_OK, request(SIM_IOCTL_RESET, nullptr, 0, nullptr, 0).status);
    ASSERT_EQ(SIM_OK, request(SIM_IOCTL_READ_OPENS, nullptr, 0, &opens, sizeof opens).status);
    EXPECT_EQ(0u, opens.total);
    EXPECT_EQ(0u, opens.share);
}

TEST_F(Device, ReadsWhileStoppedFail) {
    EXPECT_EQ(SIM_ERR_NOT_STREAMING, read(512).result.status);
    EXPECT_EQ(SIM_ERR_NOT_STREAMING, read(0).result.status);
}

TEST_F(Device, ZeroLengthReadWithoutBufferSucceedsWhileStreaming) {
    ASSERT_EQ(SIM_OK, command({SIM_COMMAND_START}).status);
    const uint32_t pipe = SIM_PIPE_DATA;
    const sim_result r = request(SIM_REQUEST_PIPE_READ, &pipe, sizeof pipe, nullptr, 0);
    EXPECT_EQ(SIM_OK, r.status);
    EXPECT_EQ(0u, r.reported);
    const Reply after = read(4);
    EXPECT_EQ(expected_stream(0, 4), std::vector<uint8_t>(after.data.begin(), after.data.begin() + 4));
}

TEST_F(Device, FaultScriptShapesComingReadsAndStreamContinues) {
    ASSERT_EQ(SIM_OK, command({SIM_COMMAND_START}).status);
    set_faults({{SIM_FAULT_SHORT, 100},
                {SIM_FAULT_SHORT, 0},
                {SIM_FAULT_FAIL, 0},
                {SIM_FAULT_OVER_REPORT, 7},
                {SIM_FAULT_SHORT, 1000},
                {SIM_FAULT_PASS, 0}});
    const struct {
        sim_status status;
        uint32_t delivered;
        uint32_t reported;
    } expected[] = {{SIM_OK, 100, 100}, {SIM_OK, 0, 0},     {SIM_ERR_INJECTED, 0, 0}, {SIM_OK, 512, 519},
                    {SIM_OK, 512, 512}, {SIM_OK, 512, 512}, {SIM_OK, 512, 512}};
    uint64_t position = 0;
    for (size_t i = 0; i < std::size(expected); ++i) {
        const Reply reply = read(512);
        EXPECT_EQ(expected[i].status, reply.result.status) << "read " << i;
        EXPECT_EQ(expected[i].reported, reply.result.reported) << "read " << i;
        const std::vector<uint8_t> delivered(reply.data.begin(), reply.data.begin() + expected[i].delivered);
        EXPECT_EQ(expected_stream(position, expected[i].delivered), delivered) << "read " << i;
        EXPECT_EQ(std::vector<uint8_t>(reply.data.size() - expected[i].delivered, 0xEE),
                  std::vector<uint8_t>(reply.data.begin() + expected[i].delivered, reply.data.end()))
            << "read " << i;
        position += expected[i].delivered;
    }
}

TEST_F(Device, FaultsOnCommandWritesKeepTheCommandFromTheCard) {
    set_faults({{SIM_FAULT_FAIL, 0}, {SIM_FAULT_SHORT, 8}, {SIM_FAULT_OVER_REPORT, 4}});
    const sim_result failed = command({SIM_COMMAND_START});
    EXPECT_EQ(SIM_ERR_INJECTED, failed.status);
    const sim_result short_write = command({SIM_COMMAND_START});
    EXPECT_EQ(SIM_OK, short_write.status);
    EXPECT_EQ(8u, short_write.reported);
    EXPECT_FALSE(device_.card.streaming);
    const sim_result over = command({SIM_COMMAND_START});
    EXPECT_EQ(SIM_OK, over.status);
    EXPECT_EQ(20u, over.reported);
    EXPECT_TRUE(device_.card.streaming);
}

TEST_F(Device, TestControlNeitherJournalledNorConsumingFaults) {
    set_faults({{SIM_FAULT_FAIL, 0}});
    journal();
    set_faults({{SIM_FAULT_FAIL, 0}});
    EXPECT_EQ(SIM_ERR_INJECTED, command({SIM_COMMAND_START}).status);
    EXPECT_EQ(SIM_OK, command({SIM_COMMAND_START}).status);
    EXPECT_EQ(2u, journal().total);
}

TEST_F(Device, FaultScriptWithUnknownKindIsRejectedWhole) {
    set_faults({{SIM_FAULT_FAIL, 0}});
    std::vector<sim_fault> bad = {{SIM_FAULT_SHORT, 1}, {SIM_FAULT_OVER_REPORT + 1, 0}};
    EXPECT_EQ(SIM_ERR_BAD_COMMAND, request(SIM_IOCTL_SET_FAULTS, bad.data(), sizeof(sim_fault) * 2, nullptr, 0).status);
    EXPECT_EQ(SIM_ERR_INJECTED, command({SIM_COMMAND_START}).status);
}

TEST_F(Device, JournalRecordsEachRequest) {
    ASSERT_EQ(SIM_OK, command({SIM_COMMAND_CONFIGURE, 0x10, 0x30, 0x02}).status);
    ASSERT_EQ(SIM_OK, command({SIM_COMMAND_START}).status);
    set_faults({{SIM_FAULT_SHORT, 3}});
    ASSERT_EQ(SIM_OK, read(9).result.status);
    ASSERT_EQ(SIM_OK, read(20).result.status);

    const sim_journal j = journal();
    ASSERT_EQ(4u, j.total);
    ASSERT_EQ(4u, j.count);
    const sim_journal_entry &configure = j.entries[0];
    EXPECT_EQ(SIM_REQUEST_PIPE_WRITE, configure.code);
    EXPECT_EQ(SIM_PIPE_COMMAND, configure.pipe);
    EXPECT_EQ(16u, configure.length);
    EXPECT_EQ(16u, configure.delivered);
    EXPECT_EQ(16u, configure.reported);
    EXPECT_EQ(std::vector<uint8_t>({0x00, 0x10, 0x30, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
              std::vector<uint8_t>(configure.head, configure.head + 16));
    EXPECT_EQ(SIM_COMMAND_START, j.entries[1].head[0]);

    const sim_journal_entry &short_read = j.entries[2];
    EXPECT_EQ(SIM_REQUEST_PIPE_READ, short_read.code);
    EXPECT_EQ(SIM_PIPE_DATA, short_read.pipe);
    EXPECT_EQ(9u, short_read.length);
    EXPECT_EQ(3u, short_read.delivered);
    EXPECT_EQ(3u, short_read.reported);
    std::vector<uint8_t> head = expected_stream(0, 3);
    head.resize(16, 0);
    EXPECT_EQ(head, std::vector<uint8_t>(short_read.head, short_read.head + 16));
    EXPECT_EQ(expected_stream(3, 16), std::vector<uint8_t>(j.entries[3].head, j.entries[3].head + 16));
}

TEST_F(Device, JournalKeepsTheLatestEntriesAndCountsAll) {
    const uint32_t total = SIM_JOURNAL_CAPACITY + 6;
    for (uint32_t i = 0; i < total; ++i)
        read(i);
    const sim_journal j = journal();
    EXPECT_EQ(total, j.total);
    ASSERT_EQ(SIM_JOURNAL_CAPACITY, j.count);
    for (uint32_t i = 0; i < SIM_JOURNAL_CAPACITY; ++i)
        ASSERT_EQ(i + 6, j.entries[i].length) << "entry " << i;
}

TEST_F(Device, JournalReadFillsOnlyTheEntriesThatFit) {
    for (int i = 0; i < 3; ++i)
        read(1);
    std::vector<uint32_t> out(64, kSentinel);
    const uint32_t size = SIM_JOURNAL_HEADER_SIZE + 2 * sizeof(sim_journal_entry);
    const sim_result r = request(SIM_IOCTL_READ_JOURNAL, nullptr, 0, out.data(), size + 4);
    EXPECT_EQ(SIM_OK, r.status);
    EXPECT_EQ(size, r.reported);
    EXPECT_EQ(3u, out[0]);
    EXPECT_EQ(2u, out[1]);
    EXPECT_EQ(kSentinel, out[size / 4]);
}

// A paced card at 1000 thousand samples/s, the time in microseconds.
class PacedDevice : public Device {
  protected:
    void SetUp() override {
        const sim_pacing paced{1, 2048};
        ASSERT_EQ(SIM_OK, sim_device_power_on(&device_, &paced, SIM_SEED_DEFAULT));
        ASSERT_EQ(SIM_OK, command({SIM_COMMAND_CONFIGURE, 0x03, 0xE8}).status);
        ASSERT_EQ(SIM_OK, command({SIM_COMMAND_START}).status);
    }

    sim_result read_at(uint64_t us, std::vector<uint8_t> &out, sim_wait &wait) {
        const uint32_t pipe = SIM_PIPE_DATA;
        const sim_request r{SIM_REQUEST_PIPE_READ, &pipe, sizeof pipe, out.data(), static_cast<uint32_t>(out.size())};
        return sim_device_request(&device_, &r, us * 1000, &wait);
    }

    sim_journal journal_at(uint64_t us) {
        sim_journal j;
        const sim_request r{SIM_IOCTL_READ_JOURNAL, nullptr, 0, &j, sizeof j};
        sim_wait wait{};
        EXPECT_EQ(SIM_OK, sim_device_request(&device_, &r, us * 1000, &wait).status);
        return j;
    }
};

TEST_F(PacedDevice, WaitingTriesAreNeitherJournalledNorConsumeTheirFault) {
    std::vector<uint8_t> preamble(SIM_PREAMBLE_SIZE);
    sim_wait wait{};
    ASSERT_EQ(SIM_OK, read_at(0, preamble, wait).status);
    set_faults({{SIM_FAULT_SHORT, 6}});
    std::vector<uint8_t> out(100, 0xEE);
    const sim_result early = read_at(0, out, wait);
    ASSERT_EQ(SIM_PENDING, early.status);
    EXPECT_EQ(3000u, early.ready_ns) << "waits for the 6 bytes the fault lets through";
    EXPECT_EQ(3u, journal_at(2).total);

    const sim_result done = read_at(3, out, wait);
    EXPECT_EQ(SIM_OK, done.status);
    EXPECT_EQ(6u, done.reported);
    const sim_journal j = journal_at(3);
    ASSERT_EQ(4u, j.total);
    EXPECT_EQ(6u, j.entries[3].delivered);
    EXPECT_EQ(expected_stream(SIM_PREAMBLE_SIZE, 6), std::vector<uint8_t>(out.begin(), out.begin() + 6));
    sim_wait next{};
    EXPECT_EQ(SIM_PENDING, read_at(3, out, next).status) << "the fault was used up: 100 bytes wanted";
}

TEST_F(PacedDevice, JournalReportsTheBytesDroppedUntilItIsRead) {
    EXPECT_EQ(0u, journal_at(0).dropped);
    EXPECT_EQ(SIM_PREAMBLE_SIZE + 2u * 5000 - 2048, journal_at(5000).dropped);
    ASSERT_EQ(SIM_OK, request(SIM_IOCTL_RESET, nullptr, 0, nullptr, 0).status);
    EXPECT_EQ(0u, journal_at(6000).dropped);
}

TEST_F(PacedDevice, ResetReturnsToThePowerOnPacing) {
    const sim_pacing unpaced{0, 2};
    ASSERT_EQ(SIM_OK, request(SIM_IOCTL_SET_PACING, &unpaced, sizeof unpaced, nullptr, 0).status);
    ASSERT_EQ(SIM_OK, command({SIM_COMMAND_START}).status);
    EXPECT_EQ(SIM_OK, read(4096).result.status);

    ASSERT_EQ(SIM_OK, request(SIM_IOCTL_RESET, nullptr, 0, nullptr, 0).status);
    ASSERT_EQ(SIM_OK, command({SIM_COMMAND_START}).status);
    std::vector<uint8_t> out(4096);
    sim_wait wait{};
    EXPECT_EQ(SIM_PENDING, read_at(0, out, wait).status);
}

TEST_F(Device, ResetReturnsToPowerOn) {
    ASSERT_EQ(SIM_OK, command({SIM_COMMAND_CONFIGURE, 0x20, 0x05, 0x01}).status);
    ASSERT_EQ(SIM_OK, command({SIM_COMMAND_START}).status);
    set_faults({{SIM_FAULT_FAIL, 0}});
    ASSERT_EQ(SIM_OK, request(SIM_IOCTL_RESET, nullptr, 0, nullptr, 0).status);

    EXPECT_EQ(0u, journal().total);
    EXPECT_EQ(SIM_ERR_NOT_STREAMING, read(2).result.status);
    ASSERT_EQ(SIM_OK, command({SIM_COMMAND_START}).status);
    const Reply reply = read(SIM_PREAMBLE_SIZE + 4);
    EXPECT_EQ(expected_stream(0, SIM_PREAMBLE_SIZE + 4),
              std::vector<uint8_t>(reply.data.begin(), reply.data.end() - 1));
}

} // namespace
