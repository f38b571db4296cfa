// Stands in for the updater: records the folder it was started in and its arguments in the
// file "update-ran" there, then ends.
#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd))
        return 1;
    std::FILE* f = std::fopen("update-ran.part", "w");
    if (!f)
        return 1;
    std::fprintf(f, "%s\n", cwd);
    for (int i = 1; i < argc; ++i)
        std::fprintf(f, "%s\n", argv[i]);
    std::fclose(f);
    // Appears whole or not at all, so the test never reads half of it.
    return std::rename("update-ran.part", "update-ran") == 0 ? 0 : 1;
}
