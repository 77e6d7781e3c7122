"""Tests of the binding against the simulation build of the library, whose
cards 0 and 1 live inside the test process; CORVANE_LIBRARY names it."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

PYTHON_DIR = Path(__file__).resolve().parent.parent
# The package of this tree, not one installed elsewhere.
sys.path.insert(0, str(PYTHON_DIR))

import corvane  # noqa: E402
from corvane import _loader  # noqa: E402


def pytest_configure(config):
    if not os.environ.get(_loader.ENV_VAR):
        raise pytest.UsageError(f"set {_loader.ENV_VAR} to the simulation build of the library "
                                "(lib/libcorvane.so of a host build tree)")


@pytest.fixture(autouse=True)
def cards_left_stopped():
    """Every handle shares its card's state, so a card a test left streaming
    would hand the next test the middle of its stream."""
    yield
    for number in (0, 1):
        with corvane.open_card(number) as card:
            card.stop()


@pytest.fixture
def run_python(tmp_path):
    """Runs a Python program in a fresh interpreter that imports this tree's
    package (``python``'s, by default this one's); env_changes sets (or, with
    None, removes) variables. It runs in
    tmp_path, so that no package of the current folder is imported."""
    def run(args, env_changes=None, python=sys.executable):
        env = dict(os.environ, PYTHONPATH=str(PYTHON_DIR), PYTHONDONTWRITEBYTECODE="1")
        for name, value in (env_changes or {}).items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        return subprocess.run([python, *args], env=env, cwd=tmp_path, capture_output=True, text=True, timeout=120)
    return run
