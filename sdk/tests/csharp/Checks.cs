// What the C# test programs share: checks that count their failures and
// print what went wrong.
using System;

static class Checks
{
    public static int Failures { get; private set; }

    public static void Check(bool condition, string what)
    {
        if (!condition)
        {
            ++Failures;
            Console.WriteLine("FAIL: " + what);
        }
    }

    public static void Throws<T>(Action action, string what) where T : Exception
    {
        try
        {
            action();
            Check(false, what + ": nothing thrown");
        }
        catch (T e)
        {
            Console.WriteLine(what + ": " + e.GetType().Name + ": " + e.Message);
        }
        catch (Exception e)
        {
            Check(false, what + ": " + e.GetType().Name + " thrown: " + e.Message);
        }
    }

    // The program's exit status: 0 when every check passed.
    public static int Summary(string program)
    {
        Console.WriteLine(Failures == 0 ? program + ": all checks passed" : Failures + " checks failed");
        return Failures == 0 ? 0 : 1;
    }
}
