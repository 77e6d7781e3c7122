#include "sim_card.h"

#include "sim_protocol.h"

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

void sim_card_reset(sim_card *card)
{
    card->config.mode = 0;
    card->config.rate_k = 0;
    card->config.option = 0;
    card->streaming = 0;
    card->position = 0;
}

static int reserved_bytes_zero(const uint8_t *block, uint32_t first)
{
    uint32_t i;
    for (i = first; i < SIM_COMMAND_BLOCK_SIZE; ++i) {
        if (block[i] != 0)
            return 0;
    }
    return 1;
}

static sim_status configure(sim_card *card, const uint8_t *block)
{
    uint32_t mode = block[1] >> 4;
    uint32_t rate_k = ((uint32_t)(block[1] & 0x0Fu) << 8) | block[2];
    uint32_t option = block[3];

    if (mode > SIM_MODE_MAX || rate_k > SIM_RATE_K_MAX || option > SIM_OPTION_MAX || !reserved_bytes_zero(block, 4))
        return SIM_ERR_BAD_COMMAND;
    card->config.mode = mode;
    card->config.rate_k = rate_k;
    card->config.option = option;
    return SIM_OK;
}

sim_status sim_card_command(sim_card *card, const uint8_t *block, uint32_t length)
{
    if (length != SIM_COMMAND_BLOCK_SIZE)
        return SIM_ERR_BAD_COMMAND;
    if (block[0] == SIM_COMMAND_CONFIGURE)
        return configure(card, block);
    if (!reserved_bytes_zero(block, 1))
        return SIM_ERR_BAD_COMMAND;
    if (block[0] == SIM_COMMAND_START) {
        card->streaming = 1;
        card->position = 0;
        return SIM_OK;
    }
    if (block[0] == SIM_COMMAND_STOP) {
        card->streaming = 0;
        return SIM_OK;
    }
    return SIM_ERR_BAD_COMMAND;
}

sim_status sim_card_read(sim_card *card, uint8_t *dest, uint32_t length)
{
    uint32_t i;
    if (!card->streaming)
        return SIM_ERR_NOT_STREAMING;
    for (i = 0; i < length; ++i)
        dest[i] = sim_stream_byte(&card->config, card->position + i);
    card->position += length;
    return SIM_OK;
}

/* n mod period with 32-bit arithmetic only, as a 32-bit kernel has no
 * 64-bit division helper; period is at most SIM_RATE_K_MAX. */
static uint32_t sample_mod(uint64_t n, uint32_t period)
{
    uint32_t high = (uint32_t)(n >> 32) % period;
    uint32_t two_to_32 = (0xFFFFFFFFu % period + 1u) % period;
    return (high * two_to_32 % period + (uint32_t)n % period) % period;
}

static int32_t quarter_sine_at(uint32_t phase_in_quarter)
{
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
static int32_t symmetric_wave(uint32_t mode, uint32_t phase, int32_t peak)
{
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

static int32_t wave(uint32_t mode, uint32_t phase, int32_t peak)
{
    if (mode == SIM_MODE_SQUARE)
        return phase < 2u * PHASE_QUARTER ? peak : -peak;
    if (mode == SIM_MODE_SAWTOOTH)
        return (int32_t)(((uint32_t)peak * phase) >> (PHASE_BITS - 1u)) - peak;
    return symmetric_wave(mode, phase, peak);
}

uint16_t sim_sample(const sim_config *config, uint64_t n)
{
    uint32_t phase;
    if (config->mode == SIM_MODE_COUNTER)
        return (uint16_t)n;
    if (config->rate_k == 0)
        return 0;
    phase = ((sample_mod(n, config->rate_k) << PHASE_BITS) + config->rate_k / 2u) / config->rate_k;
    return (uint16_t)wave(config->mode, phase, SIM_FULL_SCALE >> config->option);
}

uint8_t sim_stream_byte(const sim_config *config, uint64_t offset)
{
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
