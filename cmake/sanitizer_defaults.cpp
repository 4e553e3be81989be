// Linked into every program and test of a sanitizer build. Fontconfig, pango and cairo keep
// caches for the life of the process; tearing them down at exit races with fonts still held
// (it crashed the bar's previews), so the leak checker is told to leave them alone instead.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libpango-1.0.so\n"
           "leak:libpangoft2-1.0.so\n"
           "leak:libcairo.so\n";
}

// Programs' standard error is compared in tests: no table of the suppressions used.
extern "C" const char* __lsan_default_options() {
    return "print_suppressions=0";
}

// Undefined behaviour traps (an illegal instruction): the address sanitizer then prints where.
extern "C" const char* __asan_default_options() {
    return "handle_sigill=1";
}
