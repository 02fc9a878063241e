// Process entry: the viewer links no C runtime, so it starts here.
#include "viewer.h"

extern "C" void ViewerEntry()
{
    ModuleHandle = GetModuleHandleA(0);
    ExitProcess(ViewerMain());
}
