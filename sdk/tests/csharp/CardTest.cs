// The SDK's Card class against the simulation build: the streams its card
// model makes, and each failure as its exception. Exits with 0 when every
// check passed.
using System;
using Corvane;
using static Checks;

static class CardTest
{
    // Samples first to first + samples.Length of the counter: sample n is
    // n mod 65,536 as a signed value.
    static void CheckCounter(short[] samples, int first)
    {
        for (int i = 0; i < samples.Length; ++i)
        {
            if (samples[i] != unchecked((short)(first + i)))
            {
                Check(false, "counter sample " + (first + i) + " is " + samples[i]);
                return;
            }
        }
    }

    static void Counter()
    {
        using (Card card = Card.Open(0))
        {
            card.Configure(0, 1000000);
            card.Start();
            // Past 32,767, where the counter goes on at -32,768, and past
            // the wrap at 65,536.
            short[] first = card.Read(70000);
            CheckCounter(first, 0);
            Check(first[32768] == -32768, "sample 32,768 is " + first[32768]);
            var more = new short[1000];
            card.Read(more);
            CheckCounter(more, 70000);
            card.Stop();
            Throws<CorvaneException>(() => card.Read(1), "a read after the stop");
        }
    }

    static void Sine()
    {
        using (Card card = Card.Open(1))
        {
            card.Configure(1, 48000);
            card.Start();
            short[] samples = card.Read(4800);
            short low = short.MaxValue, high = short.MinValue;
            foreach (short sample in samples)
            {
                low = Math.Min(low, sample);
                high = Math.Max(high, sample);
            }
            Check(low == -32767 && high == 32767, "the sine runs from " + low + " to " + high);
            // 48 samples a period at 48,000 samples/s.
            Check(samples[0] == samples[48] && samples[12] == samples[60], "the sine's period is not 48 samples");
        }
    }

    static void Failures()
    {
        Throws<CorvaneException>(() => Card.Open(5), "card 5, which the simulation lacks");
        Throws<ArgumentOutOfRangeException>(() => Card.Open(10), "card 10");
        Card card = Card.Open(0);
        Throws<ArgumentOutOfRangeException>(() => card.Configure(1, 999), "rate 999");
        Throws<ArgumentOutOfRangeException>(() => card.Configure(5, 48000), "mode 5");
        Throws<ArgumentOutOfRangeException>(() => card.Read(-1), "a count of -1");
        Throws<CorvaneException>(() => card.Read(10), "a read before the start");
        card.Dispose();
        card.Dispose();
        Throws<ObjectDisposedException>(() => card.Start(), "a start after Dispose");
    }

    static int Main()
    {
        Counter();
        Sine();
        Failures();
        return Summary("Card");
    }
}
