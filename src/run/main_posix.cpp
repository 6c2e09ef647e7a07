// The tool's entry point where arguments arrive as bytes.
#include "command_line/options.h"

int main(int argc, char** argv) { return runTool(argc, argv); }
