// Streams a card for a few seconds through the streaming library and sums
// up each second as it comes: the library reads the card on a thread of its
// own, so the work done here between blocks loses no sample unless it falls
// seconds behind.
//
//   Stream.exe [card [seconds]]     (default: card 0 for 3 seconds)
//
// Build it with the SDK's card class, and run it with corvane.dll and
// corvane_stream.dll beside it (x64\ or x86\, or x64\sim\ for the
// simulation):
//   csc -out:Stream.exe Stream.cs ..\..\dotnet\CorvaneCard.cs
// Exits with 0 when the stream ran without a loss, 1 otherwise.
using System;
using Corvane;

static class StreamExample
{
    static int Main(string[] args)
    {
        int number = args.Length > 0 ? int.Parse(args[0]) : 0;
        int seconds = args.Length > 1 ? int.Parse(args[1]) : 3;
        try
        {
            // Mode 1, 48,000 frames per second, one channel.
            using (CardStream stream = Card.Stream(number, mode: 1, rate: 48000))
            {
                long frames = 0;
                short low = short.MaxValue, high = short.MinValue;
                foreach (StreamBlock block in stream.Blocks())
                {
                    if (block.AfterLoss)
                        Console.WriteLine("samples lost before frame " + block.FirstFrame + ": " + stream.SamplesLost);
                    foreach (short sample in block.Samples)
                    {
                        low = Math.Min(low, sample);
                        high = Math.Max(high, sample);
                    }
                    frames += block.Frames;
                    if (frames / stream.Rate != (frames - block.Frames) / stream.Rate)
                    {
                        Console.WriteLine("second " + frames / stream.Rate + ": from " + low + " to " + high);
                        low = short.MaxValue;
                        high = short.MinValue;
                    }
                    if (frames >= (long)seconds * stream.Rate)
                        stream.Stop();
                }
                Console.WriteLine("card " + number + ": " + frames + " frames at " + stream.Rate + " frames/s, " +
                                  stream.SamplesLost + " samples lost");
                return stream.SamplesLost == 0 ? 0 : 1;
            }
        }
        catch (CorvaneException e)
        {
            Console.WriteLine(e.Message);
            return 1;
        }
    }
}
