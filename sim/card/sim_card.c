#include "sim_card.h"

#include "sim_protocol.h"
#include "sim_transients.h"

/* Phase of a sample within its period, in 1/65536 of the period; quarter
 * periods are PHASE_QUARTER long. */
#define PHASE_BITS 16u
#define PHASE_QUARTER (1u << (PHASE_BITS - 2u))

/* round(32767 * sin(i * pi / 128)) for i = 0..64: the first quarter period. */
static const int32_t quarter_sine[65] = {
    0,     804,   1608,  2410,  3212,  4011,  4808,  5602,  6393,  7179,  7962,  8739,  9512,
    10278, 11039, 11793, 12539, 13279, 14010, 14732, 15446, 16151, 16846, 17530, 18204, 18868,
    19519, 20159, 20787, 21403, 22005, 22594, 23170, 23731, 24279, 24811, 25329, 25832, 26319,
    26790, 27245, 27683, 28105, 28510, 28898, 29268, 29621, 29956, 30273, 30571, 30852, 31113,
    31356, 31580, 31785, 31971, 32137, 32285, 32412, 32521, 32609, 32678, 32728, 32757, 32767,
};

#define NS_PER_MS 1000000u

void sim_card_reset(sim_card *card) {
    card->config.mode = 0;
    card->config.rate_k = 0;
    card->config.option = 0;
    card->config.seed = SIM_SEED_DEFAULT;
    card->pacing.paced = 0;
    card->pacing.fifo_bytes = SIM_FIFO_DEFAULT_BYTES;
    card->streaming = 0;
    card->paced = 0;
    card->position = 0;
    card->claimed = 0;
    /* Runs on, so that a read still waiting from before claims its room
     * again in the next stream. */
    ++card->stream;
    card->dropped = 0;
}

int sim_pacing_valid(const sim_pacing *pacing) {
    return pacing->paced <= 1u && pacing->fifo_bytes % SIM_SAMPLE_SIZE == 0;
}

sim_status sim_card_set_pacing(sim_card *card, const sim_pacing *pacing) {
    if (!sim_pacing_valid(pacing))
        return SIM_ERR_BAD_COMMAND;
    card->pacing = *pacing;
    return SIM_OK;
}

void sim_card_set_seed(sim_card *card, uint32_t seed) { card->config.seed = seed; }

uint64_t sim_divide(uint64_t n, uint32_t d, uint32_t *remainder) {
    uint32_t high = (uint32_t)(n >> 32);
    uint32_t low = (uint32_t)n;
    uint32_t rest = high % d;
    uint32_t quotient_low = 0;
    int bit;
    /* Long division of the low word, one bit at a time. */
    for (bit = 31; bit >= 0; --bit) {
        uint64_t widened = (uint64_t)rest << 1 | ((low >> bit) & 1u);
        quotient_low <<= 1;
        if (widened >= d) {
            widened -= d;
            quotient_low |= 1u;
        }
        rest = (uint32_t)widened;
    }
    if (remainder)
        *remainder = rest;
    return (uint64_t)(high / d) << 32 | quotient_low;
}

/* rate_k samples a millisecond; the products stay below 2^32. */
static uint64_t samples_made_in(uint64_t elapsed_ns, uint32_t rate_k) {
    uint32_t within_ms;
    uint64_t ms = sim_divide(elapsed_ns, NS_PER_MS, &within_ms);
    return ms * rate_k + within_ms * rate_k / NS_PER_MS;
}

/* The inverse: the first time by which that many samples are made. */
static uint64_t time_to_make(uint64_t samples, uint32_t rate_k) {
    uint32_t part;
    uint64_t ms = sim_divide(samples, rate_k, &part);
    return ms * NS_PER_MS + (part * NS_PER_MS + rate_k - 1u) / rate_k;
}

void sim_card_advance(sim_card *card, uint64_t now_ns) {
    uint64_t made;
    if (!card->streaming || !card->paced)
        return;
    /* Clients of several threads may tell slightly older times. */
    if (now_ns > card->accounted_ns)
        card->accounted_ns = now_ns;
    made = card->base + SIM_SAMPLE_SIZE * samples_made_in(card->accounted_ns - card->since_ns, card->config.rate_k);
    card->dropped += sim_fifo_put(&card->fifo, made, card->claimed);
}

/* The stream goes on from what is made by now at the new rate. */
static void rebase(sim_card *card, uint64_t now_ns) {
    sim_card_advance(card, now_ns);
    card->base = card->fifo.made;
    card->since_ns = card->accounted_ns;
}

static void start(sim_card *card, uint64_t now_ns) {
    sim_card_advance(card, now_ns);
    card->streaming = 1;
    card->paced = (int)card->pacing.paced;
    card->position = 0;
    card->base = SIM_PREAMBLE_SIZE;
    card->since_ns = now_ns;
    card->accounted_ns = now_ns;
    card->claimed = 0;
    ++card->stream;
    sim_fifo_clear(&card->fifo, card->pacing.fifo_bytes, 0);
    sim_card_advance(card, now_ns); /* the preamble */
}

static void stop(sim_card *card, uint64_t now_ns) {
    sim_card_advance(card, now_ns);
    card->streaming = 0;
    card->claimed = 0;
    ++card->stream;
}

static int reserved_bytes_zero(const uint8_t *block, uint32_t first) {
    uint32_t i;
    for (i = first; i < SIM_COMMAND_BLOCK_SIZE; ++i) {
        if (block[i] != 0)
            return 0;
    }
    return 1;
}

static sim_status configure(sim_card *card, const uint8_t *block, uint64_t now_ns) {
    uint32_t mode = block[1] >> 4;
    uint32_t rate_k = ((uint32_t)(block[1] & 0x0Fu) << 8) | block[2];
    uint32_t option = block[3];

    if (mode > SIM_MODE_MAX || rate_k > SIM_RATE_K_MAX || option > SIM_OPTION_MAX || !reserved_bytes_zero(block, 4))
        return SIM_ERR_BAD_COMMAND;
    rebase(card, now_ns);
    card->config.mode = mode;
    card->config.rate_k = rate_k;
    card->config.option = option;
    return SIM_OK;
}

sim_status sim_card_command(sim_card *card, const uint8_t *block, uint32_t length, uint64_t now_ns) {
    if (length != SIM_COMMAND_BLOCK_SIZE)
        return SIM_ERR_BAD_COMMAND;
    if (block[0] == SIM_COMMAND_CONFIGURE)
        return configure(card, block, now_ns);
    if (!reserved_bytes_zero(block, 1))
        return SIM_ERR_BAD_COMMAND;
    if (block[0] == SIM_COMMAND_START) {
        start(card, now_ns);
        return SIM_OK;
    }
    if (block[0] == SIM_COMMAND_STOP) {
        stop(card, now_ns);
        return SIM_OK;
    }
    return SIM_ERR_BAD_COMMAND;
}

/* Bytes of the stream from offset on, one sample computed per sample. */
static void stream_bytes(const sim_config *config, uint64_t offset, uint8_t *dest, uint64_t length) {
    uint64_t i = 0;
    while (i < length && (offset + i < SIM_PREAMBLE_SIZE || ((offset + i) & 1u))) {
        dest[i] = sim_stream_byte(config, offset + i);
        ++i;
    }
    if (sim_transient_mode(config) && i + 1u < length) {
        uint64_t samples = (length - i) >> 1;
        sim_transient_samples(config, (offset + i - SIM_PREAMBLE_SIZE) >> 1, dest + i, samples);
        i += 2u * samples;
    }
    for (; i + 1u < length; i += 2u) {
        uint16_t sample = sim_sample(config, (offset + i - SIM_PREAMBLE_SIZE) >> 1);
        dest[i] = (uint8_t)sample;
        dest[i + 1u] = (uint8_t)(sample >> 8);
    }
    if (i < length)
        dest[i] = sim_stream_byte(config, offset + i);
}

static uint64_t ready_time(const sim_card *card, uint32_t length) {
    uint64_t needed = length - card->fifo.fill;
    uint64_t last = card->fifo.made + needed + (needed & 1u);
    if (card->config.rate_k == 0)
        return SIM_NEVER;
    return card->since_ns + time_to_make((last - card->base) / SIM_SAMPLE_SIZE, card->config.rate_k);
}

static void release(sim_card *card, sim_wait *wait) {
    if (wait->claimed != 0 && wait->stream == card->stream)
        card->claimed -= wait->claimed;
    wait->claimed = 0;
}

static void take(sim_card *card, uint8_t *dest, uint32_t length) {
    uint64_t copied = 0;
    while (copied < length) {
        uint64_t offset = 0;
        uint64_t run = sim_fifo_front(&card->fifo, &offset);
        uint64_t count = run < length - copied ? run : length - copied;
        stream_bytes(&card->config, offset, dest + copied, count);
        sim_fifo_take(&card->fifo, count);
        copied += count;
        card->position = offset + count;
    }
}

sim_status sim_card_read(sim_card *card, uint64_t now_ns, uint8_t *dest, uint32_t length, sim_wait *wait,
                         uint64_t *ready_ns) {
    if (!card->streaming) {
        /* A stop ends no read already waiting: a stopped card makes no
         * bytes, so it waits until the card streams again. */
        if (wait->claimed != 0) {
            *ready_ns = SIM_NEVER;
            return SIM_PENDING;
        }
        return SIM_ERR_NOT_STREAMING;
    }
    if (!card->paced) {
        stream_bytes(&card->config, card->position, dest, length);
        card->position += length;
        return SIM_OK;
    }
    sim_card_advance(card, now_ns);
    if (card->fifo.fill < length) {
        *ready_ns = ready_time(card, length);
        if (wait->claimed == 0 || wait->stream != card->stream) {
            card->claimed += length;
            wait->claimed = length;
            wait->stream = card->stream;
        }
        return SIM_PENDING;
    }
    release(card, wait);
    take(card, dest, length);
    return SIM_OK;
}

/* n mod period with 32-bit arithmetic only, as a 32-bit kernel has no
 * 64-bit division helper; period is at most SIM_RATE_K_MAX. */
static uint32_t sample_mod(uint64_t n, uint32_t period) {
    uint32_t high = (uint32_t)(n >> 32) % period;
    uint32_t two_to_32 = (0xFFFFFFFFu % period + 1u) % period;
    return (high * two_to_32 % period + (uint32_t)n % period) % period;
}

static int32_t quarter_sine_at(uint32_t phase_in_quarter) {
    uint32_t step = PHASE_QUARTER / 64u;
    uint32_t index = phase_in_quarter / step;
    int32_t fraction = (int32_t)(phase_in_quarter % step);
    int32_t low = quarter_sine[index];
    if (index == 64u)
        return low;
    return low + (quarter_sine[index + 1] - low) * fraction / (int32_t)step;
}

/* Sine and triangle share their symmetry: the first quarter rises to the
 * peak, the second mirrors it, the second half is the first one negated. */
static int32_t symmetric_wave(uint32_t mode, uint32_t phase, int32_t peak) {
    uint32_t quarter = phase / PHASE_QUARTER;
    uint32_t within = phase % PHASE_QUARTER;
    int32_t value;
    if (quarter == 1u || quarter == 3u)
        within = PHASE_QUARTER - within;
    if (mode == SIM_MODE_SINE)
        value = quarter_sine_at(within) * peak / SIM_FULL_SCALE;
    else
        value = (int32_t)((uint32_t)peak * within / PHASE_QUARTER);
    return quarter >= 2u ? -value : value;
}

int32_t sim_sine(uint32_t phase, int32_t peak) { return symmetric_wave(SIM_MODE_SINE, phase, peak); }

static int32_t wave(uint32_t mode, uint32_t phase, int32_t peak) {
    if (mode == SIM_MODE_SQUARE)
        return phase < 2u * PHASE_QUARTER ? peak : -peak;
    if (mode == SIM_MODE_SAWTOOTH)
        return (int32_t)(((uint32_t)peak * phase) >> (PHASE_BITS - 1u)) - peak;
    return symmetric_wave(mode, phase, peak);
}

uint16_t sim_sample(const sim_config *config, uint64_t n) {
    uint32_t phase;
    if (sim_transient_mode(config))
        return (uint16_t)sim_transient_sample(config, n);
    if (config->mode == SIM_MODE_COUNTER)
        return (uint16_t)n;
    if (config->rate_k == 0)
        return 0;
    phase = ((sample_mod(n, config->rate_k) << PHASE_BITS) + config->rate_k / 2u) / config->rate_k;
    return (uint16_t)wave(config->mode, phase, SIM_FULL_SCALE >> config->option);
}

uint8_t sim_stream_byte(const sim_config *config, uint64_t offset) {
    uint64_t sample_offset;
    uint16_t sample;
    /* The preamble's 16-bit words are 0xA5 over their index, so a reader
     * sees where in the preamble it is. */
    if (offset < SIM_PREAMBLE_SIZE)
        return (offset & 1u) ? (uint8_t)(offset >> 1) : 0xA5u;
    sample_offset = offset - SIM_PREAMBLE_SIZE;
    sample = sim_sample(config, sample_offset >> 1);
    return (sample_offset & 1u) ? (uint8_t)(sample >> 8) : (uint8_t)sample;
}
