# Sourced by scripts/test.sh: starts the private services the tests need (display, sound server,
# session bus) and stops them when the shell exits. Each service binds to a private address so
# nothing depends on the host's desktop.
services_dir=$(mktemp -d /tmp/brenvik-services.XXXXXX)
service_pids=()

stop_test_services() {
    local pid
    for pid in "${service_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${service_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$services_dir"
}

start_test_services() {
    trap stop_test_services EXIT
}
