#!/bin/sh
# Makes the binding's wheels into the python/ folder of an SDK folder, each
# carrying that folder's library files: py3-none-win_amd64 the x64 corvane.dll
# and its simulation DLL, py3-none-win32 the x86 pair, py3-none-linux_x86_64
# the simulation libcorvane.so. Then checks them: their files, tags as pip
# sees them and RECORD hashes (check_wheels.py), and the Linux wheel
# installed into new virtual environments, with Debian's numpy visible and
# without, running the README's Python examples against the simulation;
# and the README's install of the package alone from a checkout.
# Usage: scripts/wheels.sh SDK_FOLDER   (scripts/sdk.sh runs it)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
sdk=$(cd "$1" && pwd)
python=/usr/bin/python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The pure-Python wheel first, built from a copy so that the source tree
# gets no build folders; setup.py reads the version beside python/.
mkdir -p "$work/src/python"
cp "$root/CMakeLists.txt" "$work/src/"
(cd "$root/python" && cp -r pyproject.toml setup.py README.md corvane "$work/src/python/")
find "$work/src" -name __pycache__ -prune -exec rm -rf {} +
(cd "$work/src/python" && "$python" -m pip wheel -q --no-build-isolation --no-deps --no-cache-dir -w "$work/any" .)
any=$(ls "$work/any"/corvane-*-py3-none-any.whl)
version=$(basename "$any" | sed 's/^corvane-\([^-]*\)-.*/\1/')

rm -f "$sdk"/python/corvane-*.whl
# platform tag, then pairs of a file of the SDK and its place in the package
make_wheel() {
    tag=$1
    shift
    rm -rf "$work/unpacked"
    "$python" -m wheel unpack -d "$work/unpacked" "$any" >/dev/null
    tree=$work/unpacked/corvane-$version
    while [ $# -gt 0 ]; do
        mkdir -p "$(dirname "$tree/corvane/$2")"
        cp "$sdk/$1" "$tree/corvane/$2"
        shift 2
    done
    # The licence, and the notices of the runtime parts linked into the libraries.
    cp "$sdk/LICENSE" "$sdk/THIRD-PARTY-NOTICES.txt" "$tree/corvane-$version.dist-info/"
    wheel_file=$tree/corvane-$version.dist-info/WHEEL
    sed -i -e "s/^Tag: .*/Tag: py3-none-$tag/" -e 's/^Root-Is-Purelib: .*/Root-Is-Purelib: false/' "$wheel_file"
    "$python" -m wheel pack -d "$sdk/python" "$tree" >/dev/null
}
make_wheel win_amd64 x64/corvane.dll lib/corvane.dll x64/sim/corvane.dll lib/sim/corvane.dll
make_wheel win32 x86/corvane.dll lib/corvane.dll x86/sim/corvane.dll lib/sim/corvane.dll
make_wheel linux_x86_64 linux-x86_64/libcorvane.so lib/libcorvane.so

"$python" "$root/scripts/check_wheels.py" "$sdk" "$version"

# The Linux wheel as a user installs it, in a folder of its own so that
# nothing of the checkout is imported; CORVANE_LIBRARY would override the
# bundled library.
unset CORVANE_LIBRARY CORVANE_SIMULATED PYTHONPATH
linux_wheel=$sdk/python/corvane-$version-py3-none-linux_x86_64.whl
"$python" -m venv --system-site-packages "$work/with-numpy"
"$python" -m venv "$work/without-numpy"
for venv in with-numpy without-numpy; do
    "$work/$venv/bin/python" -m pip install -q --no-index --disable-pip-version-check "$linux_wheel"
done

# The README's Python blocks marked for this, run as written in real time.
"$python" - "$root/README.md" "$work/readme" <<'EOF'
import pathlib, re, sys
text = pathlib.Path(sys.argv[1]).read_text()
blocks = re.findall(r"<!-- test: python-wheel -->\n```python\n(.*?)```", text, re.S)
if not blocks:
    sys.exit("README.md has no Python block marked <!-- test: python-wheel -->")
folder = pathlib.Path(sys.argv[2])
folder.mkdir()
for number, block in enumerate(blocks, 1):
    (folder / f"example{number}.py").write_text(block)
EOF
status=0
for example in "$work"/readme/example*.py; do
    if (cd "$work/readme" && MPLBACKEND=Agg "$work/with-numpy/bin/python" "$example" >"$example.log" 2>&1); then
        echo "wheels: README's $(basename "$example") ran with numpy"
    else
        cat "$example"; cat "$example.log"
        echo "wheels: README's $(basename "$example") failed" >&2
        status=1
    fi
done

# Both environments load the bundled library, and without numpy the blocks
# are array('h').
for venv in with-numpy without-numpy; do
    if ! (cd "$work" && "$work/$venv/bin/python" - "$work/$venv" <<'EOF'
import pathlib, sys
import corvane
bundled = pathlib.Path(corvane.__file__).parent / "lib" / "libcorvane.so"
lib = corvane.library()
assert pathlib.Path(sys.argv[1]) in bundled.parents, bundled
assert (lib.path, lib.simulated, lib.reason) == \
    (str(bundled), True, "the simulation build bundled with the corvane package"), lib
with corvane.open_card(0) as card, card.stream(mode=0, rate=1000, block=3, seconds=0.005) as stream:
    blocks = list(stream)
samples = [[int(sample) for sample in (block.reshape(-1) if hasattr(block, "reshape") else block)]
           for block in blocks]
assert samples == [[0, 1, 2], [3, 4]], blocks
print(type(blocks[0]).__name__)
EOF
    ) >"$work/$venv.log" 2>&1; then
        cat "$work/$venv.log"
        echo "wheels: the Linux wheel failed in a venv $venv" >&2
        status=1
    else
        echo "wheels: the Linux wheel loads its bundled library in a venv $venv, blocks of $(cat "$work/$venv.log")"
    fi
done
# The README's install from a checkout: the package alone, built by
# Debian's setuptools and wheel, which this environment sees.
"$python" -m venv --system-site-packages "$work/from-source"
if (cd "$work/src" && "$work/from-source/bin/python" -m pip install -q --no-build-isolation ./python &&
    cd "$work" && CORVANE_LIBRARY="$sdk/linux-x86_64/libcorvane.so" "$work/from-source/bin/python" - "$version" <<'EOF'
import sys
from importlib.metadata import version
import corvane
assert version("corvane") == sys.argv[1], version("corvane")
assert corvane.library().reason == "named by CORVANE_LIBRARY", corvane.library()
with corvane.open_card(0) as card:
    assert list(card.record(0.003, mode=0, rate=1000)[:, 0]) == [0, 1, 2]
EOF
) >"$work/from-source.log" 2>&1; then
    echo "wheels: pip install --no-build-isolation ./python gives corvane $version"
else
    cat "$work/from-source.log"
    echo "wheels: pip install --no-build-isolation ./python failed" >&2
    status=1
fi
[ $status -eq 0 ] || exit 1
echo "wheels: $(cd "$sdk/python" && ls corvane-*.whl | tr '\n' ' ')"
