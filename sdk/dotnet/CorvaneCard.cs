// A Corvane card for .NET programs: open, configure, start, read, stop and
// close through corvane.dll, with errors as exceptions; and a stream of the
// card read without gaps through the streaming library, corvane_stream.dll,
// in counts or in each channel's unit from a channel setup.
// Add this file to a project, or build it as an assembly of its own,
// CorvaneCard.dll: a name that no file system can take for corvane.dll.
using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;
using Microsoft.Win32.SafeHandles;

namespace Corvane
{
    /// <summary>A call of the library failed.</summary>
    public class CorvaneException : Exception
    {
        public CorvaneException(string message, int nativeError)
            : base(nativeError != 0 ? message + " (Windows error " + nativeError + ")" : message)
        {
            NativeError = nativeError;
        }

        /// <summary>The system's error code where there is one (a failed open), else 0.</summary>
        public int NativeError { get; }
    }

    /// <summary>
    /// An open card. Its calls block until the card has answered, a read until
    /// all its samples have arrived: call them from a thread of your own, not
    /// from a user-interface thread. Stop a reading thread by telling it to
    /// and calling Stop once its read in progress has returned: a Stop does
    /// not end a read already waiting, which may then wait for good.
    /// </summary>
    public sealed class Card : IDisposable
    {
        public const int CardCount = 10;
        public const int HighestMode = 4;
        public const int LowestRate = 1000;
        public const int HighestRate = 1000000;
        public const int HighestOption = 3;

        private int handle;
        private bool started;

        private Card(int number, int handle)
        {
            Number = number;
            this.handle = handle;
        }

        /// <summary>The card's number, 0 to 9.</summary>
        public int Number { get; }

        /// <summary>
        /// Opens card <paramref name="number"/> as a stream read without gaps
        /// (see <see cref="CardStream"/>): it configures and starts the card
        /// and reads it on a thread of the streaming library's own.
        /// </summary>
        public static CardStream Stream(int number, int mode, int rate, int option = 0, int channels = 1,
                                        int blockFrames = 0, int ringBlocks = 0, string library = null,
                                        string setup = null)
        {
            return CardStream.Open(number, mode, rate, option, channels, blockFrames, ringBlocks, library, setup);
        }

        /// <summary>Opens card <paramref name="number"/>, 0 to 9.</summary>
        /// <exception cref="CorvaneException">The card is absent or its driver is not installed.</exception>
        public static Card Open(int number)
        {
            if (number < 0 || number >= CardCount)
                throw new ArgumentOutOfRangeException(nameof(number), number, "a card's number is 0 to 9");
            int handle = NativeMethods.VXR_OpenDevice(number);
            if (handle == -1)
                throw new CorvaneException("no card " + number, Marshal.GetLastWin32Error());
            return new Card(number, handle);
        }

        /// <summary>
        /// Sets the signal (mode 0 to 4), the rate in samples per second
        /// (1,000 to 1,000,000, taken in whole thousands) and the option (0
        /// to 3) from the next Start on. A lower rate is refused here: the
        /// card would make no samples and a read would never return.
        /// </summary>
        public void Configure(int mode, int rate, int option = 0)
        {
            if (mode < 0 || mode > HighestMode)
                throw new ArgumentOutOfRangeException(nameof(mode), mode, "the mode is 0 to 4");
            if (rate < LowestRate || rate > HighestRate)
                throw new ArgumentOutOfRangeException(nameof(rate), rate,
                                                      "the rate is 1,000 to 1,000,000 samples per second");
            if (option < 0 || option > HighestOption)
                throw new ArgumentOutOfRangeException(nameof(option), option, "the option is 0 to 3");
            Check(NativeMethods.VXR_Configure(mode, rate, option, Handle), "configuring");
        }

        /// <summary>Starts the stream; the next read gets its first sample.</summary>
        public void Start()
        {
            Check(NativeMethods.VXR_Start(Handle), "starting");
            started = true;
        }

        /// <summary>Reads the next <paramref name="count"/> samples of the stream.</summary>
        public short[] Read(int count)
        {
            if (count < 0)
                throw new ArgumentOutOfRangeException(nameof(count), count, "the count is 0 or more");
            var samples = new short[count];
            Read(samples);
            return samples;
        }

        /// <summary>Fills <paramref name="buffer"/> with the next samples of the stream.</summary>
        public void Read(short[] buffer)
        {
            if (buffer == null)
                throw new ArgumentNullException(nameof(buffer));
            Check(NativeMethods.VXR_DataIn(buffer, buffer.Length, Handle), "reading " + buffer.Length + " samples from");
        }

        /// <summary>Stops the stream. A read waiting on another thread goes on waiting, for good if the card sends nothing more; the next one fails.</summary>
        public void Stop()
        {
            Check(NativeMethods.VXR_Stop(Handle), "stopping");
            started = false;
        }

        /// <summary>
        /// Stops the stream if it runs, and closes the card. It reports no
        /// failure; no other thread may be inside a call on the card.
        /// </summary>
        public void Dispose()
        {
            if (handle == -1)
                return;
            if (started)
                NativeMethods.VXR_Stop(handle);
            NativeMethods.VXR_CloseDevice(handle);
            handle = -1;
            started = false;
        }

        private int Handle
        {
            get
            {
                if (handle == -1)
                    throw new ObjectDisposedException("card " + Number);
                return handle;
            }
        }

        private void Check(int result, string what)
        {
            if (result == 0)
                throw new CorvaneException(what + " card " + Number + " failed", 0);
        }

        // The six functions of corvane.dll; stdcall on 32-bit Windows, which
        // the default CallingConvention.Winapi is.
        private static class NativeMethods
        {
            [DllImport("corvane.dll", SetLastError = true)]
            public static extern int VXR_OpenDevice(int deviceIndex);
            [DllImport("corvane.dll")]
            public static extern int VXR_Configure(int mode, int rate, int option, int device);
            [DllImport("corvane.dll")]
            public static extern int VXR_Start(int device);
            [DllImport("corvane.dll")]
            public static extern int VXR_DataIn([Out] short[] buffer, int sampleCount, int device);
            [DllImport("corvane.dll")]
            public static extern int VXR_Stop(int device);
            [DllImport("corvane.dll")]
            public static extern int VXR_CloseDevice(int device);
        }
    }

    /// <summary>
    /// What each channel's counts mean, from a channel setup: the JSON
    /// document that corvane-acquire --setup takes (per channel a name and a
    /// sensor's sensitivity such as "100 mV/g", and the card's volts per
    /// count), read by the streaming library with the recorder's checks.
    /// </summary>
    public sealed class ChannelScales
    {
        private const int UnitSlot = 16;
        private readonly double[] perCount;

        private ChannelScales(string[] units, double[] perCount, bool[] soundPressure)
        {
            Units = units;
            this.perCount = perCount;
            SoundPressure = soundPressure;
        }

        /// <summary>
        /// The scales of <paramref name="channels"/> channels (1 to 16) that
        /// the document <paramref name="setupJson"/> gives.
        /// </summary>
        /// <exception cref="ArgumentException">
        /// The setup cannot be used; the message names the field
        /// ("channels[1].sensitivity: ...").
        /// </exception>
        public static ChannelScales Read(string setupJson, int channels)
        {
            if (setupJson == null)
                throw new ArgumentNullException(nameof(setupJson));
            if (channels < 1 || channels > 16)
                throw new ArgumentOutOfRangeException(nameof(channels), channels, "1 to 16 channels");
            var perCount = new double[channels];
            var units = new byte[channels * UnitSlot];
            var soundPressure = new int[channels];
            var message = new byte[512];
            int status = NativeMethods.corvane_stream_channel_scales(
                Encoding.UTF8.GetBytes(setupJson + "\0"), channels, perCount, units, UnitSlot, soundPressure,
                message, message.Length);
            if (status != 0)
                throw new ArgumentException(CardStream.Text(message, 0, message.Length), nameof(setupJson));
            var names = new string[channels];
            var pressure = new bool[channels];
            for (int channel = 0; channel < channels; ++channel)
            {
                names[channel] = CardStream.Text(units, channel * UnitSlot, UnitSlot);
                pressure[channel] = soundPressure[channel] != 0;
            }
            return new ChannelScales(names, perCount, pressure);
        }

        /// <summary>
        /// Each channel's unit: "counts" without the card's volts per count,
        /// "V" for a channel without a sensitivity, else the channel's unit
        /// ("g", "Pa", or "m/s" with a superscript 2).
        /// </summary>
        public IReadOnlyList<string> Units { get; }

        /// <summary>One count of each channel in its unit.</summary>
        public IReadOnlyList<double> PerCount => perCount;

        /// <summary>Which channels are in a unit of pressure, whose level is also in dB SPL re 20 micropascals.</summary>
        public IReadOnlyList<bool> SoundPressure { get; }

        /// <summary>Interleaved samples of these channels in their units.</summary>
        public float[] ToUnits(short[] samples)
        {
            var values = new float[samples.Length];
            for (int i = 0; i < samples.Length; ++i)
                values[i] = (float)(samples[i] * perCount[i % perCount.Length]);
            return values;
        }

        private static class NativeMethods
        {
            [DllImport("corvane_stream.dll")]
            public static extern int corvane_stream_channel_scales(byte[] setupJson, int channels,
                                                                   [Out] double[] perCount, [Out] byte[] units,
                                                                   int unitSize, [Out] int[] soundPressure,
                                                                   [Out] byte[] message, int messageSize);
        }
    }

    /// <summary>A block of a stream: whole frames of interleaved samples.</summary>
    public sealed class StreamBlock
    {
        private readonly ChannelScales scales;

        internal StreamBlock(short[] samples, int frames, long firstFrame, bool afterLoss, ChannelScales scales)
        {
            Samples = samples;
            Frames = frames;
            FirstFrame = firstFrame;
            AfterLoss = afterLoss;
            this.scales = scales;
        }

        /// <summary>Frames x channels samples, the frames' samples in turn.</summary>
        public short[] Samples { get; }

        /// <summary>
        /// The samples in each channel's unit (<see cref="CardStream.Scales"/>);
        /// null for a stream without a setup.
        /// </summary>
        public float[] Values => scales?.ToUnits(Samples);

        public int Frames { get; }

        /// <summary>The position of the block's first frame, counted from 0 at the start.</summary>
        public long FirstFrame { get; }

        /// <summary>
        /// Samples were lost since the block taken before this one: the card
        /// dropped them while its buffer was full (see <see cref="CardStream.SamplesLost"/>).
        /// </summary>
        public bool AfterLoss { get; }
    }

    /// <summary>
    /// What opens an event: a channel's samples crossing a level (rising,
    /// falling or either way), or their RMS over a window of frames reaching
    /// it after a whole window below. Levels are in the channel's unit when
    /// the stream has a setup (<see cref="CardStream.Scales"/>), else in counts.
    /// </summary>
    public sealed class Trigger
    {
        internal const int RmsKind = 3;

        private Trigger(int kind, int channel, double level, int windowFrames)
        {
            Kind = kind;
            Channel = channel;
            Level = level;
            WindowFrames = windowFrames;
        }

        public static Trigger Rising(int channel, double level) => new Trigger(0, channel, level, 0);
        public static Trigger Falling(int channel, double level) => new Trigger(1, channel, level, 0);
        public static Trigger Both(int channel, double level) => new Trigger(2, channel, level, 0);
        public static Trigger Rms(int channel, double level, int windowFrames) =>
            new Trigger(RmsKind, channel, level, windowFrames);

        internal int Kind { get; }

        /// <summary>The channel, from 0.</summary>
        public int Channel { get; }

        public double Level { get; }

        /// <summary>An RMS trigger's window in frames; 0 for a level trigger.</summary>
        public int WindowFrames { get; }
    }

    /// <summary>An event as the capture hands it over.</summary>
    public sealed class CapturedEvent
    {
        private readonly ChannelScales scales;

        internal CapturedEvent(EventCapture.NativeEvent described, short[] samples, Trigger trigger, bool afterLoss,
                               ChannelScales scales)
        {
            Samples = samples;
            FirstFrame = described.FirstFrame;
            TriggerFrame = described.TriggerFrame;
            Frames = described.Frames;
            Trigger = trigger;
            Channel = (int)described.Channel;
            Peak = (short)described.Peak;
            PeakFrame = described.PeakFrame;
            Joined = described.Joined;
            Complete = described.Complete != 0;
            AfterLoss = afterLoss;
            this.scales = scales;
        }

        /// <summary>Frames x channels samples in counts, the frames' samples in turn.</summary>
        public short[] Samples { get; }

        /// <summary>The samples in each channel's unit; null for a stream without a setup.</summary>
        public float[] Values => scales?.ToUnits(Samples);

        /// <summary>Frames counted from 0 at the stream's first; the trigger's is TriggerFrame - FirstFrame into the samples.</summary>
        public long FirstFrame { get; }

        public long TriggerFrame { get; }

        public long Frames { get; }

        /// <summary>The trigger that opened it.</summary>
        public Trigger Trigger { get; }

        public int Channel { get; }

        /// <summary>The trigger channel's sample furthest from 0, in counts, and its frame.</summary>
        public short Peak { get; }

        public long PeakFrame { get; }

        /// <summary>Triggers within the hold-off that joined this event.</summary>
        public long Joined { get; }

        /// <summary>False when the stream began or ended within the event's frames.</summary>
        public bool Complete { get; }

        /// <summary>Samples were lost since the event before it.</summary>
        public bool AfterLoss { get; }
    }

    /// <summary>
    /// Events cut from a stream on triggers by the streaming library's event
    /// capture, which takes the stream's blocks from then on: each holds the
    /// frames from preFrames before its trigger's frame to postFrames from
    /// it on. One thread reads them with <see cref="Read"/> or
    /// <see cref="Events"/>; the stream's <see cref="CardStream.Stop"/> ends
    /// the capture, an event still open handed over, marked incomplete.
    /// </summary>
    public sealed class EventCapture : IDisposable
    {
        private const int Ok = 0, AfterLoss = 1, TimedOut = 2, Ended = 3, BadArgument = -1, ReadFailed = -7,
                          OutOfMemory = -10;

        private readonly CardStream stream;
        private readonly Trigger[] triggers;
        private readonly object gate = new object();
        private IntPtr capture;

        private EventCapture(CardStream stream, IntPtr capture, Trigger[] triggers)
        {
            this.stream = stream;
            this.capture = capture;
            this.triggers = triggers;
            EventSamples = NativeMethods.corvane_stream_capture_event_samples(capture);
        }

        internal static EventCapture Open(CardStream stream, IntPtr handle, Trigger[] triggers, long preFrames,
                                          long postFrames, long holdoffFrames, long frameLimit)
        {
            if (triggers == null || triggers.Length == 0)
                throw new ArgumentException("no trigger", nameof(triggers));
            int count = triggers.Length;
            var kinds = new int[count];
            var channels = new int[count];
            var levels = new double[count];
            var windows = new int[count];
            for (int n = 0; n < count; ++n)
            {
                Trigger trigger = triggers[n];
                kinds[n] = trigger.Kind;
                channels[n] = trigger.Channel;
                bool inRange = trigger.Channel >= 0 && trigger.Channel < stream.Channels;
                levels[n] = stream.Scales == null || !inRange ? trigger.Level
                                                              : trigger.Level / stream.Scales.PerCount[trigger.Channel];
                windows[n] = trigger.WindowFrames;
            }
            var message = new byte[512];
            IntPtr capture;
            int status = NativeMethods.corvane_stream_capture_open(
                handle, count, kinds, channels, levels, windows, preFrames, postFrames,
                holdoffFrames < 0 ? postFrames : holdoffFrames, frameLimit, out capture, message, message.Length);
            if (status == OutOfMemory)
                throw new OutOfMemoryException("events of " + preFrames + " + " + postFrames + " frames");
            if (status != Ok)
                throw new ArgumentException(CardStream.Text(message, 0, message.Length));
            return new EventCapture(stream, capture, triggers);
        }

        /// <summary>The most samples an event holds: (pre + post frames) x channels.</summary>
        public long EventSamples { get; }

        /// <summary>The capture has ended: no more events come.</summary>
        public bool IsEnded { get; private set; }

        /// <summary>
        /// The next event, waiting for it at most
        /// <paramref name="millisecondsTimeout"/>; null when none came in
        /// time, which ends the wait only, or once the capture has ended
        /// (<see cref="IsEnded"/>).
        /// </summary>
        /// <exception cref="CorvaneException">Reading the card failed; no more events come.</exception>
        public CapturedEvent Read(int millisecondsTimeout = Timeout.Infinite)
        {
            if (millisecondsTimeout < Timeout.Infinite)
                throw new ArgumentOutOfRangeException(nameof(millisecondsTimeout), millisecondsTimeout,
                                                      "the time-out is 0 or more, or Timeout.Infinite");
            var samples = new short[EventSamples];
            NativeEvent described;
            int status;
            lock (gate)
            {
                if (capture == IntPtr.Zero)
                    throw new ObjectDisposedException("event capture of card " + stream.Number);
                status = NativeMethods.corvane_stream_capture_take(capture, samples, samples.Length,
                                                                   millisecondsTimeout, out described);
            }
            switch (status)
            {
            case Ok:
            case AfterLoss:
                Array.Resize(ref samples, (int)(described.Frames * stream.Channels));
                return new CapturedEvent(described, samples, triggers[described.Trigger], status == AfterLoss,
                                         stream.Scales);
            case TimedOut:
                return null;
            case Ended:
                IsEnded = true;
                return null;
            case ReadFailed:
                IsEnded = true;
                throw new CorvaneException("reading card " + stream.Number + " failed", 0);
            case OutOfMemory:
                throw new OutOfMemoryException("an event of card " + stream.Number + " could not be kept");
            default:
                throw new CorvaneException("capturing on card " + stream.Number + " failed with " + status, 0);
            }
        }

        /// <summary>The events in order until the capture ends, each waited for as long as it takes.</summary>
        public IEnumerable<CapturedEvent> Events()
        {
            for (CapturedEvent captured; (captured = Read()) != null;)
                yield return captured;
        }

        /// <summary>Stops the stream, which ends a waiting read, and frees the capture.</summary>
        public void Dispose()
        {
            stream.Stop();
            lock (gate)
            {
                NativeMethods.corvane_stream_capture_close(capture);
                capture = IntPtr.Zero;
            }
        }

        [StructLayout(LayoutKind.Sequential)]
        internal struct NativeEvent
        {
            public long FirstFrame, TriggerFrame, Frames, Trigger, Channel, Peak, PeakFrame, Joined, Complete;
        }

        private static class NativeMethods
        {
            [DllImport("corvane_stream.dll")]
            public static extern int corvane_stream_capture_open(IntPtr stream, int triggerCount, int[] kinds,
                                                                 int[] channels, double[] levels, int[] windows,
                                                                 long preFrames, long postFrames,
                                                                 long holdoffFrames, long frameLimit,
                                                                 out IntPtr capture, [Out] byte[] message,
                                                                 int messageSize);
            [DllImport("corvane_stream.dll")]
            public static extern long corvane_stream_capture_event_samples(IntPtr capture);
            [DllImport("corvane_stream.dll")]
            public static extern int corvane_stream_capture_take(IntPtr capture, [Out] short[] samples, long capacity,
                                                                 int timeoutMs, out NativeEvent captured);
            [DllImport("corvane_stream.dll")]
            public static extern void corvane_stream_capture_close(IntPtr capture);
        }
    }

    /// <summary>
    /// A card read without gaps: the streaming library reads it on a thread
    /// of its own into a ring of blocks (four seconds unless asked
    /// otherwise), so nothing this program does delays the card but a ring
    /// left full. One thread reads the blocks with <see cref="Read"/> or
    /// <see cref="Blocks"/>; any thread may call <see cref="Stop"/>, which
    /// ends a waiting read. Samples the card dropped are reported on the
    /// next block read (<see cref="StreamBlock.AfterLoss"/>) and counted in
    /// <see cref="SamplesLost"/>.
    /// </summary>
    public sealed class CardStream : IDisposable
    {
        private const int Ok = 0, AfterLoss = 1, TimedOut = 2, Ended = 3, BadArgument = -1,
                          ReadFailed = -7, StopFailed = -8, CloseFailed = -9;

        private readonly StreamHandle handle;
        private volatile bool ended;
        private EventCapture capture;

        private CardStream(StreamHandle handle, int number, ChannelScales scales)
        {
            this.handle = handle;
            Number = number;
            Scales = scales;
            Rate = NativeMethods.corvane_stream_rate(handle);
            Channels = NativeMethods.corvane_stream_channels(handle);
            BlockFrames = NativeMethods.corvane_stream_block_frames(handle);
            RingBlocks = NativeMethods.corvane_stream_ring_blocks(handle);
        }

        /// <summary>
        /// Opens card <paramref name="number"/>, configures it (mode 0 to 4,
        /// <paramref name="rate"/> frames per second, 1,000 to 1,000,000 /
        /// channels, option 0 to 3), starts it and starts reading.
        /// <paramref name="blockFrames"/> and <paramref name="ringBlocks"/>
        /// 0 choose a quarter of a second at most and four seconds.
        /// <paramref name="library"/> is the corvane.dll to read through, by
        /// path; by default the one the system finds for corvane.dll
        /// (libcorvane.so on Linux), as for <see cref="Card"/>.
        /// <paramref name="setup"/>, a channel setup's JSON document, gives
        /// each block its <see cref="StreamBlock.Values"/> in the channels'
        /// units (<see cref="Scales"/>).
        /// </summary>
        /// <exception cref="ArgumentOutOfRangeException">A setting is out of its range.</exception>
        /// <exception cref="ArgumentException">The setup cannot be used; the card was not started.</exception>
        /// <exception cref="CorvaneException">No such card, no library, or the card did not start.</exception>
        public static CardStream Open(int number, int mode, int rate, int option = 0, int channels = 1,
                                      int blockFrames = 0, int ringBlocks = 0, string library = null,
                                      string setup = null)
        {
            ChannelScales scales = setup == null ? null : ChannelScales.Read(setup, channels);
            if (library == null)
                library = Environment.OSVersion.Platform == PlatformID.Unix ? "libcorvane.so" : "corvane.dll";
            byte[] path = Encoding.UTF8.GetBytes(library + "\0");
            var message = new byte[512];
            StreamHandle handle;
            int status = NativeMethods.corvane_stream_open(path, number, mode, rate, option, channels, blockFrames,
                                                           ringBlocks, 0, out handle, message, message.Length);
            if (status != Ok)
            {
                string text = Text(message, 0, message.Length);
                if (status == BadArgument)
                    throw new ArgumentOutOfRangeException(null, text);
                throw new CorvaneException(text, 0);
            }
            return new CardStream(handle, number, scales);
        }

        // The UTF-8 text up to its terminating zero in a slot of a buffer.
        internal static string Text(byte[] buffer, int start, int size)
        {
            int end = Array.IndexOf(buffer, (byte)0, start, size);
            return Encoding.UTF8.GetString(buffer, start, (end < 0 ? start + size : end) - start);
        }

        public int Number { get; }

        /// <summary>Each channel's unit and value of a count; null without a setup.</summary>
        public ChannelScales Scales { get; }

        /// <summary>The frame rate the card runs at: whole thousands of samples per second.</summary>
        public int Rate { get; }

        public int Channels { get; }

        public int BlockFrames { get; }

        public int RingBlocks { get; }

        /// <summary>Frames read from the card so far, taken or not.</summary>
        public long FramesRead => NativeMethods.corvane_stream_frames_read(Handle);

        /// <summary>Samples lost so far, at least; 0 while none.</summary>
        public long SamplesLost => NativeMethods.corvane_stream_samples_lost(Handle);

        /// <summary>About when the first loss began, in seconds after the start; 0 while none.</summary>
        public double FirstLossSeconds => NativeMethods.corvane_stream_first_loss_seconds(Handle);

        /// <summary>The stream was stopped: no more blocks come.</summary>
        public bool IsEnded => ended;

        /// <summary>
        /// The next block, waiting for it at most
        /// <paramref name="millisecondsTimeout"/> (<see cref="Timeout.Infinite"/>
        /// waits until one comes or the stream is stopped). Null when none
        /// came in time, which ends the wait only, or when the stream was
        /// stopped (<see cref="IsEnded"/>).
        /// </summary>
        /// <exception cref="CorvaneException">Reading the card failed; no more blocks come.</exception>
        public StreamBlock Read(int millisecondsTimeout = Timeout.Infinite)
        {
            if (millisecondsTimeout < Timeout.Infinite)
                throw new ArgumentOutOfRangeException(nameof(millisecondsTimeout), millisecondsTimeout,
                                                      "the time-out is 0 or more, or Timeout.Infinite");
            if (capture != null)
                throw new InvalidOperationException("the blocks of card " + Number + "'s stream go to its capture");
            var samples = new short[BlockFrames * Channels];
            int frames;
            long firstFrame;
            int status = NativeMethods.corvane_stream_take(Handle, samples, samples.Length, millisecondsTimeout,
                                                           out frames, out firstFrame);
            switch (status)
            {
            case Ok:
            case AfterLoss:
                return new StreamBlock(samples, frames, firstFrame, status == AfterLoss, Scales);
            case TimedOut:
                return null;
            case Ended:
                ended = true;
                return null;
            case ReadFailed:
                ended = true;
                throw new CorvaneException("reading card " + Number + " failed", 0);
            default:
                throw new CorvaneException("reading card " + Number + " failed with " + status, 0);
            }
        }

        /// <summary>
        /// Starts capturing events on this stream: from then on the capture
        /// takes its blocks, and the stream's own reads are refused. Each
        /// event holds <paramref name="preFrames"/> before its trigger's
        /// frame and <paramref name="postFrames"/> (1 or more) from it on; a
        /// trigger within <paramref name="holdoffFrames"/> (by default the
        /// post) of an event's trigger joins it; <paramref name="frameLimit"/>
        /// frames, when given, end the capture.
        /// </summary>
        /// <exception cref="ArgumentException">A setting that cannot work, named.</exception>
        public EventCapture Capture(Trigger[] triggers, long preFrames, long postFrames, long holdoffFrames = -1,
                                    long frameLimit = 0)
        {
            if (capture != null)
                throw new InvalidOperationException("the stream of card " + Number + " has a capture already");
            bool added = false;
            try
            {
                handle.DangerousAddRef(ref added);
                capture = EventCapture.Open(this, handle.DangerousGetHandle(), triggers, preFrames, postFrames,
                                            holdoffFrames, frameLimit);
                return capture;
            }
            finally
            {
                if (added)
                    handle.DangerousRelease();
            }
        }

        /// <summary>The blocks in order until the stream is stopped, each waited for as long as it takes.</summary>
        public IEnumerable<StreamBlock> Blocks()
        {
            for (StreamBlock block; (block = Read()) != null;)
                yield return block;
        }

        /// <summary>
        /// Stops the stream: the card is stopped after the read in progress,
        /// and a <see cref="Read"/> waiting on another thread returns null at
        /// once. Never waits; callable from any thread, more than once.
        /// </summary>
        public void Stop()
        {
            bool added = false;
            try
            {
                handle.DangerousAddRef(ref added);
                NativeMethods.corvane_stream_stop(handle.DangerousGetHandle());
            }
            catch (ObjectDisposedException)
            {
            }
            finally
            {
                if (added)
                    handle.DangerousRelease();
            }
        }

        /// <summary>
        /// Stops the stream, waits for the read in progress (at most a
        /// block's time), and stops and closes the card; once no other thread
        /// is inside a call on the stream, the stream is freed.
        /// </summary>
        public void Dispose()
        {
            Stop();
            ended = true;
            // The capture takes from the stream, so it goes first.
            capture?.Dispose();
            handle.Dispose();
        }

        private StreamHandle Handle
        {
            get
            {
                if (handle.IsClosed)
                    throw new ObjectDisposedException("stream of card " + Number);
                return handle;
            }
        }

        // The library's stream, closed when the last call using it has
        // returned, also when a stream is never disposed.
        private sealed class StreamHandle : SafeHandleZeroOrMinusOneIsInvalid
        {
            private StreamHandle()
                : base(true)
            {
            }

            protected override bool ReleaseHandle()
            {
                int status = NativeMethods.corvane_stream_close(handle);
                return status != StopFailed && status != CloseFailed;
            }
        }

        // The functions of corvane_stream.dll that the class calls; stdcall
        // on 32-bit Windows, which the default CallingConvention.Winapi is.
        private static class NativeMethods
        {
            [DllImport("corvane_stream.dll")]
            public static extern int corvane_stream_open(byte[] libraryPath, int card, int mode, int rate, int option,
                                                         int channels, int blockFrames, int ringBlocks,
                                                         int cardBufferSamples, out StreamHandle stream,
                                                         [Out] byte[] message, int messageSize);
            [DllImport("corvane_stream.dll")]
            public static extern int corvane_stream_rate(StreamHandle stream);
            [DllImport("corvane_stream.dll")]
            public static extern int corvane_stream_channels(StreamHandle stream);
            [DllImport("corvane_stream.dll")]
            public static extern int corvane_stream_block_frames(StreamHandle stream);
            [DllImport("corvane_stream.dll")]
            public static extern int corvane_stream_ring_blocks(StreamHandle stream);
            [DllImport("corvane_stream.dll")]
            public static extern int corvane_stream_take(StreamHandle stream, [Out] short[] samples, int capacity,
                                                         int timeoutMs, out int frames, out long firstFrame);
            [DllImport("corvane_stream.dll")]
            public static extern long corvane_stream_frames_read(StreamHandle stream);
            [DllImport("corvane_stream.dll")]
            public static extern long corvane_stream_samples_lost(StreamHandle stream);
            [DllImport("corvane_stream.dll")]
            public static extern double corvane_stream_first_loss_seconds(StreamHandle stream);
            [DllImport("corvane_stream.dll")]
            public static extern void corvane_stream_stop(IntPtr stream);
            [DllImport("corvane_stream.dll")]
            public static extern int corvane_stream_close(IntPtr stream);
        }
    }
}
