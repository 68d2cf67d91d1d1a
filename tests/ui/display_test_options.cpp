// Starting SDL's video drivers loads Mesa, D-Bus and X libraries whose one-time
// allocations live until the process ends (their code is unloaded by then, so
// LeakSanitizer cannot even name it). Leak checks of our own drawing code run in
// gravik_ui_tests, which never starts a video driver; the other AddressSanitizer
// checks stay on here.

extern "C" const char* __asan_default_options();

extern "C" const char* __asan_default_options()
{
    return "detect_leaks=0";
}
