// The program entry: everything happens in korvane_drive_lib::run.
#include "lib/run.hpp"

namespace korvane_drive {

[[noreturn]] void main() { korvane_drive_lib::run(); }

}  // namespace korvane_drive

int main() { korvane_drive::main(); }
