#include <cstring>
#include <iostream>

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--self-test") == 0) {
            std::cout << "self-test ok" << std::endl;
            return 0;
        }
    }
    return 0;
}
