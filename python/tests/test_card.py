"""Cards of the simulation build: mode 0 streams a counter, sample n being
n mod 65536 from the start of the stream."""

import contextlib
import re
import ctypes
import sys
from array import array

import numpy as np
import pytest

import corvane

SENTINEL = 0xBEEF
# The byte order that is not this machine's, as numpy writes it.
NON_NATIVE = ">" if sys.byteorder == "little" else "<"
NON_NATIVE_CTYPES_UINT16 = ctypes.c_uint16.__ctype_be__ if sys.byteorder == "little" \
    else ctypes.c_uint16.__ctype_le__


def counter(first, count):
    """The counter's samples as 16-bit patterns."""
    return (np.arange(first, first + count) % 65536).astype(np.uint16)


def as_uint16(buffer):
    return np.frombuffer(memoryview(buffer).cast("B"), dtype=np.uint16)


def read_only_array(n):
    samples = np.zeros(n, np.uint16)
    samples.setflags(write=False)
    return samples


@pytest.fixture
def card():
    with corvane.open_card(0) as card:
        yield card


@pytest.fixture
def counter_card(card):
    card.configure(0, 48000, 0)
    card.start()
    return card


def test_open_and_close():
    card = corvane.open_card(0)
    assert (card.number, card.closed, card.started) == (0, False, False), card
    card.close()
    assert card.closed, card
    assert corvane.library().VXR_Configure(0, 48000, 0, card.handle) == 0, "the handle is still open"
    # A second VXR_CloseDevice would fail: this one must not reach the library.
    card.close()


@pytest.mark.parametrize("operation", [
    lambda card: card.configure(0, 48000, 0),
    lambda card: card.start(),
    lambda card: card.stop(),
    lambda card: card.read(1),
    lambda card: card.read(out=array("H", [0])),
    lambda card: card.__enter__(),
], ids=["configure", "start", "stop", "read", "read-out", "enter"])
def test_closed_card_refuses(operation):
    card = corvane.open_card(0)
    card.close()
    with pytest.raises(ValueError, match="card 0 is closed") as info:
        operation(card)
    assert isinstance(info.value, corvane.CardClosedError), repr(info.value)


@pytest.mark.parametrize("number", [9, 10, -1, 2 ** 31 - 1, -2 ** 31])
def test_card_not_found(number):
    with pytest.raises(corvane.CardNotFound, match=rf"^no card {number}: ") as info:
        corvane.open_card(number)
    assert info.value.card == number, info.value.card


# Each of these would wrap to a valid int32 (or be truncated) if it reached
# the library, and the call would then succeed.
@pytest.mark.parametrize("call, error, text", [
    (lambda card: corvane.open_card(2 ** 32), OverflowError, "card number 4294967296"),
    (lambda card: corvane.open_card(-2 ** 31 - 1), OverflowError, "card number -2147483649"),
    (lambda card: corvane.open_card(0.0), TypeError, "card number must be an integer, got 0.0"),
    (lambda card: card.configure(2 ** 32 + 1, 48000, 0), OverflowError, "mode 4294967297"),
    (lambda card: card.configure(0, 2 ** 32 + 48000, 0), OverflowError, "rate 4295015296"),
    (lambda card: card.configure(0, 48000, -2 ** 31 - 1), OverflowError, "option -2147483649"),
    (lambda card: card.configure(0, 48000.0, 0), TypeError, "rate must be an integer"),
    (lambda card: card.read(2 ** 31), OverflowError, "count 2147483648"),
], ids=["open-big", "open-small", "open-float", "mode", "rate", "option", "rate-float", "count"])
def test_arguments_outside_int32_are_refused(card, call, error, text):
    with pytest.raises(error, match=text):
        call(card)


# Below 1,000 the card would get a rate of 0 and every read would wait for
# ever; the refusal leaves the card as it was configured.
@pytest.mark.parametrize("rate", [999, 48, 1, 0, -1, -2 ** 31])
def test_rates_below_1000_are_refused(card, rate):
    card.configure(0, 1000, 0)
    with pytest.raises(ValueError, match=rf"^rate {rate} is below 1,000 samples/s: the card gets the rate "
                                         "in whole thousands, so it would get 0, send nothing, and every "
                                         "read would wait for ever$"):
        card.configure(0, rate, 0)
    card.start()
    np.testing.assert_array_equal(card.read(3), counter(0, 3))


# Past sample 32,767 the counter's patterns read as negative samples.
# True would reach the library as 1: card 1, mode 1, one sample.
@pytest.mark.parametrize("call, name", [
    (lambda card: corvane.open_card(True), "card number"),
    (lambda card: corvane.open_card(np.True_), "card number"),
    (lambda card: card.configure(True, 48000, 0), "mode"),
    (lambda card: card.configure(0, 48000, False), "option"),
    (lambda card: card.read(True), "count"),
    (lambda card: card.read(np.True_, out=np.zeros(4, np.int16)), "count"),
], ids=["open", "open-numpy", "mode", "option", "read", "read-out-numpy"])
def test_booleans_are_refused(card, call, name):
    with pytest.raises(TypeError, match=f"^{name} must be an integer, got (np.)?(True|False)$"):
        call(card)


@pytest.mark.parametrize("count", [0, 1, 32512, 32513, 100000])
def test_counter_read(counter_card, count):
    samples = counter_card.read(count)
    assert (type(samples), samples.dtype, samples.shape) == (np.ndarray, np.int16, (count,))
    np.testing.assert_array_equal(samples, counter(0, count).view(np.int16))
    # The next read carries on where this one stopped.
    np.testing.assert_array_equal(counter_card.read(3), counter(count, 3).view(np.int16))


def test_sine_is_signed(card):
    card.configure(1, 48000, 0)
    card.start()
    sine = card.read(48000)
    assert (sine.min(), sine.max(), sine.sum()) == (-32767, 32767, 0), sine[:48]


@pytest.mark.parametrize("make", [
    lambda n: np.full(n, SENTINEL, np.uint16),
    lambda n: np.full(n, SENTINEL, np.uint16).view(np.int16),
    lambda n: np.full((2, n // 2), SENTINEL, np.uint16),
    lambda n: array("H", [SENTINEL]) * n,
    lambda n: array("h", [SENTINEL - 0x10000]) * n,
    lambda n: memoryview(bytearray(array("H", [SENTINEL]).tobytes() * n)).cast("H"),
    lambda n: (ctypes.c_int16 * n)(*[SENTINEL - 0x10000] * n),
], ids=["numpy-uint16", "numpy-int16", "numpy-2d", "array-H", "array-h", "memoryview", "ctypes-int16"])
@pytest.mark.parametrize("count, written", [(None, 8), (5, 5)])
def test_read_into_buffer(counter_card, make, count, written):
    out = make(8)
    expected = np.full(8, SENTINEL, np.uint16)
    for first in (0, written):
        assert counter_card.read(count, out=out) is out
        expected[:written] = counter(first, written)
        np.testing.assert_array_equal(as_uint16(out), expected)


# After each refusal the stream goes on at sample 2: no read reached the card.
@pytest.mark.parametrize("call, error, text", [
    (lambda card: card.read(-1), ValueError, "count must not be negative, got -1"),
    (lambda card: card.read(-1, out=np.zeros(4, np.uint16)), ValueError, "got -1"),
    (lambda card: card.read(5, out=np.zeros(4, np.uint16)), ValueError,
     "count 5 exceeds the 4 samples"),
    (lambda card: card.read(out=memoryview(bytes(8)).cast("H")), TypeError, "out is read-only"),
    (lambda card: card.read(out=read_only_array(4)), TypeError, "out is read-only"),
    (lambda card: card.read(out=bytearray(8)), TypeError, "out has 1-byte items"),
    (lambda card: card.read(out=array("i", [0]) * 4), TypeError, "out has 4-byte items"),
    (lambda card: card.read(out=np.zeros(8, np.uint16)[::2]), TypeError, "out is not contiguous"),
    (lambda card: card.read(out=[0] * 4), TypeError, "got list"),
    (lambda card: card.read(), TypeError, "needs a sample count or out="),
    (lambda card: card.read(out=np.zeros(4, np.float16)), TypeError,
     "out has items of dtype float16; read needs a writable, contiguous buffer of native-endian "
     r"2-byte integers \(numpy int16 or uint16, array 'h' or 'H'\)"),
    (lambda card: card.read(out=np.zeros(4, NON_NATIVE + "u2")), TypeError,
     rf"out has items of dtype \{NON_NATIVE}u2; "),
    (lambda card: card.read(out=np.zeros(4, NON_NATIVE + "i2")), TypeError,
     rf"out has items of dtype \{NON_NATIVE}i2; "),
    (lambda card: card.read(out=np.zeros(4, "S2")), TypeError, r"out has items of dtype \|S2; "),
    (lambda card: card.read(out=(NON_NATIVE_CTYPES_UINT16 * 4)()), TypeError,
     rf"out has items of format '\{NON_NATIVE}H'; "),
], ids=["negative", "negative-out", "beyond-out", "read-only", "read-only-numpy", "itemsize-1",
        "itemsize-4", "strided", "list", "nothing", "float16", "non-native-uint16",
        "non-native-int16", "bytes", "non-native-ctypes"])
def test_bad_reads_are_refused_before_any_call(counter_card, call, error, text):
    np.testing.assert_array_equal(counter_card.read(2), counter(0, 2))
    with pytest.raises(error, match=text):
        call(counter_card)
    np.testing.assert_array_equal(counter_card.read(2), counter(2, 2))


@pytest.mark.parametrize("call", [
    lambda card: card.read(4),
    lambda card: card.read(out=np.zeros(4, np.uint16)),
], ids=["new", "out"])
def test_read_without_start_fails(card, call):
    card.configure(0, 48000, 0)
    with pytest.raises(corvane.TransferError,
                       match=r"^card 0: reading 4 samples failed \(VXR_DataIn returned 0; "
                             r"start\(\) was not called on this card\)$"):
        call(card)


# The handle is closed behind the card's back, so that every request fails.
@pytest.mark.parametrize("call, error, text", [
    (lambda card: card.configure(1, 48000, 2), corvane.ConfigureError,
     r"configure\(mode=1, rate=48000, option=2\) failed \(VXR_Configure returned 0\)"),
    (lambda card: card.start(), corvane.StartError, r"start failed \(VXR_Start returned 0\)"),
    (lambda card: card.stop(), corvane.StopError, r"stop failed \(VXR_Stop returned 0\)"),
    (lambda card: card.read(4), corvane.TransferError,
     r"reading 4 samples failed \(VXR_DataIn returned 0"),
    (lambda card: card.close(), corvane.CloseError,
     r"close failed \(VXR_CloseDevice returned 0\)"),
], ids=["configure", "start", "stop", "read", "close"])
def test_failures_raise(call, error, text):
    card = corvane.open_card(0)
    assert corvane.library().VXR_CloseDevice(card.handle) != 0
    with pytest.raises(error, match="^card 0: " + text) as info:
        call(card)
    assert info.value.card == 0, info.value.card
    if not card.closed:
        with pytest.raises(corvane.CloseError):
            card.close()


@pytest.mark.parametrize("raises", [False, True], ids=["normal-exit", "exception"])
def test_context_stops_and_closes(raises):
    body = pytest.raises(RuntimeError, match="body") if raises else contextlib.nullcontext()
    with body:
        with corvane.open_card(0) as card:
            card.configure(0, 48000, 0)
            card.start()
            card.read(10)
            if raises:
                raise RuntimeError("body")
    assert (card.started, card.closed) == (False, True), card
    assert corvane.library().VXR_Configure(0, 48000, 0, card.handle) == 0, "the handle is still open"
    with corvane.open_card(0) as again:
        with pytest.raises(corvane.TransferError):
            again.read(1)
        again.start()
        np.testing.assert_array_equal(again.read(3), counter(0, 3))


# Stop and close both fail on the dead handle; the body's exception, when
# there is one, is what leaves the block.
@pytest.mark.parametrize("raises, error, text", [
    (False, corvane.StopError, "card 0: stop failed"),
    (True, RuntimeError, "body"),
], ids=["normal-exit", "exception"])
def test_context_exit_failures(raises, error, text):
    with pytest.raises(error, match=text):
        with corvane.open_card(0) as card:
            card.configure(0, 48000, 0)
            card.start()
            assert corvane.library().VXR_CloseDevice(card.handle) != 0
            if raises:
                raise RuntimeError("body")
    assert card.closed, card


def test_reads_streams_and_records_without_numpy(run_python):
    program = (
        "import sys\n"
        "sys.modules['numpy'] = None\n"
        "from array import array\n"
        "import corvane\n"
        "with corvane.open_card(0) as card:\n"
        "    card.configure(0, 48000, 0)\n"
        "    card.start()\n"
        "    print(repr(card.read(4)))\n"
        "    out = array('H', [9]) * 3\n"
        "    print(card.read(2, out=out) is out, out)\n"
        "    card.stop()\n"
        "    with card.stream(mode=0, rate=1000, channels=2, block=3, seconds=0.004) as stream:\n"
        "        print([repr(block) for block in stream])\n"
        "    print(repr(card.record(0.002)))\n")
    result = run_python(["-c", program])
    assert (result.returncode, result.stdout) == \
        (0, "array('h', [0, 1, 2, 3])\nTrue array('H', [4, 5, 9])\n"
            "[\"array('h', [0, 1, 2, 3, 4, 5])\", \"array('h', [6, 7])\"]\narray('h', [0, 1])\n"), result


@pytest.mark.parametrize("rate", [1_000_001, 2 ** 31 - 1])
def test_rates_above_the_cap_are_refused(card, rate):
    card.configure(0, 1000, 0)
    with pytest.raises(ValueError, match=rf"^rate {rate} is above the card's 1,000,000 samples/s$"):
        card.configure(0, rate, 0)
    card.start()
    np.testing.assert_array_equal(card.read(3), counter(0, 3))


# The library sends a mode or option out of range as 0: mode 0 is the counter.
@pytest.mark.parametrize("mode, option", [(5, 0), (-1, 0), (1, 4), (1, -1), (7, 9)])
def test_configure_sends_modes_and_options_out_of_range_as_0(card, mode, option):
    card.configure(mode, 48000, option)
    card.start()
    samples = card.read(48000)
    if mode in (5, -1, 7):
        np.testing.assert_array_equal(samples[:3], counter(0, 3))
    else:
        # The sine at full scale: option 0.
        assert (samples.min(), samples.max()) == (-32767, 32767), (samples.min(), samples.max())


@pytest.mark.parametrize("call", [lambda card, **kw: card.stream(**kw), lambda card, **kw: card.record(0.01, **kw)],
                         ids=["stream", "record"])
@pytest.mark.parametrize("settings, text", [
    ({"mode": 5}, "mode must be 0 to 4, got 5"),
    ({"mode": -1}, "mode must be 0 to 4, got -1"),
    ({"option": 4}, "option must be 0 to 3, got 4"),
    ({"option": -1}, "option must be 0 to 3, got -1"),
], ids=["mode-5", "mode-negative", "option-4", "option-negative"])
def test_streams_and_records_refuse_modes_and_options_out_of_range(card, call, settings, text):
    with pytest.raises(ValueError, match="^" + text + "$"):
        call(card, **{"mode": 0, "rate": 48000, "option": 0, **settings})
    assert not card.started


def test_a_long_read_asks_for_a_tenth_of_a_second_at_a_time(card):
    card.configure(0, 100_000, 0)
    card.start()
    calls = []
    lib = card._lib

    class Counting:
        def VXR_DataIn(self, *args):
            calls.append(args[1])
            return lib.VXR_DataIn(*args)

        def __getattr__(self, name):
            return getattr(lib, name)
    card._lib = Counting()
    np.testing.assert_array_equal(card.read(25_000), counter(0, 25_000).view(np.int16))
    assert calls == [10_000, 10_000, 5_000], calls


def test_ctrl_c_ends_a_long_read(run_python):
    # Ten seconds of samples; SIGINT after a fifth of a second.
    program = (
        "import os, signal, threading, time\n"
        "import corvane\n"
        "with corvane.open_card(0) as card:\n"
        "    card.configure(0, 1000, 0)\n"
        "    card.start()\n"
        "    threading.Timer(0.2, os.kill, (os.getpid(), signal.SIGINT)).start()\n"
        "    began = time.monotonic()\n"
        "    try:\n"
        "        card.read(10_000)\n"
        "    except KeyboardInterrupt:\n"
        "        print(f'interrupted after {time.monotonic() - began:.1f} s')\n")
    result = run_python(["-c", program])
    assert result.returncode == 0 and re.fullmatch(r"interrupted after 0\.[0-9] s\n", result.stdout), result


def test_record_gives_the_rate_it_ran_at(card):
    samples, rate = card.record(0.1, mode=0, rate=44_100, with_rate=True)
    assert (rate, samples.shape) == (44_000, (4400, 1))
    np.testing.assert_array_equal(samples[:, 0], counter(0, 4400).view(np.int16))
