#include "sim_device.h"

#include "sim_protocol.h"

#include <stddef.h>

/* The journal's layout is the same for 32- and 64-bit clients. */
typedef char journal_header_layout[offsetof(sim_journal, entries) == SIM_JOURNAL_HEADER_SIZE ? 1 : -1];

/* What a request did, for its completion and its journal entry. */
typedef struct outcome {
    sim_status status;
    uint32_t delivered;
    uint32_t reported;
} outcome;

/* The time of a try and what a waiting read keeps between tries. */
typedef struct attempt {
    uint64_t now_ns;
    sim_wait *wait;
    uint64_t ready_ns;
} attempt;

typedef outcome (*handler)(sim_device *device, const sim_request *request, attempt *try_);

/* The buffers a request kind takes: input of in_min..in_max bytes in whole
 * units of in_unit, output of at least out_min bytes. */
typedef struct request_kind {
    uint32_t code;
    uint32_t in_min;
    uint32_t in_max;
    uint32_t in_unit;
    uint32_t out_min;
    handler handle;
} request_kind;

/* Moves one request's data between the card and buf, at most limit bytes. */
typedef sim_status (*transfer)(sim_card *card, attempt *try_, uint8_t *buf, uint32_t length, uint32_t limit,
                               uint32_t *delivered);

sim_status sim_device_power_on(sim_device *device, const sim_pacing *pacing, uint32_t seed) {
    if (!sim_pacing_valid(pacing))
        return SIM_ERR_BAD_COMMAND;
    device->power_on = *pacing;
    device->power_on_seed = seed;
    sim_device_reset(device);
    return SIM_OK;
}

void sim_device_reset(sim_device *device) {
    sim_card_reset(&device->card);
    sim_card_set_pacing(&device->card, &device->power_on);
    sim_card_set_seed(&device->card, device->power_on_seed);
    device->journal_total = 0;
    device->fault_count = 0;
    device->fault_next = 0;
    device->opens.total = 0;
    device->opens.share = 0;
}

void sim_device_opened(sim_device *device, uint32_t share) {
    ++device->opens.total;
    device->opens.share = share;
}

static uint32_t pipe_of(const sim_request *request) {
    const uint8_t *in = (const uint8_t *)request->in;
    if (request->in_size != SIM_PIPE_SELECTOR_SIZE)
        return SIM_JOURNAL_NO_PIPE;
    return (uint32_t)in[0] | (uint32_t)in[1] << 8 | (uint32_t)in[2] << 16 | (uint32_t)in[3] << 24;
}

static sim_fault coming_fault(const sim_device *device) {
    sim_fault pass = {SIM_FAULT_PASS, 0};
    if (device->fault_next >= device->fault_count)
        return pass;
    return device->faults[device->fault_next];
}

static void consume_fault(sim_device *device) {
    if (device->fault_next < device->fault_count)
        ++device->fault_next;
}

/* A write short of the whole block never reaches the card as a command. */
static sim_status write_command(sim_card *card, attempt *try_, uint8_t *buf, uint32_t length, uint32_t limit,
                                uint32_t *delivered) {
    sim_status status;
    if (limit < length) {
        *delivered = limit;
        return SIM_OK;
    }
    status = sim_card_command(card, buf, length, try_->now_ns);
    *delivered = status == SIM_OK ? length : 0;
    return status;
}

static sim_status read_data(sim_card *card, attempt *try_, uint8_t *buf, uint32_t length, uint32_t limit,
                            uint32_t *delivered) {
    sim_status status;
    uint32_t count = limit < length ? limit : length;
    status = sim_card_read(card, try_->now_ns, buf, count, try_->wait, &try_->ready_ns);
    *delivered = status == SIM_OK ? count : 0;
    return status;
}

static outcome pipe_request(sim_device *device, const sim_request *request, attempt *try_, uint32_t pipe,
                            transfer move) {
    outcome result = {SIM_OK, 0, 0};
    sim_fault fault = coming_fault(device);
    uint32_t limit = request->out_size;

    if (fault.kind == SIM_FAULT_FAIL) {
        consume_fault(device);
        result.status = SIM_ERR_INJECTED;
        return result;
    }
    if (pipe_of(request) != pipe) {
        consume_fault(device);
        result.status = SIM_ERR_BAD_PIPE;
        return result;
    }
    if (fault.kind == SIM_FAULT_SHORT && fault.bytes < limit)
        limit = fault.bytes;
    result.status = move(&device->card, try_, (uint8_t *)request->out, request->out_size, limit, &result.delivered);
    if (result.status == SIM_PENDING)
        return result;
    consume_fault(device);
    if (result.status == SIM_OK)
        result.reported = result.delivered + (fault.kind == SIM_FAULT_OVER_REPORT ? fault.bytes : 0);
    return result;
}

static outcome handle_pipe_write(sim_device *device, const sim_request *request, attempt *try_) {
    return pipe_request(device, request, try_, SIM_PIPE_COMMAND, write_command);
}

static outcome handle_pipe_read(sim_device *device, const sim_request *request, attempt *try_) {
    return pipe_request(device, request, try_, SIM_PIPE_DATA, read_data);
}

static outcome handle_reset(sim_device *device, const sim_request *request, attempt *try_) {
    outcome result = {SIM_OK, 0, 0};
    (void)request;
    (void)try_;
    sim_device_reset(device);
    return result;
}

static outcome handle_set_pacing(sim_device *device, const sim_request *request, attempt *try_) {
    outcome result = {SIM_OK, 0, 0};
    (void)try_;
    result.status = sim_card_set_pacing(&device->card, (const sim_pacing *)request->in);
    return result;
}

static outcome handle_set_seed(sim_device *device, const sim_request *request, attempt *try_) {
    outcome result = {SIM_OK, 0, 0};
    const uint8_t *in = (const uint8_t *)request->in;
    (void)try_;
    sim_card_set_seed(&device->card,
                      (uint32_t)in[0] | (uint32_t)in[1] << 8 | (uint32_t)in[2] << 16 | (uint32_t)in[3] << 24);
    return result;
}

static outcome handle_read_journal(sim_device *device, const sim_request *request, attempt *try_) {
    outcome result = {SIM_OK, 0, 0};
    sim_journal *out = (sim_journal *)request->out;
    uint32_t room = (request->out_size - SIM_JOURNAL_HEADER_SIZE) / sizeof(sim_journal_entry);
    uint32_t kept = device->journal_total < SIM_JOURNAL_CAPACITY ? device->journal_total : SIM_JOURNAL_CAPACITY;
    uint32_t first = device->journal_total - kept;
    uint32_t i;

    sim_card_advance(&device->card, try_->now_ns);
    out->total = device->journal_total;
    out->dropped = device->card.dropped;
    out->count = kept < room ? kept : room;
    for (i = 0; i < out->count; ++i)
        out->entries[i] = device->journal[(first + i) % SIM_JOURNAL_CAPACITY];
    result.reported = SIM_JOURNAL_HEADER_SIZE + out->count * (uint32_t)sizeof(sim_journal_entry);
    return result;
}

static outcome handle_set_faults(sim_device *device, const sim_request *request, attempt *try_) {
    outcome result = {SIM_OK, 0, 0};
    const sim_fault *script = (const sim_fault *)request->in;
    uint32_t count = request->in_size / (uint32_t)sizeof(sim_fault);
    uint32_t i;

    (void)try_;
    for (i = 0; i < count; ++i) {
        if (script[i].kind > SIM_FAULT_OVER_REPORT) {
            result.status = SIM_ERR_BAD_COMMAND;
            return result;
        }
    }
    for (i = 0; i < count; ++i)
        device->faults[i] = script[i];
    device->fault_count = count;
    device->fault_next = 0;
    return result;
}

static outcome handle_read_opens(sim_device *device, const sim_request *request, attempt *try_) {
    outcome result = {SIM_OK, 0, (uint32_t)sizeof(sim_opens)};
    (void)try_;
    *(sim_opens *)request->out = device->opens;
    return result;
}

static const request_kind request_kinds[] = {
    {SIM_REQUEST_PIPE_WRITE, SIM_PIPE_SELECTOR_SIZE, SIM_PIPE_SELECTOR_SIZE, SIM_PIPE_SELECTOR_SIZE, 0,
     handle_pipe_write},
    {SIM_REQUEST_PIPE_READ, SIM_PIPE_SELECTOR_SIZE, SIM_PIPE_SELECTOR_SIZE, SIM_PIPE_SELECTOR_SIZE, 0,
     handle_pipe_read},
    {SIM_IOCTL_RESET, 0, 0, 1, 0, handle_reset},
    {SIM_IOCTL_READ_JOURNAL, 0, 0, 1, SIM_JOURNAL_HEADER_SIZE, handle_read_journal},
    {SIM_IOCTL_SET_FAULTS, 0, SIM_FAULT_CAPACITY * sizeof(sim_fault), sizeof(sim_fault), 0, handle_set_faults},
    {SIM_IOCTL_SET_PACING, sizeof(sim_pacing), sizeof(sim_pacing), sizeof(sim_pacing), 0, handle_set_pacing},
    {SIM_IOCTL_SET_SEED, sizeof(uint32_t), sizeof(uint32_t), sizeof(uint32_t), 0, handle_set_seed},
    {SIM_IOCTL_READ_OPENS, 0, 0, 1, sizeof(sim_opens), handle_read_opens},
};

static const request_kind *find_kind(uint32_t code) {
    uint32_t i;
    for (i = 0; i < sizeof request_kinds / sizeof request_kinds[0]; ++i) {
        if (request_kinds[i].code == code)
            return &request_kinds[i];
    }
    return 0;
}

static int buffers_fit(const request_kind *kind, const sim_request *request) {
    return request->in_size >= kind->in_min && request->in_size <= kind->in_max &&
           request->in_size % kind->in_unit == 0 && request->out_size >= kind->out_min;
}

static int is_test_control(uint32_t code) {
    uint32_t function = (code >> 2) & 0xFFFu;
    return (code >> 16) == 0x22u && function >= SIM_CONTROL_FUNCTION_FIRST && function <= SIM_CONTROL_FUNCTION_LAST;
}

static void journal(sim_device *device, const sim_request *request, const outcome *result) {
    sim_journal_entry *entry = &device->journal[device->journal_total % SIM_JOURNAL_CAPACITY];
    const uint8_t *data = (const uint8_t *)request->out;
    uint32_t shown = request->code == SIM_REQUEST_PIPE_WRITE ? request->out_size : result->delivered;
    uint32_t i;

    entry->code = request->code;
    entry->pipe = pipe_of(request);
    entry->length = request->out_size;
    entry->delivered = result->delivered;
    entry->reported = result->reported;
    entry->status = (uint32_t)result->status;
    for (i = 0; i < SIM_JOURNAL_HEAD_SIZE; ++i)
        entry->head[i] = i < shown ? data[i] : 0;
    ++device->journal_total;
}

sim_result sim_device_request(sim_device *device, const sim_request *request, uint64_t now_ns, sim_wait *wait) {
    const request_kind *kind = find_kind(request->code);
    outcome result = {SIM_ERR_UNKNOWN_REQUEST, 0, 0};
    attempt try_;
    sim_result completion;

    try_.now_ns = now_ns;
    try_.wait = wait;
    try_.ready_ns = 0;
    if (kind && !buffers_fit(kind, request))
        result.status = SIM_ERR_BAD_BUFFER;
    else if (kind)
        result = kind->handle(device, request, &try_);
    if (!is_test_control(request->code) && result.status != SIM_PENDING)
        journal(device, request, &result);
    completion.status = result.status;
    completion.reported = result.reported;
    completion.ready_ns = try_.ready_ns;
    return completion;
}
