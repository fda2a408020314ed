// Morvalen: terminal for SSH and local shells, built for AI coding agents.
#include "app/run_app.hpp"

int main(int argc, char** argv) { return morvalen::host::run_app(argc, argv); }
