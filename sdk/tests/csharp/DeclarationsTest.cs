// The SDK README's declarations, compiled with this file, against the
// simulation build: a read of the counter, and the last error of a failed
// open read through Marshal.GetLastWin32Error.
using System;
using System.Runtime.InteropServices;

static class DeclarationsTest
{
    static int Main()
    {
        int failures = 0;
        int card = NativeMethods.VXR_OpenDevice(0);
        var samples = new short[40000];
        if (card == -1 || NativeMethods.VXR_Configure(0, 1000000, 0, card) == 0 || NativeMethods.VXR_Start(card) == 0 ||
            NativeMethods.VXR_DataIn(samples, samples.Length, card) == 0)
        {
            Console.WriteLine("FAIL: opening, configuring, starting or reading card 0 (handle " + card + ")");
            ++failures;
        }
        for (int i = 0; i < samples.Length; ++i)
        {
            if (samples[i] != unchecked((short)i))
            {
                Console.WriteLine("FAIL: sample " + i + " is " + samples[i]);
                ++failures;
                break;
            }
        }
        if (NativeMethods.VXR_Stop(card) == 0 || NativeMethods.VXR_CloseDevice(card) == 0)
        {
            Console.WriteLine("FAIL: stopping or closing card 0");
            ++failures;
        }
        // On Linux the error is the C library's errno, not a Windows error:
        // only that the call reached the marshaller's error is seen here.
        int absent = NativeMethods.VXR_OpenDevice(5);
        Console.WriteLine("card 5: handle " + absent + ", error " + Marshal.GetLastWin32Error());
        if (absent != -1)
        {
            Console.WriteLine("FAIL: card 5 opened");
            ++failures;
        }
        Console.WriteLine(failures == 0 ? "declarations: all checks passed" : failures + " checks failed");
        return failures == 0 ? 0 : 1;
    }
}
