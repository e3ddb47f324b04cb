# An emulator's slow start, as Wine's first run in a new prefix has: the host starts 6 s late, the
# probe at once.  Usage: sh slow_start.sh EMULATOR PROGRAM [ARGUMENTS...]
case "$2" in
*vorn-probe.exe) ;;
*) sleep 6 ;;
esac
exec "$@"
