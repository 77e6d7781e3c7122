# Sourced by the scripts that run Wine, after they set $root: the prefix
# (absolute, under build/ unless WINEPREFIX names one), a quiet Wine with no
# display, and the 64-bit loader in $wine64.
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
