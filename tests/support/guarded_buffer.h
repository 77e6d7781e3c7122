// A transfer's destination between two guard zones, all of it holding one
// fill byte at first, so a test sees which bytes a transfer wrote and that
// it wrote none outside. Each check gives "" when it holds, else a message
// naming the first byte that breaks it and its value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace corvane::test {

class GuardedBuffer {
  public:
    static constexpr uint8_t fill_byte = 0xA5;

    explicit GuardedBuffer(size_t size, size_t guard_size = 64)
        : memory_(guard_size + size + guard_size, fill_byte), size_(size), guard_size_(guard_size) {}

    // For a buffer used again: the size shrinks or grows back up to the
    // first one, the guard zone after it moves along. Every byte between
    // the guard zones must hold the fill.
    void resize(size_t size) { size_ = size; }

    uint8_t *data() { return memory_.data() + guard_size_; }
    const uint8_t *data() const { return memory_.data() + guard_size_; }
    size_t size() const { return size_; }

    std::string guard_damage() const {
        for (size_t i = 0; i < guard_size_; ++i) {
            const uint8_t before = memory_[guard_size_ - 1 - i];
            const uint8_t after = data()[size_ + i];
            if (before != fill_byte) {
                return "byte " + std::to_string(i + 1) + " before the buffer is " + std::to_string(before);
            }
            if (after != fill_byte) {
                return "byte " + std::to_string(i) + " after the buffer is " + std::to_string(after);
            }
        }
        return "";
    }

    // Byte i of [from, to) must be expected(i).
    template <typename Expected> std::string mismatch(size_t from, size_t to, Expected expected) const {
        for (size_t i = from; i < to; ++i) {
            const uint8_t want = expected(i);
            if (data()[i] != want) {
                return "byte " + std::to_string(i) + " is " + std::to_string(data()[i]) + ", expected " +
                       std::to_string(want);
            }
        }
        return "";
    }

    // The same for long ranges: the bytes from `from` on are `expected`.
    std::string mismatch(size_t from, const uint8_t *expected, size_t length) const {
        if (std::memcmp(data() + from, expected, length) == 0) {
            return "";
        }
        return mismatch(from, from + length, [from, expected](size_t i) { return expected[i - from]; });
    }

    // [from, to) must still hold the fill: its first byte does, and every
    // byte equals the one after it.
    std::string written(size_t from, size_t to) const {
        if (from == to ||
            (data()[from] == fill_byte && std::memcmp(data() + from, data() + from + 1, to - from - 1) == 0)) {
            return "";
        }
        return mismatch(from, to, [](size_t) { return fill_byte; });
    }

    void refill(size_t from, size_t to) { std::memset(data() + from, fill_byte, to - from); }

  private:
    std::vector<uint8_t> memory_;
    size_t size_;
    size_t guard_size_;
};

} // namespace corvane::test
