#include "sim_transients.h"

/* round(65536 * 0.75^m) for m = 0..32: the envelope at whole milliseconds. */
static const uint32_t decay[SIM_TRANSIENT_BURST_MS + 1u] = {
    65536, 49152, 36864, 27648, 20736, 15552, 11664, 8748, 6561, 4921, 3691, 2768, 2076, 1557, 1168, 876, 657,
    493,   369,   277,   208,   156,   117,   88,    66,   49,   37,   28,   21,   16,   12,   9,    7,
};

#define PHASE_PERIOD 65536u
#define PHASE_QUARTER (PHASE_PERIOD / 4u)

/* What of the seed each draw uses, so that the draws are independent. */
#define SALT_SLOT 0x51u
#define SALT_OFFSET 0x0FFu
#define SALT_PEAK 0xBEEu
#define SALT_FLOOR 0xF100Du

/* A 32-bit finaliser that spreads every input bit over every output bit. */
static uint32_t mix(uint32_t x) {
    x ^= x >> 16;
    x *= 0x85EBCA6Bu;
    x ^= x >> 13;
    x *= 0xC2B2AE35u;
    x ^= x >> 16;
    return x;
}

static uint32_t draw(uint32_t seed, uint64_t index, uint32_t salt) {
    return mix(mix(mix(seed ^ salt) ^ (uint32_t)index) + (uint32_t)(index >> 32));
}

int sim_transient_mode(const sim_config *config) {
    return config->mode == SIM_MODE_COUNTER && config->option >= 1u && config->option <= SIM_OPTION_MAX;
}

uint32_t sim_transient_channels(const sim_config *config) { return config->option; }

uint32_t sim_transient_slot_frames(const sim_config *config) {
    return SIM_TRANSIENT_SLOT_MS * config->rate_k / sim_transient_channels(config);
}

uint32_t sim_transient_burst_frames(const sim_config *config) {
    return SIM_TRANSIENT_BURST_MS * config->rate_k / sim_transient_channels(config);
}

/* The burst of a slot and its first frame's place in the slot. */
static int slot_burst(const sim_config *config, uint64_t slot, sim_transient *burst, uint32_t *offset) {
    uint32_t slot_frames = sim_transient_slot_frames(config);
    uint32_t frames = sim_transient_burst_frames(config);
    uint32_t shape = draw(config->seed, slot, SALT_SLOT);
    int32_t magnitude;

    if (slot == 0 || slot_frames == 0 || !(shape & 1u))
        return 0;
    *offset = draw(config->seed, slot, SALT_OFFSET) % (slot_frames - frames);
    magnitude = SIM_TRANSIENT_PEAK_MIN + (int32_t)(draw(config->seed, slot, SALT_PEAK) %
                                                   (uint32_t)(SIM_FULL_SCALE - SIM_TRANSIENT_PEAK_MIN + 1));
    burst->frame = slot * slot_frames + *offset;
    burst->channel = (shape >> 2) % sim_transient_channels(config);
    burst->peak = (shape & 2u) ? -magnitude : magnitude;
    burst->frames = frames;
    return 1;
}

int sim_transient_in_slot(const sim_config *config, uint64_t slot, sim_transient *burst) {
    uint32_t offset;
    return slot_burst(config, slot, burst, &offset);
}

/* Sample j of a burst: a cosine of a millisecond's period under an envelope
 * interpolated between its whole-millisecond values. Sample 0 is the peak,
 * every later one smaller in magnitude. */
static int32_t burst_value(const sim_config *config, const sim_transient *burst, uint32_t j) {
    uint32_t rate_k = config->rate_k;
    uint32_t time = j * sim_transient_channels(config); /* in 1/rate_k ms */
    uint32_t ms = time / rate_k;
    uint32_t within = time % rate_k;
    uint32_t envelope = decay[ms] - (decay[ms] - decay[ms + 1u]) * within / rate_k;
    uint32_t magnitude = (uint32_t)(burst->peak < 0 ? -burst->peak : burst->peak);
    int32_t amplitude = (int32_t)((magnitude * envelope) >> 16);
    uint32_t phase = (within * PHASE_PERIOD / rate_k + PHASE_QUARTER) % PHASE_PERIOD;
    int32_t value = sim_sine(phase, amplitude);
    return burst->peak < 0 ? -value : value;
}

static int32_t floor_value(const sim_config *config, uint64_t n) {
    return (int32_t)(draw(config->seed, n, SALT_FLOOR) % (2u * SIM_TRANSIENT_FLOOR + 1u)) - SIM_TRANSIENT_FLOOR;
}

uint64_t sim_transients_between(const sim_config *config, uint64_t first, uint64_t end, sim_transient *bursts,
                                uint64_t capacity) {
    uint32_t slot_frames = sim_transient_slot_frames(config);
    uint64_t found = 0;
    uint64_t slot;
    uint64_t last_slot;
    sim_transient burst;

    if (slot_frames == 0 || end <= first)
        return 0;
    last_slot = sim_divide(end - 1u, slot_frames, 0);
    for (slot = sim_divide(first, slot_frames, 0); slot <= last_slot; ++slot) {
        if (!sim_transient_in_slot(config, slot, &burst) || burst.frame < first || burst.frame >= end)
            continue;
        if (found < capacity)
            bursts[found] = burst;
        ++found;
    }
    return found;
}

uint64_t sim_transient_first_reaching(const sim_config *config, const sim_transient *burst, int32_t level) {
    uint32_t j;
    for (j = 0; j < burst->frames; ++j) {
        int32_t value = burst_value(config, burst, j);
        if (level > 0 ? value >= level : value <= level)
            break;
    }
    return burst->frame + j;
}

/* Where a sample is in the stream: its channel, its slot and its frame's
 * place in the slot, with the slot's burst. */
typedef struct cursor {
    uint32_t channels;
    uint32_t slot_frames;
    uint32_t channel;
    uint32_t in_slot;
    uint64_t slot;
    int has_burst;
    uint32_t offset;
    sim_transient burst;
} cursor;

static void seek(cursor *at, const sim_config *config, uint64_t n) {
    at->channels = sim_transient_channels(config);
    at->slot_frames = sim_transient_slot_frames(config);
    at->slot = sim_divide(sim_divide(n, at->channels, &at->channel), at->slot_frames, &at->in_slot);
    at->has_burst = slot_burst(config, at->slot, &at->burst, &at->offset);
}

static void step(cursor *at, const sim_config *config) {
    if (++at->channel < at->channels)
        return;
    at->channel = 0;
    if (++at->in_slot < at->slot_frames)
        return;
    at->in_slot = 0;
    ++at->slot;
    at->has_burst = slot_burst(config, at->slot, &at->burst, &at->offset);
}

static int32_t value_at(const cursor *at, const sim_config *config, uint64_t n) {
    if (at->has_burst && at->channel == at->burst.channel && at->in_slot - at->offset < at->burst.frames)
        return burst_value(config, &at->burst, at->in_slot - at->offset);
    return floor_value(config, n);
}

int16_t sim_transient_sample(const sim_config *config, uint64_t n) {
    cursor at;
    if (config->rate_k == 0)
        return 0;
    seek(&at, config, n);
    return (int16_t)value_at(&at, config, n);
}

void sim_transient_samples(const sim_config *config, uint64_t n, uint8_t *dest, uint64_t count) {
    /* At rate 0 the card makes no slots, and every sample is zero. */
    int running = config->rate_k != 0;
    cursor at;
    uint64_t i;
    if (running)
        seek(&at, config, n);
    for (i = 0; i < count; ++i) {
        uint16_t sample = running ? (uint16_t)value_at(&at, config, n + i) : 0u;
        dest[2u * i] = (uint8_t)sample;
        dest[2u * i + 1u] = (uint8_t)(sample >> 8);
        if (running)
            step(&at, config);
    }
}
