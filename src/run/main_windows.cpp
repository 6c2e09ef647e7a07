// The tool's entry point where arguments arrive as UTF-16 text (linked with -municode).
#include "run/run_tool.h"

// The arguments reach the tool exactly as the C runtime splits the command line: no wildcard in
// them is expanded into file names (mingw-w64 reads this flag at start-up; 0 turns globbing off).
extern "C" {
int _dowildcard = 0;
}

// The status is the full 32-bit HRESULT: 0, E_FAIL (0x80004005) or E_INVALIDARG (0x80070057).
int wmain(int argc, wchar_t** argv) { return runTool(argc, argv); }
