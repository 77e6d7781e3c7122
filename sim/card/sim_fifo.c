#include "sim_fifo.h"

void sim_fifo_clear(sim_fifo *fifo, uint32_t size, uint64_t made) {
    fifo->size = size;
    fifo->first = 0;
    fifo->runs_held = 0;
    fifo->fill = 0;
    fifo->made = made;
}

static int append(sim_fifo *fifo, uint64_t offset, uint64_t length) {
    sim_fifo_run *last = &fifo->runs[(fifo->first + fifo->runs_held + SIM_FIFO_RUNS - 1u) % SIM_FIFO_RUNS];
    if (fifo->runs_held != 0 && last->offset + last->length == offset) {
        last->length += length;
    } else {
        sim_fifo_run *next;
        if (fifo->runs_held == SIM_FIFO_RUNS)
            return 0;
        next = &fifo->runs[(fifo->first + fifo->runs_held) % SIM_FIFO_RUNS];
        next->offset = offset;
        next->length = length;
        ++fifo->runs_held;
    }
    fifo->fill += length;
    return 1;
}

uint64_t sim_fifo_put(sim_fifo *fifo, uint64_t made, uint64_t extra) {
    uint64_t capacity = fifo->size + extra;
    uint64_t coming, room, kept;
    if (made <= fifo->made)
        return 0;
    coming = made - fifo->made;
    room = capacity > fifo->fill ? (capacity - fifo->fill) & ~(uint64_t)1 : 0;
    kept = coming < room ? coming : room;
    if (kept != 0 && !append(fifo, fifo->made, kept))
        kept = 0;
    fifo->made = made;
    return coming - kept;
}

uint64_t sim_fifo_front(const sim_fifo *fifo, uint64_t *offset) {
    if (fifo->runs_held == 0)
        return 0;
    *offset = fifo->runs[fifo->first].offset;
    return fifo->runs[fifo->first].length;
}

void sim_fifo_take(sim_fifo *fifo, uint64_t length) {
    sim_fifo_run *front = &fifo->runs[fifo->first];
    front->offset += length;
    front->length -= length;
    fifo->fill -= length;
    if (front->length == 0) {
        fifo->first = (fifo->first + 1u) % SIM_FIFO_RUNS;
        --fifo->runs_held;
    }
}
