/*
 * Copies argv into strings and returns run_main's result as the exit status.
 */
#include <string>
#include <vector>

#include "driver/commands.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    return quill::run_main(args);
}
