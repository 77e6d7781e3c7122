#!/bin/sh
# Runs one scenario of the SDK README's commands as a user types them, in a
# fresh copy of an SDK folder, so that the README cannot drift from what
# works; the repository's documents run theirs so in a copy of the checkout. A scenario NAME is every code block after a line
# "<!-- test: ... NAME ... -->", in the README's order; a block after
# "<!-- prints: ... NAME ... -->" holds lines that its standard output must
# contain; a block after "<!-- save: FILE ... NAME ... -->" is written to
# FILE in the copy before the commands run, as a user saves it. A line that
# starts a Windows program (a first word ending in .exe) runs it through
# EMULATOR, its path with forward slashes; C:/path/to/corvane-sdk, the
# README's name for the SDK's folder, is the copy's folder.
# Usage: readme_commands.sh README NAME SDK_FOLDER WORK_FOLDER [EMULATOR]
set -eu
readme=$1 name=$2 sdk=$3 work=$4 emulator=${5:-}

# The blocks of the scenario's marker `kind`, one line each; for "save",
# each line after the name of the file it goes to and a tab.
blocks() {
    awk -v kind="$1" -v name="$name" -v emulator="$emulator" -v copy="$work/sdk" '
        $0 ~ "^<!-- " kind ": .* -->$" {
            wanted = 0
            first = kind == "save" ? 4 : 3
            for (i = first; i < NF; ++i)
                if ($i == name) wanted = 1
            file = $3
            next
        }
        /^```/ {
            if (inside) { inside = 0; wanted = 0 } else if (wanted) inside = 1
            next
        }
        inside && kind == "save" { print file "\t" $0; next }
        inside { gsub(/C:\/path\/to\/corvane-sdk/, copy) }
        inside && emulator != "" && $1 ~ /\.exe$/ {
            gsub(/\\/, "/", $1)
            $0 = emulator " " $0
        }
        inside { print }
    ' "$readme"
}

rm -rf "$work"
mkdir -p "$work"
blocks test >"$work/commands.sh"
blocks prints >"$work/expected"
if [ ! -s "$work/commands.sh" ]; then
    echo "no commands of $name in $readme" >&2
    exit 2
fi
cp -R "$sdk" "$work/sdk"
blocks save | while IFS="$(printf '\t')" read -r file line; do
    mkdir -p "$(dirname "$work/sdk/$file")"
    printf '%s\n' "$line" >>"$work/sdk/$file"
done

echo "== the commands of $name, in a copy of the SDK:"
cat "$work/commands.sh"
echo "=="
status=0
(cd "$work/sdk" && sh -e "$work/commands.sh") >"$work/output" || status=$?
cat "$work/output"
if [ $status -ne 0 ]; then
    echo "the commands of $name exited with $status" >&2
    exit 1
fi
# Windows programs end their lines with CR LF.
tr -d '\r' <"$work/output" >"$work/output.lf"
missing=0
while IFS= read -r line; do
    if ! grep -Fxq -- "$line" "$work/output.lf"; then
        echo "no line of the output is: $line" >&2
        missing=1
    fi
done <"$work/expected"
exit $missing
