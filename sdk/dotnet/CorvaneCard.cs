// A Corvane card for .NET programs: open, configure, start, read, stop and
// close through corvane.dll, with errors as exceptions. Add this file to a
// project, or build it as an assembly of its own, CorvaneCard.dll: a name
// that no file system can take for corvane.dll.
using System;
using System.Runtime.InteropServices;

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
}
