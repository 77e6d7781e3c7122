#!/bin/sh
# Makes the binding's wheels into the python/ folder of an SDK folder, each
# carrying that folder's library files: py3-none-win_amd64 the x64 corvane.dll
# and its simulation DLL, py3-none-win32 the x86 pair, py3-none-manylinux_X_Y_x86_64
# the simulation libcorvane.so, X.Y the glibc its versioned symbols call for
# (check_wheels.py --linux-tag). Then checks them: their files, tags as pip
# sees them and RECORD hashes (check_wheels.py, which must also find the
# faults of two broken ones), and the Linux wheel installed into new virtual
# environments, with Debian's numpy visible and without, running the
# README's Python examples against the simulation; and the README's install
# of the package alone from a checkout.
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
# The streaming library beside each corvane library.
for arch in x64 x86; do
    [ $arch = x64 ] && tag=win_amd64 || tag=win32
    make_wheel $tag $arch/corvane.dll lib/corvane.dll $arch/corvane_stream.dll lib/corvane_stream.dll \
        $arch/sim/corvane.dll lib/sim/corvane.dll $arch/sim/corvane_stream.dll lib/sim/corvane_stream.dll
done
# The C++ runtime stays the system's: linked in, it would need a newer glibc
# (its random device and unwinder call functions of glibc 2.35 and 2.36).
linux_tag=$("$python" "$root/scripts/check_wheels.py" --linux-tag "$sdk/linux-x86_64/libcorvane.so" \
    "$sdk/linux-x86_64/libcorvane_stream.so")
make_wheel "$linux_tag" linux-x86_64/libcorvane.so lib/libcorvane.so \
    linux-x86_64/libcorvane_stream.so lib/libcorvane_stream.so

"$python" "$root/scripts/check_wheels.py" "$sdk" "$version"

# The check must see what is wrong: in a copy, the win32 wheel's DLL
# swapped for the x64 one behind its RECORD, and the Linux wheel repacked
# as manylinux_2_17, older than its library needs, with a WHEEL file that
# claims any platform; the x64 wheel stays sound.
broken=$work/broken-sdk
mkdir -p "$broken/python" "$broken/x64/sim" "$broken/x86/sim" "$broken/linux-x86_64"
for file in LICENSE THIRD-PARTY-NOTICES.txt x64/corvane.dll x64/sim/corvane.dll x86/corvane.dll x86/sim/corvane.dll \
    x64/corvane_stream.dll x64/sim/corvane_stream.dll x86/corvane_stream.dll x86/sim/corvane_stream.dll \
    linux-x86_64/libcorvane.so linux-x86_64/libcorvane_stream.so python/corvane-$version-py3-none-win_amd64.whl; do
    cp "$sdk/$file" "$broken/$file"
done
"$python" - "$sdk/python/corvane-$version-py3-none-win32.whl" "$broken/python" "$sdk/x64/corvane.dll" <<'EOF'
import pathlib, sys, zipfile
wheel, folder, dll = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2]), pathlib.Path(sys.argv[3])
with zipfile.ZipFile(wheel) as sound, zipfile.ZipFile(folder / wheel.name, "w") as swapped:
    for item in sound.infolist():
        data = dll.read_bytes() if item.filename == "corvane/lib/corvane.dll" else sound.read(item)
        swapped.writestr(item, data)
EOF
mkdir "$work/any-platform"
"$python" -m wheel unpack -d "$work/any-platform" "$sdk/python/corvane-$version-py3-none-$linux_tag.whl" >/dev/null
sed -i 's/^Tag: .*/Tag: py3-none-any/' "$work/any-platform/corvane-$version/corvane-$version.dist-info/WHEEL"
"$python" -m wheel pack -d "$work/any-platform" "$work/any-platform/corvane-$version" >/dev/null
mv "$work/any-platform/corvane-$version-py3-none-any.whl" \
    "$broken/python/corvane-$version-py3-none-manylinux_2_17_x86_64.whl"
if "$python" "$root/scripts/check_wheels.py" "$broken" "$version" >"$work/broken.log" 2>&1; then
    cat "$work/broken.log"
    echo "wheels: check_wheels.py passed broken wheels" >&2
    exit 1
fi
cat >"$work/broken.expected" <<EOF
check_wheels: corvane-$version-py3-none-win_amd64.whl: files, RECORD, bundled library and tags right
check_wheels: corvane-$version-py3-none-win32.whl corvane/lib/corvane.dll is not the SDK's x86/corvane.dll
check_wheels: corvane-$version-py3-none-manylinux_2_17_x86_64.whl its WHEEL lacks 'Tag: py3-none-manylinux_2_17_x86_64'
EOF
if ! grep -q "^check_wheels: corvane-$version-py3-none-win32.whl RECORD has .* for corvane/lib/corvane.dll, the file " \
    "$work/broken.log" ||
    ! grep -Eq "^check_wheels: corvane-$version-py3-none-manylinux_2_17_x86_64.whl is tagged manylinux_2_17_x86_64, but lib[a-z_]+\.so needs [A-Z]+_[0-9.]+: its tag must be $linux_tag\$" \
        "$work/broken.log" || [ "$(grep -c . "$work/broken.log")" -ne 5 ] || grep -Fxv -f "$work/broken.log" "$work/broken.expected"; then
    cat "$work/broken.log"
    echo "wheels: check_wheels.py did not report exactly the faults of the broken wheels" >&2
    exit 1
fi
echo "wheels: check_wheels.py finds a swapped DLL behind its RECORD, a wrong tag and one older than its library needs"

# The Linux wheel as a user installs it, in a folder of its own so that
# nothing of the checkout is imported; CORVANE_LIBRARY would override the
# bundled library.
unset CORVANE_LIBRARY CORVANE_SIMULATED PYTHONPATH
linux_wheel=$sdk/python/corvane-$version-py3-none-$linux_tag.whl
"$python" -m venv --system-site-packages "$work/with-numpy"
"$python" -m venv "$work/without-numpy"
# The oldest and newest Python the package claims, without numpy, where
# pyenv has them.
venvs="with-numpy without-numpy"
for minor in 3.8 3.13; do
    interpreter=$(ls -d "$(pyenv root 2>/dev/null || echo none)"/versions/"$minor".*/bin/python3 2>/dev/null | tail -n 1)
    if [ -n "$interpreter" ]; then
        "$interpreter" -m venv "$work/python$minor"
        venvs="$venvs python$minor"
    else
        echo "wheels: no Python $minor from pyenv here: the wheel is not tried with it"
    fi
done
for venv in $venvs; do
    "$work/$venv/bin/python" -m pip install -q --no-index --disable-pip-version-check "$linux_wheel"
done

# The README's Python blocks, run as written in real time, each in a folder
# of its own: those marked python-wheel in every environment, each printing
# every line of the block marked <!-- prints: python-wheel -->; those marked
# python-wheel-numpy (matplotlib's) where numpy is.
"$python" - "$root/README.md" "$work/readme" <<'EOF'
import pathlib, re, sys
text = pathlib.Path(sys.argv[1]).read_text()
folder = pathlib.Path(sys.argv[2])
folder.mkdir()
blocks = re.findall(r"^<!-- (test|prints): (.*?) -->\n```[a-z]*\n(.*?)^```", text, re.S | re.M)
for scenario in ("python-wheel", "python-wheel-numpy"):
    marked = [block for kind, names, block in blocks if kind == "test" and scenario in names.split()]
    if not marked:
        sys.exit(f"README.md has no Python block marked <!-- test: {scenario} -->")
    for number, block in enumerate(marked, 1):
        (folder / f"{scenario}-{number}.py").write_text(block)
(folder / "expected").write_text("".join(
    block for kind, names, block in blocks if kind == "prints" and "python-wheel" in names.split()))
EOF
status=0
run_example() {
    venv=$1 example=$2 expected=$3
    log=$example.$venv.log
    if (cd "$(mktemp -d "$work/run.XXXXXX")" && MPLBACKEND=Agg "$work/$venv/bin/python" "$example" >"$log" 2>&1); then
        missing=$(grep -Fxv -f "$log" "$expected" || true)
        if [ -z "$missing" ]; then
            echo "wheels: README's $(basename "$example") ran in a venv $venv"
            return
        fi
        echo "no line of its output is: $missing"
    fi
    cat "$example" "$log"
    echo "wheels: README's $(basename "$example") failed in a venv $venv" >&2
    status=1
}
: >"$work/nothing"
for example in "$work"/readme/python-wheel-[0-9]*.py; do
    for venv in $venvs; do
        run_example "$venv" "$example" "$work/readme/expected"
    done
done
for example in "$work"/readme/python-wheel-numpy-*.py; do
    run_example with-numpy "$example" "$work/nothing"
done

# Every environment loads the bundled library, and without numpy the blocks
# are array('h').
for venv in $venvs; do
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
