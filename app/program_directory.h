#pragma once
// Where the program lies, as the base of the default export directory
// ("kml_export" beside the executable).

#include <string>

// The directory of the running program, ending in "/":
// - argv[0] up to its last "/" when it holds one: the path it was started
//   by, as given (relative to the working directory, which the program
//   never changes; a symbolic link there is not followed);
// - otherwise, started by name through PATH or by a service manager, the
//   directory of the executable file itself (/proc/self/exe, symbolic links
//   resolved), since argv[0] then says nothing of where it lies;
// - empty (the working directory) when neither is known: no "/" in argv[0]
//   (or no argv[0]) and no /proc.
std::string ProgramDirectory(const char* argv0);
