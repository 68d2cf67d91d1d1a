// Writes the launcher's own starter scripts into a package folder, so that the
// package carries exactly what an install writes: write-starter-script FOLDER NAME...
#include "install/starter_script.h"

#include <iostream>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::cerr << "Usage: " << argv[0] << " FOLDER NAME...\n";
        return 2;
    }
    for (int i = 2; i < argc; ++i) {
        if (!gravik::writeStarterScript(argv[1], argv[i])) {
            std::cerr << "Could not write the starter script " << argv[i] << " in " << argv[1] << "\n";
            return 1;
        }
    }
    return 0;
}
