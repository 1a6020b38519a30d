// The program entry: start-up runs the GTK desktop shell.
#include "app/run.hpp"
#include "shell/run_shell.hpp"

int main() { korvane_drive_lib::run(&korvane_drive_lib::shell::run_shell); }
