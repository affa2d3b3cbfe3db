/*
 * Runs the editor and returns open_editor's result as the exit status.
 */
#include "main.hpp"

int main() { return open_editor(); }
