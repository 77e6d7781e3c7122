"""The package's version is the project's, read from the CMakeLists.txt
beside this folder; the rest of the metadata is in pyproject.toml."""

import re
from pathlib import Path

from setuptools import setup


def project_version() -> str:
    cmake = Path(__file__).resolve().parent.parent / "CMakeLists.txt"
    found = re.search(r"^project\(corvane VERSION ([0-9.]+)", cmake.read_text(), re.MULTILINE)
    if found is None:
        raise SystemExit(f"no project(corvane VERSION ...) in {cmake}")
    return found.group(1)


setup(version=project_version())
