// The tool's entry point where arguments arrive as bytes.
#include "run/run_tool.h"

int main(int argc, char** argv) { return runTool(argc, argv); }
