"""The package's version, the project's: the top-level CMakeLists.txt has the same."""

__version__ = "1.0.0"
