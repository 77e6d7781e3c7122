// VXR_DataIn over any sample count and any driver behaviour per request.
// The input is a count (4 bytes) and then, per request, a behaviour (1 byte)
// and its value (4 bytes); requests beyond the input succeed in full. The
// expected course of the transfer is worked out from that script alone and
// every request, result and byte of the buffer is held against it.
#include "fuzz_check.h"
#include "guarded_buffer.h"
#include "recording_device.h"

#include <corvane.h>
#include "channel/vxr_requests.h"

#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using corvane::test::Reply;

// Three full chunks and an uneven tail at most: every way a chunk can
// follow a short one, small enough to fuzz fast.
constexpr int32_t largest_count = 100000;
constexpr uint32_t largest_total = VXR_SAMPLE_SIZE * largest_count;
constexpr size_t guard_size = 64;

enum Behaviour : uint8_t { full = 0, fail = 1, short_read = 2, over_report = 3, odd_success = 4, behaviour_count };

struct Expected {
    uint32_t offset;
    uint32_t asked;
    Reply reply;
};

struct Course {
    std::vector<Expected> requests;
    bool completes = false;
    int32_t result = 0;
    uint32_t written_end = 0; // bytes past this one are never delivered
};

const std::vector<uint8_t> &delivered_stream() {
    static const std::vector<uint8_t> stream = [] {
        std::vector<uint8_t> bytes(largest_total);
        for (size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = corvane::test::stream_byte(i);
        }
        return bytes;
    }();
    return stream;
}

uint32_t word_at(const uint8_t *bytes) {
    uint32_t word = 0;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

Course plan(uint32_t total, const uint8_t *script, size_t script_size) {
    Course course;
    uint32_t arrived = 0;
    size_t next = 0;
    for (;;) {
        const uint32_t asked = std::min<uint32_t>(VXR_CHUNK_BYTES, total - arrived);
        uint8_t behaviour = full;
        uint32_t value = 1;
        if (next + 5 <= script_size) {
            behaviour = static_cast<uint8_t>(script[next] % behaviour_count);
            value = word_at(script + next + 1);
            next += 5;
        }
        Reply reply(TRUE, asked, asked);
        bool ends_in_failure = false;
        switch (behaviour) {
        case fail:
            reply = Reply(FALSE, 0u, 0u);
            ends_in_failure = true;
            break;
        case short_read: {
            const uint32_t delivered = asked == 0 ? 0 : value % asked;
            reply = Reply(TRUE, delivered, delivered);
            ends_in_failure = delivered == 0 && asked != 0;
            break;
        }
        case over_report:
            reply = Reply(TRUE, asked, std::max(value, asked + 1));
            ends_in_failure = true;
            break;
        case odd_success:
            reply = Reply(value == 0 ? 2 : static_cast<BOOL>(value), asked, asked);
            break;
        default:
            break;
        }
        course.requests.push_back({arrived, asked, reply});
        course.written_end = std::max(course.written_end, arrived + *reply.delivered);
        if (ends_in_failure) {
            return course;
        }
        arrived += *reply.reported;
        if (arrived >= total) {
            course.completes = true;
            course.result = reply.result;
            return course;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4) {
        return 0;
    }
    int32_t count = static_cast<int32_t>(word_at(data));
    if (count >= 0) {
        count %= largest_count + 1;
    }
    const uint32_t total = count >= 0 ? VXR_SAMPLE_SIZE * static_cast<uint32_t>(count) : 0;
    const Course course = plan(total, data + 4, size - 4);

    corvane::test::RecordingDevice card("\\\\.\\VXR2417qq-0");
    const int32_t device = VXR_OpenDevice(0);
    FUZZ_CHECK(device != -1, "open gave %d", device);
    for (const Expected &request : course.requests) {
        card.script.push_back(request.reply);
    }

    // One buffer for every input, holding the fill between runs: a run
    // refills only what its transfer wrote. What lies beyond this
    // transfer's guard zone is out of bounds for the sanitizer, as it would
    // be for a buffer of this size alone.
    static corvane::test::GuardedBuffer memory(largest_total, guard_size);
    memory.resize(total);
    uint8_t *const buffer = memory.data();
    uint8_t *const beyond = buffer + total + guard_size;
    ASAN_POISON_MEMORY_REGION(beyond, largest_total - total);
    const int32_t result = VXR_DataIn(buffer, count, device);
    ASAN_UNPOISON_MEMORY_REGION(beyond, largest_total - total);
    VXR_CloseDevice(device);

    const std::string guard_damage = memory.guard_damage();
    FUZZ_CHECK(guard_damage.empty(), "count %d: %s", count, guard_damage.c_str());
    if (count < 0) {
        FUZZ_CHECK(result == 0 && card.requests.empty(), "count %d: result %d after %zu requests", count, result,
                   card.requests.size());
        return 0;
    }

    FUZZ_CHECK(card.requests.size() == course.requests.size(), "count %d: %zu requests, expected %zu", count,
               card.requests.size(), course.requests.size());
    for (size_t i = 0; i < course.requests.size(); ++i) {
        const corvane::test::RecordedRequest &got = card.requests[i];
        const Expected &expected = course.requests[i];
        FUZZ_CHECK(got.code == VXR_IOCTL_PIPE_READ && got.input.size() == VXR_PIPE_SELECTOR_SIZE &&
                       word_at(got.input.data()) == VXR_PIPE_DATA,
                   "request %zu: code 0x%x", i, static_cast<unsigned>(got.code));
        FUZZ_CHECK(got.out == buffer + expected.offset && got.out_size == expected.asked,
                   "request %zu: %u bytes at offset %td, expected %u at %u", i, static_cast<unsigned>(got.out_size),
                   static_cast<const uint8_t *>(got.out) - buffer, expected.asked, expected.offset);
    }

    FUZZ_CHECK((result != 0) == course.completes, "count %d: result %d, transfer %s", count, result,
               course.completes ? "completed" : "did not complete");
    if (course.completes) {
        FUZZ_CHECK(result == course.result, "result %d, last request gave %d", result, course.result);
    }
    // The reads deliver the stream contiguously from the start, up to the
    // last byte delivered (all of the buffer when the transfer completed).
    const std::string delivered = memory.mismatch(0, delivered_stream().data(), course.written_end);
    FUZZ_CHECK(delivered.empty(), "count %d: %s", count, delivered.c_str());
    const std::string never_delivered = memory.written(course.written_end, total);
    FUZZ_CHECK(never_delivered.empty(), "count %d, never delivered: %s", count, never_delivered.c_str());
    memory.refill(0, course.written_end);
    return 0;
}
