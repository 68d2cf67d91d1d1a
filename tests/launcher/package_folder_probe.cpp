// Reports where the launcher's own code places itself; the package tests put it in
// a package as gravik-launcher.real and start it through the starter script.
#include "launcher/locations.h"

#include <iostream>

int main()
{
    std::cout << "executable " << gravik::executablePath().string() << "\n"
              << "package folder " << gravik::packageFolder().string() << "\n";
    return 0;
}
