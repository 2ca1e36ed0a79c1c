// The open gate for a test in another language: holds every open of a file
// directly in DIRECTORY until a line (or the end) comes on standard input.
// Prints "ready" once it holds opens, "holding" once it holds one; or
// "unavailable: REASON" and exits with status 77 where it cannot.
#include "OpenGate.h"

#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: OpenGateProgram DIRECTORY\n";
        return 2;
    }
    std::string why;
    const auto gate = testsupport::OpenGate::over({argv[1]}, testsupport::OpenGate::Kind::files, 0, why);
    if (!gate) {
        std::cout << "unavailable: " << why << std::endl;
        return 77;
    }
    std::cout << "ready" << std::endl;
    gate->waitUntilHolding();
    std::cout << "holding" << std::endl;
    std::string line;
    std::getline(std::cin, line);
    gate->openAll();
}
