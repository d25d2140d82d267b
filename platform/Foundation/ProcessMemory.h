#pragma once

// Sets the process's allocator up so that memory freed on any thread goes
// back to the system (see the definition). The program calls it first thing
// in main; benchmarks that drive its parts as it does call it too.
void ConfigureProcessMemory();
