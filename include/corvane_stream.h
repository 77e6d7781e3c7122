/* Corvane streaming: the card read without gaps on a thread of the library's
 * own, for programs in any language.
 *
 *     corvane_stream *stream = NULL;
 *     char message[512];
 *     int16_t block[32512];
 *     int32_t frames = 0;
 *     int64_t first_frame = 0;
 *     if (corvane_stream_open("corvane.dll", 0, 1, 1000000, 0, 1, 0, 0, 0, &stream, message,
 *                             sizeof message) != CORVANE_STREAM_OK) {
 *         puts(message);              (no card 0, no such library, ...)
 *         return 1;
 *     }
 *     for (int n = 0; n < 100; ++n) {
 *         int32_t got = corvane_stream_take(stream, block, 32512, 1000, &frames, &first_frame);
 *         if (got == CORVANE_STREAM_BLOCK_AFTER_LOSS)
 *             printf("%lld samples lost so far\n", (long long)corvane_stream_samples_lost(stream));
 *         else if (got != CORVANE_STREAM_OK)
 *             break;                  (timed out, ended or failed)
 *         ... use frames x 1 samples of block ...
 *     }
 *     corvane_stream_close(stream);
 *
 * What it does. corvane_stream_open loads the corvane.dll (libcorvane.so on
 * Linux) it is given, the card's library or the simulation, opens the card,
 * configures and starts it and starts a reading thread. That thread reads
 * the card in blocks through the library's VXR_DataIn into a ring of
 * blocks allocated at the open, as corvane-acquire reads it, and nothing
 * the calling program does delays it but a full ring: a program may
 * compute, hold its interpreter's lock or pause in a debugger for as long
 * as the ring lasts (4 seconds of samples unless asked otherwise).
 * corvane_stream_take copies the oldest block read into the caller's
 * buffer. The stream runs until it is stopped or a read fails; the card is
 * stopped as soon as reading ends.
 *
 * Lost samples. The card keeps what it has made in a buffer of its own
 * (131,072 samples for the simulated card) until it is read, and drops new
 * samples while that buffer is full; VXR_DataIn never says so. The reading
 * thread counts what cannot have been kept: the samples the card made by
 * its clock since reading last caught up with it, less those read and less
 * what the card's buffer holds. A loss is reported on the next block taken
 * (CORVANE_STREAM_BLOCK_AFTER_LOSS) and counted in
 * corvane_stream_samples_lost: at least that many samples are missing
 * between the blocks read, the first from about
 * corvane_stream_first_loss_seconds after the start on. It happens when
 * the ring is full because the program takes blocks slower than the card
 * makes them, or when the reading thread itself is held up (a machine
 * that is far too busy, a process suspended). The stream goes on after a
 * loss; the blocks still come in order, with the gap among them.
 *
 * Threads. The reading thread is the library's; a stream's functions are
 * called from any threads of the program under these rules: one thread
 * takes blocks (takes on several threads at once are served one after the
 * other, each block to one of them); corvane_stream_stop and the
 * functions that read a figure may be called from any thread at any time
 * until corvane_stream_close; corvane_stream_close is called once, when
 * no other thread is inside a call on the stream. Different streams are
 * independent. A card is read by one stream or recording program at a
 * time: the open takes the card's lock, across processes, until the close.
 *
 * Blocking. corvane_stream_take waits for a block at most its time-out;
 * corvane_stream_stop never waits; corvane_stream_open waits for the card
 * to open and start, and corvane_stream_close for the reading thread's
 * last read, which lasts at most one block's time of the card (a quarter
 * of a second for the default block), and for the card to stop and close.
 * Nothing here waits on a VXR_Stop ending a VXR_DataIn: stopping is asked
 * of the reading thread before its next read.
 *
 * Results. Every function that can fail returns one of the CORVANE_STREAM_
 * values below: 0 and the positive values are outcomes, the negative ones
 * failures.
 *
 * Samples are signed 16-bit values as the card sends them, frames of
 * `channels` samples interleaved, as VXR_DataIn delivers them. Counts of
 * samples and frames are 64-bit and never wrap.
 *
 * On 32-bit Windows the functions use the stdcall convention with
 * undecorated export names, as corvane.h's do. The streaming library
 * (corvane_stream.dll, libcorvane_stream.so) imports only the system's
 * DLLs and loads the given corvane.dll itself; it holds no copy of it.
 *
 * Channel setup. corvane_stream_channel_scales reads the channel setup
 * that corvane-acquire --setup and corvane-panel take (a JSON document: per
 * channel a name, a sensor's sensitivity such as "100 mV/g", its unit, and
 * the card's volts per count), with the same checks, and gives the value of
 * one count of each channel in its unit: the samples stay counts, and a
 * program multiplies them.
 *
 * Event capture. corvane_stream_capture_open puts a stream's blocks
 * through the recording core's event capture, as corvane-acquire --trigger
 * does: a trigger on a level or an RMS opens an event of the frames from
 * `pre_frames` before the trigger's frame to `post_frames` from it on, the
 * frames before it coming from a history the capture keeps, and
 * corvane_stream_capture_take hands the events over one at a time, each
 * with its frame indices, peak and samples. The capture takes the
 * stream's blocks itself, on the thread that takes events.
 *
 * Version 1.0: the functions, arguments and values below stay as they are;
 * later versions add functions and values only. */
#ifndef CORVANE_STREAM_H
#define CORVANE_STREAM_H

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define CORVANE_STREAM_CALL __stdcall
#else
#define CORVANE_STREAM_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct corvane_stream corvane_stream;

/* Outcomes. */
/* Done: the stream runs (open), is closed (close), or a block was taken
 * and no sample was lost since the block taken before it (take). */
#define CORVANE_STREAM_OK 0
/* Take: a block was taken, and samples were lost since the block taken
 * before it (see Lost samples). */
#define CORVANE_STREAM_BLOCK_AFTER_LOSS 1
/* Take: no block came within the time-out; the stream goes on. */
#define CORVANE_STREAM_TIMED_OUT 2
/* Take: the stream was stopped; no more blocks come. */
#define CORVANE_STREAM_ENDED 3

/* Failures. */
/* An argument is outside what its description allows; nothing was done. */
#define CORVANE_STREAM_BAD_ARGUMENT (-1)
/* The library could not be loaded from the path given, or lacks one of the
 * six functions. */
#define CORVANE_STREAM_NO_LIBRARY (-2)
/* VXR_OpenDevice failed: no such card, no driver, or another program has
 * the card open. */
#define CORVANE_STREAM_NO_CARD (-3)
/* This process already streams the card through the same library, or
 * another program reads it through the recording core (corvane-acquire,
 * corvane-panel, another stream), which the message names with its process
 * ID: a card is read by one program at a time. */
#define CORVANE_STREAM_BUSY (-4)
/* VXR_Configure failed. */
#define CORVANE_STREAM_CONFIGURE_FAILED (-5)
/* VXR_Start failed. */
#define CORVANE_STREAM_START_FAILED (-6)
/* Take: a read failed (the card was unplugged or its driver stopped); the
 * blocks read before it were all taken and no more come. */
#define CORVANE_STREAM_READ_FAILED (-7)
/* Close: VXR_Stop failed at the end of reading. */
#define CORVANE_STREAM_STOP_FAILED (-8)
/* Close: VXR_CloseDevice failed. */
#define CORVANE_STREAM_CLOSE_FAILED (-9)
/* Memory for the ring or the reading thread could not be had. */
#define CORVANE_STREAM_OUT_OF_MEMORY (-10)

/* Opens a stream: loads the library, opens card `card`, configures it,
 * starts it and starts reading.
 *
 * library_path: the corvane.dll (libcorvane.so on Linux) to read through,
 *               in UTF-8: the card's library or the simulation. A path is
 *               loaded as it names; a bare file name is looked for as the
 *               system looks for libraries (on Windows in the program's
 *               folder first). A process that loaded the same file already
 *               shares it, with its cards.
 * card:         the card's number, 0 to 9.
 * mode:         0 to 4, as VXR_Configure takes it.
 * rate:         frames per second, 1,000 to 1,000,000 / channels. The card
 *               takes rate x channels samples per second in whole thousands,
 *               so the stream runs at the largest frame rate up to this one
 *               whose samples per second are whole thousands (48,500 runs at
 *               48,000; with 3 channels, 48,000 too); corvane_stream_rate
 *               gives it.
 * option:       0 to 3, as VXR_Configure takes it.
 * channels:     samples per frame, 1 to 16, interleaved in the stream.
 * block_frames: frames in each block taken, 1 to 1,048,576 / channels; 0
 *               chooses whole packets of the card, about a quarter of a
 *               second at most. A block's time is the longest a stop waits
 *               for the read in progress.
 * ring_blocks:  blocks the ring holds, 2 to 1,000,000; 0 chooses 4 seconds
 *               of the stream. Memory: ring_blocks x block_frames x
 *               channels x 2 bytes, allocated here.
 * card_buffer_samples: what the card keeps while reading is behind, for
 *               counting lost samples; 0 chooses 131,072, the simulated
 *               card's buffer. A real card's figure is in its manual.
 * stream:       receives the new stream, or NULL on failure.
 * message:      receives a sentence in UTF-8 on failure (an empty string on
 *               success), cut to message_size bytes with its terminating
 *               zero; may be NULL when message_size is 0.
 *
 * Returns CORVANE_STREAM_OK (0) when the stream runs, else a failure:
 * BAD_ARGUMENT, NO_LIBRARY, NO_CARD, BUSY, CONFIGURE_FAILED, START_FAILED
 * or OUT_OF_MEMORY; after a failure the card is stopped and closed again
 * and the library unloaded. */
int32_t CORVANE_STREAM_CALL corvane_stream_open(const char *library_path, int32_t card, int32_t mode, int32_t rate,
                                                int32_t option, int32_t channels, int32_t block_frames,
                                                int32_t ring_blocks, int32_t card_buffer_samples,
                                                corvane_stream **stream, char *message, int32_t message_size);

/* The frame rate the stream runs at, its channels, its block's frames and
 * its ring's blocks, as chosen at the open. */
int32_t CORVANE_STREAM_CALL corvane_stream_rate(const corvane_stream *stream);
int32_t CORVANE_STREAM_CALL corvane_stream_channels(const corvane_stream *stream);
int32_t CORVANE_STREAM_CALL corvane_stream_block_frames(const corvane_stream *stream);
int32_t CORVANE_STREAM_CALL corvane_stream_ring_blocks(const corvane_stream *stream);

/* Takes the oldest block read: copies its samples into `samples` and frees
 * its place in the ring for the reading thread.
 *
 * samples:     where the block goes: room for `capacity` samples, at least
 *              block_frames x channels.
 * timeout_ms:  the longest to wait for a block, in milliseconds: 0 takes
 *              one only if one is ready, -1 waits until one comes or the
 *              stream ends. A time-out ends the wait only: the stream goes
 *              on, and the next take gets the next block; nothing is lost
 *              by it unless the ring fills meanwhile.
 * frames:      receives the block's frames (block_frames); 0 when no block
 *              was taken.
 * first_frame: receives the position of the block's first frame in the
 *              stream, counted from 0 at the start; may be NULL.
 *
 * Returns OK or BLOCK_AFTER_LOSS with a block taken, TIMED_OUT, ENDED
 * once the stream was stopped (from then on, at once, blocks still in the
 * ring being dropped), READ_FAILED once a read failed and the blocks before
 * it were taken, or BAD_ARGUMENT (a NULL stream, samples or frames, too
 * small a capacity, a time-out below -1). */
int32_t CORVANE_STREAM_CALL corvane_stream_take(corvane_stream *stream, int16_t *samples, int32_t capacity,
                                                int32_t timeout_ms, int32_t *frames, int64_t *first_frame);

/* Frames the reading thread has read from the card so far, taken or not. */
int64_t CORVANE_STREAM_CALL corvane_stream_frames_read(const corvane_stream *stream);
/* Samples lost so far, at least (see Lost samples); 0 while none. */
int64_t CORVANE_STREAM_CALL corvane_stream_samples_lost(const corvane_stream *stream);
/* About when the first loss began, in seconds after the card's start; 0
 * while nothing was lost. */
double CORVANE_STREAM_CALL corvane_stream_first_loss_seconds(const corvane_stream *stream);

/* Stops the stream: the reading thread reads no more after the read in
 * progress and then stops the card, and a take waiting on another thread
 * returns ENDED at once, as every take after it does. Never waits; callable
 * from any thread, more than once. A NULL stream is ignored. */
void CORVANE_STREAM_CALL corvane_stream_stop(corvane_stream *stream);

/* Stops the stream if it runs, waits for the reading thread to end, closes
 * the card, unloads the library and frees the stream, which must not be
 * used after this call.
 *
 * Returns CORVANE_STREAM_OK (0) when the card stopped and closed,
 * STOP_FAILED or CLOSE_FAILED (the stream is freed all the same), or
 * BAD_ARGUMENT for a NULL stream. */
int32_t CORVANE_STREAM_CALL corvane_stream_close(corvane_stream *stream);

/* Reads a channel setup for `channels` channels and gives each channel's
 * scale; needs no stream.
 *
 * setup_json:   the document in UTF-8, zero-terminated: {"card":
 *               {"volts_per_count": 0.000305}, "channels": [{"name": "hammer",
 *               "sensitivity": "100 mV/g"}, ...]}, as the recorder's manual
 *               describes it.
 * channels:     the stream's channels, 1 to 16; a setup describing more is
 *               refused.
 * per_count:    receives `channels` values: one count of each channel in its
 *               unit (1 while the unit is counts).
 * units:        receives `channels` unit symbols in UTF-8, each in a slot of
 *               unit_size bytes with its terminating zero: "counts" without
 *               the card's volts per count, "V" for a channel without a
 *               sensitivity, else the channel's unit ("g", "Pa", "m/s\xc2\xb2").
 * unit_size:    bytes of each slot of `units`, at least 16.
 * sound_pressure: receives `channels` flags, 1 for a channel in a unit of
 *               pressure, whose level is also given in dB SPL re 20 uPa, 0
 *               for the others; may be NULL.
 * message:      receives a sentence in UTF-8 on failure, naming the field
 *               ("channels[1].sensitivity: ..."), an empty string on
 *               success; cut to message_size bytes with its terminating zero;
 *               may be NULL when message_size is 0.
 *
 * Returns CORVANE_STREAM_OK (0), or BAD_ARGUMENT for a setup that cannot be
 * used (malformed JSON, an unknown field or unit, a sensitivity or a scale
 * that is not a finite number above 0, more channels than `channels`) or
 * arguments outside the above, or OUT_OF_MEMORY; after a failure nothing is
 * written but the message. */
int32_t CORVANE_STREAM_CALL corvane_stream_channel_scales(const char *setup_json, int32_t channels, double *per_count,
                                                          char *units, int32_t unit_size, int32_t *sound_pressure,
                                                          char *message, int32_t message_size);

typedef struct corvane_stream_capture corvane_stream_capture;

/* What fires a trigger: its channel's sample crossing the level upwards,
 * downwards or either way (the first sample at or past the level after one
 * short of it), or the RMS over a window of frames first reaching the level
 * after a whole window below it. */
#define CORVANE_STREAM_TRIGGER_RISING 0
#define CORVANE_STREAM_TRIGGER_FALLING 1
#define CORVANE_STREAM_TRIGGER_BOTH 2
#define CORVANE_STREAM_TRIGGER_RMS 3

/* An event as corvane_stream_capture_take hands it over. Frames are
 * counted from 0 at the stream's first, as corvane_stream_take's
 * first_frame counts them. */
typedef struct corvane_stream_event {
    int64_t first_frame;   /* the event's first frame */
    int64_t trigger_frame; /* the frame the trigger fired on */
    int64_t frames;        /* frames in the samples: pre + post when complete */
    int64_t trigger;       /* which trigger opened it, from 0 in the order given */
    int64_t channel;       /* that trigger's channel, from 0 */
    int64_t peak;          /* the channel's sample furthest from 0 in the event, in counts */
    int64_t peak_frame;    /* its frame (the first of equals) */
    int64_t joined;        /* triggers within the hold-off that joined this event */
    int64_t complete;      /* 1; 0 when the stream began less than pre before the
                              trigger, or ended less than post after it */
} corvane_stream_event;

/* Opens an event capture on `stream`, whose blocks it takes from then on:
 * the program takes no more blocks of the stream itself.
 *
 * trigger_count: the triggers, 1 to 16; any of them opens an event.
 * kinds, channels, levels, windows: trigger_count of each: the trigger's
 *               kind (CORVANE_STREAM_TRIGGER_...), its channel (from 0), its
 *               level in counts (-32768 to 32767; an RMS above 0 and at
 *               most 32768) and, for an RMS trigger, its window in frames (1
 *               or more; ignored for the others; `windows` may be NULL
 *               without an RMS trigger).
 * pre_frames:   frames before the trigger's frame, 0 or more.
 * post_frames:  frames from the trigger's frame on, 1 or more.
 * holdoff_frames: frames from an event's trigger in which another trigger
 *               joins it rather than opening one, 0 or more (0 acts as 1).
 * frame_limit:  the frames of the stream to put through the capture, after
 *               which it ends as at a stop; 0 for all of them.
 * capture:      receives the capture, or NULL on failure.
 * message:      as corvane_stream_open's.
 *
 * Memory: (pre_frames + post_frames) x channels x 2 bytes twice, for the
 * history and the event handed over, allocated here.
 *
 * Returns CORVANE_STREAM_OK, BAD_ARGUMENT with a message saying which
 * setting cannot work ("trigger 2: level 40000 counts is out of range"),
 * or OUT_OF_MEMORY for events larger than memory. */
int32_t CORVANE_STREAM_CALL corvane_stream_capture_open(corvane_stream *stream, int32_t trigger_count,
                                                        const int32_t *kinds, const int32_t *channels,
                                                        const double *levels, const int32_t *windows,
                                                        int64_t pre_frames, int64_t post_frames, int64_t holdoff_frames,
                                                        int64_t frame_limit, corvane_stream_capture **capture,
                                                        char *message, int32_t message_size);

/* The most samples an event holds: (pre_frames + post_frames) x channels;
 * 0 for a NULL capture. */
int64_t CORVANE_STREAM_CALL corvane_stream_capture_event_samples(const corvane_stream_capture *capture);
/* Frames put through the capture so far. */
int64_t CORVANE_STREAM_CALL corvane_stream_capture_frames_seen(const corvane_stream_capture *capture);

/* Takes the next event: takes the stream's blocks until one is complete,
 * then copies its frames x channels samples, interleaved, into `samples`
 * and describes it in `event`. Events come in the order of their triggers,
 * each once, as soon as their last frame has come. Once the stream ends
 * (stopped, or frame_limit reached) or a read fails, each event still open
 * is handed over with the frames there are, marked incomplete.
 *
 * samples:     room for `capacity` samples, at least
 *              corvane_stream_capture_event_samples.
 * timeout_ms:  the longest to wait, as corvane_stream_take's.
 * event:       receives the event; zeroed when none is taken.
 *
 * Returns OK with an event, BLOCK_AFTER_LOSS with an event when samples
 * were lost after the event taken before it and up to this one's end
 * (frame indices then count the frames read, the lost ones not among
 * them), TIMED_OUT, ENDED once the stream was stopped or frame_limit
 * reached and every event taken, READ_FAILED once a read failed and every
 * event taken, OUT_OF_MEMORY when an event could not be kept (it is lost;
 * the capture goes on), or BAD_ARGUMENT (a NULL capture, samples or event,
 * too small a capacity, a time-out below -1). */
int32_t CORVANE_STREAM_CALL corvane_stream_capture_take(corvane_stream_capture *capture, int16_t *samples,
                                                        int64_t capacity, int32_t timeout_ms,
                                                        corvane_stream_event *event);

/* Frees the capture; called once, before its stream is closed, when no
 * other thread is inside a call on it. The stream goes on; a NULL capture
 * is ignored. */
void CORVANE_STREAM_CALL corvane_stream_capture_close(corvane_stream_capture *capture);

#ifdef __cplusplus
}
#endif

#endif
