# Sourced by the test scripts: nothing of the tests may touch the real home,
# display or session bus.
. "$(dirname "${BASH_SOURCE[0]}")/scratch-home.sh"
export QT_QPA_PLATFORM=offscreen
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
