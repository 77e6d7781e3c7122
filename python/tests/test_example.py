"""The example's failures end it with corvane-acquire's exit statuses."""

import pytest

from conftest import PYTHON_DIR

EXAMPLE = PYTHON_DIR.parent / "examples" / "python" / "acquire.py"


@pytest.mark.parametrize("args, status, text", [
    (["--card", "9"], 3, "acquire.py: no card 9: VXR_OpenDevice(9) returned -1"),
    (["--mode", "5"], 2, "--mode: 5 is outside 0 to 4"),
], ids=["no-card", "bad-mode"])
def test_example_failure_status(run_python, args, status, text):
    result = run_python([str(EXAMPLE), *args])
    assert (result.returncode, result.stdout) == (status, ""), result
    assert text in result.stderr, result.stderr
