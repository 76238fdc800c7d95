// Windows: standard output in binary mode before main runs, so that the programs write exactly
// the bytes they write on Linux ("\n" ending each line, never "\r\n").
#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace {

const int stdout_mode = _setmode(_fileno(stdout), _O_BINARY);

}  // namespace
