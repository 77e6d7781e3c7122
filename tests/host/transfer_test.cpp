#include "card_fixture.h"
#include "guarded_buffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

namespace corvane::test {
namespace {

constexpr uint32_t full = 65024;
constexpr uint8_t sentinel = 0xA5;

struct Piece {
    uint64_t offset;
    uint32_t length;
    bool operator==(const Piece &other) const { return offset == other.offset && length == other.length; }
};

std::ostream &operator<<(std::ostream &out, const Piece &piece) {
    return out << piece.length << " at " << piece.offset;
}

// Address space for the largest transfers, with no access at all: a device
// that does not write lets them run, and any write by the library would fault.
class ReservedBuffer {
  public:
    explicit ReservedBuffer(size_t size) : size_(size) {
        base_ = mmap(nullptr, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    }
    ~ReservedBuffer() { munmap(base_, size_); }
    ReservedBuffer(const ReservedBuffer &) = delete;
    ReservedBuffer &operator=(const ReservedBuffer &) = delete;
    uint8_t *data() const { return static_cast<uint8_t *>(base_); }

  private:
    size_t size_;
    void *base_;
};

class Transfer : public CardFixture {
  protected:
    std::vector<Piece> pieces(const uint8_t *base) const {
        std::vector<Piece> result;
        for (const RecordedRequest &request : card.requests) {
            EXPECT_EQ(request.code, 0x22204Eu);
            EXPECT_EQ(request.input, (std::vector<uint8_t>{3, 0, 0, 0}));
            result.push_back({static_cast<uint64_t>(static_cast<uint8_t *>(request.out) - base), request.out_size});
        }
        return result;
    }
};

// "" when the pieces are the expected ones, else the first that is not:
// a transfer may have tens of thousands.
std::string first_difference(const std::vector<Piece> &got, const std::vector<Piece> &expected) {
    for (size_t i = 0; i < std::min(got.size(), expected.size()); ++i) {
        if (!(got[i] == expected[i])) {
            return "request " + std::to_string(i) + " is " + ::testing::PrintToString(got[i]) + ", expected " +
                   ::testing::PrintToString(expected[i]);
        }
    }
    if (got.size() != expected.size()) {
        return std::to_string(got.size()) + " requests, expected " + std::to_string(expected.size());
    }
    return "";
}

struct ChunkCase {
    int32_t count;
    uint32_t full_chunks;
    uint32_t last_length; // 0: no chunk after the full ones, unless the count is 0
};

std::ostream &operator<<(std::ostream &out, const ChunkCase &c) { return out << c.count << " samples"; }

class Chunking : public Transfer, public ::testing::WithParamInterface<ChunkCase> {};

TEST_P(Chunking, FullReadsFollowTheFixedChunkSteps) {
    const ChunkCase &c = GetParam();
    const uint64_t total = 2ull * static_cast<uint32_t>(c.count);
    ReservedBuffer buffer(total + 1);
    card.writes_data = false;

    const int32_t result = VXR_DataIn(buffer.data(), c.count, device);

    std::vector<Piece> expected;
    for (uint32_t i = 0; i < c.full_chunks; ++i) {
        expected.push_back({uint64_t{full} * i, full});
    }
    if (c.last_length != 0 || c.count == 0) {
        expected.push_back({uint64_t{full} * c.full_chunks, c.last_length});
    }
    EXPECT_EQ(result, TRUE);
    EXPECT_EQ(first_difference(pieces(buffer.data()), expected), "");
}

INSTANTIATE_TEST_SUITE_P(Counts, Chunking,
                         ::testing::Values(ChunkCase{0, 0, 0}, ChunkCase{1, 0, 2}, ChunkCase{32511, 0, 65022},
                                           ChunkCase{32512, 1, 0}, ChunkCase{32513, 1, 2}, ChunkCase{32600, 1, 176},
                                           ChunkCase{32767, 1, 510}, ChunkCase{32768, 1, 512}, ChunkCase{32769, 1, 514},
                                           ChunkCase{65023, 1, 65022}, ChunkCase{65024, 2, 0}, ChunkCase{65025, 2, 2},
                                           ChunkCase{65100, 2, 152}, ChunkCase{65535, 2, 1022},
                                           ChunkCase{65536, 2, 1024}, ChunkCase{97536, 3, 0}, ChunkCase{97537, 3, 2},
                                           ChunkCase{100000, 3, 4928}, ChunkCase{1000000, 30, 49280},
                                           ChunkCase{4161536, 128, 0}, ChunkCase{4194304, 129, 512},
                                           ChunkCase{INT_MAX, 66052, 2046}));

// A buffer for real transfers of `count` samples.
GuardedBuffer samples_buffer(int32_t count) { return GuardedBuffer(2u * static_cast<uint32_t>(count), 4096); }

// The device's stream fills the buffer, and nothing around it was written.
void expect_stream_in(const GuardedBuffer &buffer) {
    EXPECT_EQ(buffer.mismatch(0, buffer.size(), stream_byte), "");
    EXPECT_EQ(buffer.guard_damage(), "");
}

TEST_F(Transfer, FullReadsDeliverTheStreamContiguouslyAndReturnTheLastSuccessValue) {
    GuardedBuffer buffer = samples_buffer(100000);
    card.script = {{}, {}, {}, {7}};
    EXPECT_EQ(VXR_DataIn(buffer.data(), 100000, device), 7);
    EXPECT_EQ(card.requests.size(), 4u);
    expect_stream_in(buffer);
}

struct ShortCase {
    const char *name;
    int32_t count;
    std::vector<Reply> script;
    std::vector<Piece> requests;
};

std::ostream &operator<<(std::ostream &out, const ShortCase &c) { return out << c.name; }

class ShortReads : public Transfer, public ::testing::WithParamInterface<ShortCase> {};

TEST_P(ShortReads, EachRequestContinuesRightAfterTheBytesThatArrived) {
    const ShortCase &c = GetParam();
    GuardedBuffer buffer = samples_buffer(c.count);
    card.script.assign(c.script.begin(), c.script.end());
    EXPECT_EQ(VXR_DataIn(buffer.data(), c.count, device), TRUE);
    EXPECT_EQ(pieces(buffer.data()), c.requests);
    expect_stream_in(buffer);
}

INSTANTIATE_TEST_SUITE_P(
    Places, ShortReads,
    ::testing::Values(
        ShortCase{
            "first", 100000, {{TRUE, 1000}}, {{0, full}, {1000, full}, {66024, full}, {131048, full}, {196072, 3928}}},
        ShortCase{"odd", 40000, {{TRUE, 1}, {TRUE, 3}}, {{0, full}, {1, full}, {4, full}, {65028, 14972}}},
        ShortCase{"middle",
                  100000,
                  {{}, {TRUE, 512}},
                  {{0, full}, {full, full}, {65536, full}, {130560, full}, {195584, 4416}}},
        ShortCase{"last",
                  100000,
                  {{}, {}, {}, {TRUE, 4000}},
                  {{0, full}, {full, full}, {130048, full}, {195072, 4928}, {199072, 928}}},
        ShortCase{"every", 600, {{TRUE, 500}, {TRUE, 500}}, {{0, 1200}, {500, 700}, {1000, 200}}}));

struct EndCase {
    const char *name;
    std::vector<Reply> script;
    size_t requests;
};

std::ostream &operator<<(std::ostream &out, const EndCase &c) { return out << c.name; }

class EndsWithZero : public Transfer, public ::testing::WithParamInterface<EndCase> {};

TEST_P(EndsWithZero, AtTheRequestThatGoesWrong) {
    const EndCase &c = GetParam();
    GuardedBuffer buffer = samples_buffer(100000);
    card.script.assign(c.script.begin(), c.script.end());
    EXPECT_EQ(VXR_DataIn(buffer.data(), 100000, device), 0);
    EXPECT_EQ(card.requests.size(), c.requests);
    EXPECT_EQ(buffer.guard_damage(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, EndsWithZero,
    ::testing::Values(EndCase{"first_fails", {{FALSE}}, 1}, EndCase{"second_fails", {{}, {FALSE}}, 2},
                      EndCase{"last_fails", {{}, {}, {}, {FALSE}}, 4}, EndCase{"zero_bytes", {{}, {TRUE, 0}}, 2},
                      EndCase{"over_reported", {{}, {TRUE, std::nullopt, full + 2}}, 2},
                      EndCase{"short_then_over_reported", {{TRUE, 10}, {TRUE, 100, full + 1}}, 2}));

TEST_F(Transfer, ZeroCountMakesOneEmptyRequestAndReturnsItsValue) {
    uint8_t byte = sentinel;
    card.script = {{5, 0}};
    EXPECT_EQ(VXR_DataIn(&byte, 0, device), 5);
    ASSERT_EQ(card.requests.size(), 1u);
    EXPECT_EQ(card.requests[0].out, &byte);
    EXPECT_EQ(card.requests[0].out_size, 0u);
    EXPECT_EQ(byte, sentinel);
}

TEST_F(Transfer, NegativeCountMakesNoRequestAndGivesZero) {
    uint8_t byte = sentinel;
    for (int32_t count : {-1, -32768, INT_MIN}) {
        EXPECT_EQ(VXR_DataIn(&byte, count, device), 0) << count;
    }
    EXPECT_EQ(winapi_standin::call_log().controls, 0u);
    EXPECT_EQ(byte, sentinel);
}

} // namespace
} // namespace corvane::test
