#include <cstdio>

int main() {
    std::printf("Tellvane %s\n", TELLVANE_VERSION);
    return 0;
}
