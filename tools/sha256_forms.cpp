// gravik-sha256-forms: prints the SHA-256 forms this processor can run, one a line,
// the one the launcher chooses first (GRAVIK_SHA256_FORM included), by the names the
// benchmark programs' --form option and GRAVIK_SHA256_FORM take. The benchmark
// scripts print it beside their figures; the test script runs the suite with each.

#include "disc/sha256_internal.h"

#include <cstdio>

int main()
{
    using namespace gravik::sha256_internal;
    const Form chosen = selectedForm();
    std::printf("%s\n", formName(chosen));
    for (Form form : {Form::ShaNi, Form::Avx2, Form::Ssse3, Form::Portable})
        if (form != chosen && formSupported(form))
            std::printf("%s\n", formName(form));
    return 0;
}
