# Sourced: a throwaway home and XDG folders in a scratch tree ($scratch),
# removed on exit. The caller's runtime folder stays in $old_runtime.
old_runtime="${XDG_RUNTIME_DIR:-}"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch"/{home,config,data,cache,runtime}
chmod 700 "$scratch/runtime"
export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data"
export XDG_CACHE_HOME="$scratch/cache" XDG_RUNTIME_DIR="$scratch/runtime"
