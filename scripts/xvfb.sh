# Sourced: start_xvfb [WIDTHxHEIGHT] starts a virtual X server (1280x1024
# unless told) and exports DISPLAY.
# Xvfb picks a free display itself and writes its number once it accepts
# clients (-displayfd): no guessed number that another X server may hold, and
# no start-up race on a loaded machine. The caller's EXIT trap should kill
# $xvfb.
start_xvfb() {
  local number_file size=${1:-1280x1024}
  number_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$number_file" >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 300); do [[ -s "$number_file" ]] && break; sleep 0.1; done
  if [[ ! -s "$number_file" ]]; then
    rm -f "$number_file"
    echo "Xvfb did not start" >&2
    return 1
  fi
  export DISPLAY=:$(head -n1 "$number_file")
  rm -f "$number_file"
}
