# Sourced by scripts/test.sh: starts the private services the tests need and stops them when the
# shell exits. Each binds to a private address, so nothing depends on the host's desktop:
#   DISPLAY                   Xvfb, 1920x1080x24 with MIT-SHM and RandR
#   PULSE_SERVER              PulseAudio with the null sink "brenvik_test_sink" (its monitor is the
#                             system sound) as default sink and the source "brenvik_test_mic" as
#                             default source; what is played into the null sink
#                             "brenvik_test_mic_feed" comes out of that source
#   DBUS_SESSION_BUS_ADDRESS  a private session bus
# BRENVIK_SOUND_SERVER=pipewire serves the same sinks and sources from a private PipeWire (with
# WirePlumber and its PulseAudio service) instead, its graph held at 2048 frames a step as a
# player asking for that would hold it.
services_dir=$(mktemp -d /tmp/brenvik-services.XXXXXX)
service_pids=()

stop_test_services() {
    local pid
    for pid in "${service_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${service_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$services_dir"
}

wait_for() {  # wait_for SECONDS COMMAND...: polls until the command succeeds
    local deadline=$((SECONDS + $1))
    shift
    until "$@" >/dev/null 2>&1; do
        ((SECONDS < deadline)) || return 1
        sleep 0.1
    done
}

start_xvfb() {
    # A random display number well above the low ones: a server that picks the lowest free number
    # itself probes the numbers in use and, while it does, breaks new connections to the server
    # that holds them. A number in use fails at once, and the next one is tried.
    local attempt display fifo
    for attempt in $(seq 20); do
        display=$((100 + RANDOM % 900))
        fifo=$services_dir/displayfd.$attempt
        mkfifo "$fifo"
        # -noreset: the server would otherwise start over whenever its last client leaves, and
        # drop the connections that arrive meanwhile.
        Xvfb ":$display" -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset \
            +extension MIT-SHM +extension RANDR 3>"$fifo" >"$services_dir/xvfb.log" 2>&1 &
        local pid=$!
        local ready=
        read -r -t 20 ready <"$fifo" || true
        if [[ $ready == "$display" ]]; then
            service_pids+=("$pid")
            export DISPLAY=:$display
            return 0
        fi
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    echo "Xvfb did not start" >&2
    cat "$services_dir/xvfb.log" >&2
    return 1
}

start_pulseaudio() {
    local dir=$services_dir/pulse
    mkdir -p "$dir"
    export PULSE_SERVER=unix:$dir/native
    # A private runtime and state folder keeps the host's sound server and cookie out of it.
    HOME=$dir XDG_RUNTIME_DIR=$dir XDG_CONFIG_HOME=$dir pulseaudio -n --daemonize=no \
        --exit-idle-time=-1 --use-pid-file=no --disallow-exit \
        -L "module-native-protocol-unix socket=$dir/native auth-anonymous=1" \
        -L "module-always-sink" \
        >"$services_dir/pulse.log" 2>&1 &
    service_pids+=($!)
    wait_for 20 pactl info || { cat "$services_dir/pulse.log" >&2; echo "PulseAudio did not start" >&2; return 1; }
    make_test_devices
}

# The sinks and sources above on the running server.
make_test_devices() {
    pactl load-module module-null-sink sink_name=brenvik_test_sink rate=48000 format=float32le \
        sink_properties=device.description=Test_Speakers >/dev/null
    pactl load-module module-null-sink sink_name=brenvik_test_mic_feed rate=48000 format=float32le \
        sink_properties=device.description=Test_Microphone_Feed >/dev/null
    pactl load-module module-remap-source source_name=brenvik_test_mic \
        master=brenvik_test_mic_feed.monitor source_properties=device.description=Test_Microphone >/dev/null
    wait_for 20 pactl set-default-sink brenvik_test_sink
    wait_for 20 pactl set-default-source brenvik_test_mic
}

start_pipewire() {
    local dir=$services_dir/pipewire
    mkdir -p "$dir/config" "$dir/state"
    export PULSE_SERVER=unix:$dir/pulse/native
    # For the tests' native PipeWire players.
    export PIPEWIRE_RUNTIME_DIR=$dir
    # The daemons find each other through the private runtime folder alone; the session bus is
    # the private one, started first.
    local env=(env HOME=$dir XDG_RUNTIME_DIR=$dir XDG_CONFIG_HOME=$dir/config
        XDG_STATE_HOME=$dir/state PIPEWIRE_RUNTIME_DIR=$dir)
    "${env[@]}" pipewire >"$services_dir/pipewire.log" 2>&1 &
    service_pids+=($!)
    wait_for 20 test -S "$dir/pipewire-0" || { cat "$services_dir/pipewire.log" >&2; echo "PipeWire did not start" >&2; return 1; }
    "${env[@]}" wireplumber >"$services_dir/wireplumber.log" 2>&1 &
    service_pids+=($!)
    "${env[@]}" pipewire-pulse >"$services_dir/pipewire-pulse.log" 2>&1 &
    service_pids+=($!)
    wait_for 20 pactl info || { cat "$services_dir/pipewire-pulse.log" >&2; echo "pipewire-pulse did not start" >&2; return 1; }
    make_test_devices
    "${env[@]}" pw-metadata -n settings 0 clock.force-quantum 2048 >/dev/null
}

start_session_bus() {
    local fifo=$services_dir/busfd
    mkfifo "$fifo"
    dbus-daemon --session --nofork --address="unix:path=$services_dir/bus" --print-address=3 \
        3>"$fifo" >"$services_dir/dbus.log" 2>&1 &
    service_pids+=($!)
    local address
    read -r -t 20 address <"$fifo" || { echo "dbus-daemon did not start" >&2; return 1; }
    export DBUS_SESSION_BUS_ADDRESS=$address
}

start_test_services() {
    trap stop_test_services EXIT
    start_xvfb
    start_session_bus
    if [[ ${BRENVIK_SOUND_SERVER:-pulseaudio} == pipewire ]]; then start_pipewire; else start_pulseaudio; fi
    export BRENVIK_TEST_SINK=brenvik_test_sink BRENVIK_TEST_MIC=brenvik_test_mic \
        BRENVIK_TEST_MIC_FEED=brenvik_test_mic_feed
}
