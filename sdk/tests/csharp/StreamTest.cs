// The SDK's CardStream against the simulation build and the streaming
// library, the card in real time: blocks in order, time-outs, a stop from
// another thread, a loss reported, and each failure as its exception.
// Exits with 0 when every check passed.
using System;
using System.Diagnostics;
using System.Threading;
using Corvane;
using static Checks;

static class StreamTest
{
    // Counter samples where sample n is n mod 65,536: the places where one
    // is not its predecessor plus one.
    static int Breaks(StreamBlock block, ref short expected)
    {
        int breaks = 0;
        foreach (short sample in block.Samples)
        {
            if (sample != expected)
                ++breaks;
            expected = unchecked((short)(sample + 1));
        }
        return breaks;
    }

    static void BlocksInOrder()
    {
        using (CardStream stream = Card.Stream(0, mode: 0, rate: 1000000))
        {
            Check(stream.Rate == 1000000 && stream.Channels == 1, "rate " + stream.Rate + ", " + stream.Channels);
            short expected = 0;
            int breaks = 0;
            for (int n = 0; n < 40; ++n)
            {
                StreamBlock block = stream.Read(1000);
                Check(block != null, "block " + n + " came");
                if (block == null)
                    return;
                Check(block.FirstFrame == (long)n * stream.BlockFrames, "block " + n + " at " + block.FirstFrame);
                Check(!block.AfterLoss, "block " + n + " after a loss");
                breaks += Breaks(block, ref expected);
            }
            Check(breaks == 0, breaks + " breaks in the counter");
            Check(stream.SamplesLost == 0, stream.SamplesLost + " samples lost");
            Check(stream.FramesRead >= 40L * stream.BlockFrames, "frames read " + stream.FramesRead);
        }
    }

    static void TimeOuts()
    {
        using (CardStream stream = Card.Stream(0, mode: 0, rate: 1000, blockFrames: 500))
        {
            Check(stream.Read(0) == null, "a block at once");
            Stopwatch clock = Stopwatch.StartNew();
            Check(stream.Read(100) == null, "a block within 100 ms");
            Check(clock.Elapsed.TotalSeconds >= 0.1, "the time-out lasted " + clock.Elapsed.TotalSeconds + " s");
            Check(!stream.IsEnded, "ended by a time-out");
            StreamBlock block = stream.Read();
            Check(block != null && block.FirstFrame == 0 && block.Frames == 500 && block.Samples[0] == 0,
                  "the first block after the time-outs");
        }
    }

    static void StopFromAnotherThread()
    {
        using (CardStream stream = Card.Stream(1, mode: 1, rate: 1000, blockFrames: 2000, ringBlocks: 2))
        {
            StreamBlock got = null;
            double waited = 0;
            Stopwatch clock = Stopwatch.StartNew();
            var reader = new Thread(() => {
                got = stream.Read();
                waited = clock.Elapsed.TotalSeconds;
            });
            reader.Start();
            Thread.Sleep(100);
            stream.Stop();
            reader.Join();
            Check(got == null && stream.IsEnded, "the waiting read ended with nothing");
            Check(waited < 2.0, "the waiting read ended after " + waited + " s, when its block was due");
            Check(stream.Read(1000) == null, "a read after the stop");
            stream.Stop();
        }
    }

    // Two blocks of ring and a reader that stalls 400 ms, longer than the
    // card's buffer lasts at the top rate.
    static void LossIsReported()
    {
        using (CardStream stream = Card.Stream(0, mode: 0, rate: 1000000, ringBlocks: 2))
        {
            short expected = 0;
            int breaks = 0;
            int breaksBeforeReport = -1;
            for (int n = 0; n < 40; ++n)
            {
                if (n == 4)
                    Thread.Sleep(400);
                StreamBlock block = stream.Read(1000);
                if (block == null)
                {
                    Check(false, "block " + n + " came");
                    return;
                }
                if (block.AfterLoss && breaksBeforeReport < 0)
                    breaksBeforeReport = breaks;
                breaks += Breaks(block, ref expected);
            }
            Check(breaksBeforeReport == 0, "the loss was reported after " + breaksBeforeReport + " breaks");
            Check(breaks > 0, "the counter has no break");
            Check(stream.SamplesLost > 0, "no sample counted lost");
            Check(stream.FirstLossSeconds > 0, "the first loss at " + stream.FirstLossSeconds + " s");
        }
    }

    static void EnumeratesUntilStopped()
    {
        using (CardStream stream = Card.Stream(0, mode: 1, rate: 48000, channels: 2))
        {
            Check(stream.Channels == 2 && stream.Rate == 48000, "channels " + stream.Channels);
            int blocks = 0;
            foreach (StreamBlock block in stream.Blocks())
            {
                Check(block.Samples.Length == block.Frames * 2, "a block of " + block.Samples.Length + " samples");
                if (++blocks == 3)
                    stream.Stop();
            }
            Check(blocks == 3, blocks + " blocks enumerated");
        }
    }

    static void Failures()
    {
        Throws<ArgumentOutOfRangeException>(() => Card.Stream(0, mode: 5, rate: 48000), "mode 5");
        Throws<ArgumentOutOfRangeException>(() => Card.Stream(0, mode: 1, rate: 999), "rate 999");
        Throws<ArgumentOutOfRangeException>(() => Card.Stream(0, mode: 1, rate: 600000, channels: 2),
                                            "600,000 frames/s of 2 channels");
        Throws<CorvaneException>(() => Card.Stream(5, mode: 1, rate: 48000), "card 5, which the simulation lacks");
        Throws<CorvaneException>(() => Card.Stream(0, mode: 1, rate: 48000, library: "absent/libcorvane.so"),
                                 "a library that is not there");
        CardStream stream = Card.Stream(0, mode: 1, rate: 48000);
        Throws<CorvaneException>(() => Card.Stream(0, mode: 1, rate: 48000), "a second stream of card 0");
        Throws<ArgumentOutOfRangeException>(() => stream.Read(-2), "a time-out of -2");
        stream.Dispose();
        stream.Dispose();
        stream.Stop();
        Throws<ObjectDisposedException>(() => stream.Read(), "a read after Dispose");
        Card.Stream(0, mode: 1, rate: 48000).Dispose();
    }

    const string AccelerometerAndMicrophone =
        "{\"card\": {\"volts_per_count\": 0.000305}, \"channels\": [{\"name\": \"hammer\", " +
        "\"sensitivity\": \"100 mV/g\"}, {\"name\": \"mic\", \"sensitivity\": \"50 mV/Pa\"}]}";

    // The setup's units and scales as the recorder reads them, each block's
    // values the counts times them, and a setup that cannot be used refused
    // naming its field before the card starts.
    static void UnitsOfASetup()
    {
        ChannelScales scales = ChannelScales.Read(AccelerometerAndMicrophone, 3);
        Check(string.Join(",", scales.Units) == "g,Pa,V", "units " + string.Join(",", scales.Units));
        Check(Math.Abs(scales.PerCount[0] - 0.00305) < 1e-15 && Math.Abs(scales.PerCount[1] - 0.0061) < 1e-15 &&
                  scales.PerCount[2] == 0.000305,
              "per count " + string.Join(",", scales.PerCount));
        Check(!scales.SoundPressure[0] && scales.SoundPressure[1], "sound pressure on the microphone only");
        Check(string.Join(",", ChannelScales.Read("{}", 1).Units) == "counts", "no scale, no units");
        using (CardStream stream = Card.Stream(0, mode: 0, rate: 24000, channels: 2, setup: AccelerometerAndMicrophone))
        {
            StreamBlock block = stream.Read(1000);
            Check(block != null && stream.Scales.Units[1] == "Pa", "a block in units");
            if (block == null)
                return;
            float[] values = block.Values;
            Check(values.Length == block.Samples.Length, values.Length + " values of " + block.Samples.Length);
            Check(values[3] == (float)(3 * 0.0061) && values[4] == (float)(4 * 0.00305),
                  "values " + values[3] + ", " + values[4]);
        }
        using (CardStream stream = Card.Stream(0, mode: 0, rate: 1000))
            Check(stream.Scales == null && stream.Read(1000).Values == null, "values without a setup");
        string refused = null;
        try
        {
            Card.Stream(0, mode: 0, rate: 1000, setup: "{\"channels\": [{\"sensitivity\": \"0 mV/g\"}]}");
        }
        catch (ArgumentException error)
        {
            refused = error.Message;
        }
        Check(refused != null && refused.StartsWith("channels[0].sensitivity: '0 mV/g' must be a finite number above 0"),
              "refused with: " + refused);
        Card.Stream(0, mode: 1, rate: 48000).Dispose();
    }

    // The counter rises through 1000 once a period of 65,536 frames and
    // falls through -1000 where it wraps: each crossing one event, in
    // order, with exactly its frames around it.
    static void EventsOfTheCounter()
    {
        using (CardStream stream = Card.Stream(0, mode: 0, rate: 1000000))
        {
            EventCapture capture = stream.Capture(new[] { Trigger.Rising(0, 1000), Trigger.Falling(0, -1000) },
                                                  preFrames: 100, postFrames: 200, frameLimit: 200000);
            Throws<InvalidOperationException>(() => stream.Read(0), "a block of a stream that captures");
            var triggers = new System.Collections.Generic.List<long>();
            foreach (CapturedEvent captured in capture.Events())
            {
                triggers.Add(captured.TriggerFrame);
                Check(captured.FirstFrame == captured.TriggerFrame - 100 && captured.Frames == 300 &&
                          captured.Complete && captured.Samples.Length == 300,
                      "event at " + captured.TriggerFrame + ": " + captured.Frames + " frames from " +
                          captured.FirstFrame);
                Check(captured.Samples[0] == unchecked((short)captured.FirstFrame) &&
                          captured.Samples[100] == unchecked((short)captured.TriggerFrame),
                      "the samples of the event at " + captured.TriggerFrame);
            }
            Check(string.Join(",", triggers) == "1000,32768,66536,98304,132072,163840,197608",
                  "triggers at " + string.Join(",", triggers));
            Check(capture.IsEnded, "the capture ended at its frame limit");
        }
        using (CardStream stream = Card.Stream(0, mode: 0, rate: 1000000))
        {
            string refused = null;
            try
            {
                stream.Capture(new[] { Trigger.Rising(0, 40000) }, 0, 1);
            }
            catch (ArgumentException error)
            {
                refused = error.Message;
            }
            Check(refused == "trigger 1: level 40000 counts is out of range: a sample is -32768 to 32767",
                  "refused with: " + refused);
        }
    }

    static int Main()
    {
        BlocksInOrder();
        TimeOuts();
        StopFromAnotherThread();
        LossIsReported();
        EnumeratesUntilStopped();
        Failures();
        UnitsOfASetup();
        EventsOfTheCounter();
        return Summary("CardStream");
    }
}
