"""What the package shows of itself: version, cards, modes, names."""

import pydoc
import re
import textwrap

import numpy as np

import corvane
from conftest import PYTHON_DIR


def test_version_is_the_projects():
    cmake = (PYTHON_DIR.parent / "CMakeLists.txt").read_text()
    assert re.search(r"^project\(corvane VERSION ([0-9.]+)", cmake, re.M).group(1) == corvane.__version__


def test_cards_lists_the_simulated_ones():
    with corvane.open_card(1):
        # A card open elsewhere in the process opens again, and stays open.
        assert corvane.cards() == [0, 1]


def test_modes_are_the_cards_numbers():
    assert [(mode.name, int(mode)) for mode in corvane.Mode] == \
        [("COUNTER", 0), ("SINE", 1), ("TRIANGLE", 2), ("SQUARE", 3), ("SAWTOOTH", 4)]
    with corvane.open_card(0) as card:
        np.testing.assert_array_equal(card.record(0.003, mode=corvane.Mode.COUNTER, rate=1000)[:, 0], [0, 1, 2])


def test_help_shows_the_public_names_only():
    text = pydoc.render_doc(corvane, renderer=pydoc.plaintext)
    for internal in ("choose_library", "open_library", "LibraryChoice", "ENV_VAR", "SDK_DIR", "PACKAGE_DIR",
                     "identify", "INT32_MIN", "CHUNK_SAMPLES", "_numpy"):
        assert internal not in text, internal
    for name in corvane.__all__:
        assert name in text, name
        public = getattr(corvane, name)
        if isinstance(public, type) or callable(public):
            assert public.__module__ == "corvane", (name, public.__module__)


def test_the_docstring_example_runs_without_numpy(run_python):
    example = textwrap.dedent(re.search(r"\n\n((    .*\n|\n)+)", corvane.__doc__).group(1))
    result = run_python(["-c", "import sys\nsys.modules['numpy'] = None\n" + example])
    lines = result.stdout.splitlines()
    assert (result.returncode, lines[0], lines[-1], len(lines)) == \
        (0, "4800 4800", "24000 frames at 48000 frames/s", 21), result
