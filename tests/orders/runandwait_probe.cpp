// Writes its working folder and arguments to "probe.txt" in that folder, waits a little so that
// the caller's waiting shows, and creates the marker "ok".
#include <chrono>
#include <fstream>
#include <thread>
#include <unistd.h>

int main(int argc, char** argv) {
    char cwd[4096] = {};
    if (!::getcwd(cwd, sizeof cwd))
        return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::ofstream out("probe.txt");
    out << cwd << '\n';
    for (int i = 1; i < argc; ++i)
        out << argv[i] << '\n';
    std::ofstream("ok").flush();
    return 0;
}
