# Sourced by the scripts that run Wine, after they set $root: the prefix
# (absolute, under build/ unless WINEPREFIX names one), a quiet Wine with no
# display, the 64-bit loader in $wine64, and the functions that make the
# prefix and run its persistent wineserver.
export WINEPREFIX="${WINEPREFIX:-$root/build/wineprefix}"
export WINEDEBUG=-all
unset DISPLAY
if [ -n "${WINE64:-}" ]; then
    wine64=$WINE64
elif [ -x /usr/lib/wine/wine64 ]; then
    wine64=/usr/lib/wine/wine64
else
    wine64=wine64
fi
# No prompts to install the .NET and HTML runtimes when the prefix is made.
export WINEDLLOVERRIDES="mscoree,mshtml="

end_server() {
    wineserver -k 2>/dev/null || true
    wineserver -w
}

# A Wine launch right after a wineserver ended now and then fails: one retry.
retry_once() {
    "$@" || { end_server; "$@"; }
}

# Wine's server and the services its first client starts outlive this
# script: they must not hold its output open, or a caller reading it waits.
make_prefix() {
    mkdir -p "$WINEPREFIX"
    "$wine64" wineboot --init </dev/null >/dev/null 2>&1
}

launch_server() {
    wineserver -p </dev/null >/dev/null 2>&1 &&
        "$wine64" reg query 'HKLM\System' </dev/null >/dev/null 2>&1
}
