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

# Wine's server and the services its first client starts outlive this
# script: they must not hold its output open, or a caller reading it waits.
make_prefix() {
    mkdir -p "$WINEPREFIX"
    "$wine64" wineboot --init </dev/null >/dev/null 2>&1
}

persistent_server() {
    wineserver -p </dev/null >/dev/null 2>&1
}

first_client() {
    "$wine64" reg query 'HKLM\System' </dev/null >/dev/null 2>&1
}

# The server must be persistent: when only system processes are left, such
# as the driver's host, a server ends within seconds and takes the driver
# with it. One that runs already is an earlier start's, which stays and is
# kept, or a program's, which ends within seconds of the program and is
# waited for. The first program on a server that started right after the
# prefix's previous one ended now and then fails to launch
# ("ShellExecuteEx failed: Internal error", about once in fifty runs); it
# gets one more try on a server started afresh.
linger_timeout=5

start_server() {
    status=0
    persistent_server || status=$?
    if [ $status -eq 2 ]; then
        timeout $linger_timeout wineserver -w || return 0
        status=0
        persistent_server || status=$?
    fi
    [ $status -eq 0 ] || return 1
    first_client || { end_server && persistent_server && first_client; }
}
