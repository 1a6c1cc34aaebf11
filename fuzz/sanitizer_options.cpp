// Default sanitizer options of the fuzz targets, so a target run by hand
// (say, on a crash file) behaves as under scripts/fuzz.sh. UBSAN_OPTIONS in
// the environment still override them.
extern "C" const char* __ubsan_default_options() {
    // pointer-overflow is the one check compiled in recover mode, so that the
    // suppression below can apply; every report that is not suppressed halts.
    return "halt_on_error=1:print_stacktrace=1:suppressions=" VANTOR_FUZZ_UBSAN_SUPPRESSIONS;
}
