#include <cstdio>

int main() {
    std::fputs("orvelle-cli: not built yet\n", stderr);
    return 2;
}
