"""Copies the documents the SDK ships into an SDK folder, with each local
link made to work there: a link to another shipped file points at its place
in the SDK, and a link to a file the SDK does not hold becomes its text
followed by the file's name in the Corvane sources.

    ship_docs.py SOURCE_ROOT SDK_FOLDER

The SDK's place of each shipped file, by its place in the sources, is
SHIPPED below; sdk/CMakeLists.txt installs the files that are not documents.
"""

import os
import re
import sys
from pathlib import Path, PurePosixPath

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "docs"))
from check_links import FENCE  # noqa: E402  (the documents' own rules of what a link is)

SHIPPED = {
    "CHANGELOG.md": "CHANGELOG.md",
    "docs/recorder.md": "docs/recorder.md",
    "docs/panel.md": "docs/panel.md",
    "docs/simulated-card.md": "docs/simulated-card.md",
    "docs/recording-description.md": "docs/recording-description.md",
    "python/README.md": "python/README.md",
    # Shipped by the install rules; links to them are rewritten all the same.
    "sdk/README.md": "README.md",
    "LICENSE": "LICENSE",
    "docs/panel.png": "docs/panel.png",
}
DOCUMENTS = [source for source in SHIPPED if source.endswith(".md") and source != "sdk/README.md"]
# [text](target) outside images; an image's target is a shipped file.
LINK = re.compile(r"(?<!!)\[((?:[^\[\]]|\[[^\]]*\])*)\]\(\s*<?([^)\s>]+)>?\s*\)")


def shipped_link(source: str, text: str, target: str) -> str:
    if re.match(r"^[a-z]+:", target) or target.startswith("#"):
        return f"[{text}]({target})"
    path, _, anchor = target.partition("#")
    in_sources = os.path.normpath(os.path.join(os.path.dirname(source), path)).replace(os.sep, "/")
    # A text that is the file's name names it as the reader finds it.
    names_the_file = text.strip("`") in (path, in_sources, PurePosixPath(path).name)
    if in_sources not in SHIPPED:
        return f"`{in_sources}` of the Corvane sources" if names_the_file else f"{text} (`{in_sources}` of the Corvane sources)"
    here = PurePosixPath(SHIPPED[source]).parent
    relative = os.path.relpath(SHIPPED[in_sources], here.as_posix() or ".").replace(os.sep, "/")
    return f"[{relative if names_the_file else text}]({relative}{'#' + anchor if anchor else ''})"


def shipped_text(source: str, text: str) -> str:
    lines = []
    fenced = False
    for line in text.splitlines(keepends=True):
        if FENCE.match(line):
            fenced = not fenced
        elif not fenced:
            line = LINK.sub(lambda match: shipped_link(source, match.group(1), match.group(2)), line)
        lines.append(line)
    return "".join(lines)


def main() -> int:
    root, sdk = Path(sys.argv[1]), Path(sys.argv[2])
    for source in DOCUMENTS:
        destination = sdk / SHIPPED[source]
        destination.parent.mkdir(parents=True, exist_ok=True)
        destination.write_text(shipped_text(source, (root / source).read_text(encoding="utf-8")), encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main())
