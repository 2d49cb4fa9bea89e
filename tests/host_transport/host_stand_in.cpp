// A program that the launcher tests copy in place of ASIOSourceHost.exe: it serves no pipe.
// With ASIOSOURCE_STAND_IN=exit it ends at once with exit code 3; otherwise it waits three
// seconds and ends, a host that never answers.
#include <windows.h>

#include <cstdlib>
#include <cstring>

int main()
{
    const char *behaviour = std::getenv("ASIOSOURCE_STAND_IN");
    if (behaviour && std::strcmp(behaviour, "exit") == 0)
        return 3;
    Sleep(3000);
    return 0;
}
