// Starting SDL's video driver on an X display loads Mesa, D-Bus and X libraries
// whose one-time allocations outlive their unloaded code, where LeakSanitizer
// cannot even name them. Leak checks of the conversion code run in
// gravik_convert_tests, which starts no video driver, and those of the rest of the
// launcher in gravik_launcher_tests; the other sanitizer checks stay on here.

extern "C" const char* __asan_default_options();

extern "C" const char* __asan_default_options()
{
    return "detect_leaks=0";
}
