#include <cstdio>

int main()
{
    std::puts("Pelorant: the window is not built yet.");
    return 0;
}
