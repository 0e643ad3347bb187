# Sourced by the sanitized runs: a finding ends the program with an error,
# leaks included; only tests/sanitizer/lsan.supp is suppressed.
here=${here:?}
symbolizer=$(command -v llvm-symbolizer-19 || true)
[ -n "$symbolizer" ] || symbolizer=/usr/lib/llvm-19/bin/llvm-symbolizer
export ASAN_SYMBOLIZER_PATH="$symbolizer"
export ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1:strict_init_order=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS="suppressions=$here/tests/sanitizer/lsan.supp:print_suppressions=0"
