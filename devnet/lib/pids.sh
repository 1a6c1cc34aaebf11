# Shared by start.sh, stop.sh and held.sh (sourced). run/pids holds "name pid" lines.

# devnet_pid_is_ours NAME PID: the PID runs and is still the program recorded
# under NAME (guards against a reused PID).
devnet_pid_is_ours() {
  local cmd
  cmd=$(tr '\0' ' ' <"/proc/$2/cmdline" 2>/dev/null) || return 1
  case "$1" in
    anvil) [[ "$cmd" == *"@foundry-rs/anvil"*"/bin/anvil "* ]] ;;
    bundler|held-bundler) [[ "$cmd" == *"@pimlico/alto/"*"alto.js "* ]] ;;
    service|held-service) [[ "$cmd" == *"/service/server.mjs "* ]] ;;
    *) return 1 ;;
  esac
}
